#include "store/FHSQLite.h"

#include <type_traits>

FHStoreError FHSQLiteError(sqlite3* db, int rc, const std::string& what) {
  FHStoreError error;
  error.domain = kFHSQLiteErrorDomain;
  error.code = rc;
  error.localizedDescription = what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  return error;
}

void FHSQLiteStatement::bind(int index, const FHValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          sqlite3_bind_int64(stmt_, index, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          sqlite3_bind_int64(stmt_, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          sqlite3_bind_double(stmt_, index, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          bindText(index, v);
        } else if constexpr (std::is_same_v<T, FHDate>) {
          sqlite3_bind_double(stmt_, index, v.timeIntervalSince1970());
        } else if constexpr (std::is_same_v<T, FHBytes>) {
          bindBlob(index, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, FHURI>) {
          bindText(index, v.text);
        } else {
          sqlite3_bind_null(stmt_, index);
        }
      },
      value.storage());
}

std::string FHSQLiteStatement::columnText(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::unique_ptr<FHSQLiteConnection> FHSQLiteConnection::open(const std::filesystem::path& path,
                                                             bool create, bool readOnly,
                                                             std::optional<FHStoreError>* error) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX | (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  if (create && !readOnly) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite quietly opens a file it may not write read-only; a caller that asked to write must
  // hear so now, not at its first save.
  bool writeRefused = rc == SQLITE_OK && !readOnly && sqlite3_db_readonly(db, "main") == 1;
  if (writeRefused) rc = SQLITE_READONLY;
  if (rc != SQLITE_OK) {
    if (error) *error = FHSQLiteError(writeRefused ? nullptr : db, rc, "open " + path.string());
    sqlite3_close_v2(db);
    return nullptr;
  }
  // The store holds the user's records and, until they move to the credential store, the
  // account's tokens: only the user may read it. SQLite gives its -wal and -shm files the
  // main file's mode. Rights are only ever taken away: a file the user made read-only stays so.
  if (create && !readOnly) {
    std::error_code ignored;
    std::filesystem::permissions(
        path, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
        std::filesystem::perm_options::remove, ignored);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
  // Keep the -wal file when the last connection closes: deleting and recreating it makes
  // the next writes slow on these file systems, and nothing is lost by keeping it.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  return std::unique_ptr<FHSQLiteConnection>(new FHSQLiteConnection(db));
}

FHSQLiteConnection::~FHSQLiteConnection() {
  statements_.clear();
  if (inTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

std::optional<FHStoreError> FHSQLiteConnection::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return std::nullopt;
  FHStoreError error;
  error.domain = kFHSQLiteErrorDomain;
  error.code = rc;
  error.localizedDescription = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return error;
}

std::shared_ptr<FHSQLiteStatement> FHSQLiteConnection::prepare(const std::string& sql,
                                                               std::optional<FHStoreError>* error) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) {
    recent_.splice(recent_.begin(), recent_, it->second.recent);
    return it->second.statement;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = FHSQLiteError(db_, rc, "prepare");
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // Texts that vary without bound (a filter with many terms, say) must not grow the cache
  // without bound either: the least recently used statement goes.
  if (statements_.size() >= kStatementCacheSize) {
    statements_.erase(recent_.back());
    recent_.pop_back();
  }
  auto owned = std::make_shared<FHSQLiteStatement>(stmt);
  recent_.push_front(sql);
  statements_.emplace(sql, Cached{owned, recent_.begin()});
  return owned;
}
