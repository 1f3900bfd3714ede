// Lookups by remote id, as the sync applies a server answer: fetch-or-create 10,000 and
// 100,000 remote ids (half of them stored, half of those edited) and save; and looking up and
// editing 10,000 of the 100,000 stored tasks and saving. The floors do the same lookups
// (SELECT by remoteID), inserts and updates with raw SQLite in one transaction.
#include <unordered_map>
#include <vector>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHTask.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

// Both halves of a pair do the same job on one shared store, through the engine's contexts or
// through hand-written SQL. A run prepares its plan and title prefix with the clock stopped, does
// the lookups and writes with it running, then reads the store back and gives up if the row counts
// are off. Applying adds rows, which are removed before every run and after the loop; the edit
// pair relies on finding none. The names used at registration are also the keys by which the goals
// find their samples, so both must change together.
constexpr int kSmallApply = 10000;
constexpr int kLargeApply = 100000;
constexpr int kEdits = 10000;

// Found records are looked up and left unchanged, Edited ones get a new title and update time, and
// New ones must be absent beforehand, so that their lookup misses and a record is made.
enum class Kind { Found, Edited, New };

struct Item {
  std::string remoteID;
  Kind kind;
  // The item's place in the plan. It also makes the remote id of a New item and ends the titles
  // written for the others that change.
  int index;
};

// Every other item names a stored task (spread over the whole store), every other one of
// those is edited; the rest are new to the store.
std::vector<Item> applyPlan(int count, int storedTasks) {
  std::vector<Item> items;
  items.reserve(count);
  // With 100,000 stored tasks, a count of 10,000 gives 100000 / 5000 = 20, so the items go: task 0
  // edited, N1, task 20 found, N3, task 40 edited. A count of 100,000 gives a stride of 2. The
  // count must be at least 2, and no more than twice the stored tasks: beyond that the stride is 0
  // and every stored item would name the same task.
  int stride = storedTasks / (count / 2);
  for (int i = 0; i < count; ++i) {
    int half = i / 2;
    if (i % 2 == 0)
      items.push_back(
          {TaskStore::taskRemoteID(half * stride), half % 2 == 0 ? Kind::Edited : Kind::Found, i});
    else
      items.push_back({"N" + std::to_string(i), Kind::New, i});
  }
  return items;
}

// Distinct remote ids of stored tasks, spread over the store, different in every run.
std::vector<std::string> editPlan(int count, int storedTasks, long run) {
  std::vector<std::string> ids;
  ids.reserve(count);
  // Ids must differ because the check afterwards expects one prefixed title per edit. The run
  // number shifts the starting point: with 100,000 tasks, run 1 takes 4729, 12648, 20567 and so
  // on, while run 2 starts at 9458. The count must not exceed the stored tasks, or the sequence
  // comes round to ids already used.
  for (int i = 0; i < count; ++i)  // 7919 is prime to the store sizes: no id comes twice
    ids.push_back(TaskStore::taskRemoteID(
        static_cast<int>((static_cast<long>(i) * 7919 + run * 104729) % storedTasks)));
  return ids;
}

std::string newTitle(int i) {
  return "Server task " + std::to_string(i) + " with a usual length title";
}

// Distinct for every side, run and item: an edit that changes nothing would be skipped.
std::string editPrefix(const char* side, long run) {
  // The closing space matters to the prefix search: without it, the prefix of run 1 would also
  // match titles written by run 12.
  return std::string("Edited ") + side + " " + runStamp() + " " + std::to_string(run) + " ";
}

// What a run left in the store: rows added above the fixture's, and titles written by it.
// Both sides are checked, so neither can do less than the other unnoticed.
std::string checkStore(const TaskStore& store, std::int64_t added, const std::string& prefix,
                       std::int64_t edited) {
  std::int64_t rows = store.addedRows(), written = store.titlesStartingWith(prefix);
  // An empty string means both counts match exactly; too many rows fail just as too few do.
  if (rows == added && written == edited) return {};
  return "the store holds " + std::to_string(rows) + " new and " + std::to_string(written) +
         " edited rows, not " + std::to_string(added) + " and " + std::to_string(edited);
}

// After one run of an apply: the store holds what it should (untimed); else the run stops.
bool appliedWhole(benchmark::State& state, const TaskStore& store, int count,
                  const std::string& prefix) {
  state.PauseTiming();
  // For a count of 10,000 this expects 5,000 new rows and 2,500 edited titles, the shares
  // applyPlan hands out. Another split there needs the same change here.
  auto wrong = checkStore(store, count / 2, prefix, count / 4);
  state.ResumeTiming();
  if (wrong.empty()) return true;
  state.SkipWithError(wrong.c_str());
  return false;
}

