// Carrying what an unregistered user made into an account: kept records get the account's
// client identifiers and the unsynced state (so the next sync sends them), one shared position
// per class, and a login drops the starter lists that were never used.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "facade/session/FHSessionTestSupport.h"

namespace {

class FHSessionMigrationTest : public FHSessionTest {
 protected:
  // The account's lists at the service, by title.
  std::vector<std::string> serviceListTitles(const std::string& token) {
    httplib::Client client(devServerURL_);
    auto result = client.Get("/me/lists", {{"Authorization", "Bearer " + token}});
    std::vector<std::string> titles;
    if (!result) {
      ADD_FAILURE() << "no answer";
      return titles;
    }
    const boost::json::value answer = boost::json::parse(result->body);
    for (const auto& list : answer.as_array()) titles.emplace_back(list.at("title").as_string());
    std::sort(titles.begin(), titles.end());
    return titles;
  }
  static std::vector<std::string> sortedTitles(
      const std::vector<std::shared_ptr<FHTaskList>>& lists) {
    std::vector<std::string> titles;
    for (const auto& list : lists) titles.push_back(list->title().value_or(""));
    std::sort(titles.begin(), titles.end());
    return titles;
  }
};

TEST_F(FHSessionMigrationTest, AnUnregisteredUsersDataGoesIntoTheAccountAndTheNextSyncSendsIt) {
  useDevServer();
  api().setCreatesPrePopulatedLists(true);
  api().setWantsToMigrateOfflineData(true);
  struct Case {
    bool signUp;
    bool keepsUnusedStarterLists;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.signUp ? "sign-up" : "login");
    if (api().currentUserRecord()) api().logout();
    api().createUserForUnregisteredMode();
    auto me = api().currentUserRecord();
    ASSERT_TRUE(me);
    auto starters = all<FHTaskList>();
    ASSERT_FALSE(starters.empty());
    for (const auto& list : starters) ASSERT_TRUE(list->isPrePopulated());
    auto used = starters.front();
    makeTask("Call mum", used);
    auto garden = makeList("Garden");
    auto roses = makeTask("Water the roses", garden);
    auto reminder = FHReminder::insertInManagedObjectContext(moc());
    reminder->setTask(roses);
    reminder->setDate(FHDate::date().dateByAddingTimeInterval(86400));
    moc()->saveChanges();
    const size_t listsBefore = starters.size() + 1;
    std::vector<std::string> expectedTitles = {"Garden", used->title().value_or("")};
    if (c.keepsUnusedStarterLists) expectedTitles = sortedTitles(all<FHTaskList>());
    std::sort(expectedTitles.begin(), expectedTitles.end());

    const std::string email = c.signUp ? "new@example.com" : "old@example.com";
    if (!c.signUp) signUpElsewhere(email);
    auto outcome = c.signUp ? signUp(email) : logIn(email);
    ASSERT_EQ(outcome->successes, 1) << (outcome->lastCode() ? *outcome->lastCode() : -1);

    // The unregistered user became the account's user.
    EXPECT_EQ(api().currentUserRecord(), me);
    EXPECT_EQ(meUsers(), 1u);
    const std::string accountID = me->remoteID().value_or("");
    ASSERT_FALSE(accountID.empty());
    EXPECT_TRUE(me->isLoggedIn());

    auto lists = all<FHTaskList>();
    EXPECT_EQ(sortedTitles(lists), expectedTitles);
    const std::string ofAccount = ":" + accountID + ":";
    for (const auto& list : lists) {
      SCOPED_TRACE(list->title().value_or(""));
      EXPECT_NE(list->clientID().value_or("").find(ofAccount), std::string::npos)
          << list->clientID().value_or("(none)");
      EXPECT_EQ(list->syncState(), FHSyncStateUnsynced);
      // Every list that was fetched shares the position, the dropped ones counted.
      EXPECT_DOUBLE_EQ(list->orderIndex(), -50000.0 + 50000.0 / listsBefore);
    }
    auto tasks = all<FHTask>();
    EXPECT_EQ(tasks.size(), 2u);
    for (const auto& task : tasks) {
      EXPECT_TRUE(task->clientID().value_or("").starts_with("localId:"));
      EXPECT_EQ(task->syncState(), FHSyncStateUnsynced);
      EXPECT_DOUBLE_EQ(task->orderIndex(), -25000.0);
    }
    EXPECT_NE(reminder->clientID().value_or("").find(ofAccount), std::string::npos);
    EXPECT_EQ(reminder->syncState(), FHSyncStateUnsynced);

    auto synced = newLog();
    auto [success, failure] = blocksFor(synced);
    api().syncObjectsIgnoreRateLimit(true, success, failure);
    ASSERT_TRUE(runUntilIdle({synced}));
    EXPECT_EQ(synced->successes, 1);
    EXPECT_EQ(serviceListTitles(me->authToken().value_or("")), expectedTitles);
  }
}

