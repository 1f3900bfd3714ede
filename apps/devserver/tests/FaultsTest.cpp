// Faults on request, the admin call that changes them, and the service's advisory headers.
#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

using FaultsTest = DevServerTest;

// Builds the extra headers for an admin call. The default is the token the tests use as the right
// one; the refusal cases pass a different text to get a wrong one.
httplib::Headers admin(const char* token = kAdminToken) {
  return {{"X-FH-Admin-Token", token}};
}

TEST_F(FaultsTest, EveryAnswerFailsWithAServiceErrorAtRateOne) {
  Account ann = signup("ann");
  // The account has to exist before the faults are set: at rate one its own signup would fail too.
  server_->setFaults({.failRate = 1.0});
  for (const char* path : {"/me", "/me/tasks", "/me/settings"}) {
    Answer a = call("GET", path, {}, ann.token);
    EXPECT_EQ(a.status, 500) << path;
    EXPECT_EQ(a.errorType(), "service_down") << path;
  }
  // Empty braces put each fault back to its default, so the next call shows that a failure was not
  // kept with the account or the connection.
  server_->setFaults({});
  EXPECT_EQ(call("GET", "/me", {}, ann.token).status, 200);
}

TEST_F(FaultsTest, AShareOfAnswersFailsAndTheRestAreServed) {
  Account ann = signup("ann");
  server_->setFaults({.failRate = 0.5});
  int failed = 0, served = 0;
  // With 200 calls at one half, about 100 fail, with a standard deviation of about 7. The limits
  // of 40 lie more than eight deviations away, so chance does not break the test.
  for (int i = 0; i < 200; ++i) {
    int status = call("GET", "/me", {}, ann.token).status;
    (status == 500 ? failed : served) += 1;
    // The count above takes each status other than 500 as served, so this check is what catches a
    // third outcome, such as 0 for no answer.
    EXPECT_TRUE(status == 500 || status == 200) << status;
  }
  EXPECT_GT(failed, 40);
  EXPECT_GT(served, 40);
}

TEST_F(FaultsTest, FailedBatchOperationsFailAloneAndWriteNothing) {
  Account ann = signup("ann");
  // This rate applies to the operations inside a batch. The batch call itself is still answered,
  // with one result for each operation.
  server_->setFaults({.batchOpFailRate = 1.0});
  auto r = batch(
      ann, {op("POST", "me/tasks", {{"title", "a"}}), op("POST", "me/tasks", {{"title", "b"}})});
  ASSERT_EQ(r.size(), 2u);
  for (const auto& result : r) {
    EXPECT_EQ(result.as_object().at("status"), 500);
    EXPECT_EQ(str(result.as_object().at("body").as_object().at("errors").as_object().at("type")),
              "chaos_monkey");
  }
  server_->setFaults({.batchOpFailRate = 0.5});
  json::array ops;
  for (int i = 0; i < 100; ++i)
    ops.emplace_back(op("POST", "me/tasks", {{"title", std::to_string(i)}}));
  auto mixed = batch(ann, ops);
  // Holds the ids the service says it created. A set, because the final comparison is about which
  // tasks exist and not about their order.
  std::set<std::string> created;
  for (const auto& result : mixed) {
    if (result.as_object().at("status") == 201) {
      created.insert(str(result.as_object().at("body").as_object().at("id")));
    }
  }
  // Of 100 operations about 50 succeed, with a deviation of 5, so 20 and 80 are six deviations
  // off.
  EXPECT_GT(created.size(), 20u);
  EXPECT_LT(created.size(), 80u);
  server_->setFaults({});
  Answer tasks = call("GET", "/me/tasks", {}, ann.token);
  auto stored = ids(tasks.body);
  // Equality works both ways: a failed operation that wrote something adds an id, and a 201 that
  // was not stored leaves one out. The tasks "a" and "b" of the first batch would show up here as
  // well.
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), created);
}

TEST_F(FaultsTest, TruncatedBodiesAreNotJson) {
  Account ann = signup("ann");
  server_->setFaults({.truncateRate = 1.0});
  Answer a = call("GET", "/me", {}, ann.token);
  // Truncation touches the body alone: the status still says 200, so a client can notice the
  // damage only by parsing.
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.bodyIsJson) << a.raw;
  // Shows that a part of the body was sent, which sets this fault apart from an empty answer.
  EXPECT_FALSE(a.raw.empty());
}

TEST_F(FaultsTest, DroppedConnectionsGiveNoAnswer) {
  Account ann = signup("ann");
  server_->setFaults({.dropRate = 1.0});
  // Status 0 is how the test client reports a call that got no HTTP answer at all.
  EXPECT_EQ(call("GET", "/me", {}, ann.token).status, 0);
  server_->setFaults({});
  EXPECT_EQ(call("GET", "/me", {}, ann.token).status, 200);
}

