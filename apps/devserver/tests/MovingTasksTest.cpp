// Tasks moving between lists and inboxes: who hears of the move, and how.
#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

// Ann owns "Shared" (shared with Bob and Eve), "Pair" (shared with Bob only) and "Private";
// Bob owns "Bob's".
class MovingTasksTest : public DevServerTest {
 protected:
  // Makes the three accounts and four lists that the case tables rely on. The lists must exist
  // before they are shared, and each share must be accepted before its recipient counts as a
  // reader.
  void SetUp() override {
    DevServerTest::SetUp();
    ann = signup("ann");
    bob = signup("bob");
    eve = signup("eve");
    auto r = batch(ann, {op("POST", "me/lists", {{"title", "Shared"}}),
                         op("POST", "me/lists", {{"title", "Pair"}}),
                         op("POST", "me/lists", {{"title", "Private"}})});
    // Results come in the order of the operations, so the index picks the list by its place in the
    // batch above.
    shared = created(r.at(0));
    pair = created(r.at(1));
    priv = created(r.at(2));
    bobs = created(batch(bob, {op("POST", "me/lists", {{"title", "Bob's"}})}).at(0));
    for (const auto& [list, who] :
         {std::pair{shared, &bob}, std::pair{shared, &eve}, std::pair{pair, &bob}}) {
      // Sharing takes two calls by two accounts: the owner invites by e-mail address, then the
      // recipient accepts the share with a token of their own.
      Answer s =
          call("POST", "/" + list + "/shares", {{"recipient", {{"email", who->email}}}}, ann.token);
      ASSERT_EQ(s.status, 201) << s.raw;
      Answer a = call("PUT", "/" + str(s.object().at("id")),
                      {{"accepted_at", "2013-05-07T10:00:00+0000"}}, who->token);
      ASSERT_EQ(a.status, 200) << a.raw;
    }
  }

  static std::string created(const json::value& result) {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // status and body are printed before the missing id can make the next line throw.
    EXPECT_LT(result.as_object().at("status").as_int64(), 300) << json::serialize(result);
    return str(result.as_object().at("body").as_object().at("id"));
  }

  // Gives the server's timestamp from a plain read, for use as `since` later. Taking it from an
  // answer keeps the test's own clock out of it.
  std::string marker(const Account& who) {
    auto r = batch(who, {op("GET", "me/lists")});
    return str(r.at(0).as_object().at("headers").as_object().at("X-FH-Timestamp"));
  }

  // What `who` hears of `taskId` in the reads "me/tasks", "/<Shared>/tasks" and "/inbox/tasks"
  // since `since`, one letter each: L the task, T a tombstone, - nothing. A task heard of more
  // than once in one read gives 2.
  std::string heard(const Account& who, const std::string& taskId, const std::string& since) {
    // All three reads share one `since` and one batch, so the letters describe the same moment.
    json::object p{{"since", since}};
    auto r = batch(who, {op("GET", "me/tasks", p), op("GET", "/" + shared + "/tasks", p),
                         op("GET", "/inbox/tasks", p)});
    std::string out;
    for (const auto& result : r) {
      EXPECT_EQ(result.as_object().at("status"), 200) << json::serialize(result);
      char c = '-';
      for (const auto& rec : result.as_object().at("body").as_array()) {
        if (str(rec.as_object().at("id")) != taskId) continue;
        // The first record found gives L or T by its deletion date, and a further one turns the
        // letter into 2. A tombstone sent next to the live task is caught this way.
        c = c != '-' ? '2' : rec.as_object().at("deleted_at").is_null() ? 'L' : 'T';
      }
      out += c;
    }
    return out;
  }

  Account ann, bob, eve;
  std::string shared, pair, priv, bobs;
};

