// The import of one legacy file into an unregistered user's store: what each row becomes,
// which rows are left out, hostile and broken files, the previous product's login, and the
// marker that makes a second call import nothing.
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "facade/legacy/FHLegacyTestSupport.h"

namespace {

constexpr long long kDay = 86400;
constexpr long long kDue = 1700000000;

class FHLegacyFileImportTest : public FHLegacyImportTest {
 protected:
  void SetUp() override {
    FHLegacyImportTest::SetUp();
    api().createUserForUnregisteredMode();
  }
  // Back to a fresh unregistered store with the marker NO.
  void startOver() {
    api().logout();
    api().createUserForUnregisteredMode();
    defaults().removeObjectForKey("logged_in");
  }
};

TEST_F(FHLegacyFileImportTest, LiveRowsBecomeRecordsOfTheCurrentUser) {
  FHLegacyFile file(legacyPath());
  file.list(1, "Groceries%20%26%20more", 2.5);
  file.list(2, "Inbox", 0, 0, /*inbox*/ 1);
  file.list(3, "Gone", 1, /*deleted*/ 1);
  file.insert("lists", {4LL, FHLegacyCell{}, 0LL, 0LL, 4.0});  // no name
  file.list(5, "", 5);
  file.list(6, "O'Brien \"list\"; DROP TABLE tasks;--", 1.5);
  // The low 32 bits of 4294967302 are 6: the tasks of list 6 stay list 6's.
  file.list(4294967302LL, "Wide id", 7);
  file.list(6, "Same id", 8);  // a second list with id 6 gets no second copy of its tasks
  file.task(1, "Milk%20%26%20eggs", 3, std::string("two dozen"), kDue, 0, 0, 1);
  file.task(1, "Bread", 1, {}, 0, /*done*/ 1, /*done_date*/ 0);
  file.task(1, "Butter", 2, {}, 0, /*done, low byte 0*/ 256, 12345, /*important*/ 256);
  file.task(1, "Old", 4, {}, 0, 0, 0, 0, /*deleted*/ 1);
  file.task(1, "", 5);
  file.task(2, "Loose", 1, {}, 0, 1, kDue + kDay, /*important, low byte 1*/ 257);
  file.task(3, "Of a deleted list", 1);
  file.task(6, "Call O'Brien", 1);
  file.task(4294967302LL, "Wide task", 1);
  file.close();
  const std::string bytesBefore = FHFileBytes(legacyPath());

  ASSERT_TRUE(isDue(legacyPath()));
  auto outcome = import(legacyPath());
  EXPECT_EQ(outcome.status, Status::Imported);
  EXPECT_EQ(outcome.lists, 4u);
  EXPECT_EQ(outcome.tasks, 6u);
  EXPECT_TRUE(marker());

  EXPECT_EQ(listTitles(),
            (std::vector<std::string>{"Groceries & more", "O'Brien \"list\"; DROP TABLE tasks;--",
                                      "Same id", "Wide id"}));
  auto me = api().currentUserRecord();
  std::map<std::string, std::shared_ptr<FHTaskList>> lists;
  for (const auto& list : all<FHTaskList>()) {
    lists[list->title().value_or("")] = list;
    EXPECT_EQ(list->owner(), me);
    EXPECT_EQ(list->syncState(), FHSyncStateUnsynced);
    EXPECT_FALSE(list->remoteID() && !list->remoteID()->empty());
  }
  EXPECT_DOUBLE_EQ(lists["Groceries & more"]->orderIndex(), 2.5);

  struct Expected {
    std::string title;
    std::string list;  // "" for the inbox
    std::optional<std::string> note;
    std::optional<double> completedAt;
    bool starred;
    bool hasDueDate;
  } expected[] = {
      {"Milk & eggs", "Groceries & more", "two dozen", std::nullopt, true, true},
      {"Bread", "Groceries & more", std::nullopt, 0.0, false, false},
      {"Butter", "Groceries & more", std::nullopt, std::nullopt, false, false},
      {"Loose", "", std::nullopt, double(kDue + kDay), true, false},
      {"Call O'Brien", "O'Brien \"list\"; DROP TABLE tasks;--", std::nullopt, std::nullopt, false,
       false},
      {"Wide task", "Wide id", std::nullopt, std::nullopt, false, false},
  };
  EXPECT_EQ(all<FHTask>().size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.title);
    auto task = taskTitled(e.title);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->owner(), me);
    EXPECT_EQ(task->taskList(), e.list.empty() ? nullptr : lists[e.list]);
    EXPECT_EQ(task->note(), e.note);
    EXPECT_EQ(task->isCompleted(), e.completedAt.has_value());
    if (e.completedAt) {
      EXPECT_DOUBLE_EQ(task->completedAt()->timeIntervalSince1970(), *e.completedAt);
    }
    EXPECT_EQ(task->isImportant(), e.starred);
    EXPECT_EQ(task->dueDate().has_value(), e.hasDueDate);
  }
  // Through the task's own setter: the day of the instant, as that setter keeps days.
  auto reference = FHTask::insertInManagedObjectContext(moc());
  reference->setDueDate(FHDate::dateWithTimeIntervalSince1970(kDue));
  EXPECT_EQ(taskTitled("Milk & eggs")->dueDate(), reference->dueDate());
  moc()->deleteObject(reference);

  // The user's file is as it was, with nothing new beside it.
  EXPECT_EQ(FHFileBytes(legacyPath()), bytesBefore);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(legacyPath().parent_path()))
    ++files;
  EXPECT_EQ(files, 1u);

  // A second call finds the marker set and the records present: nothing more.
  EXPECT_FALSE(isDue(legacyPath()));
  EXPECT_EQ(import(legacyPath()).status, Status::NotDue);
  EXPECT_EQ(all<FHTask>().size(), std::size(expected));
}

