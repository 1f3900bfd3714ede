/*
 * Makes the benchmark stores once and keeps them on disk for later runs. Each TaskStore compares a
 * tag file beside its database with the tag it expects, and on a mismatch has the engine create
 * the schema and fills the tables with raw SQL. It then holds one raw connection, the anchor, for
 * clean-up and checks. Fixture rows take the lowest keys, so whatever a benchmark adds is
 * recognised by a higher key and can be deleted without a rebuild.
 */
#include "StoreFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "model/FHEngineModel.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

// Raise when the fixtures' contents change, so kept files are made anew.
constexpr int kFixtureVersion = 4;

// A variable that is set but empty counts as unset and falls back to the folder compiled in.
std::filesystem::path fixtureFolder() {
  const char* chosen = std::getenv("QUILLO_BENCH_FIXTURES");
  std::filesystem::path dir = chosen && *chosen ? chosen : QUILLO_BENCH_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

[[noreturn]] void schemaChanged(const std::string& what) {
  std::fprintf(stderr,
               "the engine's schema no longer matches the benchmarks' hand-written SQL: %s\n",
               what.c_str());
  std::abort();
}

// The hand-written SQL of the floors names tables, entity numbers and columns: stop at once
// when the engine's schema moved away from them.
void checkSchema(const FHPersistentStoreCoordinator& coordinator) {
  auto& model = coordinator.model();
  auto task = model.entityNamed("Task"), list = model.entityNamed("TaskList"),
       user = model.entityNamed("User");
  // schemaChanged never returns, so the three pointers can be dereferenced below.
  if (!task || !list || !user) schemaChanged("Task, TaskList or User is missing");
  if (task->entityNumber() != kTaskEntity || list->entityNumber() != kTaskListEntity)
    schemaChanged("entity numbers");
  auto& tasks = coordinator.schema().table(*task);
  if (tasks.name != "Resource" || coordinator.schema().table(*user).name != "User")
    schemaChanged("table names");
  for (auto column : {"title", "note", "orderIndexDouble", "syncStateInt", "remoteID", "clientID",
                      "taskList", "parentTask", "dueDate", "completedAt", "deletedAt", "starred",
                      "createdAt", "updatedAt", "assignee"})
    if (tasks.columnIndex(column) < 0) schemaChanged(std::string("column ") + column);
}

// The -wal and -shm files belong to one particular database and must go with it, or SQLite could
// meet an old log beside a new file. Names that do not exist are skipped without an error.
void removeStoreFiles(const std::filesystem::path& path) {
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

// Lists take keys 1 to lists. Their order index runs the other way: of 300 lists, list 1 gets 299
// and list 300 gets 0, so sorting by key does not give the lists' order.
void insertLists(const RawDatabase& db, int lists) {
  RawStatement list(db.get(),
                    "INSERT INTO Resource (Z_PK, Z_ENT, title, orderIndexDouble, syncStateInt, "
                    "remoteID, createdAt, updatedAt) VALUES (?, 6, ?, ?, 2, ?, ?, ?)");
  for (int i = 1; i <= lists; ++i) {
    list.bind(1, std::int64_t{i})
        .bind(2, "List " + std::to_string(i))
        .bind(3, static_cast<double>(lists - i))
        .bind(4, "L" + std::to_string(i))
        .bind(5, kToday - 400 * kDay)
        .bind(6, kToday - 40 * kDay);
    list.run();
  }
}

// User 1 is the only one with me set; insertTasks and the assigned-to-me list depend on that.
void insertUsers(const RawDatabase& db) {
  RawStatement user(db.get(),
                    "INSERT INTO User (Z_PK, Z_ENT, remoteID, name, email, me, syncStateInt) "
                    "VALUES (?, 10, ?, ?, ?, ?, 2)");
  for (int i = 1; i <= kUsers; ++i) {
    user.bind(1, std::int64_t{i})
        .bind(2, "U" + std::to_string(i))
        .bind(3, "User " + std::to_string(i))
        .bind(4, "user" + std::to_string(i) + "@example.com")
        .bind(5, std::int64_t{i == 1});
    user.run();
  }
}

// Commits every this many tasks: the WAL then stays small (one transaction of a million rows
// would leave a WAL as large as the store on disk for good).
constexpr int kTasksPerCommit = 20000;

// Tasks in the lists and the inbox; some done, deleted, starred, assigned, some subtasks; due
// days from a month ago to two years ahead.
void insertTasks(const RawDatabase& db, int tasks, int lists) {
  // Z_ENT and syncStateInt are literals, so the parameter numbers run behind the column positions:
  // remoteID is the seventh column but parameter 5, and assignee is 15.
  RawStatement task(db.get(),
                    "INSERT INTO Resource (Z_PK, Z_ENT, title, note, orderIndexDouble, "
                    "syncStateInt, remoteID, clientID, taskList, parentTask, dueDate, "
                    "completedAt, deletedAt, starred, createdAt, updatedAt, assignee) "
                    "VALUES (?, 5, ?, ?, ?, 2, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The fixed seed and plain remainders give the same rows on every machine. Adding, removing or
  // reordering a draw changes all rows after it, which calls for a new kFixtureVersion.
  std::mt19937 random(7);
  auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  for (int i = 0; i < tasks; ++i) {
    // Task keys follow the list keys: with 300 lists, task 0 has key 301 and task 99,999 has key
    // 100,300.
    std::int64_t key = lists + 1 + i;
    task.bind(1, key).bind(2, "Task number " + std::to_string(i) + " with a usual length title");
    // An optional column whose chance fails stays unbound and is stored as NULL, since run()
    // cleared the previous row's values.
    if (chance(25)) task.bind(3, std::string_view("A note of some words that a user wrote down."));
    task.bind(4, static_cast<double>(i))
        .bind(5, TaskStore::taskRemoteID(i))
        .bind(6, "localId:Mac:U1:Task:" + std::to_string(100000000 + i));
    // The tenth or so of tasks without a list form the inbox. lists must be above zero whenever
    // there are tasks, because it is the divisor here.
    if (chance(90)) task.bind(7, std::int64_t{1 + static_cast<int>(random() % lists)});
    // The parent lies 1 to 10 keys back. From i = 11 on that is always a task already inserted: at
    // 11 the furthest choice is task 1, never a list.
    if (i > 10 && chance(10)) task.bind(8, key - 1 - static_cast<int>(random() % 10));
    // Gives -30 to 699 days from kToday. The cast comes before the subtraction because the
    // generator's unsigned result would wrap below zero.
    if (chance(40)) task.bind(9, kToday + kDay * (static_cast<int>(random() % 730) - 30));
    if (chance(20)) task.bind(10, kToday - 1000.0 * (random() % 1000));
    if (chance(5)) task.bind(11, kToday - 5000.0);
    task.bind(12, std::int64_t{random() % 8 == 0});
    double created = kToday - kDay * (random() % 900);
    task.bind(13, created).bind(14, created + kDay);
    // One draw decides all: 0 to 2 assigns user 1, 3 to 5 one of users 2 to kUsers, and the other
    // 94 in 100 leave the task unassigned.
    int assigned = static_cast<int>(random() % 100);
    if (assigned < 3)
      task.bind(15, std::int64_t{1});
    else if (assigned < 6)
      task.bind(15, std::int64_t{2 + static_cast<int>(random() % (kUsers - 1))});
    task.run();
    // The caller opens the first transaction and commits the last, so one is open on entry and on
    // return. The first commit here follows i = 19,999.
    if ((i + 1) % kTasksPerCommit == 0) db.exec("COMMIT; BEGIN IMMEDIATE");
  }
}

}  // namespace

std::shared_ptr<FHPersistentStoreCoordinator> openCoordinator(const std::filesystem::path& path) {
  auto coordinator = std::make_shared<FHPersistentStoreCoordinator>(FHEngineModel());
  if (auto error = coordinator->addPersistentStore(kFHSQLiteStoreType, path)) {
    std::fprintf(stderr, "the engine cannot open %s: %s\n", path.c_str(),
                 error->description().c_str());
    std::abort();
  }
  return coordinator;
}

// The order matters: build() must leave a finished file because RawDatabase opens only existing
// ones, and removeAddedRows() works through the anchor. That last call clears rows an earlier run
// left behind.
TaskStore::TaskStore(std::string file, int tasks, int lists)
    : path_(fixtureFolder() / file), tasks_(tasks), lists_(lists) {
  build();
  anchor_ = std::make_unique<RawDatabase>(path_);
  removeAddedRows();
}

std::shared_ptr<FHPersistentStoreCoordinator> TaskStore::open() const {
  return openCoordinator(path_);
}

// Built on first use and kept until the program ends, so a store that no benchmark asks for is
// never made.
const TaskStore& TaskStore::read100k() {
  static const TaskStore store("tasks-100k.sqlite", 100000, 300);
  return store;
}

// As large as read100k but in its own file, so writes to one do not show in the other.
const TaskStore& TaskStore::apply100k() {
  static const TaskStore store("apply-100k.sqlite", 100000, 300);
  return store;
}

const TaskStore& TaskStore::large1M() {
  static const TaskStore store("tasks-1m.sqlite", 1000000, 3000);
  return store;
}

// Holds the schema and the users but no lists or tasks.
const TaskStore& TaskStore::empty() {
  static const TaskStore store("insert.sqlite", 0, 0);
  return store;
}

// A change in the version, the engine's model or either count gives another tag, and with it a
// rebuild.
std::string TaskStore::fixtureTag() const {
  return "v" + std::to_string(kFixtureVersion) + " " + FHEngineModel()->versionHash() + " " +
         std::to_string(tasks_) + " " + std::to_string(lists_);
}

// The tag file is deleted first and written last. A run stopped halfway therefore leaves no tag,
// and the next run starts over instead of using a partly filled store.
void TaskStore::build() const {
  auto tagPath = path_.string() + ".fixture";
  std::string tag;
  {
    // A missing tag file leaves tag empty, which never equals the expected text.
    std::ifstream in(tagPath);
    std::getline(in, tag);
  }
  if (tag == fixtureTag() && std::filesystem::exists(path_)) {
    checkSchema(*openCoordinator(path_));  // and migrates a file of an older model in place
    return;
  }
  std::fprintf(stderr, "making the benchmark store %s (%d tasks)...\n", path_.c_str(), tasks_);
  // Deleting files slows the writes that follow for a while; this happens only when the
  // fixture changed (or a run was killed while making it).
  std::filesystem::remove(tagPath);
  removeStoreFiles(path_);
  // The temporary coordinator is released at the end of this statement, before the raw connection
  // starts to write.
  checkSchema(*openCoordinator(path_));  // creates the schema
  RawDatabase db(path_);
  db.exec("BEGIN IMMEDIATE");
  insertLists(db, lists_);
  insertUsers(db);
  insertTasks(db, tasks_, lists_);
  // Moves the key counters past the fixture rows, so that keys handed out later lie above them,
  // where removeAddedRows() and addedRows() look.
  db.exec("INSERT OR REPLACE INTO FH_KEYS (name, maxKey) VALUES ('Resource', " +
          std::to_string(lastFixtureKey()) + "), ('User', " + std::to_string(kUsers) + ")");
  db.exec("COMMIT");
  // The statistics the engine gathers after a large save of its own (as a first sync makes).
  db.exec("PRAGMA analysis_limit=1000; ANALYZE");
  std::ofstream(tagPath) << fixtureTag() << "\n";
}

// Deletes by key alone: edits to fixture rows stay, and FH_KEYS is not lowered, so removed keys
// are not handed out again.
void TaskStore::removeAddedRows() const {
  anchor_->exec("DELETE FROM Resource WHERE Z_PK > " + std::to_string(lastFixtureKey()));
  anchor_->exec("DELETE FROM User WHERE Z_PK > " + std::to_string(kUsers));
}

// Lists and tasks share the Resource table, so both are counted; users are not.
std::int64_t TaskStore::addedRows() const {
  return anchor_->integer("SELECT count(*) FROM Resource WHERE Z_PK > " +
                          std::to_string(lastFixtureKey()));
}

// Comparing with substr matches case exactly and treats % and _ as ordinary characters, which LIKE
// would not.
std::int64_t TaskStore::titlesStartingWith(const std::string& prefix) const {
  RawStatement count(anchor_->get(), "SELECT count(*) FROM Resource WHERE substr(title, 1, ?) = ?");
  count.bind(1, static_cast<std::int64_t>(prefix.size())).bind(2, prefix);
  // A count gives one row even when nothing matches, and errors abort inside step(), so the result
  // needs no check.
  count.step();
  return sqlite3_column_int64(count.get(), 0);
}

}  // namespace store_bench
