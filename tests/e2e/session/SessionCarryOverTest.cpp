// What an unregistered user made goes with them into an account: on sign-up every list
// (starter lists too), on login to an existing account every list but the unused starter
// lists. One full sync puts each record on the service exactly once, and a second device that
// logs in to the account receives all of them. A login with another address starts from an
// empty store.
#include <gtest/gtest.h>

#include <string>

#include "NamedCase.h"
#include "SessionE2ESupport.h"

namespace e2e {
namespace {

// Takes the engine through sign-up, login and full sync, and compares titles in the local store
// with titles on the service after each stage. The carry-over tests seed a store, check it right
// after the session call, run one full sync, and then hand the expected titles to a shared check
// that syncs again, logs out and logs back in. That check needs the first sync to be done already,
// since it starts by reading the service. Titles are kept in multisets and multimaps, so a record
// that exists twice is seen as two. The parameterized test logs in twice without a logout between.
class SessionCarryOverTest : public SessionE2ETest {
 protected:
  // Every list and task of the store waits to be sent as a record of the account.
  static void expectAllWaitingToBeSent() {
    // An empty store passes both loops without a single check, so callers compare the stored list
    // titles before they call this.
    for (const auto& list : storedLists()) {
      SCOPED_TRACE("list " + list->title().value_or(""));
      // With start position 0, rfind can match only at index 0, so this asks whether the id begins
      // with "localId:". The same text further along gives npos.
      EXPECT_EQ(list->clientID().value_or("").rfind("localId:", 0), 0u) << *list->clientID();
      EXPECT_EQ(list->syncState(), FHSyncStateUnsynced);
    }
    for (const auto& task : storedTasks()) {
      SCOPED_TRACE("task " + task->title().value_or(""));
      EXPECT_EQ(task->clientID().value_or("").rfind("localId:", 0), 0u) << *task->clientID();
      EXPECT_EQ(task->syncState(), FHSyncStateUnsynced);
    }
  }

