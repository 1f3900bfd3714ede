// The object store against raw SQLite on the same schema, measured in the same run:
//   - inserting and saving 10,000 tasks in a worker context (goal: within 3x of raw inserts);
//   - the today smart list over 100,000 tasks (goal: within 2x of the same SQL run raw);
//   - saving one edited task of a 100,000-task store (goal: within 3x of a raw one-row
//     update transaction);
//   - opening the 100,000-task store and fetching one list: the other rows stay on disk
//     (counters: records registered, resident memory growth, peak resident memory).
// Engine and floor benchmarks run interleaved (A B A B); the ratios of their medians are
// printed at the end. The fixture files live in $TMPDIR/quillo-bench-store and are kept
// between runs (deleting files slows the writes that follow on these machines).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "model/FHEngineModel.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace {

constexpr int kLargeTasks = 100000;
constexpr int kLists = 300;
constexpr int kInsertTasks = 10000;
const double kToday = 1.7e9;  // the benchmark's "today" (a midnight UTC)

// An empty TMPDIR counts as unset and falls back to /tmp. create_directories accepts a folder that
// already exists, so both fixture builders can call this freely.
std::filesystem::path folder() {
  const char* tmp = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "quillo-bench-store";
  std::filesystem::create_directories(dir);
  return dir;
}

// Each call builds a new coordinator over its own model, and the caller's shared_ptr keeps it
// alive. A store that cannot be opened ends the process, since no figure could follow.
std::shared_ptr<FHPersistentStoreCoordinator> open(const std::filesystem::path& path) {
  auto coordinator = std::make_shared<FHPersistentStoreCoordinator>(FHEngineModel());
  if (auto error = coordinator->addPersistentStore(kFHSQLiteStoreType, path)) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error->description().c_str());
    std::abort();
  }
  return coordinator;
}

// Opens without the create flag, so the file must already exist: the fixtures run open() on it
// first, which also brings in the schema. The caller closes the handle.
sqlite3* raw(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // Another connection may hold the write lock for a moment; SQLite then retries for up to 10
  // seconds before it reports busy.
  sqlite3_busy_timeout(db, 10000);
  // This setting belongs to the connection and not to the file, so it is made on each open. With
  // it every commit waits for a sync to disk.
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  int persist = 1;
  // Without this, the last connection to close would delete the write-ahead log file, the very
  // kind of deletion that slows the writes after it.
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  return db;
}

// Takes one or several statements separated by semicolons and stops the process at the first that
// fails.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, message ? message : "?");
    std::abort();
  }
}

// Gives the first column of the first row. No row, or a statement that does not prepare, gives -1,
// while a NULL column reads as 0.
long long scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  long long v = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return v;
}

