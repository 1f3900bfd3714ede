// Saving: 10,000 new tasks in a worker context, and one edited task in the main context of a
// 100,000-task store, each against raw SQLite doing the same writes.
#include <cstdio>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

constexpr int kInsertTasks = 10000;

std::string taskTitle(int i) {
  return "Task number " + std::to_string(i) + " with a usual length title";
}

// Due days repeat every 300 tasks: tasks 0 and 300 are due on kToday, task 299 is due 299 days
// later.
double dueDate(int i) {
  return kToday + kDay * (i % 300);
}

// Times building the records, saving them and dropping the context. The coordinator is opened
// once, while each round gets a fresh worker context and a store cleared of the last round's rows,
// both with the clock stopped.
void insertEngine(benchmark::State& state) {
  auto& store = TaskStore::empty();
  auto coordinator = store.open();
  for (auto _ : state) {
    state.PauseTiming();
    store.removeAddedRows();
    auto worker = workerContext(coordinator);
    state.ResumeTiming();
    std::optional<FHStoreError> error;
    // The call returns only after the block has finished, so the block can capture locals by
    // reference and error can be read afterwards.
    worker->performBlockAndWait([&] {
      auto list = FHTaskList::insertInManagedObjectContext(worker.get());
      list->setTitle("Inbox of the benchmark");
      for (int i = 0; i < kInsertTasks; ++i) {
        auto t = FHTask::insertInManagedObjectContext(worker.get());
        t->setTitle(taskTitle(i));
        t->setOrderIndexDoubleValue(i);
        t->setRemoteID("T" + std::to_string(i));
        t->setSyncState(FHSyncStateSynced);
        t->setStarredValue(i % 8 == 0);
        t->setDueDate(FHDate::dateWithTimeIntervalSince1970(dueDate(i)));
        t->setCreatedAt(FHDate::dateWithTimeIntervalSince1970(kToday));
        t->setUpdatedAt(FHDate::dateWithTimeIntervalSince1970(kToday));
        t->setTaskList(list);
      }
      error = worker->save();
    });
    worker.reset();  // dropping the saved records is part of the work
    if (error) {
      state.SkipWithError(("save: " + error->description()).c_str());
      break;
    }
    state.PauseTiming();
    // The list is a Resource row too, so a complete save adds 10,001 rows.
    bool whole = store.addedRows() == kInsertTasks + 1;
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the save did not store every task");
      break;
    }
  }
  // Only tasks count as items; the one list is left out of the rate.
  state.SetItemsProcessed(state.iterations() * kInsertTasks);
}

// Writes the same rows as insertEngine in one transaction, including the key bookkeeping. The
// statements are prepared inside the timed part of each round.
void insertRaw(benchmark::State& state) {
  auto& store = TaskStore::empty();
  RawDatabase db(store.path());
  for (auto _ : state) {
    state.PauseTiming();
    store.removeAddedRows();
    state.ResumeTiming();
    // Takes the write lock at once, so no other connection can change maxKey between reading it
    // here and writing it back below.
    db.exec("BEGIN IMMEDIATE");
    // Clearing the store leaves FH_KEYS alone, so keys keep rising from round to round. From a
    // maxKey of 0 the list gets 1, the tasks get 2 to 10,001, and the next round starts at 10,002.
    std::int64_t key = db.integer("SELECT maxKey FROM FH_KEYS WHERE name = 'Resource'", 0);
    RawStatement list(db.get(), "INSERT INTO Resource (Z_PK, Z_ENT, title) VALUES (?, 6, ?)");
    std::int64_t listKey = ++key;
    list.bind(1, listKey).bind(2, std::string_view("Inbox of the benchmark"));
    list.run();
    RawStatement task(db.get(),
                      "INSERT INTO Resource (Z_PK, Z_ENT, title, orderIndexDouble, remoteID, "
                      "syncStateInt, starred, dueDate, createdAt, updatedAt, taskList) "
                      "VALUES (?, 5, ?, ?, ?, 2, ?, ?, ?, ?, ?)");
    // The index is cast to double below because a plain int would be ambiguous between the int64
    // and double overloads of bind.
    for (int i = 0; i < kInsertTasks; ++i) {
      task.bind(1, ++key)
          .bind(2, taskTitle(i))
          .bind(3, static_cast<double>(i))
          .bind(4, "T" + std::to_string(i))
          .bind(5, std::int64_t{i % 8 == 0})
          .bind(6, dueDate(i))
          .bind(7, kToday)
          .bind(8, kToday)
          .bind(9, listKey);
      task.run();
    }
    // The highest key used goes back in the same transaction as the rows, so key and rows are
    // committed together and a later insert starts above them.
    RawStatement keys(db.get(), "UPDATE FH_KEYS SET maxKey = ? WHERE name = 'Resource'");
    keys.bind(1, key);
    keys.run();
    db.exec("COMMIT");
    state.PauseTiming();
    // addedRows() counts over the store's own connection, which sees these rows only once they are
    // committed.
    bool whole = store.addedRows() == kInsertTasks + 1;
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the inserts did not store every task");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kInsertTasks);
}

// Reads over the anchor connection, so it finds what was committed and not what a context holds in
// memory. A missing row gives an empty string.
std::string storedTitle(const TaskStore& store, std::int64_t key) {
  RawStatement read(store.anchor().get(), "SELECT title FROM Resource WHERE Z_PK = ?");
  read.bind(1, key);
  if (read.step() != SQLITE_ROW) return {};
  // SQLite's text pointer dies with the statement; the returned string is built from it before
  // read is finalized.
  return reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 0));
}