void finishApply(benchmark::State& state, const TaskStore& store, int count, long growthKB) {
  store.removeAddedRows();  // after the loop: not timed
  state.SetItemsProcessed(state.iterations() * count);
  // growthKB comes from the last run alone, since each run overwrites it; it is neither a sum nor
  // an average.
  state.counters["rss_growth_MB"] = static_cast<double>(growthKB) / 1024;
}

double newDueDate(int i) {
  // Dates repeat after 500 days: item 501 falls on the same day as item 1.
  return kToday + kDay * (i % 500);
}

// Every remote id of the answer looked up one by one (fetchOrCreateEntityWithRemoteID), or, as
// loaders of a whole answer do, a chunk at a time (fetchEntitiesWithRemoteIDs) with a record
// made for each id that has none.
void applyEngine(benchmark::State& state, int count, bool batched = false) {
  auto& store = TaskStore::apply100k();
  auto coordinator = store.open();
  // Static because each registration asks for one iteration, so a local counter would restart at
  // every repetition. Repeated prefixes and update times could then turn an edit into one that
  // changes nothing.
  static long runs = 0;
  long growthKB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The plan's New ids are the same in every run, so the rows of the run before have to go
    // first, or these lookups would find them and nothing would be created.
    store.removeAddedRows();
    auto items = applyPlan(count, store.tasks());
    auto prefix = editPrefix("apply engine", ++runs);
    auto worker = workerContext(coordinator);
    long before = residentKB();
    state.ResumeTiming();
    std::optional<FHStoreError> error;
    bool missing = false;
    worker->performBlockAndWait([&] {
      constexpr size_t kChunk = 500;
      std::unordered_map<std::string, FHTask::Ptr> found;
      for (size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        // At items 0, 500, 1000 and so on the map is replaced by the records of the next 500 ids,
        // the last chunk being cut at the end of the plan. 100,000 items thus take 200 fetches.
        // Records created below are not put into the map, which is enough only because no id
        // occurs twice in a plan.
        if (batched && i % kChunk == 0) {
          std::vector<std::string> ids;
          for (size_t j = i; j < std::min(items.size(), i + kChunk); ++j)
            ids.push_back(items[j].remoteID);
          found = FHTask::fetchEntitiesWithRemoteIDs(ids, worker.get());
        }
        FHTask::Ptr task;
        if (!batched) {
          task = FHTask::fetchOrCreateEntityWithRemoteID(item.remoteID, worker.get());
        } else if (auto it = found.find(item.remoteID); it != found.end()) {
          task = it->second;
        } else {
          task = FHTask::createEntityRemoteID(item.remoteID, worker.get());
        }
        if (!task) {
          missing = true;
          // This leaves only the block, before the save; the flag carries the failure out to the
          // benchmark loop, which has to stop itself.
          return;
        }
        if (item.kind == Kind::New) {
          task->setTitle(newTitle(item.index));
          task->setOrderIndexDoubleValue(item.index);
          task->setSyncState(FHSyncStateSynced);
          // New items have odd indices, so this picks those ending in 1 or 5: two in five of them
          // get a due date. The raw side uses the same condition to write the same share.
          if (item.index % 5 < 2)
            task->setDueDate(FHDate::dateWithTimeIntervalSince1970(newDueDate(item.index)));
          task->setCreatedAt(FHDate::dateWithTimeIntervalSince1970(kToday));
          task->setUpdatedAt(FHDate::dateWithTimeIntervalSince1970(kToday));
        } else if (item.kind == Kind::Edited) {
          task->setTitle(prefix + std::to_string(item.index));
          task->setUpdatedAt(FHDate::dateWithTimeIntervalSince1970(kToday + runs));
        }
      }
      error = worker->save();
    });
    // Read before the worker is dropped, so that memory still held by the context counts towards
    // the growth.
    growthKB = residentKB() - before;
    worker.reset();  // dropping the records is part of the work
    // The description is read only when nothing was missing, in which case the error is known to
    // be set.
    if (missing || error) {
      state.SkipWithError(missing ? "fetchOrCreateEntityWithRemoteID gave no record"
                                  : ("save: " + error->description()).c_str());
      break;
    }
    if (!appliedWhole(state, store, count, prefix)) break;
  }
  finishApply(state, store, count, growthKB);
}

