// A thin layer over one SQLite connection: statements prepared once and reused, values bound
// from FHValue, errors as FHStoreError.
//
// A connection is used by one thread at a time (its context's); it is opened in SQLite's
// multi-thread mode, so it must never be shared by two threads at once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "fhapi/FHStoreError.h"
#include "fhapi/FHValue.h"

FHStoreError FHSQLiteError(sqlite3* db, int rc, const std::string& what);

// A prepared statement kept in its connection's cache. Use it through FHSQLiteRun, which
// resets it when done, so no statement keeps a read lock by accident. A statement the cache
// lets go stays valid while a caller still holds it.
class FHSQLiteStatement {
 public:
  explicit FHSQLiteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~FHSQLiteStatement() { sqlite3_finalize(stmt_); }
  FHSQLiteStatement(const FHSQLiteStatement&) = delete;
  FHSQLiteStatement& operator=(const FHSQLiteStatement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // Binds by the value's kind: booleans as 0/1, dates as REAL seconds, URIs as their text,
  // arrays and dictionaries not at all (NULL).
  void bind(int index, const FHValue& value);
  void bindInt(int index, std::int64_t v) { sqlite3_bind_int64(stmt_, index, v); }
  void bindNull(int index) { sqlite3_bind_null(stmt_, index); }
  void bindText(int index, const std::string& s) {
    sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void bindBlob(int index, const void* data, size_t n) {
    sqlite3_bind_blob(stmt_, index, n ? data : "", static_cast<int>(n), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::int64_t columnInt(int col) const { return sqlite3_column_int64(stmt_, col); }
  double columnDouble(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string columnText(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

// Resets a statement when it leaves scope.
class FHSQLiteRun {
 public:
  explicit FHSQLiteRun(FHSQLiteStatement& s) : s_(s) {}
  ~FHSQLiteRun() { s_.reset(); }
  FHSQLiteStatement* operator->() { return &s_; }
  FHSQLiteStatement& operator*() { return s_; }

 private:
  FHSQLiteStatement& s_;
};

class FHSQLiteConnection {
 public:
  // Opens (and with `create`, creates) the database file; nullptr and the error otherwise.
  static std::unique_ptr<FHSQLiteConnection> open(const std::filesystem::path& path, bool create,
                                                  bool readOnly,
                                                  std::optional<FHStoreError>* error);
  ~FHSQLiteConnection();
  FHSQLiteConnection(const FHSQLiteConnection&) = delete;
  FHSQLiteConnection& operator=(const FHSQLiteConnection&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs statements without results.
  std::optional<FHStoreError> exec(const std::string& sql);
  // The cached statement for the text, prepared on first use; nullptr and the error when it
  // does not prepare. The cache keeps the most recently used kStatementCacheSize statements.
  std::shared_ptr<FHSQLiteStatement> prepare(const std::string& sql,
                                             std::optional<FHStoreError>* error = nullptr);
  // Drops every cached statement (before the schema changes).
  void clearStatements() {
    statements_.clear();
    recent_.clear();
  }
  size_t cachedStatementCount() const { return statements_.size(); }
  // How long a statement waits for another connection's lock before SQLITE_BUSY: writers of
  // other contexts (and processes) hold it only for one save.
  static constexpr int kBusyTimeoutMilliseconds = 10000;
  static constexpr size_t kStatementCacheSize = 64;
  bool inTransaction() const { return !sqlite3_get_autocommit(db_); }
  FHStoreError lastError(int rc, const std::string& what) const {
    return FHSQLiteError(db_, rc, what);
  }

 private:
  explicit FHSQLiteConnection(sqlite3* db) : db_(db) {}
  struct Cached {
    std::shared_ptr<FHSQLiteStatement> statement;
    std::list<std::string>::iterator recent;
  };
  sqlite3* db_;
  std::unordered_map<std::string, Cached> statements_;
  std::list<std::string> recent_;  // most recently used first
};