  // The account on the service holds exactly these lists and tasks, also after another full
  // sync, and a second device logging in receives exactly them.
  void expectOnServiceAndSecondDevice(const std::string& email,
                                      const std::multiset<std::string>& lists,
                                      const std::multimap<std::string, std::string>& tasks) {
    // Taken once and used to the end. The session belongs to the test's own client, not to the
    // engine, so the reads after the engine's logout below go on using it.
    const std::string token = serviceToken(email);
    EXPECT_EQ(serviceListTitles(token), lists);
    EXPECT_EQ(serviceTasksByList(token), tasks);
    EXPECT_EQ(storedListTitles(), lists);
    EXPECT_EQ(storedTasksByList(), tasks);

    // The caller ran the first full sync. A record still waiting after it could be sent again
    // here, and the service would then hold "Groceries" twice against one expected.
    auto again = fullSync();
    EXPECT_TRUE(again->succeeded) << again->why();
    EXPECT_EQ(serviceListTitles(token), lists) << "a second sync sent lists again";
    EXPECT_EQ(serviceTasksByList(token), tasks) << "a second sync sent tasks again";

    api().logout();
    ASSERT_EQ(api().currentUserRecord(), nullptr);
    // Has to hold before the login, because a list left over from the first device would pass for
    // one received from the service.
    ASSERT_TRUE(storedLists().empty());
    auto login = logIn(email);
    ASSERT_TRUE(login->succeeded) << login->why();
    auto sync = fullSync();
    ASSERT_TRUE(sync->succeeded) << sync->why();
    EXPECT_EQ(storedListTitles(), lists) << "on the second device";
    EXPECT_EQ(storedTasksByList(), tasks) << "on the second device";
    EXPECT_EQ(serviceListTitles(token), lists) << "the second device sent lists back";
    EXPECT_EQ(serviceTasksByList(token), tasks) << "the second device sent tasks back";
  }
};

TEST_F(SessionCarryOverTest, SignUpCarriesEveryListAndTaskIntoTheNewAccount) {
  startUnregistered(true);
  auto groceries = newList("Groceries");
  newTask("Milk", groceries);
  newTask("Call the bank");
  // storedList gives null unless exactly one list has the title. The task would then land in the
  // inbox and miss the {"Prepare slides", "Work"} pair expected below.
  newTask("Prepare slides", storedList("Work"));

  auto signup = signUp("carried@example.com");
  ASSERT_TRUE(signup->succeeded) << signup->why();
  auto me = api().currentUserRecord();
  ASSERT_NE(me, nullptr);
  EXPECT_TRUE(me->isRegistered());
  EXPECT_TRUE(me->isLoggedIn());
  EXPECT_EQ(me->email(), "carried@example.com");
  // The unregistered user became the account's user: still one me-user.
  EXPECT_EQ(
      FHUser::fetchEntitiesWithPredicate(FHPredicate::predicateWithFormat("me == YES", {}), &main())
          .size(),
      1u);

  // A copy of the five starter titles; with "Groceries" added, six lists are expected.
  auto lists = kStarterListTitles;
  lists.insert("Groceries");
  const std::multimap<std::string, std::string> tasks{
      {"Milk", "Groceries"}, {"Call the bank", ""}, {"Prepare slides", "Work"}};
  EXPECT_EQ(storedListTitles(), lists) << "the starter lists are kept on sign-up";
  EXPECT_EQ(storedTasksByList(), tasks);
  expectAllWaitingToBeSent();

  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();
  expectOnServiceAndSecondDevice("carried@example.com", lists, tasks);
}

TEST_F(SessionCarryOverTest, LoginCarriesTheDataIntoTheAccountWithoutUnusedStarterLists) {
  const std::string email = "existing@example.com";
  auto [accountToken, accountID] = client->signUp(email);
  // The list is made first because the task below refers to it by the returned id.
  const std::string accountList =
      client->make(accountToken, "me/lists", {{"title", "From the account"}});
  ASSERT_NE(accountList, "");
  ASSERT_NE(client->make(accountToken, "me/tasks",
                         {{"title", "Already there"}, {"list_id", accountList}}),
            "");

  startUnregistered(true);
  auto trip = newList("Trip");
  newTask("Pack", trip);
  // This task makes "Shopping" a used starter list. Private, Work, Movies and Wishlist stay empty,
  // so two of the six lists should outlast the login.
  newTask("Buy a present", storedList("Shopping"));
  newTask("Loose end");

  auto login = logIn(email);
  ASSERT_TRUE(login->succeeded) << login->why();
  EXPECT_EQ(api().currentUserRecord()->remoteID(), accountID);
  // "From the account" is not expected yet; it comes with the full sync below.
  EXPECT_EQ(storedListTitles(), (std::multiset<std::string>{"Shopping", "Trip"}))
      << "only the starter list with a task is kept on login";
  expectAllWaitingToBeSent();

  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();
  expectOnServiceAndSecondDevice(email, {"From the account", "Shopping", "Trip"},
                                 {{"Already there", "From the account"},
                                  {"Pack", "Trip"},
                                  {"Buy a present", "Shopping"},
                                  {"Loose end", ""}});
}

TEST_F(SessionCarryOverTest, SignUpIntoAnEmptyStoreStartsWithTheStarterLists) {
  // No unregistered user was started here, so the starter lists have to come from the sign-up
  // itself, with the setting that SetUp switched on.
  auto signup = signUp("empty.start@example.com");
  ASSERT_TRUE(signup->succeeded) << signup->why();
  EXPECT_EQ(storedListTitles(), kStarterListTitles);
  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();
  expectOnServiceAndSecondDevice("empty.start@example.com", kStarterListTitles, {});
}

TEST_F(SessionCarryOverTest, LoginWithoutCarryingOverLeavesTheUnregisteredDataBehind) {
  const std::string email = "fresh.start@example.com";
  client->signUp(email);
  startUnregistered(true);
  newTask("Left behind", newList("Not wanted"));
  newTask("Also left behind");
  // SetUp switches this on for each test, so it has to be switched off here, before the login.
  api().setWantsToMigrateOfflineData(false);

  auto login = logIn(email);
  ASSERT_TRUE(login->succeeded) << login->why();
  EXPECT_TRUE(storedLists().empty());
  EXPECT_TRUE(storedTasks().empty());
  // Exactly one, so the unregistered user must not stay behind beside the account's user.
  EXPECT_EQ(
      FHUser::fetchEntitiesWithPredicate(FHPredicate::predicateWithFormat("me == YES", {}), &main())
          .size(),
      1u);
  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();
  expectOnServiceAndSecondDevice(email, {}, {});
}

struct SecondLogin : NamedCase {
  const char* secondEmail;
  // An expected result, not an input: it only picks which checks run after the second login.
  bool storeKept;
};

class SessionSecondLoginTest : public SessionE2ETest,
                               public ::testing::WithParamInterface<SecondLogin> {};

TEST_P(SessionSecondLoginTest, OnlyALoginWithAnotherAddressResetsTheStore) {
  const std::string first = "first.owner@example.com";
  const std::string second = GetParam().secondEmail;
  client->signUp(first);
  if (second != first) client->signUp(second);

  auto login = logIn(first);
  ASSERT_TRUE(login->succeeded) << login->why();
  newTask("Task of the first owner", newList("List of the first owner"));
  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();

  // Created after the first login, so that only resets caused by the second one are counted.
  NotificationCount resets(FHAPINotificationCoreDataContextWasReset);
  auto again = logIn(second);
  ASSERT_TRUE(again->succeeded) << again->why();
  auto me = api().currentUserRecord();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->email(), second);

  const size_t firstOwners =
      FHUser::fetchEntitiesWithPredicate(
          FHPredicate::predicateWithFormat("email == %@", {FHValue(first)}), &main())
          .size();
  if (GetParam().storeKept) {
    EXPECT_EQ(resets.count(), 0);
    EXPECT_NE(storedList("List of the first owner"), nullptr);
    EXPECT_EQ(storedTasksByList().count("Task of the first owner"), 1u);
    EXPECT_EQ(firstOwners, 1u);
  } else {
    EXPECT_GE(resets.count(), 1);
    EXPECT_TRUE(storedLists().empty());
    EXPECT_TRUE(storedTasks().empty());
    EXPECT_EQ(firstOwners, 0u);
    // The fetches above cannot show what removed rows leave in the file, so the raw bytes are
    // searched. Finding the second address comes first, because storeFileBytes returns an empty
    // string when there is no store path, and both absence checks would then pass without having
    // read anything.
    const std::string bytes = storeFileBytes();
    ASSERT_NE(bytes.find(second), std::string::npos) << "the store file was not read";
    EXPECT_EQ(bytes.find(first), std::string::npos) << "the first address is in the store file";
    EXPECT_EQ(bytes.find("List of the first owner"), std::string::npos)
        << "the first owner's list is in the store file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SessionSecondLoginTest,
    ::testing::Values(SecondLogin{{"SameAddress"}, "first.owner@example.com", true},
                      SecondLogin{{"AnotherAddress"}, "second.owner@example.com", false}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
