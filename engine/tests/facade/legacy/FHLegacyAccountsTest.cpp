// Never twice into one account: the import an unregistered user made travels into the
// account at sign-up, and neither a logout and login to that account nor repeated calls of a
// registered user import it again; another account, or other data, is offered it once.
#include "facade/legacy/FHLegacyTestSupport.h"

namespace {

class FHLegacyAccountsTest : public FHLegacyImportTest {
 protected:
  void writeFile(const std::string& listName) {
    std::filesystem::remove_all(legacyPath().parent_path());
    FHLegacyFile file(legacyPath());
    file.list(1, listName, 1);
    file.task(1, "Task of " + listName, 1);
  }
  void sync() {
    auto synced = newLog();
    auto [success, failure] = blocksFor(synced);
    api().syncObjectsIgnoreRateLimit(true, success, failure);
    ASSERT_TRUE(runUntilIdle({synced}));
    ASSERT_EQ(synced->successes, 1);
  }
  // The account's lists at the service, by title.
  std::vector<std::string> serviceListTitles() {
    httplib::Client client(devServerURL_);
    auto token = api().currentUserRecord()->authToken().value_or("");
    auto result = client.Get("/me/lists", {{"Authorization", "Bearer " + token}});
    std::vector<std::string> titles;
    if (!result) return titles;
    const boost::json::value answer = boost::json::parse(result->body);
    for (const auto& list : answer.as_array()) titles.emplace_back(list.at("title").as_string());
    std::sort(titles.begin(), titles.end());
    return titles;
  }
};

TEST_F(FHLegacyAccountsTest, AnImportCarriedIntoAnAccountIsNeverImportedThereAgain) {
  useDevServer();
  api().setWantsToMigrateOfflineData(true);
  writeFile("Legacy");
  api().createUserForUnregisteredMode();
  ASSERT_EQ(import(legacyPath()).lists, 1u);

  ASSERT_EQ(signUp("ann@example.com")->successes, 1);
  sync();
  EXPECT_EQ(serviceListTitles(), std::vector<std::string>{"Legacy"});
  EXPECT_FALSE(isDue(legacyPath()));

  // A logout sets the marker to NO; the same account's login is not offered the file again.
  api().logout();
  EXPECT_FALSE(marker());
  ASSERT_EQ(logIn("ann@example.com")->successes, 1);
  for (int call = 0; call < 3; ++call) {
    EXPECT_FALSE(isDue(legacyPath()));
    EXPECT_EQ(import(legacyPath()).status, Status::NotDue);
  }
  sync();
  EXPECT_EQ(listTitles(), std::vector<std::string>{"Legacy"});
  EXPECT_EQ(serviceListTitles(), std::vector<std::string>{"Legacy"});

  // Unregistered again: the data are in an account already, so they are not offered here.
  api().logout();
  api().createUserForUnregisteredMode();
  EXPECT_FALSE(isDue(legacyPath()));
  EXPECT_EQ(import(legacyPath()).status, Status::NotDue);

  // Another account has not got them: it is offered them once.
  api().logout();
  ASSERT_EQ(signUp("bob@example.com")->successes, 1);
  EXPECT_TRUE(isDue(legacyPath()));
  EXPECT_EQ(import(legacyPath()).lists, 1u);
  EXPECT_EQ(import(legacyPath()).status, Status::NotDue);
  sync();
  EXPECT_EQ(serviceListTitles(), std::vector<std::string>{"Legacy"});
}

// A registered me-user made in the store: the marker set means no import on any call; after a
// logout's NO the same account still gets nothing, but a file with other data is imported.
TEST_F(FHLegacyAccountsTest, ARegisteredUserGetsEachDataSetOnce) {
  auto makeMe = [] {
    auto me = FHUser::insertInManagedObjectContext(moc());
    me->setRemoteID(std::string("U1"));
    me->setIsRegistered(true);
    me->setIsMe(true);
    moc()->saveChanges();
  };
  makeMe();
  writeFile("First");
  ASSERT_EQ(import(legacyPath()).status, Status::Imported);
  for (int call = 0; call < 3; ++call) EXPECT_FALSE(isDue(legacyPath()));

  // What a logout leaves for the same account's next session (the store here is kept).
  defaults().setObject(FHValue(false), kFHAPIQuilloRorizereMigratedKey);
  EXPECT_FALSE(isDue(legacyPath()));
  EXPECT_EQ(import(legacyPath()).status, Status::NotDue);
  EXPECT_EQ(all<FHTaskList>().size(), 1u);

  // A moved or vacuumed copy is the same data; other data are new.
  {
    FHLegacyFile copy(home.root() / "copy.db");
    copy.list(7, "First", 1);
    copy.task(7, "Task of First", 1);
  }
  EXPECT_FALSE(isDue(home.root() / "copy.db"));
  writeFile("Second");
  EXPECT_TRUE(isDue(legacyPath()));
  EXPECT_EQ(import(legacyPath()).lists, 1u);
  EXPECT_EQ(listTitles(), (std::vector<std::string>{"First", "Second"}));
}

// A sign-up that drops the unregistered user's records takes the import with them: the new
// account has not got the data and is offered them.
TEST_F(FHLegacyAccountsTest, AnImportDroppedAtSignUpIsOfferedToTheAccount) {
  useDevServer();
  api().setWantsToMigrateOfflineData(false);
  writeFile("Legacy");
  api().createUserForUnregisteredMode();
  ASSERT_EQ(import(legacyPath()).lists, 1u);
  ASSERT_EQ(signUp("ann@example.com")->successes, 1);
  EXPECT_TRUE(all<FHTaskList>().empty());
  EXPECT_TRUE(isDue(legacyPath()));
  EXPECT_EQ(import(legacyPath()).lists, 1u);
  EXPECT_FALSE(isDue(legacyPath()));
}

}  // namespace
