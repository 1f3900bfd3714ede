// The smart lists and list views over one world of tasks, in time zones where the local date is
// not the UTC date, and over edits of the main context that are not saved yet.
#include <cctype>
#include <functional>

#include "queries/FHQueriesTestSupport.h"

namespace {

// Lists: two at the same position (the title decides), one deleted. Days count from the local
// today; positions are distinct so every order is determined.
const FHListSpec kLists[] = {
    {"Errands", 0}, {"Work", 1}, {"Home", 1}, {"Old", 2, /*deleted*/ true}};

// Titles identify the rows: taskNamed() finds a task by its title and the expected lists compare
// titles, so a new row needs a title of its own and a place in each view that selects it. The due
// days sit on the edges of the ranges: day 1 is the last one before "later", day 2 the first
// inside it, day 6 the last one in "week" and day 7 the first beyond.
const FHTaskSpec kTasks[] = {
    {.title = "yesterday", .position = 1, .list = "Work", .dueInDays = -1},
    {.title = "today", .position = 2, .list = "Errands", .dueInDays = 0},
    {.title = "tomorrow", .position = 3, .list = "Home", .dueInDays = 1},
    {.title = "in six days", .position = 4, .list = "Work", .dueInDays = 6},
    {.title = "in seven days", .position = 5, .dueInDays = 7},
    {.title = "no date", .position = 6, .list = "Work"},
    {.title = "done today", .position = 7, .list = "Work", .dueInDays = 0, .doneHoursAgo = 1},
    {.title = "done long ago", .position = 8, .list = "Work", .doneHoursAgo = 24 * 30},
    {.title = "deleted", .position = 9, .list = "Home", .dueInDays = 0, .deleted = true},
    {.title = "deleted starred",
     .position = 10,
     .list = "Home",
     .dueInDays = 0,
     .starred = true,
     .deleted = true},
    {.title = "starred", .position = 11, .list = "Home", .starred = true},
    {.title = "starred done", .position = 12, .list = "Home", .starred = true, .doneHoursAgo = 2},
    {.title = "mine", .position = 13, .list = "Errands", .dueInDays = 2, .assignee = "Me"},
    {.title = "bob's", .position = 14, .list = "Errands", .assignee = "Bob"},
    {.title = "inbox today", .position = 15, .dueInDays = 0},
    {.title = "inbox done", .position = 16, .doneHoursAgo = 3},
    // Subtasks of "today": never in a smart list, whatever they hold.
    {.title = "subtask",
     .position = 2,
     .list = "Errands",
     .dueInDays = 0,
     .starred = true,
     .assignee = "Me",
     .parent = "today"},
    {.title = "done subtask",
     .position = 1,
     .list = "Errands",
     .doneHoursAgo = 1,
     .parent = "today"},
    {.title = "deleted subtask",
     .position = 3,
     .list = "Errands",
     .dueInDays = 0,
     .deleted = true,
     .parent = "today"},
};

using Titles = std::vector<std::string>;

// Base of the suites below. The lookups are public because the edits in kUnsavedEdits are lambdas
// outside the class, which reach the world only through the reference they are given.
class FHSmartListsWorld : public FHQueriesTest {
 public:
  // at() throws for a title that is not in the world, so a typo in a table fails the test instead
  // of handing a null task to a setter.
  std::shared_ptr<FHTask> taskNamed(const char* title) { return tasks_.at(title); }
  std::shared_ptr<FHUser> userNamed(const char* name) { return users_.at(name); }
  std::shared_ptr<FHTaskList> listNamed(const char* title) { return lists_.at(title); }
  // The local midnight of a day from today, as the application's date picker gives it.
  FHDate localMidnight(int days) const { return dayFromToday(days).convertToUTC(); }

 protected:
  // Users and lists go in before the tasks that name them. A test that sets its own zone calls
  // placeIn() first, since the due dates count from the local today.
  void makeWorld() {
    addUser("Me", true);
    addUser("Bob", false);
    for (auto& list : kLists) addList(list);
    for (auto& task : kTasks) addTask(task);
    // With the world saved, whatever hasChanges() finds later comes from the test's own edit.
    save();
  }

