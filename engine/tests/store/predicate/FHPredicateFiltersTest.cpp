// The store's filters as the smart lists, the sync scans and the record lookups write them,
// run over small data sets both in memory and as SQL in a real SQLite database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FHPredicateTestTable.h"
#include "fhapi/FHPredicate.h"
#include "platform/FHReport.h"

namespace {

using fhtest::PredicateTable;
using fhtest::recordURI;
using fhtest::Values;
using Ids = std::vector<std::int64_t>;

// Runs filter formats twice over the same small table, once by evaluating the predicate in memory
// and once as SQL, and compares both results with one hand-written list of ids. The add functions
// fill a PredicateTable with rows on the edges of the filters, such as a due date equal to a bound
// or an attribute left out. expectSelects does the comparing, while the fixture's sink gathers
// failure reports that these tests expect to be absent. The last test instead asks SQLite for its
// query plan.
constexpr double kDay = 86400;
// Fixed instants keep the results free of the clock and the local time zone. 1710028800 is 19792 *
// 86400, so all the bounds below fall on whole UTC days.
const FHDate kToday = FHDate::dateWithTimeIntervalSince1970(1710028800);  // a midnight UTC
const FHDate kYesterday = kToday.dateByAddingTimeInterval(-kDay);
const FHDate kTomorrow = kToday.dateByAddingTimeInterval(kDay);
const FHDate kDayAfterTomorrow = kToday.dateByAddingTimeInterval(2 * kDay);
const FHDate kSixDaysAhead = kToday.dateByAddingTimeInterval(6 * kDay);
const FHDate kSevenDaysAhead = kToday.dateByAddingTimeInterval(7 * kDay);

// Tasks chosen so that each smart list holds a different set; see the table of cases.
void addTasks(PredicateTable& t) {
  t.addUser(1, {{"me", true}, {"remoteID", "u1"}});
  t.addUser(2, {{"me", false}, {"remoteID", "u2"}});
  // The lists lie on either side of the 1.5 in the relationship case. Task 1 has an
  // orderIndexDouble of 1.0 itself but its list has 2.0, so it would turn up there if the key path
  // read the task's own column.
  t.addList(1, {{"orderIndexDouble", 2.0}, {"remoteID", "L1"}});
  t.addList(2, {{"orderIndexDouble", 1.0}, {"remoteID", "L2"}});
  const FHURI list1 = recordURI("lists", 1), list2 = recordURI("lists", 2);
  const FHURI me = recordURI("users", 1), other = recordURI("users", 2);
  // An attribute left out of a row is null, which the == NULL terms rely on: a task is open
  // because completedAt is absent, and in the inbox because taskList is.
  const FHURI task1 = recordURI("records", 1);
  // 1: open, in list 1, no due date.
  t.addRecord(1, {{"remoteID", "r1"},
                  {"clientID", "localId:1"},
                  {"syncStateInt", 2},
                  {"taskList", list1},
                  {"starred", false},
                  {"orderIndexDouble", 1.0}});
  // 2: done, in list 1.
  t.addRecord(2, {{"remoteID", "r2"},
                  {"clientID", "localId:2"},
                  {"syncStateInt", 2},
                  {"taskList", list1},
                  {"starred", false},
                  {"completedAt", kYesterday.dateByAddingTimeInterval(3600)}});
  // 3: deleted, not starred, never given a client identifier, unsynced.
  t.addRecord(3, {{"remoteID", "r3"},
                  {"syncStateInt", 0},
                  {"taskList", list2},
                  {"starred", false},
                  {"deletedAt", kToday}});
  // 4: deleted and starred.
  t.addRecord(4, {{"remoteID", "r4"},
                  {"clientID", "localId:4"},
                  {"syncStateInt", 2},
                  {"starred", true},
                  {"deletedAt", kToday}});
  // 5: open subtask of 1.
  t.addRecord(5, {{"remoteID", "r5"},
                  {"clientID", "localId:5"},
                  {"syncStateInt", 2},
                  {"parentTask", task1},
                  {"taskList", list1}});
  // 6: inbox, overdue, starred, assigned to the me-user.
  t.addRecord(6, {{"remoteID", "r6"},
                  {"clientID", "localId:6"},
                  {"syncStateInt", 2},
                  {"dueDate", kYesterday},
                  {"starred", true},
                  {"assignee", me}});
  // 7: due today, assigned to another user, never confirmed and in a running sync.
  t.addRecord(7, {{"clientID", "localId:7"},
                  {"syncStateInt", 1},
                  {"dueDate", kToday},
                  {"taskList", list2},
                  {"starred", false},
                  {"assignee", other}});
  // 8: due tomorrow, never sent, client identifier of another scheme.
  t.addRecord(8, {{"clientID", "other:8"},
                  {"syncStateInt", 0},
                  {"dueDate", kTomorrow},
                  {"taskList", list2},
                  {"starred", false}});
  // 9, 10, 11: due the day after tomorrow, six and seven days ahead.
  t.addRecord(9, {{"remoteID", "r9"},
                  {"clientID", "localId:9"},
                  {"syncStateInt", 2},
                  {"dueDate", kDayAfterTomorrow},
                  {"starred", false}});
  t.addRecord(10, {{"remoteID", "r10"},
                   {"clientID", "localId:10"},
                   {"syncStateInt", 2},
                   {"dueDate", kSixDaysAhead},
                   {"starred", false}});
  // Due exactly at the bound of the week case, so < leaves it out and task 10 is the last one in.
  t.addRecord(11, {{"remoteID", "r11"},
                   {"clientID", "localId:11"},
                   {"syncStateInt", 2},
                   {"dueDate", kSevenDaysAhead},
                   {"starred", false}});
  // 12: deleted subtask of 1.
  t.addRecord(12, {{"remoteID", "r12"},
                   {"clientID", "localId:12"},
                   {"syncStateInt", 2},
                   {"parentTask", task1},
                   {"deletedAt", kToday},
                   {"starred", false}});
  // 13: done although overdue; synced state but no service identifier.
  t.addRecord(13, {{"clientID", "localId:13"},
                   {"syncStateInt", 2},
                   {"dueDate", kYesterday},
                   {"completedAt", kToday},
                   {"starred", false}});
}

// Share 2 differs from share 1 only in being deleted, so the pair shows whether a filter tests
// deletedAt: L1 gives 1 and 2 without that term, and 1 with it.
void addShares(PredicateTable& t) {
  t.addRecord(1, {{"resourceID", "L1"}});
  t.addRecord(2, {{"resourceID", "L1"}, {"deletedAt", kToday}});
  t.addRecord(3, {{"resourceID", "L2"}});
  t.addRecord(4, {});  // a share whose list has no service identifier yet
}

// Event 6 has neither readBool nor trigger: it counts among all events but not as unread, because
// null is not equal to NO. Events 2 and 5 are read yet selected by their triggers, while 3 is read
// with another trigger and stays out.
void addEvents(PredicateTable& t) {
  t.addRecord(1, {{"readBool", false}, {"trigger", "comment:new"}});
  t.addRecord(2, {{"readBool", true}, {"trigger", "system:registered"}});
  t.addRecord(3, {{"readBool", true}, {"trigger", "task:completed"}});
  t.addRecord(4, {{"readBool", false}, {"trigger", "comment:new"}, {"deletedAt", kToday}});
  t.addRecord(5, {{"readBool", true}, {"trigger", "system:unconfirmed"}});
  t.addRecord(6, {});
}

// Reminder 4 has no task, so it is the one row a null argument selects; reminder 2 shares its task
// with 1 but is deleted.
void addReminders(PredicateTable& t) {
  t.addRecord(1, {{"task", recordURI("records", 1)}});
  t.addRecord(2, {{"task", recordURI("records", 1)}, {"deletedAt", kToday}});
  t.addRecord(3, {{"task", recordURI("records", 2)}});
  t.addRecord(4, {});
}

// These rows go in through addRecord, not addList, because the filters select among the table's
// records. List 4 has no prePopulated value, so it is live but does not match prePopulated = NO.
void addLists(PredicateTable& t) {
  t.addRecord(1, {{"prePopulated", true}});
  t.addRecord(2, {{"prePopulated", false}, {"deletedAt", kToday}});
  t.addRecord(3, {{"prePopulated", false}});
  t.addRecord(4, {});
}

class FHPredicateFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHSetExceptionSink([this](const FHException& e) { reports.push_back(e.name); });
  }
  void TearDown() override { FHSetExceptionSink(nullptr); }

  // Runs one filter both ways and checks each against the expected rows.
  void expectSelects(const PredicateTable& table, const FHPredicateRef& predicate,
                     const Ids& expected, const std::string& label) {
    // An ASSERT leaves this helper only, so a filter that doesn't parse is reported by its label
    // and the caller goes on to its next case. It also keeps a null predicate from being
    // dereferenced below.
    ASSERT_TRUE(predicate) << label;
    // Vectors are compared element by element, so the expected ids must be listed in ascending
    // order, and a row returned twice would fail.
    EXPECT_EQ(table.selectInMemory(*predicate), expected) << label << " in memory";
    std::string sql;
    auto rows = table.selectInSQL(*predicate, &sql);
    // An empty optional means the predicate has no SQL form, which counts as a failure for these
    // filters.
    ASSERT_TRUE(rows.has_value()) << label << " has no SQL form";
    EXPECT_EQ(*rows, expected) << label << " in SQL: " << sql;
  }

  std::vector<std::string> reports;
};

