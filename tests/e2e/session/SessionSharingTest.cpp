// A list shared between two accounts, each on a device of its own (one process: a logout and
// a login make the other device): the owner shares, the recipient accepts and the list
// arrives, both edit it, the owner removes the share and the list leaves the recipient.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SessionE2ESupport.h"
#include "fhapi/FHShare.h"

namespace e2e {
namespace {

class SessionSharingTest : public SessionE2ETest {
 protected:
  static constexpr const char* kOwner = "list.owner@example.com";
  static constexpr const char* kGuest = "list.guest@example.com";
  static constexpr const char* kList = "Shared plans";

  void SetUp() override {
    SessionE2ETest::SetUp();
    client->signUp(kOwner);
    client->signUp(kGuest);
  }

  // The device of `email`: a fresh store, logged in and synced.
  void switchTo(const std::string& email) {
    if (api().currentUserRecord()) api().logout();
    auto login = logIn(email);
    ASSERT_TRUE(login->succeeded) << login->why();
    syncOK();
  }
  void syncOK() {
    auto sync = fullSync();
    ASSERT_TRUE(sync->succeeded) << sync->why();
  }
  static std::shared_ptr<FHShare> storedShare(const std::string& remoteID) {
    return FHShare::fetchEntityWithRemoteID(remoteID, &main());
  }
  // The tasks of the shared list, as the account of `email` reads them from the service.
  std::multiset<std::string> serviceTasksOfList(const std::string& email) {
    std::multiset<std::string> titles;
    for (const auto& [title, list] : serviceTasksByList(serviceToken(email)))
      if (list == kList) titles.insert(title);
    return titles;
  }
  static std::multiset<std::string> storedTasksOfList() {
    std::multiset<std::string> titles;
    for (const auto& [title, list] : storedTasksByList())
      if (list == kList) titles.insert(title);
    return titles;
  }
};

TEST_F(SessionSharingTest, BothEditASharedListUntilTheOwnerRemovesTheShare) {
  switchTo(kOwner);
  auto list = newList(kList);
  newTask("Book the venue", list);
  syncOK();
  std::shared_ptr<FHShare> made;
  auto sharing = std::make_shared<Outcome>();
  api().shareResource(
      list, kGuest,
      [&made, sharing](const std::shared_ptr<FHShare>& share) {
        made = share;
        sharing->succeed();
      },
      failure(sharing));
  ASSERT_TRUE(await(sharing)->succeeded) << sharing->why();
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(made->remoteID());
  const std::string shareID = *made->remoteID();
  EXPECT_EQ(made->resourceID(), list->remoteID());

  // The guest's device hears of the invitation and accepts it; success comes with the list.
  switchTo(kGuest);
  EXPECT_EQ(storedList(kList), nullptr) << "the list arrived before it was accepted";
  auto invitation = storedShare(shareID);
  ASSERT_NE(invitation, nullptr) << "the invitation did not arrive";
  EXPECT_FALSE(invitation->acceptedAt());
  auto accepting = std::make_shared<Outcome>();
  api().acceptShare(invitation, success(accepting), failure(accepting));
  ASSERT_TRUE(await(accepting)->succeeded) << accepting->why();
  auto guestsCopy = storedList(kList);
  ASSERT_NE(guestsCopy, nullptr) << "accepted, but the list is not there";
  EXPECT_EQ(storedTasksOfList(), (std::multiset<std::string>{"Book the venue"}));
  settle();
  newTask("Bring the music", guestsCopy);
  syncOK();

  // The owner's device sees the guest's task and adds one of its own, which the guest gets.
  switchTo(kOwner);
  EXPECT_EQ(storedTasksOfList(), (std::multiset<std::string>{"Book the venue", "Bring the music"}));
  newTask("Send invitations", storedList(kList));
  syncOK();
  const std::multiset<std::string> all{"Book the venue", "Bring the music", "Send invitations"};
  EXPECT_EQ(serviceTasksOfList(kGuest), all);

  // The owner removes the share: the local copy goes once the service agreed, and the list
  // leaves the guest's account, not the owner's.
  auto share = storedShare(shareID);
  ASSERT_NE(share, nullptr);
  auto removing = std::make_shared<Outcome>();
  api().deleteShare(share, success(removing), failure(removing));
  ASSERT_TRUE(await(removing)->succeeded) << removing->why();
  EXPECT_EQ(storedShare(shareID), nullptr);
  EXPECT_EQ(serviceListTitles(serviceToken(kGuest)).count(kList), 0u);
  EXPECT_EQ(serviceTasksOfList(kOwner), all);

  switchTo(kGuest);
  EXPECT_EQ(storedList(kList), nullptr);
  EXPECT_TRUE(storedTasksOfList().empty());
}

}  // namespace
}  // namespace e2e
