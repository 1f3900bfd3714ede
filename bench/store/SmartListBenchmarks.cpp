// Smart lists over 100,000 tasks: the engine's fetch in the main context (every record made
// anew, as on a first view) against SQL written by hand for the same rows in the same order.
// Before timing, both sides must give the same rows in the same order.
//
// The SQL is written as a person would write it for this schema, which has a partial index for
// each list (the starred and the assigned open tasks have their own, so neither list visits
// every open task).
#include <vector>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHPredicate.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

// The open top-level tasks, as the smart lists filter them.
constexpr const char* kOpenTopLevelSQL =
    "t.Z_ENT = 5 AND t.completedAt IS NULL AND t.parentTask IS NULL AND t.deletedAt IS NULL";

struct SmartList {
  const char* name;
  const char* title;
  const char* format;              // the engine's filter
  std::vector<FHValue> arguments;  // its placeholders
  std::vector<FHSortDescriptor> sort;
  std::string fromWhereOrder;      // the hand-written SQL after "SELECT <columns>"
  std::vector<double> parameters;  // bound to ?1, ?2...
};

const std::vector<SmartList>& smartLists() {
  static const std::vector<SmartList> lists = [] {
    auto day = [](int days) {
      return FHValue(FHDate::dateWithTimeIntervalSince1970(kToday + days * kDay));
    };
    std::string open = kOpenTopLevelSQL;
    std::vector<SmartList> out;
    out.push_back({"TodayList100k",
                   "today",
                   "(dueDate < %@) AND (completedAt == NULL) AND (parentTask == NULL) AND "
                   "(deletedAt == NULL)",
                   {day(1)},
                   {{"taskList.orderIndexDouble", true}, {"orderIndexDouble", true}},
                   "FROM Resource AS t LEFT JOIN Resource AS l ON l.Z_PK = t.taskList "
                   "WHERE " +
                       open +
                       " AND t.dueDate < ?1 "
                       "ORDER BY l.orderIndexDouble, t.orderIndexDouble, t.Z_PK",
                   {kToday + kDay}});
    out.push_back({"LaterList100k",
                   "later",
                   "(dueDate >= %@) AND (completedAt == NULL) AND (parentTask == NULL)  AND "
                   "(deletedAt == NULL)",
                   {day(2)},
                   {{"dueDate", true}, {"orderIndexDouble", true}},
                   "FROM Resource AS t WHERE " + open +
                       " AND t.dueDate >= ?1 "
                       "ORDER BY t.dueDate, t.orderIndexDouble, t.Z_PK",
                   {kToday + 2 * kDay}});
    out.push_back({"StarredList100k",
                   "starred",
                   "(starred == TRUE) AND (completedAt == NULL) AND (parentTask == NULL) AND "
                   "(deletedAt == NULL)",
                   {},
                   {{"taskList.orderIndexDouble", true}, {"orderIndexDouble", true}},
                   "FROM Resource AS t "
                   "LEFT JOIN Resource AS l ON l.Z_PK = t.taskList "
                   "WHERE " +
                       open +
                       " AND t.starred = 1 "
                       "ORDER BY l.orderIndexDouble, t.orderIndexDouble, t.Z_PK",
                   {}});
    out.push_back({"AssignedToMeList100k",
                   "assigned to me",
                   "(assignee.me == TRUE) AND (completedAt == NULL) AND (parentTask == NULL) AND "
                   "(deletedAt == NULL)",
                   {},
                   {{"orderIndexDouble", true}},
                   "FROM Resource AS t "
                   "WHERE t.assignee IN (SELECT Z_PK FROM User WHERE me = 1) AND " +
                       open + " ORDER BY t.orderIndexDouble, t.Z_PK",
                   {}});
    return out;
  }();
  return lists;
}

FHFetchRequest requestFor(const SmartList& list) {
  FHFetchRequest request;
  request.entityName = "Task";
  request.predicate = FHPredicate::predicateWithFormat(list.format, list.arguments);
  request.sortDescriptors = list.sort;
  return request;
}

void bindParameters(RawStatement& stmt, const SmartList& list) {
  for (size_t i = 0; i < list.parameters.size(); ++i)
    stmt.bind(static_cast<int>(i + 1), list.parameters[i]);
}

// The row keys the hand-written SQL selects, in order.
std::vector<std::int64_t> rawKeys(const SmartList& list) {
  RawDatabase db(TaskStore::read100k().path());
  RawStatement stmt(db.get(), "SELECT t.Z_PK " + list.fromWhereOrder);
  bindParameters(stmt, list);
  std::vector<std::int64_t> keys;
  while (stmt.step() == SQLITE_ROW) keys.push_back(sqlite3_column_int64(stmt.get(), 0));
  return keys;
}

void fetchEngine(benchmark::State& state, const SmartList& list) {
  auto coordinator = TaskStore::read100k().open();
  auto context = mainContext(coordinator);
  auto request = requestFor(list);
  auto result = context->executeFetchRequest(request);
  if (!result) {
    state.SkipWithError(("fetch: " + result.error->description()).c_str());
    return;
  }
  std::vector<std::int64_t> keys;
  for (auto& record : result.objects) keys.push_back(record->objectID().referenceKey());
  if (keys != rawKeys(list)) {
    state.SkipWithError("the engine's rows differ from the hand-written SQL's");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    result = {};
    context->reset();  // every record is made anew, as on a first view
    state.ResumeTiming();
    result = context->executeFetchRequest(request);
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = static_cast<double>(keys.size());
}

void fetchRaw(benchmark::State& state, const SmartList& list) {
  RawDatabase db(TaskStore::read100k().path());
  RawStatement stmt(db.get(), "SELECT t.* " + list.fromWhereOrder);
  size_t rows = 0;
  for (auto _ : state) {
    bindParameters(stmt, list);
    rows = readRows(stmt);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

void registerSmartListBenchmarks() {
  for (auto& list : smartLists()) {
    quillo::bench::registerPair(
        list.name, {"engine", [&list](benchmark::State& s) { fetchEngine(s, list); }},
        {"handWrittenSQL", [&list](benchmark::State& s) { fetchRaw(s, list); }},
        {.repetitions = 5, .minTime = 0.2});
  }
}

void addSmartListGoals(GoalTable& table, const SampleReporter& samples) {
  for (auto& list : smartLists())
    table.ratioAtMost(
        std::string("smart list '") + list.title + "' over 100,000 tasks vs hand-written SQL",
        samples.pairedRatio(list.name), 1.5);
}

}  // namespace store_bench
