// Sharing lists: invitations, acceptance, access control, tombstones and events.
#include "DevServerTestSupport.h"
#include "Util.h"

namespace devserver::testing {
namespace {

// Checks who may see and change a list as it is shared, accepted, left and withdrawn. Before each
// test three accounts are signed up: Ann owns a list with one task, Bob is the usual guest and Eve
// is the outsider. share() sends an invitation and returns the identifier that accept() then
// needs, and between those two calls the guest can see the share but not the list. Tests compare
// the answers that different accounts get to the same request, often through markers taken before
// a change.
class SharingTest : public DevServerTest {
 protected:
  // The task goes in a second batch because it needs the list identifier from the first answer.
  // Ann ends up with two tasks: "Milk" in the list, and "Stamps" in her inbox, which must not show
  // up for guests.
  void SetUp() override {
    DevServerTest::SetUp();
    ann = signup("ann");
    bob = signup("bob");
    eve = signup("eve");
    auto r = batch(ann, {op("POST", "me/lists", {{"title", "Groceries"}}),
                         op("POST", "me/tasks", {{"title", "Stamps"}, {"list_id", "inbox"}})});
    listId = str(r.at(0).as_object().at("body").as_object().at("id"));
    auto t = batch(ann, {op("POST", "me/tasks", {{"title", "Milk"}, {"list_id", listId}})});
    taskId = str(t.at(0).as_object().at("body").as_object().at("id"));
  }

  // Returns the new share's identifier on 201 and the error type otherwise. The status check is
  // not fatal, so after an unexpected refusal the test goes on with an error type in place of an
  // identifier, and later failures may stem from that.
  std::string share(const Account& from, const std::string& email, int expected = 201) {
    Answer a =
        call("POST", "//" + listId + "/shares", {{"recipient", {{"email", email}}}}, from.token);
    EXPECT_EQ(a.status, expected) << a.raw;
    return a.status == 201 ? str(a.object().at("id")) : a.errorType();
  }

  // Accepting is an ordinary update of the share's accepted_at field. Passing another expected
  // status turns the helper into a check that accepting is refused.
  void accept(const Account& who, const std::string& shareId, int expected = 200) {
    Answer a = call("PUT", "/" + shareId, {{"accepted_at", "2013-05-07T10:00:00+0000"}}, who.token);
    EXPECT_EQ(a.status, expected) << a.raw;
  }