// Each case starts from an empty unregistered store with the marker NO.
TEST_F(FHLegacyFileImportTest, OutcomesOfHostileAndBrokenFiles) {
  const auto path = legacyPath();
  struct Case {
    const char* name;
    std::function<void()> make;
    Status status;
    size_t lists, tasks;
    bool marked;
  };
  auto plainFile = [path](const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  };
  auto twoLists = [path] {
    FHLegacyFile file(path);
    file.list(1, "A", 1);
    file.list(2, "B", 2);
    for (int i = 0; i < 400; ++i)
      file.task(1 + i % 2, "t" + std::to_string(i), i, std::string(200, 'n'));
  };
  const Case cases[] = {
      {"no file", [] {}, Status::NotDue, 0, 0, false},
      {"logged in with e-mail and password",
       [&] {
         twoLists();
         defaults().setObject(FHValue("true"), "logged_in");
         defaults().setObject(FHValue("ann@example.com"), "email");
         defaults().setObject(FHValue("secret"), "password");
       },
       Status::LoggedInBefore, 0, 0, true},
      {"logged in without a password",
       [&] {
         twoLists();
         defaults().setObject(FHValue("true"), "logged_in");
       },
       Status::LoggedInBefore, 0, 0, true},
      {"logged_in is something else",
       [&] {
         twoLists();
         defaults().setObject(FHValue("no"), "logged_in");
       },
       Status::LoggedInBefore, 0, 0, true},
      {"logged out",
       [&] {
         twoLists();
         defaults().setObject(FHValue("false"), "logged_in");
       },
       Status::Imported, 2, 400, true},
      {"not a database", [&] { plainFile(std::string(5000, 'x')); }, Status::Unreadable, 0, 0,
       true},
      {"a damaged header", [&] { plainFile("SQLite format 3" + std::string(4000, '\xff')); },
       Status::Unreadable, 0, 0, true},
      {"no tasks table",
       [path] {
         FHLegacyFile file(path, "CREATE TABLE lists (id, name, deleted, inbox, position);");
         file.list(1, "Only%20lists", 1);
       },
       Status::Imported, 1, 0, true},
      {"no tables at all", [path] { FHLegacyFile file(path, "SELECT 1;"); }, Status::Imported, 0, 0,
       true},
      {"NULL in every column but the names",
       [path] {
         FHLegacyFile file(path);
         file.insert("lists", {FHLegacyCell{}, std::string("N"), FHLegacyCell{}, FHLegacyCell{},
                               FHLegacyCell{}});
         file.insert("lists", {0LL, std::string("Zero"), FHLegacyCell{}, FHLegacyCell{}, 1.0});
         std::vector<FHLegacyCell> task(9);
         task[0] = 0LL;
         task[1] = std::string("T");
         file.insert("tasks", task);
         file.insert("tasks", std::vector<FHLegacyCell>(9));  // no name: left out
       },
       Status::Imported, 2, 1, true},
      {"huge and odd values",
       [path] {
         FHLegacyFile file(path);
         // deleted 2^32 reads as 0 in 32 bits: the row is live.
         file.insert("lists", {1LL, std::string("Wide"), 4294967296LL, FHLegacyCell{}, 1e308});
         file.insert("lists", {2LL, std::string("Text id"), 0LL, 0LL, std::string("later")});
         file.insert("tasks", {1LL, std::string("Huge"), FHLegacyCell{}, -1e308,
                               9223372036854775807LL, 4294967297LL, -1LL, 0LL, 0LL});
         file.insert("tasks", {std::string("2"), std::string("By text id"), FHLegacyCell{}, 0.0,
                               0LL, 0LL, 0LL, 0LL, 0LL});
       },
       Status::Imported, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    std::filesystem::remove_all(path.parent_path());
    c.make();
    auto outcome = import(path);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.lists, c.lists);
    EXPECT_EQ(outcome.tasks, c.tasks);
    EXPECT_EQ(all<FHTaskList>().size(), c.lists);
    EXPECT_EQ(all<FHTask>().size(), c.tasks);
    EXPECT_EQ(marker(), c.marked);
  }
}

