// Smart lists over 100,000 tasks: each list's fetch as FHFetchRequestFactory builds it, run in
// the main context (every record made anew, as on a first view), against SQL written by hand
// for the same rows in the same order. Before timing, both sides must give the same rows (in the
// same order when the request has one).
//
// The factory reads today from the engine's clock and the local zone: the requests are built
// once, at registration, with the clock on the fixture's today in UTC, and the system clock is
// put back before anything runs. The lists without an order of their own are built by name
// from the fixture's me-user, whose context stands for the application's main context (so the
// store owner of the application folder stays closed).
//
// The SQL is written as a person would write it for this schema, which has a partial index for
// the open top-level tasks by due date, by list, by star and by assignee.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHClock.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHTimeZone.h"
#include "fhapi/FHUser.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

// The open top-level tasks, as the smart lists filter them.
constexpr const char* kOpenTopLevelSQL =
    "t.Z_ENT = 5 AND t.completedAt IS NULL AND t.parentTask IS NULL AND t.deletedAt IS NULL";
// A day's view groups its tasks by list in the lists' order (the inbox's first).
constexpr const char* kByListSQL = " ORDER BY l.orderIndexDouble, t.orderIndexDouble, t.Z_PK";
constexpr const char* kWithListSQL =
    "FROM Resource AS t LEFT JOIN Resource AS l ON l.Z_PK = t.taskList WHERE ";

struct SmartList {
  const char* name;
  const char* title;
  FHFetchRequest request;          // as the factory built it
  std::string fromWhereOrder;      // the hand-written SQL after "SELECT <columns>"
  std::vector<double> parameters;  // bound to ?1, ?2...
};

// The requests the factory gives on the fixture's today (10:00 UTC), in UTC.
template <class Build>
auto onTheFixturesToday(Build build) {
  FHClock::setCurrent(
      std::make_shared<FHManualClock>(FHDate::dateWithTimeIntervalSince1970(kToday + 10 * 3600.0)));
  FHTimeZone::setDefaultTimeZone(FHTimeZone::UTC());
  FHDate::invalidateCachedDates();
  auto built = build();
  FHClock::setCurrent(nullptr);
  FHTimeZone::setDefaultTimeZone(std::nullopt);
  FHDate::invalidateCachedDates();
  return built;
}

std::vector<SmartList> makeSmartLists() {
  auto coordinator = TaskStore::read100k().open();
  auto context = mainContext(coordinator);
  auto me = FHUser::meUserInManagedObjectContext(context.get());
  if (!me) {
    std::fprintf(stderr, "the fixture has no me-user\n");
    std::abort();
  }
  auto& factory = FHFetchRequestFactory::shared();
  auto byName = [&](const char* filter) {
    auto request = factory.tasksRequestMatchingPredicate(filter, me);
    if (!request) {
      std::fprintf(stderr, "the factory gave no request for %s\n", filter);
      std::abort();
    }
    return *request;
  };
  std::string open = kOpenTopLevelSQL;
  std::string withList = kWithListSQL;
  return onTheFixturesToday([&] {
    std::vector<SmartList> out;
    out.push_back({"TodayList100k",
                   "today",
                   factory.orderedTasksRequestWithDueDateWithDaysFromNow(0),
                   withList + open + " AND t.dueDate < ?1" + kByListSQL,
                   {kToday + kDay}});
    out.push_back({"TomorrowList100k",
                   "tomorrow",
                   factory.orderedTasksRequestWithDueDateWithDaysFromNow(1),
                   withList + open + " AND t.dueDate >= ?1 AND t.dueDate < ?2" + kByListSQL,
                   {kToday + kDay, kToday + 2 * kDay}});
    out.push_back({"OverdueList100k",
                   "overdue",
                   byName("overdueTasksPredicate"),
                   "FROM Resource AS t WHERE " + open + " AND t.dueDate < ?1",
                   {kToday}});
    out.push_back({"WeekList100k",
                   "week",
                   byName("weekTasksPredicate"),
                   "FROM Resource AS t WHERE " + open + " AND t.dueDate < ?1",
                   {kToday + 7 * kDay}});
    out.push_back({"LaterList100k",
                   "later",
                   byName("laterTasksPredicate"),
                   "FROM Resource AS t WHERE " + open + " AND t.dueDate >= ?1",
                   {kToday + 2 * kDay}});
    out.push_back({"StarredList100k",
                   "starred",
                   byName("starredTasksPredicate"),
                   "FROM Resource AS t WHERE " + open + " AND t.starred = 1",
                   {}});
    out.push_back({"AssignedToMeList100k",
                   "assigned to me",
                   byName("assignedToMeTasksPredicate"),
                   "FROM Resource AS t WHERE t.assignee IN (SELECT Z_PK FROM User WHERE me = 1) "
                   "AND " +
                       open,
                   {}});
    out.push_back({"InboxList100k",
                   "inbox",
                   byName("inboxTasksPredicate"),
                   "FROM Resource AS t WHERE t.Z_ENT = 5 AND t.parentTask IS NULL AND "
                   "t.taskList IS NULL AND t.deletedAt IS NULL",
                   {}});
    out.push_back({"DoneList100k",
                   "done",
                   byName("completedTasksPredicate"),
                   "FROM Resource AS t WHERE t.Z_ENT = 5 AND t.completedAt IS NOT NULL AND "
                   "t.parentTask IS NULL AND t.deletedAt IS NULL",
                   {}});
    out.push_back({"TrashList100k",
                   "trash",
                   byName("trashTasksPredicate"),
                   "FROM Resource AS t WHERE t.Z_ENT = 5 AND t.starred = 0 AND "
                   "t.parentTask IS NULL AND t.deletedAt IS NOT NULL",
                   {}});
    return out;
  });
}

const std::vector<SmartList>& smartLists() {
  static const std::vector<SmartList> lists = makeSmartLists();
  return lists;
}

bool isOrdered(const SmartList& list) {
  return !list.request.sortDescriptors.empty();
}

void bindParameters(RawStatement& stmt, const SmartList& list) {
  for (size_t i = 0; i < list.parameters.size(); ++i)
    stmt.bind(static_cast<int>(i + 1), list.parameters[i]);
}

// The row keys the hand-written SQL selects (sorted when the list has no order of its own).
std::vector<std::int64_t> rawKeys(const SmartList& list) {
  RawDatabase db(TaskStore::read100k().path());
  RawStatement stmt(db.get(), "SELECT t.Z_PK " + list.fromWhereOrder);
  bindParameters(stmt, list);
  std::vector<std::int64_t> keys;
  while (stmt.step() == SQLITE_ROW) keys.push_back(sqlite3_column_int64(stmt.get(), 0));
  if (!isOrdered(list)) std::sort(keys.begin(), keys.end());
  return keys;
}

void fetchEngine(benchmark::State& state, const SmartList& list) {
  auto coordinator = TaskStore::read100k().open();
  auto context = mainContext(coordinator);
  auto result = context->executeFetchRequest(list.request);
  if (!result) {
    state.SkipWithError(("fetch: " + result.error->description()).c_str());
    return;
  }
  std::vector<std::int64_t> keys;
  for (auto& record : result.objects) keys.push_back(record->objectID().referenceKey());
  if (!isOrdered(list)) std::sort(keys.begin(), keys.end());
  if (keys.empty() || keys != rawKeys(list)) {
    state.SkipWithError("the engine's rows differ from the hand-written SQL's");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    result = {};
    context->reset();  // every record is made anew, as on a first view
    state.ResumeTiming();
    result = context->executeFetchRequest(list.request);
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
