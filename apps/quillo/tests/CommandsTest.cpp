// Each command of quillo, run as a user runs it, its --json document read back.
#include <ctime>
#include <sstream>

#include "QuilloTestSupport.h"

namespace {

namespace json = boost::json;

// Lets a test compare what a command printed with what a later run reads from the same data
// folder. The lookup goes through the program's own `tasks` output and never opens the store
// itself.
class QuilloCommandsTest : public QuilloProgramTest {
 protected:
  // A task as a new run reads it: among the open tasks of every list, or the done ones.
  json::value storedTask(const std::string& id) {
    // Two runs are needed because plain `tasks` leaves out the done ones; a task that has just
    // been completed is found only by the second.
    for (auto arguments : {std::vector<std::string>{"tasks"},
                           std::vector<std::string>{"tasks", "--smart", "done"}}) {
      // `json` is a function of the fixture here, while in `json::value` it is the namespace: a
      // name before `::` is looked up without regard to functions.
      auto tasks = json(arguments);
      for (const auto& task : tasks.as_array())
        if (task.at("id") == json::value(id)) return task;
    }
    // A task that is not found gives JSON null, so a comparison with the expected object fails
    // with a readable message.
    return nullptr;
  }
};

// Keeps the order of the records, so comparing the result checks the order as well as the titles.
// Expects an array of objects that each have a string `title`.
std::vector<std::string> titlesOf(const json::value& records) {
  std::vector<std::string> titles;
  for (const auto& record : records.as_array()) titles.emplace_back(record.at("title").as_string());
  return titles;
}

TEST_F(QuilloCommandsTest, AFirstRunStartsAnUnregisteredUserWithTheStarterLists) {
  auto lists = json({"lists"});
  EXPECT_EQ(titlesOf(lists), (std::vector<std::string>{"Inbox", "Private", "Work", "Shopping",
                                                       "Movies to watch", "Wishlist"}));
  EXPECT_EQ(lists.at(0).at("id"), "inbox");
  // Starts at 1 because record 0 is the inbox, which has the fixed id `inbox`. For the others the
  // position equals the index: Private is 1 and Wishlist is 5. `to_number` accepts the position
  // whether it is written as an integer or as a fraction.
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(lists.at(i).at("starter"), true);
    EXPECT_EQ(lists.at(i).at("position").to_number<double>(), static_cast<double>(i));
  }
  auto status = json({"status"});
  EXPECT_EQ(status.at("user").at("registered"), false);
  EXPECT_EQ(status.at("shows_login"), false);
  EXPECT_EQ(status.at("has_local_data"), false);
  // Five, although `lists` shows six records: the inbox is not counted.
  EXPECT_EQ(status.at("lists"), 5);
  EXPECT_EQ(status.at("last_sync"), nullptr);
  EXPECT_EQ(std::filesystem::path(std::string(status.at("store").as_string())),
            dataDir_ / "data" / "Quillo" / "FHModel.sqlite");
  // A second run makes no second user and no second set of lists.
  EXPECT_EQ(json({"lists"}).as_array().size(), 6u);
}

TEST_F(QuilloCommandsTest, ListsAreMadeRenamedMovedAndDeleted) {
  const std::string groceries = made({"list", "add", "Groceries"});
  const std::string books = made({"list", "add", "Books"});
  auto renamed = json({"list", "rename", books, "Reading"});
  EXPECT_EQ(renamed.at("title"), "Reading");

  // The top is index 1 and not 0, since the inbox stays first whatever is moved.
  json({"list", "move", books, "--top"});
  EXPECT_EQ(titlesOf(json({"lists"})).at(1), "Reading");
  json({"list", "move", books, "--after", groceries});
  auto titles = titlesOf(json({"lists"}));
  // `titles` is a named vector because both iterators must come from the same one.
  EXPECT_EQ(std::vector<std::string>(titles.end() - 2, titles.end()),
            (std::vector<std::string>{"Groceries", "Reading"}));
  json({"list", "move", groceries, "--bottom"});
  EXPECT_EQ(titlesOf(json({"lists"})).back(), "Groceries");

  // The only open task in the folder, so the count of 0 below shows that deleting the list took it
  // away too.
  const std::string task = made({"add", "Oat milk", "--list", groceries});
  auto deleted = json({"list", "delete", groceries});
  EXPECT_EQ(deleted.at("deleted"), true);
  for (const auto& title : titlesOf(json({"lists"}))) EXPECT_NE(title, "Groceries");
  // Its task went with it.
  EXPECT_NE(run({"done", task}).exitCode, 0);
  EXPECT_EQ(json({"status"}).at("open_tasks"), 0);
}

