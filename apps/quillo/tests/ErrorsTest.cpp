// What quillo does with wrong input: a clear message on standard error, a non-zero exit code,
// and a store exactly as it was.
#include <sqlite3.h>

#include "QuilloTestSupport.h"

namespace {

// Runs the program with wrong input and compares a snapshot of the folder's JSON views from before
// with one from after. The snapshot is taken through the program itself, so a refused command
// counts as harmless when no view differs. One test walks a table of bad command lines; the others
// cover a deleted record, a locked database, a missing command and a data folder that is a plain
// file.
class QuilloErrorsTest : public QuilloProgramTest {
 protected:
  // Everything a user can see of the store.
  std::string everything() {
    // Each view is read through json(), which also expects exit code 0, an empty standard error
    // and one parsable document. A store that could no longer be read would therefore fail here,
    // before the snapshots are compared.
    std::string all;
    for (auto arguments : {std::vector<std::string>{"lists"},
                           {"tasks"},
                           {"tasks", "--smart", "done"},
                           {"settings"},
                           {"status"}})
      all += boost::json::serialize(json(arguments)) + "\n";
    return all;
  }
};

// One refused command line. In the table, exit code 1 goes with a well-formed id that has no
// record and with deleting the inbox; exit code 2 goes with arguments that cannot be read or
// combined.
struct ErrorCase {
  std::vector<std::string> arguments;
  int exitCode;
  const char* message;  // part of what standard error says
};

TEST_F(QuilloErrorsTest, WrongInputIsRefusedWithAMessageAndTheStoreStaysAsItWas) {
  // The task is made before the snapshot, so it belongs to the expected state. Rows that use its
  // id have a real task, so they are refused for the reason they name and not for a missing
  // record.
  const std::string task = made({"add", "A task", "--list", "l1"});
  const std::string before = everything();
  // Messages are matched as fragments. For "done t999" the run must exit with 1 and have "no task
  // t999" somewhere on standard error, while "star l1" must exit with 2 because l1 is the id of a
  // list.
  const ErrorCase cases[] = {
      // Unknown and malformed ids.
      {{"done", "t999"}, 1, "no task t999"},
      {{"star", "l1"}, 2, "'l1' is no task id"},
      {{"edit", "12", "--title", "x"}, 2, "'12' is no task id"},
      {{"list", "rename", "l999", "x"}, 1, "no list l999"},
      {{"list", "delete", task}, 2, "is no list id"},
      {{"list", "delete", "inbox"}, 1, "the inbox"},
      {{"add", "x", "--list", "l999"}, 1, "no list l999"},
      {{"add", "x", "--parent", "t999"}, 1, "no task t999"},
      {{"tasks", "--list", "l999"}, 1, "no list l999"},
      {{"tasks", "--subtasks", "t999"}, 1, "no task t999"},
      {{"move", task, "--after", "t999"}, 1, "no task t999"},
      {{"remind", "t999", "09:00"}, 1, "no task t999"},
      // Bad days and times.
      {{"add", "x", "--due", "2024-02-30"}, 2, "'2024-02-30' is no day for --due"},
      {{"add", "x", "--due", "2023-02-29"}, 2, "is no day"},
      {{"add", "x", "--due", "24-1-1"}, 2, "is no day"},
      {{"add", "x", "--due", "soon"}, 2, "is no day"},
      {{"edit", task, "--due", "2024-13-01"}, 2, "is no day"},
      {{"remind", task, "25:00"}, 2, "is no local date and time"},
      {{"remind", task, "tomorrow", "9.30"}, 2, "is no local date and time"},
      {{"add", "x", "--every", "0", "day"}, 2, "is no count"},
      {{"add", "x", "--every", "2", "fortnight"}, 2, "is no unit"},
      // Wrong command lines.
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"list"}, 2, "needs one of: add, rename, delete, move"},
      {{"add"}, 2, "needs a TITLE"},
      {{"add", "  "}, 2, "may not be empty"},
      {{"add", "x", "--colour"}, 2, "unknown option --colour"},
      {{"add", "x", "--due"}, 2, "--due needs DAY"},
      {{"add", "x", "--star", "--star"}, 2, "given twice"},
      {{"add", "x", "--list", "l1", "--parent", task}, 2, "exclude each other"},
      {{"tasks", "--smart", "someday"}, 2, "no smart list 'someday'"},
      {{"move", task}, 2, "needs one of --top, --bottom, --after"},
      {{"move", task, "--top", "--bottom"}, 2, "needs one of"},
      {{"done"}, 2, "needs more arguments"},
      {{"done", task, "t2"}, 2, "unexpected argument 't2'"},
      {{"edit", task}, 2, "needs something to change"},
      {{"settings", "colour_scheme"}, 2, "no setting 'colour_scheme'"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += " " + a;
    auto result = run(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << "quillo" << shown << "\n" << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << "quillo" << shown << "\n"
                                                             << result.err;
    // rfind with position 0 can match only at the very start, so this demands the "quillo: "
    // prefix and not just its presence.
    EXPECT_EQ(result.err.rfind("quillo: ", 0), 0u) << result.err;
    EXPECT_EQ(result.out, "") << "quillo" << shown;
  }
  // Compared once after all rows: a row that changed the store fails here, but the failure does
  // not tell which row it was.
  EXPECT_EQ(everything(), before);
}

// The id was valid a moment ago, so this shows that a deleted task is answered like an id that
// never existed, with exit code 1.
TEST_F(QuilloErrorsTest, ADeletedRecordIsNoLongerFound) {
  const std::string task = made({"add", "Gone soon"});
  json({"delete", task});
  auto result = run({"star", task});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("no task " + task), std::string::npos) << result.err;
}

TEST_F(QuilloErrorsTest, AStoreThatRefusesTheWriteKeepsNoneOfTheCommand) {
  made({"add", "Already there"});
  const std::string before = everything();
  // Another program holds the store's write lock (not quillo's own lock, which would only make
  // quillo wait): reading goes on, the one save of the whole batch fails after the store's
  // wait, and nothing of the batch stays.
  sqlite3* db = nullptr;
  // The path must be the database file that the add above has already written. sqlite3_open could
  // otherwise create an empty file of its own, and the lock would then hold nothing back.
  ASSERT_EQ(sqlite3_open((dataDir_ / "data" / "Quillo" / "FHModel.sqlite").c_str(), &db),
            SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until the first write,
  // and the command below could then save.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto result = run({"add", "--stdin"}, "one\ntwo\nthree\n");
  // This connection wrote nothing, so the rollback only gives the lock back before the store is
  // read again.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(result.exitCode, 74) << result.out << result.err;
  EXPECT_NE(result.err.find("quillo: nothing was saved"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(everything(), before);
}

TEST_F(QuilloErrorsTest, NoCommandOrAnUnknownFolderIsRefused) {
  auto none = runBare({});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("a command is needed"), std::string::npos) << none.err;
  std::filesystem::create_directories(root_ / "blocked");
  // A plain file stands where the data folder should be, so no folder can be made or opened at
  // that path. Only a non-zero exit code and the words "data folder" are asked for.
  std::filesystem::path file = root_ / "blocked" / "file";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  auto inFile = runIn(file, {"lists"});
  EXPECT_NE(inFile.exitCode, 0);
  EXPECT_NE(inFile.err.find("data folder"), std::string::npos) << inFile.err;
}

}  // namespace
