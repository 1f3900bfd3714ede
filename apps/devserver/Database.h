// A thin layer over one SQLite connection: prepared statements with bound parameters only.
//
// Not thread-safe: a connection and the statements it hands out serve one thread at a time (the
// service's writer under its lock, a reader while a call holds it). Errors are thrown as
// DatabaseError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace devserver {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bindBlob(int index, std::string_view bytes);

  // Advances to the next row; false when the statement is done.
  bool step();
  int parameterCount() const;
  // Runs a statement that yields no rows.
  void run();
  void reset();

  bool isNull(int column) const;
  std::int64_t int64(int column) const;
  std::string text(int column) const;
  // Valid until the statement steps again or is reset.
  std::string_view textView(int column) const;
  std::optional<std::string> optText(int column) const;
  std::optional<std::int64_t> optInt64(int column) const;
  std::string blob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a cached statement when the caller is done with it, so its bindings and cursor never
// leak into the next use.
class StatementUse {
 public:
  explicit StatementUse(Statement& s) : s_(s) {}
  ~StatementUse() { s_.reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  Statement* operator->() { return &s_; }
  Statement& operator*() { return s_; }

 private:
  Statement& s_;
};

enum class DatabaseRole {
  Writer,         // the one connection that writes, durable across a crash of the machine
  PrivateWriter,  // the same for a throw-away file: commits never wait for the disk
  Reader,         // one of the connections that only read, each in a snapshot of its own
};

class Database {
 public:
  // Opens (and creates) the file in WAL mode, so that readers and the writer never wait for
  // each other.
  Database(const std::string& path, DatabaseRole role);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql);
  // A statement prepared once per distinct SQL text and kept for the connection's life.
  StatementUse prepare(std::string_view sql);
  // The same statement for a caller that steps it across several calls and resets it itself.
  Statement& statement(std::string_view sql);
  std::int64_t changes() const;

 private:
  // Looked up by the SQL text without copying it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> cache_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception or without commit().
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

// A savepoint that lets one step of a longer transaction fail on its own.
class Savepoint {
 public:
  explicit Savepoint(Database& db);
  ~Savepoint();
  void release();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace devserver