// One row: the options put after `add "A task"`, the member to look at in the printed task, and
// the value it must have.
struct AddCase {
  std::vector<std::string> options;
  const char* member;
  // `nullptr` becomes JSON null, which asks for a member that is there without a value; a member
  // missing altogether makes `at()` throw instead.
  json::value expected;
};

TEST_F(QuilloCommandsTest, AddTakesEveryOptionIntoTheTask) {
  const std::string work = "l2";  // the starter list "Work"
  // Rows without options pin the defaults. A task in the inbox has a null `list`, and naming
  // `inbox` outright gives the same null as leaving the option out.
  const AddCase cases[] = {
      {{}, "list", nullptr},
      {{"--list", work}, "list", json::value(work)},
      {{"--list", "inbox"}, "list", nullptr},
      {{"--due", "2031-02-28"}, "due", "2031-02-28"},
      {{"--star"}, "starred", true},
      {{}, "starred", false},
      {{"--note", "the kitchen tap drips"}, "note", "the kitchen tap drips"},
      {{"--every", "2", "week"}, "repeat", json::object{{"every", 2}, {"unit", "week"}}},
      {{"--every", "1", "year"}, "repeat", json::object{{"every", 1}, {"unit", "year"}}},
      {{}, "repeat", nullptr},
      {{}, "done", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"add", "A task"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // Every row adds a new task to the same folder, so no row depends on what an earlier one set.
    auto task = json(arguments);
    EXPECT_EQ(task.at(c.member), c.expected) << c.member << " of " << json::serialize(task);
    EXPECT_EQ(task.at("title"), "A task");
    EXPECT_EQ(std::string(task.at("id").as_string()).front(), 't');
  }
}

TEST_F(QuilloCommandsTest, DueDaysInWordsReadTheLocalCalendar) {
  made({"add", "Due today", "--due", "today"});
  made({"add", "Due tomorrow", "--due", "tomorrow"});
  made({"add", "Was due", "--due", "yesterday"});
  made({"add", "Far away", "--due", "2041-06-03"});
  // The plain table is read here, not the JSON document, because days are put in words only for
  // people; in JSON a due day is a date such as 2031-02-28.
  std::string table = ok({"tasks"});
  for (const char* expected : {"today", "tomorrow", "yesterday", "Mon, Jun 3, 2041"})
    EXPECT_NE(table.find(expected), std::string::npos) << expected << " in\n" << table;
  // A weekday within the coming week reads as its name.
  static const char* const kWeekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                          "thursday", "friday", "saturday"};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // `tm_wday` counts from 0 for Sunday, and the remainder wraps the week: on a Friday, 5 + 3 = 8
  // gives 1, Monday. Three days ahead is neither today nor tomorrow, which have words of their
  // own.
  std::string weekday = kWeekdays[(local.tm_wday + 3) % 7];
  made({"add", "In three days", "--due", weekday});
  // The day is typed in lower case but shown with a capital, so the first letter is raised before
  // the search. The task's title holds no weekday name, so a match can only come from the due
  // column.
  weekday[0] = static_cast<char>(std::toupper(weekday[0]));
  std::string shown = ok({"tasks", "--smart", "week"});
  EXPECT_NE(shown.find(weekday), std::string::npos) << shown;
}

TEST_F(QuilloCommandsTest, SubtasksBelongToTheirTaskAndMoveWithIt) {
  const std::string trip = made({"add", "Plan the trip", "--list", "l1"});
  // No list is given for the subtasks; they belong to the parent, and the move below shows their
  // list following it.
  const std::string tickets = made({"add", "Book the tickets", "--parent", trip});
  const std::string hotel = made({"add", "Find a hotel", "--parent", trip});
  EXPECT_EQ(taskIDs({"--subtasks", trip}), (std::vector<std::string>{tickets, hotel}));
  // Subtasks are no open tasks of the list themselves.
  EXPECT_EQ(taskIDs({"--list", "l1"}), (std::vector<std::string>{trip}));
  json({"done", tickets});
  EXPECT_EQ(taskIDs({"--subtasks", trip}).size(), 2u);  // done or not

  // Only the parent is edited, yet both subtasks must report `l2` afterwards, the finished one
  // included.
  auto moved = json({"edit", trip, "--list", "l2"});
  EXPECT_EQ(moved.at("list"), "l2");
  // Kept in a variable because the loop refers into the document; before C++23 a temporary inside
  // the range expression would be gone by the first step.
  auto subtasks = json({"tasks", "--subtasks", trip});
  for (const auto& subtask : subtasks.as_array()) EXPECT_EQ(subtask.at("list"), "l2");
  EXPECT_EQ(taskIDs({"--list", "l2"}), (std::vector<std::string>{trip}));
  EXPECT_TRUE(taskIDs({"--list", "l1"}).empty());
  // A subtask goes where its task goes, not alone.
  EXPECT_NE(run({"edit", hotel, "--inbox"}).exitCode, 0);
}

