// Loading a sync answer: 10,000 and 100,000 task JSON objects in the service's own form (and
// the lists they name) loaded into new records through the loaders, as a sync applies them, and
// saved; against parsing the same bytes with Boost.JSON and inserting the same rows raw.
#include <boost/json.hpp>

#include <charconv>
#include <cstdio>
#include <unordered_map>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

constexpr int kLists = 100;

// Writes UTC with whole seconds, so a fraction is dropped: 0.9 gives 1970-01-01T00:00:00Z. For
// four-digit years the text takes 20 characters and fits the buffer.
std::string stamp(double seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The answer as the service writes it: {"lists": [...], "tasks": [...]}.
std::string answerBytes(int tasks) {
  boost::json::array lists;
  for (int i = 1; i <= kLists; ++i)
    lists.push_back({{"id", "L" + std::to_string(i)},
                     {"title", "List " + std::to_string(i)},
                     {"position", static_cast<double>(i)},
                     {"prepopulated", false},
                     {"owner_id", "U1"},
                     {"created_at", stamp(kToday - 400 * kDay)},
                     {"updated_at", stamp(kToday - 40 * kDay)},
                     {"deleted_at", nullptr}});
  boost::json::array all;
  // Every choice depends on the index alone, so the same count gives the same bytes each time,
  // without a random generator.
  for (int i = 0; i < tasks; ++i) {
    boost::json::object t;
    t["id"] = "T" + std::to_string(i);
    t["title"] = "Task number " + std::to_string(i) + " with a usual length title";
    t["position"] = static_cast<double>(i);
    t["note"] = i % 4 == 0 ? boost::json::value("A note of some words that a user wrote down.")
                           : boost::json::value(nullptr);
    // Two in five tasks get a due date, from 30 days before kToday to 669 days after.
    t["due_date"] = i % 5 < 2 ? boost::json::value(stamp(kToday + kDay * (i % 700 - 30)))
                              : boost::json::value(nullptr);
    // These are the tasks with i % 5 equal to 4, so a completed task never has a due date here.
    t["completed_at"] =
        i % 5 == 4 ? boost::json::value(stamp(kToday - 1000.0 * (i % 1000))) : nullptr;
    t["recurrence_type"] = i % 20 == 0 ? boost::json::value("week") : nullptr;
    t["recurrence_count"] = i % 20 == 0 ? 1 : 0;
    t["assignee_id"] = i % 33 == 0 ? boost::json::value("U2") : nullptr;
    t["starred"] = i % 8 == 0;
    // Every tenth task names "inbox", which is not among the lists sent. The others go to L1 to
    // L100: i = 7 goes to L8. L1, L11 and so on to L91 stay empty, as the indexes that lead there
    // are multiples of ten.
    t["list_id"] = i % 10 == 0 ? "inbox" : "L" + std::to_string(1 + i % kLists);
    t["parent_id"] = nullptr;
    t["user_id"] = "U1";
    t["created_by_id"] = "U1";
    t["created_at"] = stamp(kToday - kDay * (i % 900));
    t["updated_at"] = stamp(kToday - kDay * (i % 900) + kDay);
    t["deleted_at"] = nullptr;
    all.push_back(std::move(t));
  }
  return boost::json::serialize(boost::json::object{{"lists", lists}, {"tasks", all}});
}

// The text is built at the first request for a size and then kept, so both sides parse the same
// bytes. References into an unordered_map survive later inserts, so the returned one stays valid
// when another size is added.
const std::string& answerFor(int tasks) {
  static std::unordered_map<int, std::string> answers;
  auto& bytes = answers[tasks];
  if (bytes.empty()) bytes = answerBytes(tasks);
  return bytes;
}

// What a sync does with the records of one collection: find the stored ones in one batched
// lookup, make the others, load each, and mark it confirmed.
template <class Record>
void applyCollection(const boost::json::array& objects, FHLoaderCache& cache,
                     FHManagedObjectContext* context) {
  // Entry i belongs to object i; the loop below relies on the shared index. An object without a
  // string ID throws here, before any record is made.
  std::vector<std::string> ids;
  ids.reserve(objects.size());
  for (auto& o : objects) ids.emplace_back(o.at("id").as_string());
  // One lookup for the whole collection instead of one per object. In the empty store it finds
  // nothing to update, but its cost is part of what a sync pays.
  auto stored = Record::fetchEntitiesWithRemoteIDs(ids, context);
  for (size_t i = 0; i < objects.size(); ++i) {
    auto found = stored.find(ids[i]);
    auto record =
        found != stored.end() ? found->second : Record::createEntityRemoteID(ids[i], context);
    record->loadFromDictionary(objects[i].as_object(), &cache);
    // Done for found and new records alike, so the cache passed to later loads of the same answer
    // knows this ID.
    cache.setObject(record, ids[i]);
    record->setSyncState(FHSyncStateSynced);
    // Comes last, after the loader and the sync state have made their changes to the record.
    record->discardChangeSet();
  }
}

void loadEngine(benchmark::State& state, int tasks) {
  // The store and the coordinator serve all iterations; the rows of the round before are removed
  // and a new worker is made while the clock is stopped.
  auto& store = TaskStore::empty();
  auto coordinator = store.open();
  const std::string& bytes = answerFor(tasks);
  for (auto _ : state) {
    state.PauseTiming();
    store.removeAddedRows();
    auto worker = workerContext(coordinator);
    state.ResumeTiming();
    std::optional<FHStoreError> error;
    worker->performBlockAndWait([&] {
      // All JSON values take their memory from this resource, which frees it in one go. It is
      // declared before the answer so that it is destroyed after it.
      boost::json::monotonic_resource memory;
      auto answer = boost::json::parse(bytes, &memory).as_object();
      FHLoaderCache cache;
      // Lists go first because the tasks name them by ID; the shared cache then already holds them
      // when the tasks are loaded.
      applyCollection<FHTaskList>(answer.at("lists").as_array(), cache, worker.get());
      applyCollection<FHTask>(answer.at("tasks").as_array(), cache, worker.get());
      error = worker->save();
    });
    // The clock is running here, so tearing down the context counts as part of the load.
    worker.reset();
    if (error) {
      state.SkipWithError(("save: " + error->description()).c_str());
      break;
    }
    state.PauseTiming();
    // The count must match exactly, 10,100 rows for 10,000 tasks, so a dropped object and an extra
    // row both end the run with an error instead of a misleading time.
    bool whole = store.addedRows() == tasks + kLists;
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the load did not store every task and list");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * tasks);
}

// JSON null, or any value that is not a string, is stored as NULL.
void bindText(RawStatement& s, int index, const boost::json::value& v) {
  if (v.is_string())
    s.bind(index, std::string_view(v.get_string()));
  else
    s.bindNull(index);
}

// Turns the date text into a number before binding, so the floor also pays for reading dates.
void bindStamp(RawStatement& s, int index, const boost::json::value& v) {
  if (v.is_string())
    s.bind(index, readStamp(v.get_string()));
  else
    s.bindNull(index);
}

// Does by hand what the engine side gets from the loaders: parse the same bytes, turn IDs into row
// keys, and insert all in one transaction. Both the parsing and the commit are timed.
void loadRaw(benchmark::State& state, int tasks) {
  auto& store = TaskStore::empty();
  RawDatabase db(store.path());
  const std::string& bytes = answerFor(tasks);
  for (auto _ : state) {
    state.PauseTiming();
    store.removeAddedRows();
    state.ResumeTiming();
    boost::json::monotonic_resource memory;
    auto answer = boost::json::parse(bytes, &memory).as_object();
    db.exec("BEGIN IMMEDIATE");
    // The highest key already given out, or 0 if there is no row. Reading it inside the write
    // transaction keeps another writer from taking the same keys.
    std::int64_t key = db.integer("SELECT maxKey FROM FH_KEYS WHERE name = 'Resource'", 0);
    // Maps the two users named in the answer to their row keys. Another user ID would make at()
    // throw.
    std::unordered_map<std::string, std::int64_t> users = {{"U1", 1}, {"U2", 2}};
    std::unordered_map<std::string, std::int64_t> lists;
    RawStatement list(db.get(),
                      "INSERT INTO Resource (Z_PK, Z_ENT, remoteID, title, orderIndexDouble, "
                      "prePopulated, owner, createdAt, updatedAt, syncStateInt) "
                      "VALUES (?, 6, ?, ?, ?, ?, ?, ?, ?, 2)");
    for (auto& v : answer.at("lists").as_array()) {
      auto& o = v.as_object();
      // Raised before use, since maxKey itself is taken: from 0 the lists get 1 to 100 and the
      // first task 101. The map lets the tasks find their list's key.
      lists[std::string(o.at("id").as_string())] = ++key;
      list.bind(1, key);
      bindText(list, 2, o.at("id"));
      bindText(list, 3, o.at("title"));
      list.bind(4, o.at("position").to_number<double>())
          .bind(5, std::int64_t{o.at("prepopulated").as_bool()})
          .bind(6, users.at(std::string(o.at("owner_id").as_string())));
      bindStamp(list, 7, o.at("created_at"));
      bindStamp(list, 8, o.at("updated_at"));
      list.run();
    }
    RawStatement task(db.get(),
                      "INSERT INTO Resource (Z_PK, Z_ENT, remoteID, title, orderIndexDouble, note, "
                      "dueDate, completedAt, recurrenceTypeInt, recurrenceCountInt, assignee, "
                      "starred, taskList, owner, creator, createdAt, updatedAt, syncStateInt) "
                      "VALUES (?, 5, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 2)");
    for (auto& v : answer.at("tasks").as_array()) {
      auto& o = v.as_object();
      task.bind(1, ++key);
      bindText(task, 2, o.at("id"));
      bindText(task, 3, o.at("title"));
      task.bind(4, o.at("position").to_number<double>());
      bindText(task, 5, o.at("note"));
      bindStamp(task, 6, o.at("due_date"));
      bindStamp(task, 7, o.at("completed_at"));
      auto& type = o.at("recurrence_type");
      // The answer uses only "week" or null here, stored as 2 and 0.
      task.bind(8, std::int64_t{type.is_string() && type.get_string() == "week" ? 2 : 0})
          .bind(9, o.at("recurrence_count").to_number<std::int64_t>());
      auto& assignee = o.at("assignee_id");
      if (assignee.is_string())
        task.bind(10, users.at(std::string(assignee.get_string())));
      else
        task.bindNull(10);
      task.bind(11, std::int64_t{o.at("starred").as_bool()});
      auto listID = std::string(o.at("list_id").as_string());
      // "inbox" is not in the map, so those tasks are stored without a list.
      if (auto found = lists.find(listID); found != lists.end())
        task.bind(12, found->second);
      else
        task.bindNull(12);
      task.bind(13, users.at(std::string(o.at("user_id").as_string())))
          .bind(14, users.at(std::string(o.at("created_by_id").as_string())));
      bindStamp(task, 15, o.at("created_at"));
      bindStamp(task, 16, o.at("updated_at"));
      task.run();
    }
    // Written back in the same transaction as the rows, so whoever reads it next starts above the
    // keys used here.
    RawStatement keys(db.get(), "UPDATE FH_KEYS SET maxKey = ? WHERE name = 'Resource'");
    keys.bind(1, key);
    keys.run();
    db.exec("COMMIT");
    state.PauseTiming();
    bool whole = store.addedRows() == tasks + kLists;
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the inserts did not store every task and list");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * tasks);
}

// Registration and goals both build the name here, so they cannot drift apart. Whole thousands
// only: 10000 gives LoadTaskJSON10k, and a count below 1000 would give 0k.
std::string loadName(int tasks) {
  return "LoadTaskJSON" + std::to_string(tasks / 1000) + "k";
}

}  // namespace

void registerLoadBenchmarks() {
  for (int tasks : {10000, 100000}) {
    quillo::bench::RunOptions options;
    // The small load is repeated five times and the large one three, each repetition being one
    // complete load.
    options.repetitions = tasks > 10000 ? 3 : 5;
    options.iterations = 1;
    // The lambdas take the count by value because they run after this loop has ended.
    quillo::bench::registerPair(
        loadName(tasks), {"engine", [tasks](benchmark::State& s) { loadEngine(s, tasks); }},
        {"rawSQLite", [tasks](benchmark::State& s) { loadRaw(s, tasks); }}, options);
  }
}

void addLoadGoals(GoalTable& table, const SampleReporter& samples) {
  table.ratioAtMost("load 10,000 task JSON objects + save vs parse + raw inserts",
                    samples.pairedRatio(loadName(10000)), 2.5);
  table.ratioAtMost("load 100,000 task JSON objects + save vs parse + raw inserts",
                    samples.pairedRatio(loadName(100000)), 2.5);
  // The engine half is looked up by the pair's name and the label given at registration.
  auto seconds = samples.medianSeconds(loadName(100000) + "/engine");
  // The goal of 55,000 tasks per second means the load has to finish in about 1.8 seconds. Without
  // a sample an empty value is passed on, so nothing is divided.
  table.atLeast("load 100,000 task JSON objects + save",
                seconds ? std::optional<double>(100000 / *seconds) : std::nullopt, "tasks/s",
                55000);
}

}  // namespace store_bench