void applyRaw(benchmark::State& state, int count) {
  auto& store = TaskStore::apply100k();
  RawDatabase db(store.path());
  static long runs = 0;
  long growthKB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.removeAddedRows();
    auto items = applyPlan(count, store.tasks());
    auto prefix = editPrefix("apply raw", ++runs);
    long before = residentKB();
    state.ResumeTiming();
    // The write lock is taken at once, so no other connection can hand out keys between reading
    // maxKey here and storing the new one before the commit.
    db.exec("BEGIN IMMEDIATE");
    std::int64_t key = db.integer("SELECT maxKey FROM FH_KEYS WHERE name = 'Resource'", 0);
    RawStatement find(db.get(), "SELECT * FROM Resource WHERE remoteID = ? AND Z_ENT = 5");
    RawStatement update(db.get(), "UPDATE Resource SET title = ?, updatedAt = ? WHERE Z_PK = ?");
    RawStatement insert(db.get(),
                        "INSERT INTO Resource (Z_PK, Z_ENT, remoteID, title, orderIndexDouble, "
                        "syncStateInt, dueDate, createdAt, updatedAt) "
                        "VALUES (?, 5, ?, ?, ?, 2, ?, ?, ?)");
    for (auto& item : items) {
      find.bind(1, item.remoteID);
      if (find.step() == SQLITE_ROW) {
        // The whole row is read, even for a task that stays as it is, so that the floor also pays
        // for loading the record. The key has to be copied before the reset, which ends access to
        // the row, and the reset has to come before the next bind, which SQLite refuses on a
        // statement still in progress.
        readColumns(find.get());
        std::int64_t found = sqlite3_column_int64(find.get(), 0);
        find.reset();
        if (item.kind == Kind::Edited) {
          update.bind(1, prefix + std::to_string(item.index))
              .bind(2, kToday + static_cast<double>(runs))
              .bind(3, found);
          update.run();
        }
        continue;
      }
      find.reset();
      insert.bind(1, ++key)
          .bind(2, item.remoteID)
          .bind(3, newTitle(item.index))
          .bind(4, static_cast<double>(item.index));
      if (item.index % 5 < 2) insert.bind(5, newDueDate(item.index));
      insert.bind(6, kToday).bind(7, kToday);
      insert.run();
    }
    // Stored in the same transaction as the inserts, so the key table and the rows can't disagree:
    // after 5,000 inserts maxKey is 5,000 higher.
    RawStatement keys(db.get(), "UPDATE FH_KEYS SET maxKey = ? WHERE name = 'Resource'");
    keys.bind(1, key);
    keys.run();
    db.exec("COMMIT");
    growthKB = residentKB() - before;
    if (!appliedWhole(state, store, count, prefix)) break;
  }
  finishApply(state, store, count, growthKB);
}

void editEngine(benchmark::State& state) {
  auto& store = TaskStore::apply100k();
  auto coordinator = store.open();
  static long runs = 0;
  long growthKB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long run = ++runs;
    auto ids = editPlan(kEdits, store.tasks(), run);
    auto prefix = editPrefix("lookup engine", run);
    auto worker = workerContext(coordinator);
    long before = residentKB();
    state.ResumeTiming();
    std::optional<FHStoreError> error;
    bool missing = false;
    worker->performBlockAndWait([&] {
      int i = 0;
      for (auto& id : ids) {
        auto task = FHTask::fetchEntityWithRemoteID(id, worker.get());
        if (!task) {
          missing = true;
          return;
        }
        task->setTitle(prefix + std::to_string(i++));
      }
      error = worker->save();
    });
    growthKB = residentKB() - before;
    worker.reset();
    if (missing || error) {
      state.SkipWithError(missing ? "fetchEntityWithRemoteID found no stored task"
                                  : ("save: " + error->description()).c_str());
      break;
    }
    state.PauseTiming();
    // No added rows are expected, since looking up stored ids must create nothing. Titles left by
    // earlier runs don't count, as their prefix carries another run number.
    auto wrong = checkStore(store, 0, prefix, kEdits);
    state.ResumeTiming();
    if (!wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEdits);
  state.counters["rss_growth_MB"] = static_cast<double>(growthKB) / 1024;
}

void editRaw(benchmark::State& state) {
  auto& store = TaskStore::apply100k();
  RawDatabase db(store.path());
  static long runs = 0;
  long growthKB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long run = ++runs;
    auto ids = editPlan(kEdits, store.tasks(), run);
    auto prefix = editPrefix("lookup raw", run);
    long before = residentKB();
    state.ResumeTiming();
    db.exec("BEGIN IMMEDIATE");
    RawStatement find(db.get(), "SELECT * FROM Resource WHERE remoteID = ? AND Z_ENT = 5");
    RawStatement update(db.get(), "UPDATE Resource SET title = ? WHERE Z_PK = ?");
    int i = 0;
    for (auto& id : ids) {
      find.bind(1, id);
      if (find.step() != SQLITE_ROW) {
        find.reset();
        // Undoes the edits already made in this run, so that a failed run leaves no half-edited
        // store to the benchmarks after it.
        db.exec("ROLLBACK");
        state.SkipWithError("a stored task is missing");
        return;
      }
      readColumns(find.get());
      std::int64_t key = sqlite3_column_int64(find.get(), 0);
      find.reset();
      update.bind(1, prefix + std::to_string(i++)).bind(2, key);
      update.run();
    }
    db.exec("COMMIT");
    growthKB = residentKB() - before;
    state.PauseTiming();
    auto wrong = checkStore(store, 0, prefix, kEdits);
    state.ResumeTiming();
    if (!wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEdits);
  state.counters["rss_growth_MB"] = static_cast<double>(growthKB) / 1024;
}