// One step: a command to run on the shared task, then the member of its printed document to check
// and the value expected there.
struct ChangeCase {
  std::vector<std::string> command;  // "ID" stands for the task
  const char* member;
  json::value expected;
};

TEST_F(QuilloCommandsTest, EachChangeOfATaskIsSavedAndShown) {
  const std::string id = made({"add", "Water the plants", "--due", "2030-01-01", "--note", "x"});
  // The rows run in order on one task and build on each other: `reopen` needs the `done` before
  // it, `--no-due` clears the day set just above, and `--inbox` takes the task out of `l3`. An
  // empty `--note` removes the note, so it reads back as null and not as an empty string.
  const ChangeCase cases[] = {
      {{"done", "ID"}, "done", true},
      {{"reopen", "ID"}, "done", false},
      {{"star", "ID"}, "starred", true},
      {{"unstar", "ID"}, "starred", false},
      {{"edit", "ID", "--title", "Water the ferns"}, "title", "Water the ferns"},
      {{"edit", "ID", "--due", "2030-03-04"}, "due", "2030-03-04"},
      {{"edit", "ID", "--no-due"}, "due", nullptr},
      {{"edit", "ID", "--note", "twice a week"}, "note", "twice a week"},
      {{"edit", "ID", "--note", ""}, "note", nullptr},
      {{"edit", "ID", "--list", "l3"}, "list", "l3"},
      {{"edit", "ID", "--inbox"}, "list", nullptr},
  };
  for (const auto& c : cases) {
    // A copy, because the rows are const and `ID` has to be replaced by the id this run was given.
    auto command = c.command;
    for (auto& word : command)
      if (word == "ID") word = id;
    auto shown = json(command);
    EXPECT_EQ(shown.at(c.member), c.expected) << command[0] << " " << json::serialize(shown);
    // What the next run reads is what the command printed.
    EXPECT_EQ(storedTask(id), shown) << command[0];
  }
  auto deleted = json({"delete", id});
  EXPECT_EQ(deleted.at("deleted"), true);
  // The plain `run` is used because this command is meant to fail, and its exit code and error
  // text are what is checked.
  auto again = run({"done", id});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("no task " + id), std::string::npos) << again.err;
}

TEST_F(QuilloCommandsTest, BulkEntryFromStandardInputIsOneSaveInTheGivenOrder) {
  // Five lines go in and three tasks come out: the empty line and the one holding only spaces are
  // skipped, and the carriage return after `flour` is not part of the title.
  auto added = json({"add", "--stdin", "--list", "l3"}, "eggs\n\n  \nflour\r\nbutter\n");
  // Bulk entry prints an array, where a single `add` prints one object. The steps below walk that
  // array, so the test stops here if it is anything else.
  ASSERT_TRUE(added.is_array());
  EXPECT_EQ(titlesOf(added), (std::vector<std::string>{"eggs", "flour", "butter"}));
  std::vector<std::string> ids;
  for (const auto& task : added.as_array()) ids.emplace_back(task.at("id").as_string());
  // The list must show the tasks in the order of the input lines, not merely contain them.
  EXPECT_EQ(taskIDs({"--list", "l3"}), ids);
  // New tasks go below the list's open tasks.
  const std::string sugar = made({"add", "sugar", "--list", "l3"});
  EXPECT_EQ(taskIDs({"--list", "l3"}).back(), sugar);
  // Or above them, when the settings say so.
  json({"settings", "new_task_location", "top"});
  // The setting was saved by an earlier run and must be obeyed by this one, which adds `salt`
  // above tasks that are already there.
  const std::string salt = made({"add", "salt", "--list", "l3"});
  EXPECT_EQ(taskIDs({"--list", "l3"}).front(), salt);
}