const char* const kOpenTopLevel =
    "(completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == NULL)";
// One exclusive upper bound serves several lists: today's midnight gives overdue, tomorrow's adds
// today, and seven days ahead gives the week. Tasks without a due date don't match. The three NULL
// tests repeat the WHERE clause of the partial index in the last test; without one of them SQLite
// could not use that index.
const char* const kToDate =
    "(dueDate < %@) AND (completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == NULL)";
// With a null argument the first term selects tasks in no list, so the same format gives the
// inbox.
const char* const kForTaskList =
    "(taskList == %@) AND (parentTask == NULL) AND (deletedAt == NULL)";

TEST_F(FHPredicateFiltersTest, SmartListAndSyncFiltersSelectTheSameTasksInMemoryAndInSQL) {
  // U+2002 is not an ASCII blank, so its case checks that the reader accepts it as a separator
  // between terms.
  const std::string enSpace = "\u2002";
  struct Case {
    const char* name;
    std::string format;
    std::vector<FHValue> arguments;
    Ids expected;
  };
  // The expected ids follow from the rows of addTasks. In the unsynced case 3 and 8 have state 0,
  // and 13 has no remoteID and state 2, which is not 1; task 7 has no remoteID either, but its
  // state 1 keeps it out. In the foreign client ids case 3 matches by its null and 8 by its other
  // prefix. A missing due date is not equal to FALSE, so that case selects nothing.
  const Case cases[] = {
      {"all tasks",
       "(parentTask == NULL) AND (deletedAt == NULL)",
       {},
       {1, 2, 6, 7, 8, 9, 10, 11, 13}},
      {"uncompleted", kOpenTopLevel, {}, {1, 6, 7, 8, 9, 10, 11}},
      {"completed",
       "(completedAt != NULL) AND (parentTask == NULL) AND (deletedAt == NULL)",
       {},
       {2, 13}},
      {"inbox",
       "(parentTask == NULL) AND (taskList == NULL) AND (deletedAt == NULL)",
       {},
       {6, 9, 10, 11, 13}},
      {"starred",
       "(starred == TRUE) AND (completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == "
       "NULL)",
       {},
       {6}},
      {"assigned to me",
       "(assignee.me == TRUE) AND (completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == "
       "NULL)",
       {},
       {6}},
      {"assigned to a user, EN SPACE before the last AND",
       "(assignee == %@) AND (completedAt == NULL) AND (parentTask == NULL)" + enSpace +
           "AND (deletedAt == NULL)",
       {recordURI("users", 2)},
       {7}},
      {"today and overdue", kToDate, {kTomorrow}, {6, 7}},
      {"overdue", kToDate, {kToday}, {6}},
      {"tomorrow",
       "(dueDate >= %@) AND (dueDate < %@) AND (completedAt == NULL) AND (parentTask == NULL) AND "
       "(deletedAt == NULL)",
       {kTomorrow, kDayAfterTomorrow},
       {8}},
      {"one day, upper bound exclusive",
       "(dueDate >= %@) AND (dueDate < %@) AND (completedAt == NULL) AND (parentTask == NULL) AND "
       "(deletedAt == NULL)",
       {kYesterday, kToday},
       {6}},
      {"week", kToDate, {kSevenDaysAhead}, {6, 7, 8, 9, 10}},
      {"later, two blanks before the third AND",
       "(dueDate >= %@) AND (completedAt == NULL) AND (parentTask == NULL)  AND (deletedAt == "
       "NULL)",
       {kDayAfterTomorrow},
       {9, 10, 11}},
      {"no due date compares a date with FALSE",
       "(dueDate == FALSE) AND (parentTask == NULL) AND (deletedAt == NULL)",
       {},
       {}},
      {"trash", "(starred == FALSE) AND (parentTask == NULL) AND (deletedAt != NULL)", {}, {3}},
      {"subtasks", "parentTask == %@ AND deletedAt == NULL", {recordURI("records", 1)}, {5}},
      {"list", kForTaskList, {recordURI("lists", 1)}, {1, 2}},
      {"list nil is the inbox", kForTaskList, {FHNull{}}, {6, 9, 10, 11, 13}},
      {"unsynced",
       "(syncStateInt == %d) OR ((remoteID == NULL) AND syncStateInt != %d)",
       {0, 1},
       {3, 8, 13}},
      {"stuck in sync", "(syncStateInt == %d) OR (remoteID == NULL)", {1}, {7, 8, 13}},
      {"by remote or client id",
       "(remoteID == %@) OR (clientID == %@)",
       {"r6", "localId:7"},
       {6, 7}},
      {"absent remote id matches records without one", "(remoteID == %@)", {FHNull{}}, {7, 8, 13}},
      {"foreign client ids",
       "clientID == NULL OR NOT (clientID beginswith 'localId:')",
       {},
       {3, 8}},
      {"through a to-one relationship", "taskList.orderIndexDouble < 1.5", {}, {3, 7, 8}},
  };
  PredicateTable table;
  addTasks(table);
  for (const Case& c : cases) {
    expectSelects(table, FHPredicate::predicateWithFormat(c.format, c.arguments), c.expected,
                  c.name);
  }
  // front() is evaluated only when the check fails, and the list then has an element.
  EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(FHPredicateFiltersTest, CompoundListFiltersAreTheAndOfTheirParts) {
  PredicateTable table;
  addTasks(table);
  auto list = FHPredicate::predicateWithFormat(kForTaskList, {recordURI("lists", 1)});
  auto open = FHPredicate::predicateWithFormat(kOpenTopLevel);
  auto done = FHPredicate::predicateWithFormat(
      "(completedAt != NULL) AND (parentTask == NULL) AND (deletedAt == NULL)");
  expectSelects(table, FHPredicate::andPredicateWithSubpredicates({list, open}), {1},
                "open of list");
  expectSelects(table, FHPredicate::andPredicateWithSubpredicates({list, done}), {2},
                "done of list");
  // The list gives 1 and 2, done gives 2 and 13; task 2 is in both and must appear once.
  expectSelects(table, FHPredicate::orPredicateWithSubpredicates({list, done}), {1, 2, 13}, "or");
  // The open filter selects 1 and 6 to 11, so its negation leaves the other six of the thirteen
  // tasks.
  expectSelects(table, FHPredicate::notPredicateWithSubpredicate(open), {2, 3, 4, 5, 12, 13},
                "not");
  // With no parts nothing can fail, so AND selects every row; the empty OR below has nothing that
  // can succeed and selects none. The SQL form must still be an expression, as a WHERE with
  // nothing after it is a syntax error.
  expectSelects(table, FHPredicate::andPredicateWithSubpredicates({}),
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, "empty and");
  expectSelects(table, FHPredicate::orPredicateWithSubpredicates({}), {}, "empty or");
  EXPECT_TRUE(reports.empty());
}

TEST_F(FHPredicateFiltersTest, ShareEventReminderAndListFilters) {
  struct Case {
    const char* name;
    std::function<void(PredicateTable&)> data;
    std::string format;
    std::vector<FHValue> arguments;
    Ids expected;
  };
  // In the last case "prePopulated" goes in through %K as an attribute name; through %@ it would
  // be a string value compared with NO.
  const Case cases[] = {
      {"shares of a list", addShares, "(resourceID == %@)", {"L1"}, {1, 2}},
      {"shares of a list without remote id", addShares, "(resourceID == %@)", {FHNull{}}, {4}},
      {"live shares", addShares, "(resourceID == %@ AND deletedAt == NULL)", {"L1"}, {1}},
      {"live reminders",
       addReminders,
       "(deletedAt == NULL AND task == %@)",
       {recordURI("records", 1)},
       {1}},
      {"reminders of no task", addReminders, "(deletedAt == NULL AND task == %@)", {FHNull{}}, {4}},
      {"all events", addEvents, "deletedAt == NULL", {}, {1, 2, 3, 5, 6}},
      // The unread filter after its attribute names were put into the format text.
      {"unread events",
       addEvents,
       "deletedAt == NULL AND (readBool == NO OR trigger == %@ OR trigger == %@ )",
       {"system:registered", "system:unconfirmed"},
       {1, 2, 5}},
      {"live lists", addLists, "(deletedAt == NULL)", {}, {1, 3, 4}},
      {"lists not made ready", addLists, "(deletedAt == NULL) AND %K = NO", {"prePopulated"}, {3}},
  };
  for (const Case& c : cases) {
    // Each data set numbers its rows from 1, so every case gets a table of its own.
    PredicateTable table;
    c.data(table);
    expectSelects(table, FHPredicate::predicateWithFormat(c.format, c.arguments), c.expected,
                  c.name);
  }
  EXPECT_TRUE(reports.empty());
}

// The smart lists rely on partial indexes over the open top-level tasks; SQLite only uses such
// an index when the query's terms imply the index's own WHERE clause.
TEST_F(FHPredicateFiltersTest, TodayFilterCanUseAPartialIndexOnOpenTopLevelTasks) {
  PredicateTable table;
  addTasks(table);
  // The index must exist before the statement is prepared, since SQLite chooses the plan then.
  // dueDate is its key, so the filter's range term can search it, while the three NULL terms show
  // that every wanted row is in it.
  table.exec(
      "CREATE INDEX open_by_due ON records(dueDate) WHERE completedAt IS NULL AND "
      "parentTask IS NULL AND deletedAt IS NULL");
  auto predicate = FHPredicate::predicateWithFormat(kToDate, {kTomorrow});
  ASSERT_TRUE(predicate);
  auto fragment = predicate->sqlWithResolver(table.resolver());
  ASSERT_TRUE(fragment);
  std::string sql = "EXPLAIN QUERY PLAN SELECT r.id FROM records r WHERE " + fragment->sql;
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(table.db(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  for (size_t i = 0; i < fragment->bindings.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    PredicateTable::bindValue(statement, static_cast<int>(i + 1), fragment->bindings[i]);
  }
  std::string plan;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Column 3 holds the readable text of a plan step. It is copied at once, because the pointer
    // is valid only until the next step or the finalize.
    plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
    plan += '\n';
  }
  sqlite3_finalize(statement);
  EXPECT_NE(plan.find("open_by_due"), std::string::npos) << plan << sql;
}

}  // namespace