TEST_F(MovingTasksTest, EveryReaderWhoLosesAMovedTaskGetsItsTombstoneOnce) {
  // `deleting` puts a deletion date into the same PUT as the new list, so the move and the
  // deletion reach the server as one change.
  struct Move {
    const Account* who;
    std::string to;
    bool deleting = false;
  };
  struct Case {
    const char* name;
    const Account* creator;
    std::string start;
    std::vector<Move> moves;
    // What Ann, Bob and Eve hear (see heard()).
    const char *ann, *bob, *eve;
  };
  // A reader who can still see the task gets it as L in "me/tasks" and no tombstone from the old
  // list. One who lost it gets T in both reads, even its creator. Moving from Shared to Pair thus
  // gives Ann and Bob "L--" and Eve, who has no access to Pair, "TT-". In "out and back again" the
  // first move's tombstone must be gone, or the letters would be 2.
  const Case cases[] = {
      {"owner into a private list", &ann, shared, {{&ann, priv}}, "L--", "TT-", "TT-"},
      {"owner into the inbox", &ann, shared, {{&ann, "inbox"}}, "L-L", "TT-", "TT-"},
      {"owner into a list shared with some", &ann, shared, {{&ann, pair}}, "L--", "L--", "TT-"},
      {"owner moves and deletes at once", &ann, shared, {{&ann, priv, true}}, "T--", "TT-", "TT-"},
      {"member into own list", &ann, shared, {{&bob, bobs}}, "TT-", "L--", "TT-"},
      {"member into own inbox", &ann, shared, {{&bob, "inbox"}}, "TT-", "L-L", "TT-"},
      {"member into another shared list", &ann, shared, {{&bob, pair}}, "L--", "L--", "TT-"},
      {"out and back again", &ann, shared, {{&ann, priv}, {&ann, shared}}, "LL-", "LL-", "LL-"},
      {"owner's inbox into the list", &ann, "inbox", {{&ann, shared}}, "LL-", "LL-", "LL-"},
      {"member's list into the list", &bob, bobs, {{&bob, shared}}, "LL-", "LL-", "LL-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string task = created(
        batch(*c.creator, {op("POST", "me/tasks", {{"title", c.name}, {"list_id", c.start}})})
            .at(0));
    // Taken after the creation, so the reads below tell of the moves alone. The timestamp from
    // Ann's read serves for Bob and Eve as well.
    const std::string before = marker(ann);
    for (const auto& m : c.moves) {
      json::object params{{"list_id", m.to}};
      if (m.deleting) params["deleted_at"] = "2013-05-07T10:00:00Z";
      // Sent with the mover's own token, since a member can move a task out of a list someone else
      // owns.
      Answer a = call("PUT", "/" + task, params, m.who->token);
      ASSERT_EQ(a.status, 200) << a.raw;
    }
    EXPECT_EQ(heard(ann, task, before), c.ann);
    EXPECT_EQ(heard(bob, task, before), c.bob);
    EXPECT_EQ(heard(eve, task, before), c.eve);
    // Once heard of, a move is not told again.
    const std::string after = marker(ann);
    // Reads from the newer marker, where a tombstone that was sent again would show as T.
    for (const Account* who : {&ann, &bob, &eve}) EXPECT_EQ(heard(*who, task, after), "---");
  }
}

TEST_F(MovingTasksTest, ATombstoneShowsTheTaskAsTheReaderLastSawIt) {
  const std::string task =
      created(batch(ann, {op("POST", "me/tasks", {{"title", "Gift"}, {"list_id", shared}})}).at(0));
  const std::string before = marker(bob);
  // List and title change in one call. The tombstone must still say "Gift", so it has to keep the
  // state from before this update.
  ASSERT_EQ(
      call("PUT", "/" + task, {{"list_id", priv}, {"title", "Gift for Bob"}}, ann.token).status,
      200);
  // This edit happens in the private list, after Bob lost the task. The tombstone's note must stay
  // null.
  batch(ann, {op("PUT", task, {{"note", "hide it well"}})});
  auto r = batch(bob, {op("GET", "me/tasks", {{"since", before}})});
  const auto& body = r.at(0).as_object().at("body").as_array();
  ASSERT_EQ(ids(body), std::vector<std::string>{task});
  const auto& tombstone = body[0].as_object();
  EXPECT_FALSE(tombstone.at("deleted_at").is_null());
  // Names the list Bob knew and not the private one, which he cannot read.
  EXPECT_EQ(str(tombstone.at("list_id")), shared);
  EXPECT_EQ(str(tombstone.at("title")), "Gift");
  EXPECT_TRUE(tombstone.at("note").is_null());
  // A full read never holds tombstones; the private list stays out of Bob's reach.
  EXPECT_TRUE(call("GET", "/me/tasks", {}, bob.token).array().empty());
  // The answer is 404, as for a task that does not exist, so Bob does not learn that it is still
  // there.
  EXPECT_EQ(call("GET", "/" + task, {}, bob.token).status, 404);
}

TEST_F(MovingTasksTest, AReaderWhoGetsTheNewListSharedHearsOfTheTaskNotOfItsDeparture) {
  const std::string task = created(
      batch(ann, {op("POST", "me/tasks", {{"title", "Stamps"}, {"list_id", shared}})}).at(0));
  const std::string before = marker(bob);
  // From here on Bob has a departure waiting for him. He has not read it yet when the new list is
  // shared with him.
  ASSERT_EQ(call("PUT", "/" + task, {{"list_id", priv}}, ann.token).status, 200);
  Answer s =
      call("POST", "/" + priv + "/shares", {{"recipient", {{"email", bob.email}}}}, ann.token);
  ASSERT_EQ(s.status, 201) << s.raw;
  // The share takes effect for Bob once he accepts it, so the reads have to come after this call.
  ASSERT_EQ(call("PUT", "/" + str(s.object().at("id")),
                 {{"accepted_at", "2013-05-07T10:00:00+0000"}}, bob.token)
                .status,
            200);
  // The task is live in "me/tasks" and the old list says nothing: the waiting tombstone no longer
  // applies once Bob can read the task again.
  EXPECT_EQ(heard(bob, task, before), "L--");
  // heard() does not read the new list, so it is read here. The task counts as news there,
  // although it was moved before Bob had access.
  auto r = batch(bob, {op("GET", "/" + priv + "/tasks", {{"since", before}})});
  EXPECT_EQ(ids(r.at(0).as_object().at("body")), std::vector<std::string>{task});
}

}  // namespace
}  // namespace devserver::testing