TEST_F(QuilloCommandsTest, MoveReordersTheOpenTasksOfAList) {
  std::vector<std::string> ids;
  for (const char* title : {"a", "b", "c", "d"})
    ids.push_back(made({"add", title, "--list", "l4"}));
  // By title, the order a b c d becomes d a b c with `d` at the top, then a b d c with `d` after
  // `b`, and finally b d c a with `a` at the bottom.
  json({"move", ids[3], "--top"});
  EXPECT_EQ(taskIDs({"--list", "l4"}), (std::vector<std::string>{ids[3], ids[0], ids[1], ids[2]}));
  json({"move", ids[3], "--after", ids[1]});
  EXPECT_EQ(taskIDs({"--list", "l4"}), (std::vector<std::string>{ids[0], ids[1], ids[3], ids[2]}));
  json({"move", ids[0], "--bottom"});
  EXPECT_EQ(taskIDs({"--list", "l4"}), (std::vector<std::string>{ids[1], ids[3], ids[2], ids[0]}));
  // The inbox has an order too.
  const std::string x = made({"add", "x"});
  const std::string y = made({"add", "y"});
  json({"move", y, "--top"});
  EXPECT_EQ(taskIDs({"--list", "inbox"}), (std::vector<std::string>{y, x}));
  // An anchor of another list is refused.
  auto refused = run({"move", y, "--after", ids[0]});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("not beside"), std::string::npos) << refused.err;
}

TEST_F(QuilloCommandsTest, SmartListsHoldTheirTasksInDisplayOrder) {
  // l1 comes before l2: a day's tasks are grouped by list in list order.
  const std::string overdue = made({"add", "overdue", "--due", "yesterday", "--list", "l2"});
  const std::string today = made({"add", "today", "--due", "today", "--list", "l2"});
  const std::string todayFirstList = made({"add", "today too", "--due", "today", "--list", "l1"});
  // Starred, due tomorrow and without a list, so this one task has to turn up under `tomorrow`,
  // `week`, `starred` and `inbox`.
  const std::string tomorrow = made({"add", "tomorrow", "--due", "tomorrow", "--star"});
  const std::string later = made({"add", "later", "--due", "2099-01-01"});
  const std::string undated = made({"add", "no day"});
  // Due today and in the inbox, but done, so it must be missing from both of those lists and from
  // `week`, and appear only under `done`.
  const std::string finished = made({"add", "finished", "--due", "today"});
  json({"done", finished});

  // Overdue tasks count as today's. `todayFirstList` leads although it was made last of the three,
  // because `l1` comes before `l2`; within `l2` the older due day comes first.
  EXPECT_EQ(taskIDs({"--smart", "today"}),
            (std::vector<std::string>{todayFirstList, overdue, today}));
  EXPECT_EQ(taskIDs({"--smart", "overdue"}), (std::vector<std::string>{overdue}));
  EXPECT_EQ(taskIDs({"--smart", "tomorrow"}), (std::vector<std::string>{tomorrow}));
  // Here the day comes before the list: `overdue` in `l2` precedes `todayFirstList` in `l1`, the
  // reverse of their order under `today`.
  EXPECT_EQ(taskIDs({"--smart", "week"}),
            (std::vector<std::string>{overdue, todayFirstList, today, tomorrow}));
  EXPECT_EQ(taskIDs({"--smart", "later"}), (std::vector<std::string>{later}));
  EXPECT_EQ(taskIDs({"--smart", "starred"}), (std::vector<std::string>{tomorrow}));
  EXPECT_EQ(taskIDs({"--smart", "done"}), (std::vector<std::string>{finished}));
  EXPECT_EQ(taskIDs({"--smart", "inbox"}), (std::vector<std::string>{tomorrow, later, undated}));
  EXPECT_TRUE(taskIDs({"--smart", "assigned"}).empty());
  EXPECT_TRUE(taskIDs({"--smart", "trash"}).empty());
}

TEST_F(QuilloCommandsTest, ARemindersIsSetReplacedAndRemoved) {
  const std::string id = made({"add", "Call mum"});
  // Day and time may come as two arguments, as here, or as one quoted argument, as in the next
  // call.
  auto first = json({"remind", id, "2032-05-07", "09:30"});
  ASSERT_TRUE(first.at("reminder").is_object()) << json::serialize(first);
  auto replaced = json({"remind", id, "2032-05-08 10:15"});
  // A different id shows that a new reminder was made, and the count of 1 shows that the former
  // one did not stay beside it.
  EXPECT_NE(replaced.at("reminder").at("id"), first.at("reminder").at("id"));
  EXPECT_EQ(json({"status"}).at("reminders"), 1);
  auto off = json({"remind", id, "--off"});
  EXPECT_EQ(off.at("reminder"), nullptr);
  EXPECT_EQ(json({"status"}).at("reminders"), 0);
}

