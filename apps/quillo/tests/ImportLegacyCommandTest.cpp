// quillo import-legacy as a user runs it: a database of the previous Quillo, written here with
// SQLite as that product wrote it, is imported into a data folder once; what cannot be imported
// is told with the reason; a large file shows the rows read on a terminal; and an account's
// sync sends the imported lists to the service once, also after the account logs in again.
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <set>

#include "QuilloTestSupport.h"
#include "ServiceProcess.h"
#include "fhapi/FHAPI.h"

namespace {

const std::string kPassword = "legacy-Pass 7";

// One row of the old tasks table, with the fields in the order of its columns. The defaults
// describe an open, undated, live task, so a test sets just what differs.
struct LegacyTask {
  int listID = 0;
  // Stored percent-encoded, as in "Oat%20milk", while the note is plain text.
  std::string name;
  std::string note;
  double position = 0;
  // Seconds since 1970 in UTC; the rows without a due date carry 0 here.
  int64_t date = 0;
  bool done = false;
  int64_t doneDate = 0;
  bool important = false;
  bool deleted = false;
};

// Sets what each test task needs; the caller changes the other fields on the returned value before
// it adds the row.
LegacyTask legacyTask(int listID, const std::string& name, double position) {
  LegacyTask task;
  task.listID = listID;
  task.name = name;
  task.position = position;
  return task;
}

// A database file in the previous product's schema, filled through bound statements.
class LegacyDatabase {
 public:
  // sqlite3_open creates a missing file. The path has to be a new one, as CREATE TABLE fails where
  // the tables are already there. The check is an EXPECT because ASSERT returns from its function,
  // which a constructor does not allow.
  explicit LegacyDatabase(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
    execute(
        "CREATE TABLE lists (id INTEGER, name TEXT, deleted INTEGER, inbox INTEGER, position "
        "REAL);"
        "CREATE TABLE tasks (list_id INTEGER, name TEXT, note TEXT, position REAL, date INTEGER, "
        "done INTEGER, done_date INTEGER, important INTEGER, deleted INTEGER);");
  }
  // SQLite refuses to close while a prepared statement is left over, so this relies on step()
  // having finalized each one. Callers let the object go out of scope before quillo opens the
  // file.
  ~LegacyDatabase() { sqlite3_close(db_); }
  // A copy would close the same handle a second time.
  LegacyDatabase(const LegacyDatabase&) = delete;
  LegacyDatabase& operator=(const LegacyDatabase&) = delete;

  // The parameters do not follow the columns: the table has deleted before inbox, the arguments
  // have inbox before deleted. addList(3, "Old%20stuff", 3, false, true) therefore stores deleted
  // 1 and inbox 0.
  void addList(int id, const std::string& name, double position, bool inbox = false,
               bool deleted = false) {
    sqlite3_stmt* statement = prepare("INSERT INTO lists VALUES (?, ?, ?, ?, ?)");
    sqlite3_bind_int(statement, 1, id);
    // -1 means the text runs to its terminating NUL, and SQLITE_TRANSIENT makes SQLite take its
    // own copy, so the string need not outlive the call.
    sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 3, deleted);
    sqlite3_bind_int(statement, 4, inbox);
    sqlite3_bind_double(statement, 5, position);
    step(statement);
  }

