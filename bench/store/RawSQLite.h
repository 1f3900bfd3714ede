// The floors' side of the store benchmarks: plain SQLite calls with hand-written SQL, on the
// same files and with the same durability as the engine (WAL, synchronous=FULL).
//
// Failures abort with the statement and SQLite's message: a floor that silently did less
// work would make every ratio a lie.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace store_bench {

// "YYYY-MM-DDTHH:MM:SSZ" read at fixed places: the floor of a time stamp reader.
double readStamp(std::string_view s);

class RawStatement {
 public:
  RawStatement(sqlite3* db, const std::string& sql);
  ~RawStatement();
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  RawStatement& bind(int index, std::int64_t value);
  RawStatement& bind(int index, double value);
  RawStatement& bind(int index, std::string_view text);  // copied (SQLITE_TRANSIENT)
  RawStatement& bindNull(int index);
  // SQLITE_ROW or SQLITE_DONE; anything else aborts.
  int step();
  // step() until done for a statement that writes; then reset() and clear the bindings.
  void run();
  void reset();

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
};

class RawDatabase {
 public:
  // Opens an existing file read-write with a 10 s busy timeout, synchronous=FULL, and a WAL
  // that stays on disk when the last connection closes (deleting files slows the writes that
  // follow on these machines).
  explicit RawDatabase(const std::filesystem::path& path);
  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  sqlite3* get() const { return db_; }
  void exec(const std::string& sql) const;
  // The first column of the first row; `otherwise` when there is no row or it is NULL.
  std::int64_t integer(const std::string& sql, std::int64_t otherwise = -1) const;

 private:
  sqlite3* db_ = nullptr;
};

// Steps through every row and reads every column, as a consumer of the rows would; resets the
// statement. Returns the number of rows.
size_t readRows(RawStatement& stmt);
// Reads every column of the current row.
void readColumns(sqlite3_stmt* stmt);

}  // namespace store_bench
