/*
 * Runs SQL on one SQLite connection and turns failures of open, prepare, bind and step into
 * DatabaseError with SQLite's own message. A caller asks for a statement by its SQL text, binds,
 * steps and reads columns; the text is the cache key, so a repeated query is prepared once and its
 * statement shared. Transactions and savepoints run through the same cache and are tied to a
 * scope: leaving it without commit() or release() undoes the work.
 */
#include "Database.h"

#include <sqlite3.h>

namespace devserver {

namespace {

// sqlite3_errmsg describes the latest call on the connection, so this has to run before another
// call touches it.
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw DatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail(db, "prepare");
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may be gone before
// the first step.
Statement& Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

int Statement::parameterCount() const {
  return sqlite3_bind_parameter_count(stmt_);
}

void Statement::run() {
  while (step()) {
  }
}

// sqlite3_reset keeps the bound values, hence the second call. Its result would only repeat an
// error that step() has already thrown.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// The text is fetched before its size: SQLite may have to convert the value, an integer for
// example, and the byte count must be that of the text.
std::string Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string_view Statement::textView(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
           : std::string_view();
}

std::optional<std::string> Statement::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optInt64(int column) const {
  if (isNull(column)) return std::nullopt;
  return int64(column);
}

// SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come out as an
// empty string.
std::string Statement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

Database::Database(const std::string& path, DatabaseRole role) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle. Its message is copied before the close that
    // frees it.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  try {
    if (role == DatabaseRole::Reader) {
      exec("PRAGMA query_only=ON");
      // Readers are many and a full read streams through far more pages than any cache holds:
      // a small cache each (256 KiB) keeps the index pages, the system's file cache the rest.
      exec("PRAGMA cache_size=-256");
    } else {
      // WAL also lets a reader of the file (a test, sqlite3 on the command line) look in while
      // the server writes. NORMAL keeps commits cheap: a crash loses at most the last commits.
      exec("PRAGMA journal_mode=WAL");
      exec(role == DatabaseRole::Writer ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=OFF");
      // The journals of single statements and savepoints never need to outlive the process.
      exec("PRAGMA temp_store=MEMORY");
    }
    // Belongs to the connection rather than the file, so it is set at each open.
    exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Database::~Database() {
  // sqlite3_close refuses while statements are not finalized, so they go first.
  cache_.clear();
  sqlite3_close(db_);
}

void Database::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DatabaseError(message);
  }
}

StatementUse Database::prepare(std::string_view sql) {
  return StatementUse(statement(sql));
}

// One SQL text means one statement, so the same text must not be started again while an earlier
// use is still stepping it. The reference survives growth of the map because statements are held
// by pointer.
Statement& Database::statement(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    it = cache_.emplace(std::string(sql), std::make_unique<Statement>(db_, sql)).first;
  }
  return *it->second;
}

std::int64_t Database::changes() const {
  return sqlite3_changes(db_);
}

Transaction::Transaction(Database& db) : db_(db) {
  // IMMEDIATE takes the write lock now, waiting within the busy timeout, rather than at the first
  // write.
  db_.prepare("BEGIN IMMEDIATE")->run();
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.prepare("ROLLBACK")->run();
    } catch (const DatabaseError&) {
      // The transaction is gone already (SQLite rolled it back on a hard error).
    }
  }
}

void Transaction::commit() {
  db_.prepare("COMMIT")->run();
  // Reached only when COMMIT succeeded; if it throws, the destructor still rolls back.
  done_ = true;
}

Savepoint::Savepoint(Database& db) : db_(db) {
  db_.prepare("SAVEPOINT op")->run();
}

Savepoint::~Savepoint() {
  if (!done_) {
    try {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow.
      // When savepoints nest, the shared name means the innermost.
      db_.prepare("ROLLBACK TO op")->run();
      db_.prepare("RELEASE op")->run();
    } catch (const DatabaseError&) {
    }
  }
}

void Savepoint::release() {
  db_.prepare("RELEASE op")->run();
  done_ = true;
}

}  // namespace devserver
