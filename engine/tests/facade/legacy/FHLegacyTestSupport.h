// What the import tests share: legacy database files written with SQLite in the test's home
// (the previous product's two tables, or any schema a test wants), and the session test host
// with its store, user defaults and substitute service.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "facade/session/FHSessionTestSupport.h"
#include "platform/FHUserDefaults.h"

// One column value of a fixture row: NULL, an integer, a real or a text.
using FHLegacyCell = std::variant<std::monostate, long long, double, std::string>;

// A legacy database file being written. Every statement binds its values.
class FHLegacyFile {
 public:
  static constexpr const char* kSchema =
      "CREATE TABLE lists (id INTEGER, name TEXT, deleted INTEGER, inbox INTEGER, "
      "position REAL);"
      "CREATE TABLE tasks (list_id INTEGER, name TEXT, note TEXT, position REAL, date INTEGER, "
      "done INTEGER, done_date INTEGER, important INTEGER, deleted INTEGER);";

  explicit FHLegacyFile(std::filesystem::path path, const char* schema = kSchema)
      : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    exec(schema);
  }
  ~FHLegacyFile() { close(); }

  const std::filesystem::path& path() const { return path_; }
  void close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
  }
  // INSERT INTO `table` VALUES (cells...).
  void insert(const std::string& table, const std::vector<FHLegacyCell>& cells) {
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < cells.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    for (size_t i = 0; i < cells.size(); ++i) bind(stmt, static_cast<int>(i + 1), cells[i]);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  // lists(id, name, deleted, inbox, position)
  void list(long long id, const std::string& name, double position, long long deleted = 0,
            long long inbox = 0) {
    insert("lists", {id, name, deleted, inbox, position});
  }
  // tasks(list_id, name, note, position, date, done, done_date, important, deleted)
  void task(long long listID, const std::string& name, double position, FHLegacyCell note = {},
            long long date = 0, long long done = 0, long long doneDate = 0, long long important = 0,
            long long deleted = 0) {
    insert("tasks", {listID, name, note, position, date, done, doneDate, important, deleted});
  }

 private:
  static void bind(sqlite3_stmt* stmt, int index, const FHLegacyCell& cell) {
    if (auto* n = std::get_if<long long>(&cell)) sqlite3_bind_int64(stmt, index, *n);
    if (auto* d = std::get_if<double>(&cell)) sqlite3_bind_double(stmt, index, *d);
    if (auto* s = std::get_if<std::string>(&cell))
      sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    if (std::holds_alternative<std::monostate>(cell)) sqlite3_bind_null(stmt, index);
  }

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

inline std::string FHFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class FHLegacyImportTest : public FHSessionTest {
 protected:
  using Status = FHAPI::FHLegacyImportStatus;

  std::filesystem::path legacyPath() const {
    return home.root() / "home" / "Library" / "Quillo" / "quillo.db";
  }
  static FHUserDefaults& defaults() { return FHUserDefaults::standard(); }
  static bool marker() { return defaults().boolForKey(kFHAPIQuilloRorizereMigratedKey); }
  static FHAPI::FHLegacyImportOutcome import(const std::filesystem::path& path,
                                             FHAPI::FHLegacyImportProgressBlock progress = {}) {
    return api().migrateQuilloDatabaseAtPath(path.string(), std::move(progress));
  }
  static bool isDue(const std::filesystem::path& path) {
    return api().hasMigratableQuilloOneDataAtPath(path.string());
  }
  // The lists and tasks of the main context, by title.
  static std::vector<std::string> listTitles() {
    std::vector<std::string> titles;
    for (const auto& list : all<FHTaskList>()) titles.push_back(list->title().value_or(""));
    std::sort(titles.begin(), titles.end());
    return titles;
  }
  static std::shared_ptr<FHTask> taskTitled(const std::string& title) {
    for (const auto& task : all<FHTask>())
      if (task->title() == title) return task;
    return nullptr;
  }
};