// A store that cannot take the login's save (its disk is full) leaves the user unregistered,
// and the caller hears of the failure: nothing may be sent for an account the store never
// recorded.
TEST_F(FHSessionMigrationTest, ALoginTheStoreCannotSaveFailsAndLeavesTheUserUnregistered) {
  // The small server: the substitute service writes files of its own in this process.
  answerLoginWith(201, sessionAnswer("u9", "full-disk@example.com", "t9"));
  api().setWantsToMigrateOfflineData(true);
  api().createUserForUnregisteredMode();
  auto me = api().currentUserRecord();
  ASSERT_TRUE(me);
  auto list = makeList("Kept here");
  // Enough for the carried records' save to outgrow the file-size limit below.
  for (int i = 0; i < 3000; ++i) makeTask(std::string(200, 'a' + i % 26), list);
  moc()->saveChanges();
  const std::string clientIDBefore = list->clientID().value_or("");

  FHNotificationRecorder recorder({FHAPINotificationUserDidLogin});
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  auto storeFile = FHCoreDataContext::persistentStoreURL();
  ASSERT_TRUE(storeFile);
  struct stat file {};
  ASSERT_EQ(::stat(storeFile->c_str(), &file), 0);
  rlimit small{rlim_t(file.st_size) + 4096, unlimited.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto outcome = signUp("full-disk@example.com");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);

  EXPECT_EQ(outcome->successes, 0);
  ASSERT_EQ(outcome->failures, 1);
  EXPECT_EQ(outcome->lastCode(), std::optional<long>(FHErrorCodeLoginDataProcessingDidFail));
  EXPECT_EQ(recorder.count(), 0u);
  auto user = api().currentUserRecord();
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->isRegistered());
  EXPECT_FALSE(user->isLoggedIn());
  EXPECT_EQ(list->clientID().value_or(""), clientIDBefore);
  EXPECT_EQ(list->syncState(), FHSyncStateUnsynced);
}

TEST_F(FHSessionMigrationTest, UnwantedUnregisteredDataIsDroppedAndASignUpGetsFreshStarterLists) {
  useDevServer();
  api().setCreatesPrePopulatedLists(true);
  api().setWantsToMigrateOfflineData(false);
  api().createUserForUnregisteredMode();
  auto unregistered = api().currentUserRecord();
  auto garden = makeList("Garden");
  makeTask("Water the roses", garden);
  moc()->saveChanges();
  FHNotificationRecorder resets({FHAPINotificationCoreDataContextWasReset});

  auto outcome = signUp("new@example.com");
  ASSERT_EQ(outcome->successes, 1);
  EXPECT_NE(api().currentUserRecord(), unregistered);
  EXPECT_EQ(garden->managedObjectContext(), nullptr);
  EXPECT_TRUE(all<FHTask>().empty());
  EXPECT_EQ(meUsers(), 1u);
  auto lists = all<FHTaskList>();
  ASSERT_FALSE(lists.empty());
  for (const auto& list : lists) {
    EXPECT_TRUE(list->isPrePopulated());
    EXPECT_TRUE(list->clientID().value_or("").starts_with("localId:"));
  }
  // The unregistered user is dropped, and then the store found to be nobody's.
  FHDrainMainQueue();
  EXPECT_EQ(resets.count(), 2u);
}

// With an account's me-user and n lists of no account: each of the n lists is at
// -50000 + 50000 / n (three quarters of -50000 for four); lists that already carry an
// identifier of the current scheme are not touched; none at all is no division.
TEST_F(FHSessionMigrationTest, CarriedListsShareOnePosition) {
  auto me = FHUser::insertInManagedObjectContext(moc());
  me->setRemoteID(std::string("U1"));
  me->setIsRegistered(true);
  me->setIsMe(true);
  // Not logged in yet, so that saving gives nobody an identifier before the carrying does.
  moc()->saveChanges();
  auto settled = makeList("Settled");
  settled->setClientID(std::string("localId:Mac:U1:List:settled"));
  settled->setOrderIndex(7);
  settled->setSyncState(FHSyncStateSynced);
  moc()->saveChanges();
  struct Case {
    size_t lists;
    double position;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{4, -37500}}) {
    SCOPED_TRACE(std::to_string(c.lists) + " lists");
    std::vector<std::shared_ptr<FHTaskList>> carried;
    for (size_t i = 0; i < c.lists; ++i) carried.push_back(makeList("L" + std::to_string(i)));
    moc()->saveChanges();
    api().migrateUnsyncedObjectsInManagedObjectContext(moc(), false);
    for (const auto& list : carried) {
      EXPECT_DOUBLE_EQ(list->orderIndex(), c.position);
      EXPECT_TRUE(list->clientID().value_or("").starts_with("localId:Mac:U1:List:"));
    }
    EXPECT_EQ(settled->clientID(), "localId:Mac:U1:List:settled");
    EXPECT_DOUBLE_EQ(settled->orderIndex(), 7);
    EXPECT_EQ(settled->syncState(), FHSyncStateSynced);
    moc()->saveChanges();
  }
  EXPECT_EQ(api().migratableObjectClasses(),
            (std::vector<std::string>{"TaskList", "Task", "Reminder"}));
}

}  // namespace
