// Who a list is shared with: live shares, invitations by user, e-mail or provider identifier,
// the member lists by status, recent recipients, and provider users sorted last.
#include "model/tasks/FHTasksTestSupport.h"

namespace {

// The tests build recipients through the base fixture's helpers, attach them with share() and read
// the list's answers back by remote identifier, so that one comparison shows both who is in an
// answer and in what order. The boolean given to share() is the accepted flag: true puts the
// recipient under Accepted and false under Pending, as the status test shows. A share stays
// attached to its list after setDeletedAt, which is why the queries have to filter deleted shares
// themselves.
class FHTaskListSharingTest : public FHTasksTest {
 protected:
  // Passes no e-mail address to user(), so the provider identifier is the one address this person
  // has. The sorting tests depend on that.
  std::shared_ptr<FHUser> providerUser(const char* remoteID, const char* name,
                                       const char* providerID) {
    auto u = user(remoteID, name);
    u->setProviderID(std::string(providerID));
    u->setProviderType(std::string("facebook"));
    return u;
  }
  static std::vector<std::string> idsOf(const std::vector<std::shared_ptr<FHUser>>& users) {
    std::vector<std::string> out;
    // A user without a remote identifier appears as "-", so the result keeps one entry per user.
    for (auto& u : users) out.push_back(u->remoteID().value_or("-"));
    return out;
  }
  using Ids = std::vector<std::string>;
};

TEST_F(FHTaskListSharingTest, OnlyLiveSharesCountAndAListNeedsAnIdentifierToBeShared) {
  auto l = list(nullptr);
  EXPECT_FALSE(l->isShareable());
  // An empty identifier counts the same as a missing one.
  l->setRemoteID(std::string(""));
  EXPECT_FALSE(l->isShareable());
  l->setRemoteID(std::string("L1"));
  EXPECT_TRUE(l->isShareable());

  auto ann = user("u1", "Ann", "ann@example.com");
  // Accepted and then deleted: the deletion outweighs the acceptance, and the list reads as
  // unshared.
  auto old = share(l, ann, true);
  old->setDeletedAt(utcDate(2013, 5, 1));
  EXPECT_FALSE(l->isShared());
  EXPECT_EQ(l->shareForUser(ann), nullptr);
  EXPECT_FALSE(l->isUserOrProviderInvited(ann));
  // The deleted share for the same person is still attached, so shareForUser has to skip it to
  // reach this one. A pending share is enough to make the list shared.
  auto live = share(l, ann, false);
  EXPECT_TRUE(l->isShared());
  EXPECT_EQ(l->undeletedShares(), (std::vector<std::shared_ptr<FHShare>>{live}));
  EXPECT_EQ(l->shareForUser(ann), live);
  EXPECT_TRUE(l->isUserOrProviderInvited(ann));
  EXPECT_EQ(l->shareForUser(nullptr), nullptr);
}

TEST_F(FHTaskListSharingTest, AnIdentifierFindsARecipientByEmailBeforeProvider) {
  auto l = list("L1");
  // Shared first with someone whose provider identifier is the address, then with its owner.
  auto byProvider = share(l, providerUser("u1", "Fb", "ann@example.com"), false);
  // Created second on purpose of the order check: a search that took the first share matching
  // either field would answer byProvider for this address.
  auto byEmail = share(l, user("u2", "Ann", "ann@example.com"), false);
  auto onlyProvider = share(l, providerUser("u3", "Bo", "fb:123"), false);
  const std::pair<const char*, std::shared_ptr<FHShare>> cases[] = {
      {"ann@example.com", byEmail}, {"fb:123", onlyProvider}, {"nobody@example.com", nullptr}};
  for (const auto& [identifier, expected] : cases) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(l->shareForProviderIdentifier(identifier), expected);
    // Asking by text must agree with the share lookup, so the unknown address gives a null share
    // and false.
    EXPECT_EQ(l->isUserOrProviderInvited(std::string(identifier)), expected != nullptr);
  }
  EXPECT_NE(byProvider, nullptr);
}

TEST_F(FHTaskListSharingTest, TheOwnerIsTheUserWhoseShareTheMeUserSent) {
  auto me = meUser("me");
  auto ann = user("u1", "Ann");
  auto bo = user("u2", "Bo");
  auto l = list("L1");
  // What decides is the sender of a user's share, and this test sets no owner on the list. Ann's
  // share comes from the me-user and passes; Bo's comes from Ann and does not.
  share(l, ann, true, me);
  share(l, bo, true, ann);
  EXPECT_TRUE(l->isUserOwner(ann));
  EXPECT_FALSE(l->isUserOwner(bo));
  EXPECT_FALSE(l->isUserOwner(me)) << "no share for the me-user";
}