  // The request is kept as a function, not as a finished request, so it is built when the view is
  // read, from the days, lists and users of that moment.
  struct View {
    const char* name;
    std::function<std::optional<FHFetchRequest>()> request;
    Titles expected;  // in order when the request has a sort order, else sorted
  };

  // For the filters that take no argument. Names that end in a colon need one and go through the
  // two-argument call in views().
  std::optional<FHFetchRequest> named(const char* filter) {
    return factory().tasksRequestMatchingPredicate(filter);
  }

  // Builds the whole table anew on each call. The names must be unique because snapshot() uses
  // them as map keys: "tomorrow" and "tomorrow (day 1)" ask for the same day by two routes, and
  // "assigned to me" and "assigned to Me" differ only in case.
  std::vector<View> views() {
    auto list = [this](const char* title) { return lists_.at(title); };
    // Day 0 takes in overdue tasks as well, while day 1 holds just its own. The day views go by
    // the lists' positions, with tasks outside a list first: "inbox today", then "today" in
    // Errands (0), then "yesterday" in Work (1). The named filters bring no order of their own, so
    // their expected titles stand alphabetically.
    return {
        {"today (day 0)",
         [] { return factory().orderedTasksRequestWithDueDateWithDaysFromNow(0); },
         {"inbox today", "today", "yesterday"}},
        {"yesterday (day -1)",
         [] { return factory().orderedTasksRequestWithDueDateWithDaysFromNow(-1); },
         {"yesterday"}},
        {"tomorrow (day 1)",
         [] { return factory().orderedTasksRequestWithDueDateWithDaysFromNow(1); },
         {"tomorrow"}},
        {"day 2",
         [] { return factory().orderedTasksRequestWithDueDateWithDaysFromNow(2); },
         {"mine"}},
        {"day 6",
         [] { return factory().orderedTasksRequestWithDueDateWithDaysFromNow(6); },
         {"in six days"}},
        {"day 7",
         [] { return factory().orderedTasksRequestWithDueDateWithDaysFromNow(7); },
         {"in seven days"}},
        {"all overdue",
         [] { return factory().allOverdueTasksRequest(); },
         {"inbox today", "today", "yesterday"}},
        {"today",
         [this] { return named("todayTasksPredicate"); },
         {"inbox today", "today", "yesterday"}},
        {"overdue", [this] { return named("overdueTasksPredicate"); }, {"yesterday"}},
        {"tomorrow", [this] { return named("tomorrowTasksPredicate"); }, {"tomorrow"}},
        {"week",
         [this] { return named("weekTasksPredicate"); },
         {"in six days", "inbox today", "mine", "today", "tomorrow", "yesterday"}},
        {"later",
         [this] { return named("laterTasksPredicate"); },
         {"in seven days", "in six days", "mine"}},
        {"starred", [this] { return named("starredTasksPredicate"); }, {"starred"}},
        {"assigned to me", [this] { return named("assignedToMeTasksPredicate"); }, {"mine"}},
        {"assigned to Me",
         [this] {
           // The colon form takes the user as an argument. For Me it has to agree with the view
           // above, which goes by the me flag.
           return factory().tasksRequestMatchingPredicate("assignedToMeTasksPredicate:",
                                                          users_.at("Me"));
         },
         {"mine"}},
        {"assigned to Bob",
         [this] {
           // Bob does not carry the me flag, so this row shows that the argument decides and not
           // the flag.
           return factory().tasksRequestMatchingPredicate("assignedToMeTasksPredicate:",
                                                          users_.at("Bob"));
         },
         {"bob's"}},
        {"inbox",
         [this] { return named("inboxTasksPredicate"); },
         {"in seven days", "inbox done", "inbox today"}},
        {"done",
         [this] { return named("completedTasksPredicate"); },
         {"done long ago", "done today", "inbox done", "starred done"}},
        {"trash", [this] { return named("trashTasksPredicate"); }, {"deleted"}},
        // A date never equals FALSE.
        {"no due date", [this] { return named("noDueDateTasksPredicate"); }, {}},
        {"open",
         [this] { return named("uncompletedTasksPredicate"); },
         {"bob's", "in seven days", "in six days", "inbox today", "mine", "no date", "starred",
          "today", "tomorrow", "yesterday"}},
        {"all",
         [this] { return named("allTasksPredicate"); },
         {"bob's", "done long ago", "done today", "in seven days", "in six days", "inbox done",
          "inbox today", "mine", "no date", "starred", "starred done", "today", "tomorrow",
          "yesterday"}},
        {"Work's tasks",
         [list] {
           // This filter takes the list's open and done tasks together. The ordered requests "Work
           // open" and "Work done" split the same five tasks and keep them by position: 1, 4, 6
           // and then 7, 8.
           return factory().tasksRequestMatchingPredicate("predicateForTaskList:", list("Work"));
         },
         {"done long ago", "done today", "in six days", "no date", "yesterday"}},
        {"Work open",
         [list] { return factory().orderedTasksRequestForTaskList(list("Work"), false); },
         {"yesterday", "in six days", "no date"}},
        {"Work done",
         [list] { return factory().orderedTasksRequestForTaskList(list("Work"), true); },
         {"done today", "done long ago"}},
        {"Errands open",
         [list] { return factory().orderedTasksRequestForTaskList(list("Errands"), false); },
         {"today", "mine", "bob's"}},
        {"Errands done",
         [list] { return factory().orderedTasksRequestForTaskList(list("Errands"), true); },
         {}},
        {"Home open",
         [list] { return factory().orderedTasksRequestForTaskList(list("Home"), false); },
         {"tomorrow", "starred"}},
        {"inbox open",
         [] { return factory().orderedTasksRequestForTaskList(nullptr, false); },
         {"in seven days", "inbox today"}},
        {"inbox done list",
         [] { return factory().orderedTasksRequestForTaskList(nullptr, true); },
         {"inbox done"}},
        {"subtasks of today",
         [this] { return factory().orderedSubtasksForParentTaskRequest(tasks_.at("today")); },
         {"done subtask", "subtask"}},
        {"lists", [] { return factory().taskListsRequest(); }, {"Errands", "Home", "Work"}},
    };
  }