TEST_F(QuilloCommandsTest, ARemindersLocalTimeIsTheInstantOfThatZone) {
  const std::string id = made({"add", "Call mum"});
  // Set after the task is made, so it applies to the `remind` run, which has to read 09:30 as
  // Berlin time.
  extraEnvironment_["TZ"] = "Europe/Berlin";  // UTC+2 in summer
  auto shown = json({"remind", id, "2032-07-01 09:30"});
  // The instant is printed in UTC whatever the zone of the run: 09:30 less two hours is 07:30.
  EXPECT_EQ(shown.at("reminder").at("at"), "2032-07-01T07:30:00Z");
}

TEST_F(QuilloCommandsTest, SettingsAreReadAndWritten) {
  auto all = json({"settings"});
  ASSERT_TRUE(all.is_object());
  // The number of settings is fixed here, so adding or removing one means changing this line.
  // Settings without a value are listed as well, with null.
  EXPECT_EQ(all.as_object().size(), 22u);
  EXPECT_EQ(all.at("inbox_name"), nullptr);
  // Writing a setting prints the same kind of object as reading it, so one check serves for both.
  EXPECT_EQ(json({"settings", "inbox_name", "Later"}).at("inbox_name"), "Later");
  EXPECT_EQ(json({"settings", "inbox_name"}).at("inbox_name"), "Later");
  EXPECT_EQ(json({"lists"}).at(0).at("title"), "Later");
  EXPECT_NE(ok({"settings"}).find("inbox_name"), std::string::npos);
}

TEST_F(QuilloCommandsTest, EventsSayThereAreNoneYet) {
  // A JSON reader gets an empty array it can loop over, while the table form says in words that
  // there is nothing.
  EXPECT_EQ(json({"events"}), json::array());
  EXPECT_NE(ok({"events"}).find("no events yet"), std::string::npos);
}

TEST_F(QuilloCommandsTest, TablesAreAlignedAndShowStarsAndDoneMarks) {
  made({"add", "Short", "--star", "--due", "today"});
  // Marked done below, so the inbox table must show the star of the other task, and the check mark
  // is looked for in the `done` table.
  const std::string b = made({"add", "A much longer title", "--due", "tomorrow"});
  json({"done", b});
  std::string shown = ok({"tasks", "--smart", "inbox"});  // open ones: a
  EXPECT_NE(shown.find("★"), std::string::npos) << shown;
  std::string done = ok({"tasks", "--smart", "done"});
  EXPECT_NE(done.find("✓"), std::string::npos) << done;
  // Every row puts its title where the header puts TITLE.
  std::istringstream lines(ok({"lists"}));
  std::string header, row;
  std::getline(lines, header);
  // This is a byte offset, used below as an index into each row. It matches the visible column
  // only while everything left of the title takes one byte per character.
  const size_t column = header.find("TITLE");
  ASSERT_NE(column, std::string::npos);
  while (std::getline(lines, row)) EXPECT_NE(row[column], ' ') << row;
  // Standard output is not a terminal in these runs, so not even one escape character may appear.
  EXPECT_EQ(shown.find('\033'), std::string::npos) << "colour in a pipe";
}

TEST_F(QuilloCommandsTest, ColourOnlyOnATerminalAndNeverWithNoColor) {
  made({"add", "Coloured", "--due", "today", "--star"});
  // The child is started directly, because its standard output has to be a terminal; the data
  // folder and environment are therefore passed by hand.
  quillo::ChildOptions options;
  options.environment = environment();
  options.standardOutputIsTerminal = true;
  std::vector<std::string> arguments{"--data-dir", dataDir_.string(), "tasks"};
  auto onTerminal = quillo::runChild(program(), arguments, options);
  ASSERT_TRUE(onTerminal);
  EXPECT_NE(onTerminal->out.find("\033["), std::string::npos) << onTerminal->out;
  // The output is still a terminal, so `NO_COLOR` is the only difference between the two runs.
  options.environment["NO_COLOR"] = "1";
  auto noColor = quillo::runChild(program(), arguments, options);
  ASSERT_TRUE(noColor);
  // Searches for the bare escape character, which rules out every kind of escape sequence and not
  // just those that begin with a bracket, as searched for above.
  EXPECT_EQ(noColor->out.find('\033'), std::string::npos) << noColor->out;
  EXPECT_NE(noColor->out.find("Coloured"), std::string::npos);
}

}  // namespace