TEST_F(FHTaskListSharingTest, RecipientsByStatus) {
  auto me = meUser("me");
  // By name the current user would come near the end, so heading the members below cannot be a
  // result of sorting.
  me->setName(std::string("Zed"));
  auto owner = user("olga", "Olga", "olga@example.com");
  auto l = list("L1");
  l->setOwner(owner);
  // The two Bobs are added in the reverse of the expected order, so the tie between their names is
  // not settled by insertion. Both the address and the identifier place bob-a first.
  share(l, user("bob-b", "Bob", "b@example.com"), true, owner);
  share(l, user("bob-a", "Bob", "a@example.com"), true, owner);
  // Al would be first by name but is expected last in each list that holds him, because he is
  // known through a provider.
  share(l, providerUser("al", "Al", "FB:1"), true, owner);
  share(l, user("carl", "Carl", "c@example.com"), false, owner);
  share(l, user("dora", "Dora", "d@example.com"), true, owner)->setDeletedAt(utcDate(2013, 5, 1));

  // Members are the current user, then the accepted recipients together with the owner in name
  // order (Bob, Bob, Olga), then the provider user Al. Carl is pending and Dora's share is
  // deleted, so neither is a member. A status outside the known values gives an empty list.
  const std::pair<int, Ids> cases[] = {
      {FHRecipientStatusAccepted, {"bob-a", "bob-b", "al"}},
      {FHRecipientStatusPending, {"carl"}},
      {FHRecipientStatusMembers, {"me", "bob-a", "bob-b", "olga", "al"}},
      {5, {}},
      {-1, {}},
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(idsOf(l->recipientsForStatus(status)), expected);
  }

  // A current user who is also a recipient heads the members once.
  share(l, me, true, owner);
  EXPECT_EQ(idsOf(l->recipientsForStatus(FHRecipientStatusMembers)),
            (Ids{"me", "bob-a", "bob-b", "olga", "al"}));
  // Here the current user gets no special place: Zed sorts after the Bobs and still comes before
  // the provider user.
  EXPECT_EQ(idsOf(l->recipientsForStatus(FHRecipientStatusAccepted)),
            (Ids{"bob-a", "bob-b", "me", "al"}));
}

TEST_F(FHTaskListSharingTest, RecentRecipientsAreAtMost25NamedOtherPeopleNewestFirst) {
  // The latest date of all, so the current user's absence from the result comes from being
  // excluded and not from being too old.
  meUser("me")->setUpdatedAt(utcDate(2013, 5, 7));
  for (int i = 0; i < 30; ++i) {
    auto u = user(("u" + std::to_string(i)).c_str(), ("Name " + std::to_string(i)).c_str(),
                  ("u" + std::to_string(i) + "@example.com").c_str());
    // One hour apart, which makes u29 the newest of the thirty and u0 the oldest.
    u->setUpdatedAt(utcDate(2013, 4, 1).dateByAddingTimeInterval(3600.0 * i));
  }
  auto provider = providerUser("fb", "Face", "fb:9");
  provider->setUpdatedAt(utcDate(2013, 5, 6));
  // This user and the next are newer than the thirty above. If they were dropped only after the
  // cut to 25, they would use up two places and the result would be short.
  user("nameless", nullptr, "n@example.com")->setUpdatedAt(utcDate(2013, 5, 6));
  user("unreachable", "No Address")->setUpdatedAt(utcDate(2013, 5, 6));
  ASSERT_FALSE(context_->save());

  auto recent = list("L1")->recentRecipients();
  Ids expected;
  // Counts from u29 down to u6, which is 24 users. The provider user takes the 25th place, so u0
  // to u5 fall off.
  for (int i = 29; i > 5; --i) expected.push_back("u" + std::to_string(i));
  expected.push_back("fb");  // the newest of all, but known only through its provider
  EXPECT_EQ(idsOf(recent), expected);
}

TEST_F(FHTaskListSharingTest, ProviderUsersGoLastInAStableOrder) {
  std::vector<std::shared_ptr<FHUser>> users = {
      user("plain-1"), providerUser("p-b", "", "b"), user("plain-2"), providerUser("p-A", "", "A"),
      user("plain-3"), providerUser("p-a", "", "a"),
  };
  // Reorders the caller's vector in place and returns a reference to that same vector.
  auto& same = FHTaskList::pushProvidersToBottom(users);
  EXPECT_EQ(&same, &users);
  // Plain users keep their relative order. The provider users enter as b, A, a and leave as A, a,
  // b.
  EXPECT_EQ(idsOf(users), (Ids{"plain-1", "plain-2", "plain-3", "p-A", "p-a", "p-b"}));
}

}  // namespace
