/*
 * Runs hand-written SQL straight through SQLite's C interface, as the yardstick the engine is
 * timed against. A RawDatabase opens the connection, RawStatements prepared on it are bound,
 * stepped and reset for reuse, and readRows drains a query as a consumer would. Failures to open,
 * prepare, step or exec end in abort, so callers check no error codes.
 */
#include "RawSQLite.h"

#include <charconv>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace store_bench {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  std::fprintf(stderr, "raw SQLite: %s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "no db");
  std::abort();
}

}  // namespace

RawStatement::RawStatement(sqlite3* db, const std::string& sql) : db_(db), sql_(sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) fail(db, sql);
}

RawStatement::~RawStatement() {
  sqlite3_finalize(stmt_);
}

RawStatement& RawStatement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

RawStatement& RawStatement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

RawStatement& RawStatement::bind(int index, std::string_view text) {
  // The length is passed, so the view needs no terminating zero. SQLite's own copy lets callers
  // bind a temporary string that dies before step() runs.
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

RawStatement& RawStatement::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

int RawStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db_, sql_);
  return rc;
}

void RawStatement::run() {
  while (step() == SQLITE_ROW) {
  }
  reset();
}

// sqlite3_reset alone keeps the bound values. Clearing them makes a parameter left unbound in the
// next round NULL, which insertTasks relies on for its optional columns.
void RawStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

RawDatabase::RawDatabase(const std::filesystem::path& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, so the schema has to be made before
  // this runs.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    fail(db_, "open " + path.string());
  sqlite3_busy_timeout(db_, 10000);
  exec("PRAGMA synchronous=FULL");
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

RawDatabase::~RawDatabase() {
  sqlite3_close_v2(db_);
}

void RawDatabase::exec(const std::string& sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "raw SQLite: %s: %s\n", sql.c_str(), message ? message : "?");
    std::abort();
  }
}

std::int64_t RawDatabase::integer(const std::string& sql, std::int64_t otherwise) const {
  RawStatement stmt(db_, sql);
  if (stmt.step() != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL)
    return otherwise;
  return sqlite3_column_int64(stmt.get(), 0);
}

// The stored type of each value picks the accessor, so SQLite converts nothing. The sums and
// DoNotOptimize keep the compiler from dropping reads whose results nobody uses.
void readColumns(sqlite3_stmt* stmt) {
  int columns = sqlite3_column_count(stmt);
  double numbers = 0;
  size_t bytes = 0;
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        numbers += static_cast<double>(sqlite3_column_int64(stmt, c));
        break;
      case SQLITE_FLOAT:
        numbers += sqlite3_column_double(stmt, c);
        break;
      case SQLITE_TEXT: {
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
        bytes += text.size();
        benchmark::DoNotOptimize(text);
        break;
      }
      case SQLITE_BLOB:
        bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
        benchmark::DoNotOptimize(sqlite3_column_blob(stmt, c));
        break;
      default:
        break;
    }
  }
  benchmark::DoNotOptimize(numbers);
  benchmark::DoNotOptimize(bytes);
}

size_t readRows(RawStatement& stmt) {
  size_t rows = 0;
  while (stmt.step() == SQLITE_ROW) {
    readColumns(stmt.get());
    ++rows;
  }
  // Unlike RawStatement::reset(), this keeps the bindings, so the statement can run again with the
  // same parameters.
  sqlite3_reset(stmt.get());
  return rows;
}

// The view must hold at least 19 characters, as number() reads at fixed offsets.
double readStamp(std::string_view s) {
  auto number = [&](size_t at, size_t length) {
    int v = 0;
    std::from_chars(s.data() + at, s.data() + at + length, v);
    return v;
  };
  int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969 with
  // era 4, yoe 369 and doy 306: 584388 + 135080 - 719468 = day 0.
  y -= m <= 2;
  int era = y / 400, yoe = y - era * 400, doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long days = era * 146097L + (yoe * 365 + yoe / 4 - yoe / 100 + doy) - 719468;
  return days * 86400.0 + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
}

}  // namespace store_bench