  // The test framework builds a new fixture object for each test, so these values do not carry
  // over from one to the next.
  Account ann, bob, eve;
  std::string listId, taskId;
};

// Follows one share from invitation to access, and checks Bob's view before and after he accepts.
TEST_F(SharingTest, APendingShareReachesTheRecipientWhoAcceptsAndThenReadsTheList) {
  const std::string shareId = share(ann, "bob@example.com");
  Answer shares = call("GET", "/me/shares", {}, bob.token);
  ASSERT_EQ(ids(shares.body), std::vector<std::string>{shareId});
  const auto& s = shares.array()[0].as_object();
  EXPECT_TRUE(s.at("accepted_at").is_null());
  EXPECT_EQ(str(s.at("resource_id")), listId);
  EXPECT_EQ(str(s.at("resource_type")), "List");
  EXPECT_EQ(str(s.at("sender").as_object().at("id")), ann.id);
  EXPECT_EQ(str(s.at("recipient").as_object().at("id")), bob.id);

  // Bob gets 403 where a stranger gets 404. His invitation already names the list, so its
  // existence is no secret to him.
  Answer pending = call("GET", "/" + listId, {}, bob.token);
  EXPECT_EQ(pending.status, 403);
  EXPECT_EQ(pending.errorType(), "access_denied");
  // Ann may not accept on Bob's behalf, although she sent the share. This has to come before his
  // own acceptance, while the share is still pending.
  accept(ann, shareId, 403);
  accept(bob, shareId);

  auto reads = batch(
      bob, {op("GET", "/" + listId), op("GET", "/" + listId + "/tasks"),
            op("GET", "/" + listId + "/shares"), op("GET", "me/lists"), op("GET", "me/friends")});
  EXPECT_EQ(str(reads.at(0).as_object().at("body").as_object().at("title")), "Groceries");
  // Only "Milk": sharing the list does not open the rest of Ann's tasks.
  EXPECT_EQ(ids(reads.at(1).as_object().at("body")), std::vector<std::string>{taskId});
  EXPECT_EQ(ids(reads.at(2).as_object().at("body")), std::vector<std::string>{shareId});
  EXPECT_EQ(ids(reads.at(3).as_object().at("body")), std::vector<std::string>{listId});
  // Friends follow from accepted shares; nothing here adds Ann as one directly.
  EXPECT_EQ(ids(reads.at(4).as_object().at("body")), std::vector<std::string>{ann.id});
}

TEST_F(SharingTest, StrangersNeitherReadNorWriteWhatIsNotShared) {
  // The list is shared with Bob, so this is not simply a private list: an invitation for one user
  // must open nothing to another.
  share(ann, "bob@example.com");
  struct Case {
    const char* method;
    std::string path;
    json::object body;
  };
  const Case cases[] = {
      {"GET", "/" + listId, {}},
      {"GET", "/" + listId + "/tasks", {}},
      {"GET", "/" + listId + "/shares", {}},
      {"GET", "/" + taskId, {}},
      {"PUT", "/" + taskId, {{"title", "mine now"}}},
      {"DELETE", "/" + taskId, {}},
      {"PUT", "/" + listId, {{"title", "mine now"}}},
      {"DELETE", "/" + listId, {}},
      {"POST", "/" + listId + "/shares", {{"recipient", {{"email", "x@example.com"}}}}},
      {"GET", "/" + ann.id, {}}};
  // Reads, writes and deletions alike answer 404 with "not_found", so Eve cannot tell an existing
  // record from one that was not created.
  for (const auto& c : cases) {
    Answer a = call(c.method, c.path, c.body, eve.token);
    EXPECT_EQ(a.status, 404) << c.method << " " << c.path << " " << a.raw;
    EXPECT_EQ(a.errorType(), "not_found") << c.method << " " << c.path;
  }
  // A task of Eve's cannot be moved into Ann's list, nor created there.
  auto r = batch(eve, {op("POST", "me/tasks", {{"title", "mine"}}),
                       op("POST", "me/tasks", {{"title", "x"}, {"list_id", listId}})});
  const std::string eveTask = str(r.at(0).as_object().at("body").as_object().at("id"));
  // Here the request itself is allowed and the reference inside it is not, so the answer is 422
  // rather than 404.
  EXPECT_EQ(r.at(1).as_object().at("status"), 422);
  Answer move = call("PUT", "/" + eveTask, {{"list_id", listId}}, eve.token);
  EXPECT_EQ(move.status, 422);
  // Moving an existing task has an error type of its own, more specific than a plain validation
  // error.
  EXPECT_EQ(move.errorType(), "validation_error.unable_to_move_task");
  // Eve's collections may hold records of her own, so the loop looks for Ann's identifiers instead
  // of expecting empty answers.
  for (const char* path : {"me/tasks", "me/lists", "me/shares", "me/friends"}) {
    Answer a = call("GET", std::string("/") + path, {}, eve.token);
    for (const auto& rec : a.array()) {
      EXPECT_NE(str(rec.as_object().at("id")), taskId) << path;
      EXPECT_NE(str(rec.as_object().at("id")), listId) << path;
      EXPECT_NE(str(rec.as_object().at("id")), ann.id) << path;
    }
  }
  // Still "Milk" and "Stamps": the refused calls neither removed a task nor added one.
  EXPECT_EQ(call("GET", "/me/tasks", {}, ann.token).array().size(), 2u);
}

// Each side must find the other's changes through a marker it took earlier. The last check draws
// the line for members: Bob may edit and add tasks, but renaming the list is left to its owner.
TEST_F(SharingTest, OwnerAndMembersSeeEachOthersEditsSinceTheirMarkers) {
  accept(bob, share(ann, "bob@example.com"));
  auto annStart = batch(ann, {op("GET", "me/tasks")});
  auto bobStart = batch(bob, {op("GET", "me/tasks")});
  auto annMark = str(annStart.at(0).as_object().at("headers").as_object().at("X-FH-Timestamp"));
  auto bobMark = str(bobStart.at(0).as_object().at("headers").as_object().at("X-FH-Timestamp"));
  // Bob has created no tasks, so what he sees comes from the shared list. "Stamps" is absent.
  ASSERT_EQ(ids(bobStart.at(0).as_object().at("body")), std::vector<std::string>{taskId});

  auto bobEdit = batch(bob, {op("PUT", taskId, {{"completed_at", "2013-05-07T10:00:00Z"}}),
                             op("POST", "me/tasks", {{"title", "Bread"}, {"list_id", listId}})});
  ASSERT_EQ(bobEdit.at(0).as_object().at("status"), 200);
  const std::string bread = str(bobEdit.at(1).as_object().at("body").as_object().at("id"));
  auto annSees = batch(ann, {op("GET", "me/tasks", {{"since", annMark}})});
  // Bob's edit of her task and his new task both reach Ann, although she made neither change.
  EXPECT_EQ(ids(annSees.at(0).as_object().at("body")), (std::vector<std::string>{taskId, bread}));

  batch(ann, {op("PUT", bread, {{"title", "Rye bread"}})});
  // This marker is older than Bob's own edits, so they are reported to him too.
  auto bobSees = batch(bob, {op("GET", "me/tasks", {{"since", bobMark}})});
  const auto& seen = bobSees.at(0).as_object().at("body").as_array();
  ASSERT_EQ(ids(seen), (std::vector<std::string>{taskId, bread}));
  // "Bread" was created and then renamed after the marker, yet it appears once, with the latest
  // title. A "since" read gives the present state of changed records, not a log of edits.
  EXPECT_EQ(str(seen[1].as_object().at("title")), "Rye bread");
  // Bob's own creation echoes his local identifier to him only.
  EXPECT_EQ(call("PUT", "/" + listId, {{"title", "x"}}, bob.token).errorType(),
            "access_denied.not_the_owner");
}

TEST_F(SharingTest, DeletingAShareEndsAccessAndReachesTheOtherSideAsATombstone) {
  const std::string shareId = share(ann, "bob@example.com");
  accept(bob, shareId);
  // Read after the acceptance, so the next "since" read shows the withdrawal alone.
  auto bobStart = batch(bob, {op("GET", "me/shares")});
  auto bobMark = str(bobStart.at(0).as_object().at("headers").as_object().at("X-FH-Timestamp"));

  Answer del = call("DELETE", "/" + shareId, json::object{}, ann.token);
  ASSERT_EQ(del.status, 200);
  auto bobSees = batch(bob, {op("GET", "me/shares", {{"since", bobMark}}), op("GET", "/" + listId),
                             op("PUT", taskId, {{"title", "x"}}), op("GET", "me/lists")});
  const auto& tombstones = bobSees.at(0).as_object().at("body").as_array();
  // Bob has lost the list, but the share's tombstone must still reach him. It is how his client
  // learns that access has ended.
  ASSERT_EQ(ids(tombstones), std::vector<std::string>{shareId});
  EXPECT_FALSE(tombstones[0].as_object().at("deleted_at").is_null());
  // A former guest gets 403 with a type of its own, unlike the plain "access_denied" of a pending
  // guest and the 404 of a stranger.
  EXPECT_EQ(bobSees.at(1).as_object().at("status"), 403);
  EXPECT_EQ(
      str(bobSees.at(1).as_object().at("body").as_object().at("errors").as_object().at("type")),
      "access_denied.uninvited_from_share");
  EXPECT_EQ(bobSees.at(2).as_object().at("status"), 403);
  EXPECT_TRUE(bobSees.at(3).as_object().at("body").as_array().empty());
  // A withdrawn share cannot be brought back by accepting it again.
  accept(bob, shareId, 403);
}

// The same DELETE means something else for a guest: it takes the list away from Bob only. His
// answer shows deleted_at filled in, so his client can treat the list as gone, while Ann still
// reads both the list and its task.
TEST_F(SharingTest, AMemberDeletingTheListLeavesItForTheOwner) {
  accept(bob, share(ann, "bob@example.com"));
  Answer left = call("DELETE", "/" + listId, json::object{}, bob.token);
  ASSERT_EQ(left.status, 200);
  EXPECT_FALSE(left.object().at("deleted_at").is_null());
  EXPECT_EQ(call("GET", "/" + listId, {}, ann.token).status, 200);
  EXPECT_EQ(call("GET", "/" + taskId, {}, ann.token).status, 200);
  EXPECT_EQ(call("GET", "/" + listId, {}, bob.token).status, 403);
}

// Nobody has signed up with this address yet. The server makes a user for it at once, so the share
// has a recipient with an identifier.
TEST_F(SharingTest, AnUnknownAddressMakesAProviderUserWhoBecomesTheAccountOnSignup) {
  const std::string shareId = share(ann, "carl@example.com");
  Answer shares = call("GET", "/me/shares", {}, ann.token);
  const auto& recipient = shares.array()[0].as_object().at("recipient").as_object();
  EXPECT_EQ(str(recipient.at("provider_type")), "email");
  EXPECT_EQ(str(recipient.at("provider_id")), "carl@example.com");
  Account carl = signup("carl");
  // Signing up takes over the identifier made for the invitation instead of adding a second user.
  // That is why the earlier share is already waiting for Carl.
  EXPECT_EQ(carl.id, str(recipient.at("id")));
  EXPECT_EQ(ids(call("GET", "/me/shares", {}, carl.token).body), std::vector<std::string>{shareId});
  accept(carl, shareId);
}

TEST_F(SharingTest, UntilAcceptedTheSharerLearnsOnlyWhatTheyTyped) {
  // Bob has a linked provider account and a picture.
  ASSERT_EQ(call("POST", "//me/services",
                 {{"provider_id", "5150"},
                  {"provider_type", "facebook"},
                  {"oauth_access_token", "fake-oauth:5150"}},
                 bob.token)
                .status,
            201);
  // The eight bytes that open a PNG file, followed by plain text. The upload is accepted with
  // this, so the test needs no real picture.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  ASSERT_EQ(client_->uploadAvatar(bob.token, png).status, 200);

  // The capitals matter: the address still finds Bob's account, and its spelling shows below which
  // version of it Ann is given.
  const std::string shareId = share(ann, "Bob@Example.com");
  // The pending recipient has an identifier, a name and the address as Ann typed it. Fields that
  // would reveal Bob's linked account or picture must be missing altogether, not merely null.
  auto expectOnlyTyped = [&](const json::object& recipient, const std::string& where) {
    EXPECT_EQ(str(recipient.at("id")), bob.id) << where;
    EXPECT_EQ(str(recipient.at("email")), "Bob@Example.com") << where;
    EXPECT_EQ(str(recipient.at("name")), "bob") << where;
    for (const char* hidden : {"facebook", "avatar", "provider_id", "provider_type"}) {
      EXPECT_FALSE(recipient.contains(hidden)) << where << ": " << hidden;
    }
  };
  // The same share can be read in three ways: in Ann's shares, in the list's shares and by
  // identifier. Each is checked, since a leak through one would defeat the others.
  Answer mine = call("GET", "/me/shares", {}, ann.token);
  ASSERT_EQ(ids(mine.body), std::vector<std::string>{shareId});
  expectOnlyTyped(mine.array()[0].as_object().at("recipient").as_object(), "me/shares");
  Answer ofList = call("GET", "/" + listId + "/shares", {}, ann.token);
  expectOnlyTyped(ofList.array()[0].as_object().at("recipient").as_object(), "list shares");
  Answer byId = call("GET", "/" + shareId, {}, ann.token);
  expectOnlyTyped(byId.object().at("recipient").as_object(), "share by id");
  // Ann knows Bob's identifier from the share, but it opens neither his profile nor his picture
  // yet.
  EXPECT_EQ(call("GET", "/" + bob.id, {}, ann.token).status, 404);
  EXPECT_EQ(call("GET", "/" + bob.id + "/avatar?size=128", {}, ann.token).status, 404);
  EXPECT_TRUE(call("GET", "/me/friends", {}, ann.token).array().empty());
  // The one invited sees who invited them.
  EXPECT_EQ(call("GET", "/" + ann.id, {}, bob.token).status, 200);

  accept(bob, shareId);
  Answer accepted = call("GET", "/me/shares", {}, ann.token);
  const auto& recipient = accepted.array()[0].as_object().at("recipient").as_object();
  // After acceptance the address is the account's own, in lower case, and no longer the typed one.
  EXPECT_EQ(str(recipient.at("email")), "bob@example.com");
  EXPECT_EQ(str(recipient.at("facebook")), "5150");
  EXPECT_TRUE(recipient.contains("avatar"));
  // The profile request that gave 404 before now succeeds, and Bob appears among Ann's friends.
  EXPECT_EQ(call("GET", "/" + bob.id, {}, ann.token).status, 200);
  EXPECT_EQ(ids(call("GET", "/me/friends", {}, ann.token).body), std::vector<std::string>{bob.id});
}

TEST_F(SharingTest, ShareRequestsAreChecked) {
  // Rita's address lies outside example.com, and the server counts her as a real user and the
  // others as test users. Sharing between the two groups is refused in both directions.
  Account real = signup("rita", "rita@quillo.test");
  struct Case {
    const Account* from;
    json::object recipient;
    int status;
    const char* type;
  };
  // The cases run in order against one list. Bob is invited successfully first, so the same
  // invitation right after it is a duplicate and gives 422. Eve's recipient would be acceptable,
  // but she gets 404 because the list is not visible to her.
  const Case cases[] = {
      {&ann, {{"email", "ann@example.com"}}, 422, "validation_error.unable_to_share"},
      {&ann, {{"email", "not an address"}}, 422, "validation_error.unable_to_share"},
      {&ann, {}, 422, "validation_error.unable_to_share"},
      {&ann, {{"email", "rita@quillo.test"}}, 403, "access_denied.cannot_share_with_real_users"},
      {&ann, {{"email", "bob@example.com"}}, 201, ""},
      {&ann, {{"email", "bob@example.com"}}, 422, "validation_error.unable_to_share"},
      {&ann, {{"facebook", "4242"}}, 201, ""},
      {&eve, {{"email", "x@example.com"}}, 404, "not_found"},
  };
  for (const auto& c : cases) {
    Answer a = call("POST", "/" + listId + "/shares", {{"recipient", c.recipient}}, c.from->token);
    EXPECT_EQ(a.status, c.status) << json::serialize(c.recipient) << " " << a.raw;
    EXPECT_EQ(a.errorType(), c.type) << json::serialize(c.recipient);
  }
  // The opposite direction needs a list that Rita owns, as she cannot see Ann's.
  auto r = batch(real, {op("POST", "me/lists", {{"title", "R"}})});
  const std::string realList = str(r.at(0).as_object().at("body").as_object().at("id"));
  Answer a = call("POST", "/" + realList + "/shares",
                  {{"recipient", {{"email", "bob@example.com"}}}}, real.token);
  EXPECT_EQ(a.errorType(), "access_denied.cannot_share_with_test_users");
}

TEST_F(SharingTest, EventsLinkPeopleAndListsByUserPerceivedCharacters) {
  // A name whose first character is two UTF-16 units and whose second is a combined letter.
  ASSERT_EQ(call("PUT", "/me",
                 {{"name",
                   "\xF0\x9F\x98\x80"
                   "A\xCC\x8A"
                   "nn"}},
                 ann.token)
                .status,
            200);
  // The last letter is two bytes in UTF-8 but one character, so counting bytes would make the
  // title five long instead of four.
  ASSERT_EQ(call("PUT", "/" + listId, {{"title", "Caf\xC3\xA9"}}, ann.token).status, 200);
  const std::string shareId = share(ann, "bob@example.com");
  Answer events = call("GET", "/me/events?locale=en", {}, bob.token);
  // The first event is the welcome from signing up, so the share's event is at index 1.
  ASSERT_EQ(events.array().size(), 2u);
  const auto& e = events.array()[1].as_object();
  EXPECT_EQ(str(e.at("trigger")), "share:created");
  EXPECT_EQ(str(e.at("resource_type")), "Share");
  EXPECT_EQ(str(e.at("resource_id")), shareId);
  EXPECT_EQ(str(e.at("triggered_by").as_object().at("id")), ann.id);
  const std::string message = str(e.at("message"));
  // The literal is split before "A" because A is also a hex digit: written together, it would be
  // read as part of the escape in front of it.
  EXPECT_EQ(message,
            "\xF0\x9F\x98\x80"
            "A\xCC\x8A"
            "nn shared the list Caf\xC3\xA9 with you.");
  const auto& links = e.at("links").as_array();
  ASSERT_EQ(links.size(), 2u);
  // A substring is a start and a length. The name counts as four: the emoji, the A with its ring,
  // and two n's.
  EXPECT_EQ(json::serialize(links[0].as_object().at("substring")), "[0,4]");
  EXPECT_EQ(str(links[0].as_object().at("id")), ann.id);
  // The name takes 4 and " shared the list " takes 17, so the title starts at 21. Counting UTF-16
  // units would give 23, since the emoji and the ringed letter take two each.
  EXPECT_EQ(json::serialize(links[1].as_object().at("substring")), "[21,4]");
  EXPECT_EQ(str(links[1].as_object().at("type")), "List");
  // 21 before the title, 4 for the title and 10 for " with you." make 35.
  EXPECT_EQ(graphemeCount(message), 35);

  accept(bob, shareId);
  // The region in "de-DE" does not stand in the way of the German text. The language follows the
  // reader's request, not the person who caused the event.
  Answer german = call("GET", "/me/events?locale=de-DE", {}, ann.token);
  // Events are listed oldest first, so the newest is at the back.
  const auto& accepted = german.array().back().as_object();
  EXPECT_EQ(str(accepted.at("trigger")), "share:accepted");
  EXPECT_EQ(str(accepted.at("message")), "bob hat deine Einladung zu Caf\xC3\xA9 angenommen.");
  // Here the guest ends the share, and the event about it goes to Ann.
  ASSERT_EQ(call("DELETE", "/" + shareId, json::object{}, bob.token).status, 200);
  EXPECT_EQ(str(call("GET", "/me/events", {}, ann.token).array().back().as_object().at("trigger")),
            "share:deleted");
}

}  // namespace
}  // namespace devserver::testing