// A file cut short after its first pages: the import reads what it can and never fails the
// process; the marker is set either way.
TEST_F(FHLegacyFileImportTest, ATruncatedDatabaseImportsWhatCanBeRead) {
  {
    FHLegacyFile file(legacyPath());
    file.list(1, "A", 1);
    for (int i = 0; i < 3000; ++i) file.task(1, "t" + std::to_string(i), i, std::string(300, 'n'));
  }
  const auto size = std::filesystem::file_size(legacyPath());
  std::filesystem::resize_file(legacyPath(), size / 3);
  auto outcome = import(legacyPath());
  EXPECT_TRUE(outcome.status == Status::Imported || outcome.status == Status::Unreadable);
  EXPECT_LT(outcome.tasks, 3000u);
  EXPECT_EQ(all<FHTask>().size(), outcome.tasks);
  EXPECT_TRUE(marker());
}

// A database in WAL mode, closed cleanly, is read without creating its log files.
TEST_F(FHLegacyFileImportTest, AWALDatabaseIsReadWithoutFilesBesideIt) {
  {
    FHLegacyFile file(legacyPath());
    file.exec("PRAGMA journal_mode=WAL;");
    file.list(1, "Walled", 1);
    file.task(1, "In the log", 1);
  }
  ASSERT_FALSE(std::filesystem::exists(legacyPath().string() + "-wal"));
  auto outcome = import(legacyPath());
  EXPECT_EQ(outcome.status, Status::Imported);
  EXPECT_EQ(outcome.tasks, 1u);
  EXPECT_FALSE(std::filesystem::exists(legacyPath().string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(legacyPath().string() + "-shm"));
}

// The unregistered user whose store holds nothing of the import any more is offered it again;
// with the records still there it is not.
TEST_F(FHLegacyFileImportTest, AnEmptiedStoreIsOfferedTheImportAgain) {
  {
    FHLegacyFile file(legacyPath());
    file.list(1, "Once", 1);
    file.task(1, "Only once", 1);
  }
  ASSERT_EQ(import(legacyPath()).status, Status::Imported);
  EXPECT_FALSE(isDue(legacyPath()));
  for (const auto& task : all<FHTask>()) moc()->deleteObject(task);
  for (const auto& list : all<FHTaskList>()) moc()->deleteObject(list);
  moc()->saveChanges();
  EXPECT_TRUE(isDue(legacyPath()));
  EXPECT_FALSE(marker());
  EXPECT_EQ(import(legacyPath()).tasks, 1u);
  EXPECT_EQ(all<FHTask>().size(), 1u);
  EXPECT_EQ(import(legacyPath()).status, Status::NotDue);
}

// A store that refuses the import's save (its disk is full) keeps the file due: nothing of it
// came in, so a later call must bring it.
TEST_F(FHLegacyFileImportTest, AnImportTheStoreCannotSaveStaysDue) {
  {
    FHLegacyFile file(legacyPath());
    file.exec("BEGIN");
    file.list(1, "Big", 1);
    for (int t = 0; t < 3000; ++t) file.task(1, std::string(200, 'a' + t % 26), t);
    file.exec("COMMIT");
  }
  auto storeFile = FHCoreDataContext::persistentStoreURL();
  ASSERT_TRUE(storeFile);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  rlimit small{rlim_t(std::filesystem::file_size(*storeFile)) + 4096, unlimited.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto refused = import(legacyPath());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);

  EXPECT_EQ(refused.status, Status::StoreRefused);
  EXPECT_TRUE(all<FHTask>().empty());
  EXPECT_FALSE(moc()->hasChanges());
  EXPECT_TRUE(isDue(legacyPath()));
  auto imported = import(legacyPath());
  EXPECT_EQ(imported.status, Status::Imported);
  EXPECT_EQ(imported.tasks, 3000u);
  EXPECT_EQ(all<FHTask>().size(), 3000u);
}

// 200,000 tasks in about 50 MB: one save, progress on the main thread every 1,000 rows.
TEST_F(FHLegacyFileImportTest, ALargeFileImportsWithProgress) {
  constexpr int kLists = 500, kTasks = 200000;
  {
    FHLegacyFile file(legacyPath());
    file.exec("BEGIN");
    for (int l = 0; l < kLists; ++l) file.list(l, "List%20" + std::to_string(l), l);
    const std::string note(200, 'n');
    for (int t = 0; t < kTasks; ++t)
      file.task(t % kLists, "Task%20" + std::to_string(t), t, note, kDue, t % 2, kDue, t % 3);
    file.exec("COMMIT");
  }
  std::printf("legacy file: %ju bytes\n", std::filesystem::file_size(legacyPath()));
  std::vector<size_t> reported;
  bool offMain = false;
  auto outcome = import(legacyPath(), [&](size_t rows) {
    reported.push_back(rows);
    offMain |= !FHIsMainThread();
  });
  EXPECT_EQ(outcome.status, Status::Imported);
  EXPECT_EQ(outcome.lists, size_t(kLists));
  EXPECT_EQ(outcome.tasks, size_t(kTasks));
  EXPECT_FALSE(offMain);
  ASSERT_EQ(reported.size(), size_t(kLists + kTasks) / 1000);
  for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], (i + 1) * 1000);
  EXPECT_FALSE(moc()->hasChanges());
  EXPECT_EQ(
      *moc()->countForFetchRequest(FHFetchRequest::fetchRequestWithEntityName(FHTask::kEntityName)),
      size_t(kTasks));
}

// The home of the process's user as the user database gives it, whatever $HOME says (the test
// home points it elsewhere).
TEST(FHLegacyPathTest, TheFileLivesInTheUserDatabasesHome) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_TRUE(entry && entry->pw_dir);
  const std::string home = std::filesystem::path(entry->pw_dir).lexically_normal().string();
  const std::string expected =
      (home.ends_with("/") ? home : home + "/") + "Library/Quillo/quillo.db";
  setenv("HOME", "/nonexistent-home", 1);
  EXPECT_EQ(FHAPI::pathToQuilloOneDatabase(), expected);
}

}  // namespace