// Records per second against the absolute goal; the floor's own rate beside it tells whether
// the machine could reach the goal at all during this run.
void addRate(GoalTable& table, const std::string& name, int count, std::optional<double> engine,
             std::optional<double> floor) {
  // Without a usable engine time no row is added to the table, so a benchmark that was filtered
  // out or failed doesn't show up here as a missed goal.
  if (!engine || *engine <= 0) return;
  constexpr double kGoal = 50000;
  // 10,000 records in 0.1 s are 100,000 a second and pass; in 0.25 s they are 40,000 and miss. The
  // raw rate is only shown and never decides the result.
  double rate = count / *engine;
  std::string figure = GoalTable::figure(rate) + " records/s";
  if (floor && *floor > 0) figure += " (raw " + GoalTable::figure(count / *floor) + ")";
  table.add({name, figure, ">= " + GoalTable::bound(kGoal) + " records/s", rate >= kGoal});
}

}  // namespace

void registerLookupBenchmarks() {
  using quillo::bench::registerPair;
  registerPair("FetchOrCreate10k",
               {"engine", [](benchmark::State& s) { applyEngine(s, kSmallApply); }},
               {"rawSQLite", [](benchmark::State& s) { applyRaw(s, kSmallApply); }},
               {.repetitions = 5, .iterations = 1});
  registerPair("FetchOrCreate100k",
               {"engine", [](benchmark::State& s) { applyEngine(s, kLargeApply); }},
               {"rawSQLite", [](benchmark::State& s) { applyRaw(s, kLargeApply); }},
               {.repetitions = 3, .iterations = 1});
  // The raw side is the same as for the unbatched pair, registered again so that the batched
  // engine is paired with floor samples under its own name.
  registerPair("FetchOrCreateBatched100k",
               {"engine", [](benchmark::State& s) { applyEngine(s, kLargeApply, true); }},
               {"rawSQLite", [](benchmark::State& s) { applyRaw(s, kLargeApply); }},
               {.repetitions = 3, .iterations = 1});
  registerPair("LookUpAndEdit10kOf100k", {"engine", editEngine}, {"rawSQLite", editRaw},
               {.repetitions = 5, .iterations = 1});
}

void addLookupGoals(GoalTable& table, const SampleReporter& samples) {
  table.ratioAtMost("fetch-or-create 10,000 remote ids + save vs raw",
                    samples.pairedRatio("FetchOrCreate10k"), 2.0);
  table.ratioAtMost("fetch-or-create 100,000 remote ids + save vs raw",
                    samples.pairedRatio("FetchOrCreate100k"), 2.0);
  auto small = samples.medianSeconds("FetchOrCreate10k/engine");
  auto large = samples.medianSeconds("FetchOrCreate100k/engine");
  addRate(table, "fetch-or-create 10,000 remote ids + save", kSmallApply, small,
          samples.medianSeconds("FetchOrCreate10k/rawSQLite"));
  addRate(table, "fetch-or-create 100,000 remote ids + save", kLargeApply, large,
          samples.medianSeconds("FetchOrCreate100k/rawSQLite"));
  table.ratioAtMost("fetch-or-create 100,000 remote ids, 500 a lookup, + save vs raw",
                    samples.pairedRatio("FetchOrCreateBatched100k"), 2.0);
  addRate(table, "fetch-or-create 100,000 remote ids, 500 a lookup, + save", kLargeApply,
          samples.medianSeconds("FetchOrCreateBatched100k/engine"),
          samples.medianSeconds("FetchOrCreateBatched100k/rawSQLite"));
  // Ten times the records should take about ten times as long; the limit of 12 leaves a fifth for
  // caches and deeper indexes, while a cost growing with the square of the count would give about
  // 100.
  if (small && large && *small > 0)
    table.ratioAtMost("fetch-or-create: time(100,000) / time(10,000)", *large / *small, 12.0);
  table.ratioAtMost("look up + edit 10,000 of a 100,000-task store + save vs raw",
                    samples.pairedRatio("LookUpAndEdit10kOf100k"), 3.0);
}

}  // namespace store_bench
