// Two users on two computers: the owner shares a list with the other's address, the other
// sees the invitation, accepts it and gets the list with its tasks; both edit it and each sees
// the other's edit; when the owner ends the share the list leaves the other's computer and
// stays with the owner.
#include "AccountE2ESupport.h"

namespace e2e {
namespace {

constexpr const char* kOwnerEmail = "owner@example.com";
constexpr const char* kFriendEmail = "friend@example.com";
constexpr const char* kOwnerPassword = "owner-password-1";
constexpr const char* kFriendPassword = "friend-password-2";

class SharingTwoDevicesTest : public AccountE2ETest {
 protected:
  static std::vector<json::object> shares(const AccountDevice& d,
                                          std::vector<std::string> arguments = {"shares"}) {
    std::vector<json::object> found;
    auto all = d.json(std::move(arguments));
    EXPECT_TRUE(all.is_array()) << json::serialize(all);
    if (!all.is_array()) return found;
    for (const auto& share : all.as_array()) found.push_back(share.as_object());
    return found;
  }
  // The invitations `d` received (an invitation's list is not there before it is accepted,
  // so it is known by who sent it).
  static std::vector<json::object> invitations(const AccountDevice& d) {
    std::vector<json::object> found;
    for (auto& share : shares(d))
      if (member(share, "mine") == "false") found.push_back(share);
    return found;
  }
  static std::string dump(const std::vector<json::object>& entries) {
    std::string text;
    for (const auto& entry : entries) text += json::serialize(entry) + "\n";
    return text;
  }
};

TEST_F(SharingTwoDevicesTest, AListSharedAcceptedEditedOnBothAndUnshared) {
  AccountDevice owner = device("owner");
  owner.signUp(kOwnerEmail, "Olive Owner", kOwnerPassword);
  const std::string groceries = owner.made({"list", "add", "Groceries"});
  const std::string milk = owner.made({"add", "Milk", "--list", groceries});
  owner.sync();
  AccountDevice other = device("friend");
  other.signUp(kFriendEmail, "Fred Friend", kFriendPassword);

  const std::string shareID = owner.made({"share", groceries, kFriendEmail});
  EXPECT_EQ(shareID.substr(0, 1), "s") << shareID;

  // The invitation reaches the friend's computer with the next sync, waiting for an answer;
  // the list comes only with the acceptance.
  other.sync();
  auto invited = invitations(other);
  ASSERT_EQ(invited.size(), 1u) << dump(shares(other));
  EXPECT_EQ(member(invited[0], "state"), "waiting") << dump(invited);
  EXPECT_EQ(member(invited[0], "sender"), kOwnerEmail) << dump(invited);
  EXPECT_EQ(other.listID("Groceries"), "") << other.picture();

  other.ok({"accept", member(invited[0], "id")});
  const std::string sharedList = other.listID("Groceries");
  ASSERT_NE(sharedList, "") << other.picture();
  EXPECT_EQ(other.taskTitlesOfList(sharedList), (std::set<std::string>{"Milk"}));
  auto acceptedShare = invitations(other);
  ASSERT_EQ(acceptedShare.size(), 1u) << dump(shares(other));
  EXPECT_EQ(member(acceptedShare[0], "state"), "accepted") << dump(acceptedShare);
  EXPECT_EQ(member(acceptedShare[0], "list_title"), "Groceries") << dump(acceptedShare);

  // Both edit the shared list; after syncing each sees the other's edit.
  owner.made({"add", "Eggs", "--list", groceries});
  const std::string friendsMilk = member(other.tasksByTitle()["Milk"], "id");
  ASSERT_NE(friendsMilk, "");
  other.ok({"done", friendsMilk});
  syncUntilQuiet({&owner, &other});
  for (const AccountDevice* d : {&owner, &other}) {
    SCOPED_TRACE(d->folder().filename().string());
    auto tasks = d->tasksByTitle();
    ASSERT_EQ(tasks.count("Milk"), 1u) << d->picture();
    ASSERT_EQ(tasks.count("Eggs"), 1u) << d->picture();
    EXPECT_EQ(member(tasks["Milk"], "done"), "true");
    EXPECT_EQ(member(tasks["Eggs"], "done"), "false");
    EXPECT_EQ(member(tasks["Eggs"], "list"), d->listID("Groceries"));
  }
  EXPECT_EQ(member(owner.tasksByTitle()["Milk"], "id"), milk);

  // The owner ends the share: the list leaves the friend's computer and stays the owner's.
  owner.ok({"unshare", shareID});
  other.sync();
  EXPECT_EQ(other.listID("Groceries"), "") << other.picture();
  EXPECT_EQ(other.tasksByTitle().count("Eggs"), 0u) << other.picture();
  EXPECT_TRUE(shares(other).empty()) << dump(shares(other));
  owner.sync();
  EXPECT_EQ(owner.listID("Groceries"), groceries);
  EXPECT_EQ(owner.taskTitlesOfList(groceries), (std::set<std::string>{"Milk", "Eggs"}));
  EXPECT_TRUE(shares(owner).empty()) << dump(shares(owner));
}

TEST_F(SharingTwoDevicesTest, TheOwnerSeesTheShareWaitingUntilItIsAccepted) {
  AccountDevice owner = device("owner");
  owner.signUp(kOwnerEmail, "Olive Owner", kOwnerPassword);
  // Never synced: the share command takes it to the service first.
  const std::string trip = owner.made({"list", "add", "Trip"});
  AccountDevice other = device("friend");
  other.signUp(kFriendEmail, "Fred Friend", kFriendPassword);

  const std::string shareID = owner.made({"share", trip, kFriendEmail});
  auto own = shares(owner, {"shares", trip});
  ASSERT_EQ(own.size(), 1u) << dump(own);
  EXPECT_EQ(member(own[0], "id"), shareID);
  EXPECT_EQ(member(own[0], "recipient"), kFriendEmail);
  EXPECT_EQ(member(own[0], "list_title"), "Trip");
  EXPECT_EQ(member(own[0], "mine"), "true");
  EXPECT_EQ(member(own[0], "state"), "waiting");
  // The owner cannot accept on the friend's behalf.
  auto refused = owner.quillo({"accept", shareID});
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;

  other.sync();
  ASSERT_EQ(invitations(other).size(), 1u) << dump(shares(other));
  other.ok({"accept", member(invitations(other)[0], "id")});
  EXPECT_NE(other.listID("Trip"), "") << other.picture();
  owner.sync();
  own = shares(owner, {"shares", trip});
  ASSERT_EQ(own.size(), 1u) << dump(own);
  EXPECT_EQ(member(own[0], "state"), "accepted") << dump(own);
}

TEST_F(SharingTwoDevicesTest, AnInvitationTurnedDownBringsNoListAndEndsTheShare) {
  AccountDevice owner = device("owner");
  owner.signUp(kOwnerEmail, "Olive Owner", kOwnerPassword);
  const std::string secret = owner.listWithTask("Not for everyone", "Hidden task");
  owner.made({"share", secret, kFriendEmail});
  AccountDevice other = device("friend");
  other.signUp(kFriendEmail, "Fred Friend", kFriendPassword);
  ASSERT_EQ(invitations(other).size(), 1u) << dump(shares(other));

  other.ok({"unshare", member(invitations(other)[0], "id")});
  EXPECT_TRUE(shares(other).empty()) << dump(shares(other));
  other.sync();
  EXPECT_EQ(other.listID("Not for everyone"), "") << other.picture();
  EXPECT_EQ(other.tasksByTitle().count("Hidden task"), 0u);
  owner.sync();
  EXPECT_TRUE(shares(owner).empty()) << dump(shares(owner));
  EXPECT_EQ(owner.taskTitlesOfList(secret), (std::set<std::string>{"Hidden task"}));
}

// Refusals the user must hear of, each on standard error with exit code 1, leaving nothing
// shared at the service.
TEST_F(SharingTwoDevicesTest, ARefusedShareSaysSoAndSharesNothing) {
  AccountDevice owner = device("owner");
  owner.signUp(kOwnerEmail, "Olive Owner", kOwnerPassword);
  const std::string synced = owner.made({"list", "add", "Synced list"});
  owner.sync();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"the owner's own address", {"share", synced, kOwnerEmail}},
      {"a real person's address from a test account", {"share", synced, "someone@gmail.com"}},
      {"an unknown list", {"share", "l999", kFriendEmail}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = owner.quillo(c.arguments);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err, "");
    EXPECT_EQ(refused.out, "");
  }
  const std::string token = serviceToken(kOwnerEmail, kOwnerPassword);
  EXPECT_TRUE(client_->collection(token, "me/shares").empty());
}

}  // namespace
}  // namespace e2e