// Fetches the task once, outside the timing, then measures setting its title and saving, one save
// per iteration.
void oneEditEngine(benchmark::State& state) {
  auto coordinator = TaskStore::read100k().open();
  auto context = mainContext(coordinator);
  auto task = FHTask::fetchEntityWithRemoteID(TaskStore::taskRemoteID(5000), context.get());
  if (!task) {
    state.SkipWithError("task T5000 not found");
    return;
  }
  // Static, because the function runs again for each repetition: a counter starting over would
  // write titles that an earlier repetition already used.
  static long edits = 0;
  std::string title;
  for (auto _ : state) {
    title = "engine edit " + runStamp() + " " + std::to_string(++edits);
    task->setTitle(title);
    if (auto error = context->save()) {
      state.SkipWithError(("save: " + error->description()).c_str());
      return;
    }
  }
  // Only the last title can be checked, since each edit overwrites the one before.
  if (storedTitle(TaskStore::read100k(), TaskStore::read100k().taskKey(5000)) != title)
    state.SkipWithError("the last edit is not in the store");
}

// Edits task 5001 where the engine edits 5000, so the two sides never write the same row. All
// three statements are prepared once and reused, as run() leaves them reset.
void oneEditRaw(benchmark::State& state) {
  auto& store = TaskStore::read100k();
  // Declared before the statements, so they are finalized before the connection closes.
  RawDatabase db(store.path());
  RawStatement begin(db.get(), "BEGIN IMMEDIATE"), commit(db.get(), "COMMIT");
  RawStatement update(db.get(), "UPDATE Resource SET title = ? WHERE Z_PK = ?");
  std::int64_t key = store.taskKey(5001);
  static long edits = 0;
  for (auto _ : state) {
    begin.run();
    update.bind(1, "raw edit " + runStamp() + " " + std::to_string(++edits)).bind(2, key);
    update.run();
    commit.run();
  }
}

}  // namespace

// The pair names are also the keys addSaveGoals looks the samples up by, so a rename has to be
// made in both.
void registerSaveBenchmarks() {
  using quillo::bench::registerPair;
  registerPair("Insert10kTasks", {"engine", insertEngine}, {"rawSQLite", insertRaw},
               {.repetitions = 5, .minTime = 0.3});
  registerPair("SaveOneEdit100k", {"engine", oneEditEngine}, {"rawSQLite", oneEditRaw},
               // Each save waits for the disk, which other work on the machine shares: many
               // short turns keep engine and floor on the same stretch of that noise.
               {.repetitions = 11, .minTime = 0.1, .unit = benchmark::kMicrosecond});
}

// The limits are ratios to the raw side measured in the same run, not absolute times: 2.0 for the
// bulk insert and 1.5 for the single edit.
void addSaveGoals(GoalTable& table, const SampleReporter& samples) {
  table.ratioAtMost("insert + save 10,000 tasks vs raw inserts",
                    samples.pairedRatio("Insert10kTasks"), 2.0);
  table.ratioAtMost("one edited task saved, 100,000-task store vs raw UPDATE commit",
                    samples.pairedRatio("SaveOneEdit100k"), 1.5);
}

}  // namespace store_bench
