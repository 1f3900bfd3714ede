// The unregistered session of the facade: who the current user is before any account, and
// the first start of a user with the starter lists.
#include "StringTable.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUser.h"
#include "store/FHStoreTestSupport.h"

namespace {

// Drives the shared API object through the time before any account exists: no user, an
// unregistered user, a second start, a registered user without a token, and a user who loses the
// "me" flag. The tests change records in the main context, save them, and then ask the API object
// again. Reports are collected by the fixture, so a test can demand one or rule them out.
class UnregisteredSessionTest : public FHStoreTest {
 protected:
  // The base fixture is set up first and the string table is installed before any test makes a
  // user, because the starter lists are expected under their English titles.
  void SetUp() override {
    FHStoreTest::SetUp();
    quillo::installStringTable();
    // The facade takes the engine's reports over on first use: hear them through it.
    FHAPI::shared().setExceptionLogger(
        [this](const FHException& exception) { facadeReports_.push_back(exception.name); });
  }
  void TearDown() override {
    FHSetStringLookup(nullptr);
    FHStoreTest::TearDown();
  }
  FHManagedObjectContext& main() { return *FHCoreDataContext::shared().managedObjectContext(); }
  size_t meUsers() { return fetch(main(), "User", pred("me == YES")).size(); }
  // Adds one for each report whose name contains the text; a report counts once however often the
  // text occurs in it.
  size_t facadeReportsContaining(const std::string& text) const {
    size_t n = 0;
    for (const auto& report : facadeReports_) n += report.find(text) != std::string::npos;
    return n;
  }

  // Only the names of the exceptions, in the order in which they were reported.
  std::vector<std::string> facadeReports_;
};

TEST_F(UnregisteredSessionTest, WithoutAUserTheLoginDialogShows) {
  auto& api = FHAPI::shared();
  EXPECT_EQ(api.currentUserRecord(), nullptr);
  EXPECT_EQ(api.currentUser(), nullptr);
  EXPECT_TRUE(api.shouldShowLoginDialog());
  EXPECT_FALSE(api.hasLocalDataFromUnregisteredUser());
}

TEST_F(UnregisteredSessionTest, TheUnregisteredUserStartsWithSettingsAndTheStarterLists) {
  auto& api = FHAPI::shared();
  // Has to be set before the user is created, since the starter lists are made in that call.
  api.setCreatesPrePopulatedLists(true);
  api.createUserForUnregisteredMode();
  auto me = api.currentUserRecord();
  ASSERT_TRUE(me);
  EXPECT_TRUE(me->isMe());
  EXPECT_FALSE(me->isRegistered());
  EXPECT_EQ(me->remoteID(), "");
  EXPECT_EQ(me->avatar(), std::nullopt);
  EXPECT_TRUE(me->settings());
  // No save is called in this test up to here, so a context without changes means that creating
  // the user saved it.
  EXPECT_FALSE(main().hasChanges()) << "saved";
  EXPECT_TRUE(facadeReports_.empty()) << facadeReports_.front();
  // Sorted by ascending order index, so this checks the order of the starter lists as well as
  // their titles.
  EXPECT_EQ(
      titles(fetch(main(), "TaskList", nullptr, {{"orderIndexDouble", true}})),
      (std::vector<std::string>{"Private", "Work", "Shopping", "Movies to watch", "Wishlist"}));
  for (auto& list : me->orderableChildrenInSortedOrder()) EXPECT_EQ(list->owner(), me);

  EXPECT_FALSE(api.shouldShowLoginDialog());
  // The facade's token holder is this user now.
  auto current = api.currentUser();
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->isLoggedIn());
  EXPECT_EQ(current->authToken(), "");
  // Starter lists are no data of the user's own; a task or a list of its own is.
  EXPECT_FALSE(api.hasLocalDataFromUnregisteredUser());
  // The answer has to follow the data in both directions: true with a saved task, false once that
  // task is softly deleted, and true again with a list that is not a starter list. Each change is
  // saved before the question is asked.
  auto task = FHTask::insertInManagedObjectContext(&main());
  task->setTitle("mine");
  main().saveChanges();
  EXPECT_TRUE(api.hasLocalDataFromUnregisteredUser());
  task->softDelete();
  main().saveChanges();
  EXPECT_FALSE(api.hasLocalDataFromUnregisteredUser());
  FHTaskList::insertInManagedObjectContext(&main())->setTitle("my own");
  main().saveChanges();
  EXPECT_TRUE(api.hasLocalDataFromUnregisteredUser());
}

TEST_F(UnregisteredSessionTest, ASecondStartReportsAndKeepsTheOneUser) {
  auto& api = FHAPI::shared();
  api.createUserForUnregisteredMode();
  auto first = api.currentUserRecord();
  api.createUserForUnregisteredMode();
  // Exactly one report shows that the first call was silent and that the second was refused aloud.
  EXPECT_EQ(
      facadeReportsContaining("A current user already exists, we shouldn't create a dummy one!"),
      1u);
  EXPECT_EQ(meUsers(), 1u);
  EXPECT_EQ(api.currentUserRecord(), first);
  // Without the option, no starter lists.
  EXPECT_TRUE(fetch(main(), "TaskList").empty());
}

TEST_F(UnregisteredSessionTest, ARegisteredUserWithoutATokenIsAskedToLogIn) {
  auto& api = FHAPI::shared();
  api.createUserForUnregisteredMode();
  auto me = api.currentUserRecord();
  // Only this flag changes. The same user needed no login dialog while unregistered, but a
  // registered one without a token does.
  me->setIsRegistered(true);
  main().saveChanges();
  EXPECT_TRUE(api.shouldShowLoginDialog());
  FHTask::insertInManagedObjectContext(&main())->setTitle("synced later");
  main().saveChanges();
  // The new task would count for an unregistered user; for a registered one it does not.
  EXPECT_FALSE(api.hasLocalDataFromUnregisteredUser());
}

TEST_F(UnregisteredSessionTest, TheCurrentUserFollowsTheMeFlag) {
  auto& api = FHAPI::shared();
  api.createUserForUnregisteredMode();
  auto me = api.currentUserRecord();
  ASSERT_TRUE(me);
  // The record is not deleted, only its flag is cleared, and both ways of asking for the current
  // user must then give null.
  me->setIsMe(false);
  main().saveChanges();
  EXPECT_EQ(api.currentUserRecord(), nullptr);
  EXPECT_EQ(api.currentUser(), nullptr);
}

}  // namespace