  // Every view's titles by view name.
  std::map<std::string, Titles> snapshot() {
    std::map<std::string, Titles> out;
    // Each request is built and run here, so the result shows the main context as it is now,
    // pending edits included. Two views with one name would silently overwrite each other.
    for (auto& view : views()) out[view.name] = titlesFor(view.request());
    return out;
  }
};

// ---- every view in three zones ----

struct Zone {
  const char* name;
  // The instant in UTC. localToday is the calendar day this instant falls on in the zone, written
  // as a UTC midnight, so the two must be changed together.
  FHDate now;
  FHDate localToday;
};

// The local times are 12:00 + 14 h = 02:00 on 8 May, 03:00 - 7 h = 20:00 on 7 May and 19:00 + 5:30
// h = 00:30 on 8 May. In each row the UTC date differs from the local one, so code that takes the
// day from UTC selects the wrong tasks.
const Zone kZones[] = {
    // UTC+14: already the next day.
    {"Pacific/Kiritimati", utcDate(2013, 5, 7, 12), utcDate(2013, 5, 8)},
    // UTC-7: still the day before.
    {"America/Los_Angeles", utcDate(2013, 5, 8, 3), utcDate(2013, 5, 7)},
    // UTC+5:30, half an hour into the local day.
    {"Asia/Kolkata", utcDate(2013, 5, 7, 19), utcDate(2013, 5, 8)},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Zone.
// Without it a failure prints the parameter as raw bytes.
void PrintTo(const Zone& zone, std::ostream* out) {
  *out << zone.name;
}

class FHSmartListsInZoneTest : public FHSmartListsWorld,
                               public ::testing::WithParamInterface<Zone> {};

TEST_P(FHSmartListsInZoneTest, EachViewSelectsExactlyItsTasksInOrder) {
  auto& zone = GetParam();
  // Has to come before makeWorld() and views(): both count days from the local today that is set
  // here.
  placeIn(zoneNamed(zone.name), zone.now, zone.localToday);
  makeWorld();
  // EXPECT and not ASSERT, so one wrong view does not hide the others; the view's name tells them
  // apart in the output.
  for (auto& view : views()) EXPECT_EQ(titlesFor(view.request()), view.expected) << view.name;
  // A view that selects the right tasks but reports a problem on the way still fails.
  EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Zones, FHSmartListsInZoneTest, ::testing::ValuesIn(kZones),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name: "America/Los_Angeles" becomes "America_Los_Angeles". The zone
                           // names are plain ASCII, which std::isalnum needs when it is given a
                           // char.
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

using FHSmartListsTest = FHSmartListsWorld;

// The lists read the cached days: they move on only when the host invalidates the cache.
TEST_F(FHSmartListsTest, TheDayMovesOnWhenTheCachedDatesAreInvalidated) {
  makeWorld();
  // Builds a new request on each call, so an unchanged answer after the clock moves comes from the
  // cached days and not from an old request.
  auto today = [] { return factory().orderedTasksRequestWithDueDateWithDaysFromNow(0); };
  ASSERT_EQ(titlesFor(today()), (Titles{"inbox today", "today", "yesterday"}));
  // 86400 seconds are one full day, yet the next check still expects the old day's tasks.
  clock_->advance(86400.0);
  EXPECT_EQ(titlesFor(today()), (Titles{"inbox today", "today", "yesterday"}));
  FHDate::invalidateCachedDates();
  // "tomorrow" is now due today. It is in Home and "yesterday" is in Work, both at position 1, and
  // "yesterday" comes first: the list's title does not settle a tie here, as it does in the
  // "lists" view.
  EXPECT_EQ(titlesFor(today()), (Titles{"inbox today", "today", "yesterday", "tomorrow"}));
}

// Bounds: the lower one is inclusive, the upper one exclusive.
TEST_F(FHSmartListsTest, ATaskDueAtTheMidnightThatEndsARangeIsOutsideIt) {
  makeWorld();
  // Day 1 up to but not including day 2: "tomorrow" is due exactly at the lower bound and stays
  // in, "mine" is due exactly at the upper one and drops out.
  auto range = factory().predicateForTasksFromDate(dayFromToday(1), dayFromToday(2));
  // No sort order is set on this request, so the titles are compared alphabetically.
  auto request = FHFetchRequest::fetchRequestWithEntityName("Task");
  request.predicate = range;
  EXPECT_EQ(titlesFor(request), (Titles{"tomorrow"}));
  // Without a lower bound the range is open to the past, which brings in "yesterday". Done tasks,
  // deleted tasks and subtasks due today stay out, so the predicate tests more than the dates.
  request.predicate = factory().predicateForTasksFromDate(std::nullopt, dayFromToday(1));
  EXPECT_EQ(titlesFor(request), (Titles{"inbox today", "today", "yesterday"}));
}

// ---- the same lists over unsaved edits ----

// Whether a task is in a view after the edit, before the save as after it.
struct Membership {
  // Has to match a name in views() letter for letter, or the lookup with at() throws.
  const char* view;
  const char* title;
  bool present;
};

// One edit and what it must do to the views. apply is a plain function pointer, so its lambda
// cannot capture anything and works through the world's public methods.
struct UnsavedEdit {
  const char* name;
  void (*apply)(FHSmartListsWorld& world);
  std::vector<Membership> memberships;
  // For views where the order matters and not just who is in them. The default lets the other rows
  // leave it out.
  std::vector<std::pair<const char*, Titles>> exactly = {};
};

void PrintTo(const UnsavedEdit& edit, std::ostream* out) {
  *out << edit.name;
}

class FHSmartListsOverUnsavedEditsTest : public FHSmartListsWorld,
                                         public ::testing::WithParamInterface<UnsavedEdit> {};

// The first string becomes the test's name unchanged, so it may hold only letters, digits and
// underscores.
const UnsavedEdit kUnsavedEdits[] = {
    {"Star",
     [](FHSmartListsWorld& w) { w.taskNamed("no date")->setImportant(true); },
     {{"starred", "no date", true}}},
    {"Unstar",
     [](FHSmartListsWorld& w) { w.taskNamed("starred")->setImportant(false); },
     {{"starred", "starred", false}}},
    {"Complete",
     [](FHSmartListsWorld& w) { w.taskNamed("today")->setCompleted(true); },
     {{"today (day 0)", "today", false},
      {"week", "today", false},
      {"Errands open", "today", false},
      {"Errands done", "today", true},
      {"done", "today", true}}},
    {"Reopen",
     [](FHSmartListsWorld& w) { w.taskNamed("inbox done")->setCompleted(false); },
     {{"inbox open", "inbox done", true}, {"done", "inbox done", false}}},
    {"RedateToTomorrow",
     [](FHSmartListsWorld& w) { w.taskNamed("no date")->setDueDate(w.localMidnight(1)); },
     {{"tomorrow", "no date", true},
      {"tomorrow (day 1)", "no date", true},
      {"week", "no date", true}}},
    {"RedateToYesterday",
     [](FHSmartListsWorld& w) { w.taskNamed("in seven days")->setDueDate(w.localMidnight(-1)); },
     {{"overdue", "in seven days", true},
      {"today", "in seven days", true},
      {"day 7", "in seven days", false},
      {"later", "in seven days", false}}},
    {"RemoveTheDueDate",
     [](FHSmartListsWorld& w) { w.taskNamed("tomorrow")->setDueDate(std::nullopt); },
     {{"tomorrow", "tomorrow", false}, {"week", "tomorrow", false}}},
    {"AssignToMe",
     [](FHSmartListsWorld& w) { w.taskNamed("bob's")->setAssignee(w.userNamed("Me")); },
     {{"assigned to me", "bob's", true},
      {"assigned to Me", "bob's", true},
      {"assigned to Bob", "bob's", false}}},
    // The me flag lives on the related user: the assigned list follows it all the same.
    {"AnotherUserBecomesMe",
     [](FHSmartListsWorld& w) {
       // Only the users change here, neither task does. Clearing this flag takes "mine" out of the
       // list, and setting Bob's brings "bob's" in.
       w.userNamed("Me")->setIsMe(false);
       w.userNamed("Bob")->setIsMe(true);
     },
     {{"assigned to me", "mine", false}, {"assigned to me", "bob's", true}}},
    {"Delete",
     [](FHSmartListsWorld& w) { w.taskNamed("no date")->setDeletedAt(FHDate::date()); },
     {{"trash", "no date", true}, {"Work open", "no date", false}}},
    {"MoveToAnotherList",
     [](FHSmartListsWorld& w) { w.taskNamed("today")->setTaskList(w.listNamed("Work")); },
     {{"Work open", "today", true}, {"Errands open", "today", false}},
     {{"today (day 0)", {"inbox today", "yesterday", "today"}}}},
    // The day view sorts by the lists' positions: an unsaved one counts.
    {"ReorderTheLists",
     [](FHSmartListsWorld& w) { w.listNamed("Errands")->setOrderIndex(5); },
     {},
     {{"today (day 0)", {"inbox today", "yesterday", "today"}},
      {"lists", {"Home", "Work", "Errands"}}}},
};

TEST_P(FHSmartListsOverUnsavedEditsTest, EveryViewIsAsItWillBeAfterTheSave) {
  // The local day is already 8 May while UTC is at 7 May, so the edits that set a due date are
  // tested where the two days differ.
  placeIn(zoneNamed("Pacific/Kiritimati"), utcDate(2013, 5, 7, 12), utcDate(2013, 5, 8));
  makeWorld();
  auto& edit = GetParam();
  edit.apply(*this);
  // Without pending changes both snapshots would show saved data and the comparison would prove
  // nothing.
  ASSERT_TRUE(main_->hasChanges());
  auto unsaved = snapshot();
  save();
  auto saved = snapshot();
  // Both maps come from views() and have the same keys, so the lookup with [] adds no empty entry.
  for (auto& [view, titles] : saved) EXPECT_EQ(unsaved[view], titles) << view;
  for (auto& m : edit.memberships) {
    // Only the unsaved snapshot is looked at: the loop above has compared it with the saved one
    // view by view.
    auto& titles = unsaved.at(m.view);
    EXPECT_EQ(std::find(titles.begin(), titles.end(), m.title) != titles.end(), m.present)
        << m.title << " in " << m.view;
  }
  for (auto& [view, titles] : edit.exactly) EXPECT_EQ(unsaved.at(view), titles) << view;
}

INSTANTIATE_TEST_SUITE_P(Edits, FHSmartListsOverUnsavedEditsTest,
                         ::testing::ValuesIn(kUnsavedEdits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