// The 100,000-task store: 300 lists; tasks in lists and the inbox, some done, some subtasks,
// some deleted, due days spread over two years. Made once and kept.
const std::filesystem::path& largeStore() {
  // The static is filled by the lambda on the first call only; later calls just return the path,
  // so a benchmark can call this inside its loop at almost no cost.
  static const std::filesystem::path path = [] {
    auto p = folder() / "large-100k.sqlite";
    { open(p); }  // creates or checks the schema
    sqlite3* db = raw(p);
    // The task count decides whether the kept file is usable. The fill is one transaction, so a
    // run killed halfway leaves the old count and the next run fills again. The edit benchmarks
    // change only titles, which keeps the count intact.
    if (scalar(db, "SELECT count(*) FROM Resource WHERE Z_ENT = 5") != kLargeTasks) {
      // The delete clears whatever a fill with other sizes left, so the fixed keys below cannot
      // collide. It is undone with the rest if the COMMIT is not reached.
      exec(db, "BEGIN IMMEDIATE; DELETE FROM Resource;");
      sqlite3_stmt* list = nullptr;
      sqlite3_prepare_v2(db,
                         "INSERT INTO Resource (Z_PK, Z_ENT, title, orderIndexDouble, "
                         "syncStateInt, remoteID) VALUES (?, 6, ?, ?, 2, ?)",
                         -1, &list, nullptr);
      for (int i = 1; i <= kLists; ++i) {
        std::string title = "List " + std::to_string(i);
        sqlite3_bind_int(list, 1, i);
        // SQLITE_TRANSIENT makes SQLite take its own copy. The remote ID further down needs this,
        // as its temporary string is gone before the step runs.
        sqlite3_bind_text(list, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        // Order runs against the keys: list 1 gets 299 and list 300 gets 0, so sorting by list
        // order cannot just follow Z_PK.
        sqlite3_bind_double(list, 3, kLists - i);
        sqlite3_bind_text(list, 4, ("L" + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(list);
        sqlite3_reset(list);
      }
      sqlite3_finalize(list);
      sqlite3_stmt* task = nullptr;
      sqlite3_prepare_v2(db,
                         "INSERT INTO Resource (Z_PK, Z_ENT, title, note, orderIndexDouble, "
                         "syncStateInt, remoteID, taskList, parentTask, dueDate, completedAt, "
                         "deletedAt, starred, createdAt) "
                         "VALUES (?, 5, ?, ?, ?, 2, ?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &task, nullptr);
      // The fixed seed gives the same rows at each rebuild, which keeps results comparable.
      // Adding, removing or reordering a draw below changes all rows after it.
      std::mt19937 random(7);
      for (int i = 0; i < kLargeTasks; ++i) {
        // Lists and tasks share one table and one key range, so tasks start after the lists: i = 0
        // gets 301 and the last task gets 100300.
        int key = kLists + 1 + i;
        std::string title = "Task number " + std::to_string(i) + " with a usual length title";
        sqlite3_bind_int(task, 1, key);
        sqlite3_bind_text(task, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        // About a quarter of the tasks get a note. A parameter left unbound here or below is
        // stored as NULL.
        if (random() % 4 == 0)
          sqlite3_bind_text(task, 3, "A note of some words that a user wrote down.", -1,
                            SQLITE_STATIC);
        // Each order value from 0 to 999 is shared by 100 tasks, so sorting by it meets ties.
        sqlite3_bind_double(task, 4, static_cast<double>(i % 1000));
        sqlite3_bind_text(task, 5, ("T" + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
        // Nine in ten tasks get a list key from 1 to 300; the rest have none and stand for the
        // inbox.
        if (random() % 10 != 0) sqlite3_bind_int(task, 6, 1 + static_cast<int>(random() % kLists));
        // The parent is one of the ten tasks just before. The guard on i keeps it within the task
        // keys: at i = 11 the key is 312 and the parent lies between 302 and 311, never among the
        // lists.
        if (i > 10 && random() % 10 == 0)
          sqlite3_bind_int(task, 7, key - 1 - static_cast<int>(random() % 10));
        // Four in ten tasks get a due day from 30 days before kToday to 699 days after. The cast
        // must come before the subtraction, because the generator's result is unsigned and would
        // wrap below zero.
        if (random() % 10 < 4)
          sqlite3_bind_double(task, 8, kToday + 86400.0 * (static_cast<int>(random() % 730) - 30));
        if (random() % 5 == 0) sqlite3_bind_double(task, 9, kToday - 1000.0 * (random() % 1000));
        if (random() % 20 == 0) sqlite3_bind_double(task, 10, kToday - 5000.0);
        sqlite3_bind_int(task, 11, random() % 8 == 0);
        sqlite3_bind_double(task, 12, kToday - 86400.0 * (random() % 900));
        sqlite3_step(task);
        sqlite3_reset(task);
        // A reset keeps the old bindings. Without this call a task that skips its note, list,
        // parent or dates would inherit those of an earlier row. The list loop binds every
        // parameter each time and does not need it.
        sqlite3_clear_bindings(task);
      }
      sqlite3_finalize(task);
      // Records 100300 as the highest key in use, in the same transaction as the rows, so the key
      // table and the rows cannot disagree.
      exec(db, ("INSERT OR REPLACE INTO FH_KEYS (name, maxKey) VALUES ('Resource', " +
                std::to_string(kLists + kLargeTasks) + "); COMMIT;")
                   .c_str());
    }
    sqlite3_close(db);
    return p;
  }();
  return path;
}

// The bound is the end of the day, so overdue tasks match as well as those due that day. Tasks
// without a due date do not, since in SQL a comparison with NULL is not true. Both sides of the
// pair take their filter from here.
FHPredicateRef todayPredicate() {
  return FHPredicate::predicateWithFormat(
      "(dueDate < %@) AND (completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == NULL)",
      {FHValue(FHDate::dateWithTimeIntervalSince1970(kToday + 86400))});
}

// Reads every column of every row, as a consumer of the raw rows would.
size_t readRows(sqlite3_stmt* stmt) {
  size_t rows = 0;
  int columns = sqlite3_column_count(stmt);
  std::string text;
  double numbers = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      // Each value is read by the type it is stored as, so SQLite converts nothing. NULL falls to
      // the default and costs only the type check.
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          numbers += static_cast<double>(sqlite3_column_int64(stmt, c));
          break;
        case SQLITE_FLOAT:
          numbers += sqlite3_column_double(stmt, c);
          break;
        case SQLITE_TEXT:
          text.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                      static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
          break;
        case SQLITE_BLOB:
          text.assign(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                      static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
          break;
        default:
          break;
      }
    }
  }
  // The sum and the last text are otherwise unused; without these two calls the compiler could
  // drop the work that makes them.
  benchmark::DoNotOptimize(numbers);
  benchmark::DoNotOptimize(text);
  // Ends the read and makes the statement ready to be bound and run again. The bindings themselves
  // stay.
  sqlite3_reset(stmt);
  return rows;
}

// Takes the column list from the engine's own table description, so the raw query reads the
// columns the engine knows for a task. The static coordinator stays open for the rest of the
// process, and callers ask before their timed loops.
std::string allColumns(const char* alias) {
  static const auto coordinator = open(largeStore());
  auto& table = coordinator->schema().table(*coordinator->model().entityNamed("Task"));
  return table.selectList(alias);
}

// ---- Insert and save 10,000 tasks ----

const std::filesystem::path& insertStore() {
  static const std::filesystem::path path = [] {
    auto p = folder() / "insert-10k.sqlite";
    { open(p); }
    return p;
  }();
  return path;
}

// Works over a connection of its own, so both sides start from an empty table in the same way. It
// must not run while another connection has a write transaction open. FH_KEYS is left as it is.
void clearInserted(const std::filesystem::path& path) {
  sqlite3* db = raw(path);
  exec(db, "DELETE FROM Resource");
  sqlite3_close(db);
}

// The coordinator serves all iterations, but each gets a new worker context, so no record of an
// earlier round is still registered in it. Clearing the table and making the context are not
// timed.
void BM_Insert10kTasks_Engine(benchmark::State& state) {
  auto coordinator = open(insertStore());
  std::mt19937 random(1);
  for (auto _ : state) {
    state.PauseTiming();
    clearInserted(insertStore());
    auto worker =
        FHManagedObjectContext::fh_contextWithConcurrencyType(FHPrivateQueueConcurrencyType);
    worker->setPersistentStoreCoordinator(coordinator);
    state.ResumeTiming();
    // The call returns only when the block is done, which is why capturing the locals by reference
    // works and why the timing covers the whole insert and save.
    worker->performBlockAndWait([&] {
      auto list = FHTaskList::insertInManagedObjectContext(worker.get());
      list->setTitle("Inbox of the benchmark");
      for (int i = 0; i < kInsertTasks; ++i) {
        auto t = FHTask::insertInManagedObjectContext(worker.get());
        t->setTitle("Task number " + std::to_string(i) + " with a usual length title");
        t->setOrderIndexDoubleValue(i);
        t->setRemoteID("T" + std::to_string(i));
        t->setSyncState(FHSyncStateSynced);
        t->setStarredValue(i % 8 == 0);
        t->setDueDate(FHDate::dateWithTimeIntervalSince1970(kToday + 86400.0 * (i % 300)));
        // The list is itself still unsaved here, so the single save has to write it together with
        // the links of 10,000 tasks to it.
        t->setTaskList(list);
      }
      if (worker->save()) std::abort();
    });
    state.PauseTiming();
    // The context is let go while the clock is stopped, so its teardown is not part of the figure.
    worker.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInsertTasks);
}

void BM_Insert10kTasks_RawSQLite(benchmark::State& state) {
  std::string columns;
  // The order of these names fixes the parameter numbers used below: Z_PK is 1 and taskList is 9.
  // A name added here also needs a placeholder and a bind.
  for (auto& c : {"Z_PK", "Z_ENT", "title", "orderIndexDouble", "remoteID", "syncStateInt",
                  "starred", "dueDate", "taskList"})
    columns += std::string(columns.empty() ? "" : ", ") + c;
  // This connection stays open over all iterations. Its transaction is committed at the end of
  // each, so clearInserted can take the write lock from its own connection.
  sqlite3* db = raw(insertStore());
  for (auto _ : state) {
    state.PauseTiming();
    clearInserted(insertStore());
    state.ResumeTiming();
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* stmt = nullptr;
    // Preparing is inside the timed part, once per iteration, so its cost is spread over 10,000
    // rows.
    sqlite3_prepare_v2(
        db, ("INSERT INTO Resource (" + columns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").c_str(),
        -1, &stmt, nullptr);
    // Read inside the transaction, so no other writer can take the same keys. On the emptied table
    // max is NULL, coalesce makes it 0, the list gets key 1 and the tasks get 2 to 10001.
    std::int64_t key = scalar(db, "SELECT coalesce(max(Z_PK), 0) FROM Resource") + 1;
    std::int64_t listKey = key++;
    sqlite3_bind_int64(stmt, 1, listKey);
    sqlite3_bind_int(stmt, 2, 6);
    sqlite3_bind_text(stmt, 3, "Inbox of the benchmark", -1, SQLITE_STATIC);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    // The list binds only its first three parameters, so the others are stored as NULL. The task
    // loop binds all nine for each row and needs no clearing.
    sqlite3_clear_bindings(stmt);
    for (int i = 0; i < kInsertTasks; ++i) {
      std::string title = "Task number " + std::to_string(i) + " with a usual length title";
      std::string remote = "T" + std::to_string(i);
      sqlite3_bind_int64(stmt, 1, key++);
      sqlite3_bind_int(stmt, 2, 5);
      sqlite3_bind_text(stmt, 3, title.c_str(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(stmt, 4, i);
      sqlite3_bind_text(stmt, 5, remote.c_str(), static_cast<int>(remote.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt, 6, 2);
      sqlite3_bind_int(stmt, 7, i % 8 == 0);
      sqlite3_bind_double(stmt, 8, kToday + 86400.0 * (i % 300));
      sqlite3_bind_int64(stmt, 9, listKey);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    // The commit is timed too, as its wait for the disk matches what the engine's save has to pay.
    exec(db, "COMMIT");
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kInsertTasks);
}

// ---- The today smart list over 100,000 tasks ----

void BM_TodayList100k_Engine(benchmark::State& state) {
  auto coordinator = open(largeStore());
  auto context =
      FHManagedObjectContext::fh_contextWithConcurrencyType(FHConfinementConcurrencyType);
  context->setPersistentStoreCoordinator(coordinator);
  FHFetchRequest request;
  request.entityName = "Task";
  request.predicate = todayPredicate();
  // The first key goes through the relationship to the list, which the raw query has to match with
  // a join.
  request.sortDescriptors = {{"taskList.orderIndexDouble", true}, {"orderIndexDouble", true}};
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    context->reset();  // every record is made anew, as on a first view
    state.ResumeTiming();
    auto result = context->executeFetchRequest(request);
    // Kept only for the counter. The raw side reports the same counter, so a filter that differs
    // between the two shows up as unequal rows.
    rows = result.objects.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The filter's SQL exactly as the predicate writes it, over plain columns of the table.
FHSQLFragment rawWhere(const FHPredicate& predicate) {
  // Turns the engine's predicate into SQL for a table aliased t, so a query that uses the result
  // must give Resource that alias. The values come back as bindings in placeholder order, to be
  // passed to bindAll.
  auto task = FHEngineModel()->entityNamed("Task");
  auto fragment =
      predicate.sqlWithResolver([task](const std::string& key) -> std::optional<FHSQLKeyPath> {
        auto p = task->propertyNamed(key);
        // An unknown key gives no column. If no fragment can be made, the process stops below
        // instead of timing a different query.
        if (!p) return std::nullopt;
        FHSQLKeyPath out;
        out.expression = "t.\"" + key + "\"";
        // A relationship column holds the other row's Z_PK, so the caller must put the plain key
        // in the predicate; nothing here translates an object URI.
        if (p->isRelationship()) {
          out.bindValue = [](const FHValue& v) -> std::optional<FHValue> { return v; };  // a key
        } else if (p->attributeType == FHAttributeType::Date) {
          // Dates are stored as seconds since 1970, as the fixture writes them, so a date value is
          // bound as that number. The predicate must give a date key a date value.
          out.kind = FHSQLValueKind::Date;
          out.bindValue = [](const FHValue& v) -> std::optional<FHValue> {
            return FHValue(v.get<FHDate>()->timeIntervalSince1970());
          };
        }
        return out;
      });
  if (!fragment) std::abort();
  return *fragment;
}

// SQLite counts parameters from 1, hence the shift. Only doubles and 64-bit integers are bound as
// values; every other kind becomes NULL, so dates must have been turned into numbers by rawWhere
// first.
void bindAll(sqlite3_stmt* stmt, const std::vector<FHValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i + 1);
    if (auto d = values[i].get<double>())
      sqlite3_bind_double(stmt, index, *d);
    else if (auto n = values[i].get<std::int64_t>())
      sqlite3_bind_int64(stmt, index, *n);
    else
      sqlite3_bind_null(stmt, index);
  }
}

// The list is a parameter because the two sides name it differently: the engine passes the
// object's URI, the raw query its key.
FHPredicateRef listPredicate(FHValue list) {
  return FHPredicate::predicateWithFormat(
      "(taskList == %@) AND (completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == "
      "NULL)",
      {std::move(list)});
}

void BM_TodayList100k_RawSQLite(benchmark::State& state) {
  sqlite3* db = raw(largeStore());
  auto where = rawWhere(*todayPredicate());
  // The left join keeps tasks without a list; their list order is NULL, which SQLite sorts first
  // when ascending. Z_PK comes last to give tied rows a fixed order.
  std::string sql = "SELECT " + allColumns("t") +
                    " FROM Resource AS t LEFT JOIN Resource AS j1 ON j1.Z_PK = t.taskList"
                    " WHERE t.Z_ENT = 5 AND (" +
                    where.sql +
                    ") ORDER BY j1.orderIndexDouble ASC, t.orderIndexDouble ASC, t.Z_PK";
  sqlite3_stmt* stmt = nullptr;
  // Prepared once before the loop, so the floor is only binding, running and reading the rows.
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  size_t rows = 0;
  for (auto _ : state) {
    // Binding works here because readRows reset the statement at the end of the round before;
    // SQLite refuses to bind one that is still running.
    bindAll(stmt, where.bindings);
    rows = readRows(stmt);
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// ---- Saving one edited task of a 100,000-task store ----

void BM_SaveOneEdit100k_Engine(benchmark::State& state) {
  auto coordinator = open(largeStore());
  auto context =
      FHManagedObjectContext::fh_contextWithConcurrencyType(FHConfinementConcurrencyType);
  context->setPersistentStoreCoordinator(coordinator);
  FHFetchRequest request;
  request.entityName = "Task";
  request.predicate = FHPredicate::predicateWithFormat("remoteID == 'T5000'");
  // The fixture has a T5000, so at(0) finds it. The fetch is outside the loop: only the edit and
  // the save are timed.
  auto task = context->executeFetchRequest(request).objects.at(0);
  long n = 0;
  for (auto _ : state) {
    // The counter makes each title differ from the one before, so every save has a change to
    // write. The edits stay in the kept file, but no filter in these benchmarks looks at titles.
    task->setValueForKey(FHValue("engine edit " + std::to_string(++n)), "title");
    if (context->save()) std::abort();
  }
}

void BM_SaveOneEdit100k_RawSQLite(benchmark::State& state) {
  sqlite3* db = raw(largeStore());
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "UPDATE Resource SET title = ? WHERE Z_PK = ?", -1, &stmt, nullptr);
  // A different task from the one the engine edits, so neither side rewrites the other's row.
  auto key = scalar(db, "SELECT Z_PK FROM Resource WHERE remoteID = 'T5001'");
  long n = 0;
  for (auto _ : state) {
    std::string title = "raw edit " + std::to_string(++n);
    // One transaction per edit, so each round pays for a full commit, as one save of one task
    // does.
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_bind_text(stmt, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, key);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    exec(db, "COMMIT");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// ---- Opening the store and fetching one list ----

long statusKB(const char* field) {
  // Reads Linux's process status, where a line looks like "VmRSS:    5120 kB"; stol skips the
  // blanks and stops at the unit, giving 5120. Pass the field with its colon. A missing file or
  // field gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

void BM_OpenAndFetchOneList100k_Engine(benchmark::State& state) {
  // Builds the fixture before the loop if need be; otherwise the first iteration could include
  // filling 100,000 rows.
  largeStore();
  size_t rows = 0, registered = 0;
  long growth = 0;
  for (auto _ : state) {
    long before = statusKB("VmRSS:");
    auto coordinator = open(largeStore());
    auto context =
        FHManagedObjectContext::fh_contextWithConcurrencyType(FHConfinementConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    // The list is looked up by its key, 17, the same one the raw query filters on.
    auto list = context->existingObjectWithID(
        coordinator->objectIDForKey(*coordinator->model().entityNamed("TaskList"), 17));
    FHFetchRequest request;
    request.entityName = "Task";
    request.predicate = listPredicate(FHValue(list->objectID().URIRepresentation()));
    request.sortDescriptors = {{"orderIndexDouble", true}};
    auto result = context->executeFetchRequest(request);
    rows = result.objects.size();
    // Counted while the result is still held. The counters keep the figures of the last iteration
    // only.
    registered = context->registeredObjects().size();
    growth = statusKB("VmRSS:") - before;
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["registered_records"] = static_cast<double>(registered);
  state.counters["rss_growth_kB"] = static_cast<double>(growth);
  // The peak is that of the whole process so far, so it includes whatever ran earlier, such as
  // filling the fixture.
  state.counters["peak_rss_kB"] = static_cast<double>(statusKB("VmHWM:"));
}

void BM_OpenAndFetchOneList100k_RawSQLite(benchmark::State& state) {
  auto where = rawWhere(*listPredicate(FHValue(17)));
  std::string sql = "SELECT " + allColumns("t") + " FROM Resource AS t WHERE t.Z_ENT = 5 AND (" +
                    where.sql + ") ORDER BY t.orderIndexDouble ASC, t.Z_PK";
  size_t rows = 0;
  for (auto _ : state) {
    // Opening and closing belong to what is measured, so the statement has to be prepared anew
    // each time. It must be finalized before the close, which SQLite otherwise refuses.
    sqlite3* db = raw(largeStore());
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    bindAll(stmt, where.bindings);
    rows = readRows(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Prints engine / floor for each pair after the run, from the medians (or means).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto& run : runs) {
      std::string name = run.benchmark_name();
      bool aggregate = run.run_type == Run::RT_Aggregate;
      // Of the summary rows only the median is used; mean and deviation would distort the stored
      // times.
      if (aggregate && run.aggregate_name != "median") continue;
      // The library adds its settings after a slash, as in
      // BM_TodayList100k_Engine/min_time:0.300/real_time. Cutting at the first slash gives the
      // plain function name, on which the pairs are matched.
      auto slash = name.find('/');
      auto base = name.substr(0, slash);
      // A median is put in both maps, so Finalize finds the name even if only summary rows were
      // reported. Times are per iteration in the benchmark's unit, so both halves of a pair must
      // be registered with the same unit.
      times_[base].push_back(run.GetAdjustedRealTime());
      if (aggregate) medians_[base] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (engine / raw SQLite floor, same schema, same run):\n");
    for (auto& [name, times] : times_) {
      auto cut = name.find("_Engine");
      if (cut == std::string::npos) continue;
      // Pairs are found by name alone: X_Engine needs X_RawSQLite. If a filter left one of them
      // out, no ratio is printed.
      auto floor = name.substr(0, cut) + "_RawSQLite";
      if (!times_.count(floor)) continue;
      double a = value(name), b = value(floor);
      // Drops the leading BM_ and the suffix: for BM_Insert10kTasks_Engine cut is 17, and 14
      // characters from position 3 give Insert10kTasks. A zero floor prints 0 instead of dividing.
      std::printf("  %-32s %.2fx\n", name.substr(3, cut - 3).c_str(), b > 0 ? a / b : 0);
    }
  }

 private:
  // Prefers the library's median. Without one it sorts a copy of the times and takes the middle,
  // the upper of the two for an even count: index 2 of 4.
  double value(const std::string& name) {
    if (medians_.count(name)) return medians_[name];
    auto v = times_[name];
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

// Real time is used because the engine does its work on a worker's queue and both sides wait for
// the disk, neither of which the calling thread's CPU time would show.
BENCHMARK(BM_Insert10kTasks_Engine)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_Insert10kTasks_RawSQLite)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_TodayList100k_Engine)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_TodayList100k_RawSQLite)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_SaveOneEdit100k_Engine)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_SaveOneEdit100k_RawSQLite)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_OpenAndFetchOneList100k_Engine)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->UseRealTime();
BENCHMARK(BM_OpenAndFetchOneList100k_RawSQLite)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions by default, so the machine's drift touches both sides alike.
  std::vector<char*> args(argv, argv + argc);
  // Initialize wants writable char pointers, so the flags live in strings of main that outlast
  // args.
  std::string repetitions = "--benchmark_repetitions=3";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i)
    given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  // A repetition count on the command line turns off both defaults, the interleaving too; whoever
  // passes one has to ask for interleaving as well.
  if (!given) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  // Initialize takes the flags it knows out of the array and lowers the count, so it needs a
  // variable it can write to.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Takes the place of the standard console output; its Finalize prints the ratios once all
  // benchmarks have run.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