TEST_F(FaultsTest, LatencyIsWaitedBeforeEveryAnswer) {
  server_->setFaults({.latencyMs = 250});
  // Neither call carries a token, and no account is made here, so exactly two waits are expected.
  call("POST", "/forgotpassword", {{"email", "a@example.com"}});
  call("GET", "/me");
  auto waits = sleeps();
  // The size must be checked before the loop, which would pass on an empty list.
  ASSERT_EQ(waits.size(), 2u);
  for (auto w : waits) EXPECT_EQ(w, std::chrono::milliseconds(250));
}

TEST_F(FaultsTest, TheAdminCallChangesFaultsAndHeadersAtRunTime) {
  Account ann = signup("ann");
  // Goes through the client directly, because the admin token travels in extra headers, the last
  // argument, and not as a user's token.
  Answer set = client_->send("POST", "/admin/faults",
                             {{"fail_rate", 1.0},
                              {"ratelimit_soft", 30},
                              {"ratelimit_hard", 2.5},
                              {"client_status", "update-available"}},
                             {}, admin());
  ASSERT_EQ(set.status, 200) << set.raw;
  EXPECT_EQ(server_->faults().failRate, 1.0);
  Answer failing = call("GET", "/me", {}, ann.token);
  EXPECT_EQ(failing.status, 500);
  // The advisory headers are on a failed answer too. Numbers are written as short text: 30 stays
  // "30" and 2.5 keeps its fraction.
  EXPECT_EQ(failing.header("X-Ratelimit-Delay-Soft"), "30");
  EXPECT_EQ(failing.header("X-Ratelimit-Delay-Hard"), "2.5");
  EXPECT_EQ(failing.header("X-FH-Client-Status"), "update-available");
  // The admin call itself is never subject to the faults.
  Answer read = client_->send("GET", "/admin/faults", {}, {}, admin());
  EXPECT_EQ(read.object().at("fail_rate").as_double(), 1.0);
  ASSERT_EQ(
      client_->send("POST", "/admin/faults", {{"fail_rate", 0}, {"ratelimit_soft", 0}}, {}, admin())
          .status,
      200);
  Answer healthy = call("GET", "/me", {}, ann.token);
  EXPECT_EQ(healthy.status, 200);
  // A soft delay of 0 switches its header off instead of sending "0".
  EXPECT_EQ(healthy.header("X-Ratelimit-Delay-Soft"), "");
}

TEST_F(FaultsTest, TheAdminCallRefusesWrongTokensAndBadSettings) {
  struct Case {
    httplib::Headers headers;
    json::object body;
    int status;
  };
  // The first two rows have a valid body, so only the token can cause the 403. The others have the
  // right token and a bad value: a rate above 1, a word in place of a number, and a status with a
  // line break, which would start a second header line.
  const Case cases[] = {{{}, {{"fail_rate", 1}}, 403},
                        {admin("admin-token-for-test"), {{"fail_rate", 1}}, 403},
                        {admin(), {{"fail_rate", 2}}, 422},
                        {admin(), {{"drop_rate", "all"}}, 422},
                        {admin(), {{"client_status", "ok\r\nX-Evil: 1"}}, 422}};
  for (const auto& c : cases) {
    EXPECT_EQ(client_->send("POST", "/admin/faults", c.body, {}, c.headers).status, c.status)
        << json::serialize(c.body);
  }
  // A refused call must leave the running faults as they were, here still at zero.
  EXPECT_EQ(server_->faults().failRate, 0.0);
  EXPECT_EQ(server_->faults().dropRate, 0.0);
}

class FaultsWithoutAdminTest : public DevServerTest {
 protected:
  Options options() override {
    // Starts from the base fixture's options and changes one, so the rest of the setup stays the
    // same.
    Options o = DevServerTest::options();
    o.adminEnabled = false;
    return o;
  }
};

TEST_F(FaultsWithoutAdminTest, TheAdminCallDoesNotExist) {
  // Sends the right token, so the 404 comes from the option and not from a failed token check.
  Answer a = client_->send("POST", "/admin/faults", {{"fail_rate", 1}}, {}, admin());
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(server_->faults().failRate, 0.0);
}

class FaultsFromOptionsTest : public DevServerTest {
 protected:
  Options options() override {
    Options o = DevServerTest::options();
    o.headers.clientStatus = "deprecated";
    o.faults.batchOpFailRate = 1.0;
    return o;
  }
};

TEST_F(FaultsFromOptionsTest, StartUpSettingsApplyFromTheFirstAnswer) {
  Account ann = signup("ann");
  // One call shows both settings: the header sits on the outer answer, the fault in the result
  // inside. Signup still works because it is not a batch operation.
  Answer a = call("POST", "/batch", json::object{{"ops", json::array{op("GET", "me")}}}, ann.token);
  EXPECT_EQ(a.header("X-FH-Client-Status"), "deprecated");
  EXPECT_EQ(a.object().at("results").as_array()[0].as_object().at("status"), 500);
}

}  // namespace
}  // namespace devserver::testing