  // The values are bound by number, 1 to 9, in the order of the CREATE TABLE columns. A column
  // added there needs its place in both.
  void addTask(const LegacyTask& task) {
    sqlite3_stmt* statement = prepare("INSERT INTO tasks VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_bind_int(statement, 1, task.listID);
    sqlite3_bind_text(statement, 2, task.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, task.note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(statement, 4, task.position);
    sqlite3_bind_int64(statement, 5, task.date);
    sqlite3_bind_int(statement, 6, task.done);
    sqlite3_bind_int64(statement, 7, task.doneDate);
    sqlite3_bind_int(statement, 8, task.important);
    sqlite3_bind_int(statement, 9, task.deleted);
    step(statement);
  }

  // Runs one or several statements separated by semicolons, none of which takes parameters. The
  // tests use it for the schema and for BEGIN and COMMIT.
  void execute(const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // SQLite allocates the message, so SQLite has to free it; freeing null after a success does
    // nothing.
    sqlite3_free(message);
  }

 private:
  // The caller owns the statement until it hands it to step(). If preparing fails, the result is
  // null and the failure is reported here.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    return statement;
  }
  void step(sqlite3_stmt* statement) {
    // An INSERT returns no rows, so a single step must end in SQLITE_DONE. The error text is read
    // before the statement is finalized.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

  sqlite3* db_ = nullptr;
};

// Two live lists (names percent-encoded, one with quotes), a deleted list with a task, the
// inbox row with a task, a deleted task: 2 lists and 3 tasks to import.
void writeSmallLegacyDatabase(const std::filesystem::path& path) {
  // Closed at the end of the function, so the file is complete when quillo opens it.
  LegacyDatabase db(path);
  // Decodes to "Groceries & more", and the next name to Bob's "Work". An import that kept the
  // encoding would fail the title checks.
  db.addList(1, "Groceries%20%26%20more", 2);
  db.addList(2, "Bob%27s%20%22Work%22", 1);
  db.addList(3, "Old%20stuff", 3, false, true);
  db.addList(4, "Inbox", 0, true);
  LegacyTask oatMilk = legacyTask(1, "Oat%20milk", 1);
  oatMilk.note = "2 litres";
  oatMilk.date = 1700049600;  // 2023-11-15 12:00 UTC: that day in every time zone
  oatMilk.important = true;
  db.addTask(oatMilk);
  LegacyTask bread = legacyTask(1, "Bread", 2);
  bread.done = true;
  // doneDate stays 0, so a finished task without a date of completion is covered as well.
  db.addTask(bread);
  LegacyTask gone = legacyTask(1, "Gone", 3);
  gone.deleted = true;
  db.addTask(gone);
  // The task itself is not marked deleted; it is left out because its list is. That leaves Oat
  // milk, Bread and Call mum as the three imported.
  db.addTask(legacyTask(3, "In%20a%20deleted%20list", 1));
  db.addTask(legacyTask(4, "Call%20mum", 1));
}

// One list, one task.
void writeTinyLegacyDatabase(const std::filesystem::path& path) {
  LegacyDatabase db(path);
  db.addList(1, "Tiny", 1);
  db.addTask(legacyTask(1, "One", 1));
}

// Provides the path of the old database and helpers that read a folder's lists back through quillo
// itself, so the tests check what a user would see and not the store's files.
class QuilloImportLegacyTest : public QuilloProgramTest {
 protected:
  void SetUp() override {
    QuilloProgramTest::SetUp();
    // Outside the data folder, and just a path until a test writes a database there.
    legacy_ = root_ / "quillo.db";
  }

  // The folder's lists as `lists --json` shows them.
  boost::json::array listsOf(const std::filesystem::path& folder) {
    quillo::ChildResult result = runIn(folder, {"--json", "lists"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    boost::system::error_code error;
    auto shown = boost::json::parse(result.out, error);
    // Output that is no array becomes an empty list, so a test goes on and reports missing titles
    // instead of ending in an exception.
    return !error && shown.is_array() ? shown.as_array() : boost::json::array{};
  }

  // Title -> id.
  std::map<std::string, std::string> lists(const std::filesystem::path& folder) {
    // Of several lists with one title the last id stays. Whether there are copies is a question
    // for listTitles.
    std::map<std::string, std::string> found;
    for (const auto& list : listsOf(folder)) found[text(list, "title")] = text(list, "id");
    return found;
  }

  // The titles of every list of the folder, each as often as it is there.
  std::multiset<std::string> listTitles(const std::filesystem::path& folder) {
    std::multiset<std::string> titles;
    for (const auto& list : listsOf(folder)) titles.insert(text(list, "title"));
    return titles;
  }

  std::filesystem::path legacy_;
};

TEST_F(QuilloImportLegacyTest, ImportsTheLiveListsAndTasksOnceAndSaysWhyNotAgain) {
  writeSmallLegacyDatabase(legacy_);
  EXPECT_EQ(ok({"import-legacy", "--from", legacy_.string()}),
            "imported 2 lists and 3 tasks from " + legacy_.string() + "\n");

  auto found = lists(dataDir_);
  // ASSERT, because found[...] below would otherwise insert an empty id and ask for the tasks of
  // no list.
  ASSERT_TRUE(found.count("Groceries & more"));
  EXPECT_TRUE(found.count("Bob's \"Work\""));
  EXPECT_FALSE(found.count("Old stuff"));
  // The starter Inbox is the one counted; a second would mean that the old row had become a list
  // of its own.
  EXPECT_EQ(listTitles(dataDir_).count("Inbox"), 1u) << "the inbox row makes no list";

  auto groceries = json({"tasks", "--list", found["Groceries & more"]}).as_array();
  // Of this list's three rows, Bread is done and Gone was deleted, which leaves Oat milk.
  ASSERT_EQ(groceries.size(), 1u);
  EXPECT_EQ(text(groceries[0], "title"), "Oat milk");
  EXPECT_EQ(text(groceries[0], "note"), "2 litres");
  EXPECT_EQ(groceries[0].at("starred"), true);
  EXPECT_EQ(text(groceries[0], "due"), "2023-11-15");
  auto done = json({"tasks", "--smart", "done"}).as_array();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(text(done[0], "title"), "Bread");
  // The task of the old inbox row arrives in the user's own inbox.
  auto inbox = json({"tasks", "--list", "inbox"}).as_array();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(text(inbox[0], "title"), "Call mum");

  const auto before = listTitles(dataDir_);
  EXPECT_EQ(ok({"import-legacy", "--from", legacy_.string()}),
            "nothing imported from " + legacy_.string() +
                ": the import of the previous Quillo's data was done here before\n");
  // Comparing multisets notices a second copy of a list, which a set of titles would hide.
  EXPECT_EQ(listTitles(dataDir_), before);
  EXPECT_EQ(json({"tasks", "--list", "inbox"}).as_array().size(), 1u);
}

TEST_F(QuilloImportLegacyTest, JSONTellsTheStatusTheCountsAndTheFile) {
  writeSmallLegacyDatabase(legacy_);
  auto imported = json({"import-legacy", "--from", legacy_.string()});
  // The path is serialized as a JSON value so that any character that needs escaping is escaped.
  // Objects compare equal whatever the order of their members.
  EXPECT_EQ(imported,
            boost::json::parse(R"({"status":"imported","lists":2,"tasks":3,"file":)" +
                               boost::json::serialize(boost::json::value(legacy_.string())) + "}"));
  auto again = json({"import-legacy", "--from", legacy_.string()});
  EXPECT_EQ(again.at("status"), "imported_before");
  EXPECT_EQ(again.at("lists"), 0);
  EXPECT_EQ(again.at("tasks"), 0);
}

TEST_F(QuilloImportLegacyTest, APathWithBlanksQuotesOrALeadingDashIsTheFilesName) {
  struct Case {
    std::string fileName;
    std::vector<std::string> arguments;  // after import-legacy; run in root_
  };
  // The names aim at different traps: quotes and blanks, a leading dash taken for an option, a
  // name equal to the option's own start, and %25, ? and #, which mean something else once a path
  // is treated as a URI.
  const Case cases[] = {
      {"it's a \"legacy\" db.db", {"--from", "it's a \"legacy\" db.db"}},
      {"-old.db", {"--from", "-old.db"}},
      {"--from.db", {"--from=--from.db"}},
      {"50%25 off? #1.db", {"--from", "50%25 off? #1.db"}},
  };
  int folder = 0;
  for (const auto& c : cases) {
    writeTinyLegacyDatabase(root_ / c.fileName);
    // An import is done once for a folder, so each case gets a fresh one, named 1 to 4. The third
    // case runs --data-dir root_/3 import-legacy --from=--from.db.
    std::vector<std::string> arguments = {"--data-dir", (root_ / std::to_string(++folder)).string(),
                                          "import-legacy"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    quillo::ChildOptions options;
    options.environment = environment();
    // The names are relative to root_, so the child has to start there. The outcome repeats the
    // name as it was given, not as an absolute path.
    options.workingDirectory = root_.string();
    auto result = quillo::runChild(program(), arguments, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0) << c.fileName << "\n" << result->err;
    EXPECT_EQ(result->out, "imported 1 list and 1 task from " + c.fileName + "\n");
  }
}

// The file is only read: one the user may not write, in a folder the user may not write,
// is imported and left byte for byte as it was, with nothing beside it.
TEST_F(QuilloImportLegacyTest, AReadOnlyFileIsImportedAndLeftAsItWas) {
  const auto shelf = root_ / "shelf";
  std::filesystem::create_directory(shelf);
  const auto file = shelf / "quillo.db";
  writeSmallLegacyDatabase(file);
  // Reads in binary mode so that the comparison covers each byte.
  auto contents = [&file] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = contents();
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  // The folder keeps its execute bit, without which the file inside could not be opened. Without
  // the write bit, SQLite cannot create a journal or any other file beside the database.
  std::filesystem::permissions(
      shelf, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(ok({"import-legacy", "--from", file.string()}),
            "imported 2 lists and 3 tasks from " + file.string() + "\n");
  EXPECT_EQ(contents(), before);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(shelf))
    beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"quillo.db"});
  // Entries of a folder without the write bit cannot be removed, so the permission is given back
  // for the clean-up.
  std::filesystem::permissions(shelf, std::filesystem::perms::owner_all);
}

// What is refused leaves the one import for the right file: here a folder whose user has data
// of its own, where an import once done is not offered again.
TEST_F(QuilloImportLegacyTest, WhatIsNoDatabaseIsRefusedAndLeavesTheImportForTheRightFile) {
  made({"add", "My own task"});
  const auto notes = root_ / "notes.txt";
  std::ofstream(notes) << "These are no lists, just a note that looks nothing like SQLite.\n";
  const auto empty = root_ / "empty.db";
  // The braces matter: with parentheses this line would declare a stream named empty and create no
  // file.
  std::ofstream{empty};
  const auto folder = root_ / "a folder";
  std::filesystem::create_directory(folder);
  const auto notADatabase = [](const std::filesystem::path& path) {
    return "quillo: " + path.string() +
           " is not a database of the previous Quillo; nothing was imported\n";
  };
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  // Exit code 1 is for a file that will not do, 2 for a command given wrongly. An empty file is a
  // case of its own because SQLite opens one as a valid database without tables. An empty value
  // and a missing value after --from have different messages.
  const Case cases[] = {
      {{"--from", (root_ / "missing.db").string()},
       1,
       "quillo: there is no file " + (root_ / "missing.db").string() + "\n"},
      {{"--from", folder.string()},
       1,
       "quillo: " + folder.string() + " is not a file, so no database of the previous Quillo\n"},
      {{"--from", notes.string()}, 1, notADatabase(notes)},
      {{"--from", empty.string()}, 1, notADatabase(empty)},
      {{"--from", ""}, 2, "quillo: --from needs a file\n"},
      {{"--from"}, 2, "quillo: --from needs FILE (see quillo import-legacy --help)\n"},
  };
  const auto before = listTitles(dataDir_);
  for (const auto& c : cases) {
    auto arguments = c.arguments;
    arguments.insert(arguments.begin(), "import-legacy");
    auto refused = run(arguments);
    EXPECT_EQ(refused.exitCode, c.exitCode) << c.message;
    EXPECT_EQ(refused.err, c.message);
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(listTitles(dataDir_), before);

  // Had any of the six refusals used up the folder's one import, this would answer that it was
  // done before.
  writeTinyLegacyDatabase(legacy_);
  EXPECT_EQ(ok({"import-legacy", "--from", legacy_.string()}),
            "imported 1 list and 1 task from " + legacy_.string() + "\n");
}

// A file that starts as a database but is damaged throughout is refused as well.
TEST_F(QuilloImportLegacyTest, ADamagedDatabaseIsRefused) {
  const auto damaged = root_ / "damaged.db";
  // The literal holds a NUL, so its length is passed explicitly; without it the string would stop
  // after 15 characters. 16 and 4080 bytes make a file of 4096 with a correct signature and
  // nothing usable behind it.
  std::ofstream(damaged, std::ios::binary)
      << std::string("SQLite format 3\0", 16) << std::string(4080, '\x5a');
  auto refused = run({"import-legacy", "--from", damaged.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "quillo: " + damaged.string() +
                             " is not a database of the previous Quillo; nothing was imported\n");
}

TEST_F(QuilloImportLegacyTest, WithoutAFileAtTheUsualPlaceThereIsNothingToImport) {
  const std::string usual = FHAPI::pathToQuilloOneDatabase();
  // This path lies outside the test's own folders, so a real database there would be imported and
  // the expected answer would not come.
  if (std::filesystem::exists(usual)) GTEST_SKIP() << "this user has a database at " << usual;
  EXPECT_EQ(ok({"import-legacy"}), "nothing to import: there is no " + usual + "\n");
  auto shown = json({"import-legacy"});
  EXPECT_EQ(shown.at("status"), "no_file");
  EXPECT_EQ(text(shown, "file"), usual);
}

TEST_F(QuilloImportLegacyTest, ALoggedInPreviousQuilloImportsNothing) {
  writeSmallLegacyDatabase(legacy_);
  // The previous product's setting, in the folder's user defaults.
  std::filesystem::create_directories(dataDir_ / "config" / "Quillo");
  std::ofstream(dataDir_ / "config" / "Quillo" / "UserDefaults.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict><key>logged_in</key><string>true</string>"
         "<key>email</key><string>ann@example.com</string></dict></plist>\n";
  // Read after the settings are written, so the folder is already set up when the import is tried
  // and both listings are of the same state.
  const auto before = listTitles(dataDir_);
  // The file is a good one that other tests import, so the refusal can come only from the setting.
  EXPECT_EQ(ok({"import-legacy", "--from", legacy_.string()}),
            "nothing imported from " + legacy_.string() +
                ": the previous Quillo was logged in to an account, whose lists and tasks "
                "arrive with a sync of that account\n");
  EXPECT_EQ(listTitles(dataDir_), before);
}

TEST_F(QuilloImportLegacyTest, ALargeFileShowsTheRowsReadOnATerminalOnly) {
  {
    // The inner block closes the database before quillo reads it.
    LegacyDatabase db(legacy_);
    db.addList(1, "Big", 1);
    // One transaction for all the rows; otherwise each of the 20000 inserts would be committed to
    // disk on its own and the test would crawl.
    db.execute("BEGIN");
    for (int i = 0; i < 20000; ++i) db.addTask(legacyTask(1, "Task%20" + std::to_string(i), i));
    db.execute("COMMIT");
  }
  quillo::ChildOptions options;
  options.environment = environment();
  options.standardOutputIsTerminal = true;
  auto shown = quillo::runChild(
      program(), {"--data-dir", dataDir_.string(), "import-legacy", "--from", legacy_.string()},
      options);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->exitCode, 0) << shown->out;
  // \r goes back to the start of the line and ESC [K clears it, so each count replaces the one
  // before.
  EXPECT_NE(shown->out.find("\r\033[Kimporting: "), std::string::npos) << shown->out;
  EXPECT_NE(shown->out.find(" rows read"), std::string::npos);
  // The outcome starts with the same sequence and so takes the place of the last count.
  EXPECT_NE(shown->out.find("\r\033[Kimported 1 list and 20000 tasks from " + legacy_.string()),
            std::string::npos)
      << shown->out;

  // Without a terminal only the outcome is printed.
  std::filesystem::copy_file(legacy_, root_ / "again.db");
  // An exact match, so any progress text or control sequence fails it. The second folder has not
  // used its one import yet.
  EXPECT_EQ(runIn(root_ / "second", {"import-legacy", "--from", (root_ / "again.db").string()}).out,
            "imported 1 list and 20000 tasks from " + (root_ / "again.db").string() + "\n");
}

// Adds a service to the import fixture, for what happens to imported lists once an account syncs
// them.
class QuilloImportLegacyAccountTest : public QuilloImportLegacyTest {
 protected:
  void SetUp() override {
    QuilloImportLegacyTest::SetUp();
    server_ = std::make_unique<ServiceProcess>(
        ServiceProcess::start(QUILLO_DEVSERVER_PROGRAM, {"--port", "0", "--password-hash", "min"},
                              30)
            .value());
  }
  void TearDown() override {
    // The reverse of SetUp: the service ends before the folders are cleaned up.
    server_.reset();
    QuilloImportLegacyTest::TearDown();
  }

  std::string okOn(const std::filesystem::path& folder, std::vector<std::string> arguments,
                   std::optional<std::string> input = std::nullopt) {
    arguments.insert(arguments.begin(), {"--server", server_->baseURL()});
    auto result = runIn(folder, arguments, std::move(input));
    // The two strings put in front move the command to index 2.
    EXPECT_EQ(result.exitCode, 0) << arguments[2] << "\n" << result.err;
    EXPECT_EQ(result.err, "") << arguments[2];
    return result.out;
  }
  void logIn(const std::filesystem::path& folder) {
    okOn(folder, {"login", "ann@example.com", "--password-stdin"}, kPassword + "\n");
  }

  std::unique_ptr<ServiceProcess> server_;
};

TEST_F(QuilloImportLegacyAccountTest, TheNextSyncSendsTheImportOnceAndALoginAgainBringsNoCopy) {
  writeSmallLegacyDatabase(legacy_);
  // Signed up before the import, so the imported rows are new edits of an account. That is why the
  // outcome below adds the sentence about the next sync.
  okOn(dataDir_, {"signup", "ann@example.com", "Ann", "--password-stdin"}, kPassword + "\n");
  EXPECT_EQ(okOn(dataDir_, {"import-legacy", "--from", legacy_.string()}),
            "imported 2 lists and 3 tasks from " + legacy_.string() +
                "; the next quillo sync sends them to the account\n");
  okOn(dataDir_, {"sync"});

  // Another folder of the account sees what the service holds.
  const auto other = root_ / "other";
  logIn(other);
  // Counts in a multiset, so a list sent twice would show as 2.
  EXPECT_EQ(listTitles(other).count("Groceries & more"), 1u);
  EXPECT_EQ(listTitles(other).count("Bob's \"Work\""), 1u);

  // Logged out, the folder's new unregistered user is not given a second copy to carry into
  // the account at the next login.
  okOn(dataDir_, {"logout"});
  // The folder remembers the import across the logout, although its user is a new one.
  EXPECT_EQ(okOn(dataDir_, {"import-legacy", "--from", legacy_.string()}),
            "nothing imported from " + legacy_.string() +
                ": the import of the previous Quillo's data was done here before\n");
  logIn(dataDir_);
  auto again = runIn(dataDir_, {"--json", "import-legacy", "--from", legacy_.string()});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  // The same answer holds once the account is back on the folder.
  EXPECT_EQ(boost::json::parse(again.out).at("status"), "imported_before") << again.out;
  // dataDir_ syncs before the other folder, so any second copy it held would have reached the
  // service, and through it the other folder, by the time both are counted.
  okOn(dataDir_, {"sync"});
  okOn(other, {"sync"});
  EXPECT_EQ(listTitles(dataDir_).count("Groceries & more"), 1u);
  EXPECT_EQ(listTitles(other).count("Groceries & more"), 1u);
}

}  // namespace
