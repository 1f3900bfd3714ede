// Logging out: online the edits still to be sent go to the service first; without the
// service the user is asked, and only a plain yes drops what was not sent.
#include "AccountE2ESupport.h"

namespace e2e {
namespace {

// Each scenario signs an account up on one device, brings its folder to a known mix of sent and
// unsent edits, runs logout as a child process, and compares what the folder shows with what the
// service holds. A device goes offline by having its `--server` pointed at a ClosedPort. The
// devserver itself keeps running, so the fixture's own client can still ask it what arrived.
constexpr const char* kEmail = "leaving@example.com";
constexpr const char* kPasswordOfTest = "leaving-password";

class LogoutTest : public AccountE2ETest {
 protected:
  AccountDevice signedUp(const std::string& name) {
    AccountDevice d = device(name);
    d.signUp(kEmail, "Lee", kPasswordOfTest);
    return d;
  }
  static void expectLoggedIn(const AccountDevice& d) {
    auto user = d.status().at("user");
    EXPECT_EQ(member(user, "registered"), "true") << json::serialize(user);
    EXPECT_EQ(member(user, "logged_in"), "true") << json::serialize(user);
    EXPECT_EQ(member(user, "email"), kEmail) << json::serialize(user);
  }
  static void expectLoggedOut(const AccountDevice& d) {
    auto user = d.status().at("user");
    EXPECT_EQ(member(user, "registered"), "false") << json::serialize(user);
    EXPECT_EQ(member(user, "email"), "null") << json::serialize(user);
  }
  // Logs in afresh on every call with the test's own client, so the answer depends on neither the
  // device's session nor its `--server`. As a multiset, it would also show a task that was sent
  // twice.
  std::multiset<std::string> serviceTasks() {
    return serviceTitles(serviceToken(kEmail, kPasswordOfTest), "me/tasks");
  }
};

TEST_F(LogoutTest, OfflineWithUnsentEditsTheSessionStaysUnlessTheUserSaysYes) {
  AccountDevice d = signedUp("offline");
  d.made({"add", "Sent before"});
  d.sync();
  d.made({"add", "Never sent"});
  // Has to live until the last run of the device, since the port is held only as long as this
  // object exists.
  ClosedPort nobody;
  d.setServer(nobody.url());

  // Without a terminal the answer that loses nothing is taken; --no gives it outright.
  for (const std::vector<std::string>& kept :
       {std::vector<std::string>{"logout"}, std::vector<std::string>{"--no", "logout"}}) {
    SCOPED_TRACE(AccountDevice::commandLine(kept));
    auto refused = d.quillo(kept);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err, "") << "the user is told why the session stays";
    expectLoggedIn(d);
    EXPECT_EQ(d.tasksByTitle().count("Never sent"), 1u) << d.picture();
    // "Sent before" was synced, so only "Never sent" counts. The second pass also proves that the
    // first refusal left the edit in place.
    EXPECT_EQ(d.status().at("unsynced_tasks").to_number<int64_t>(), 1);
  }

  auto left = d.quillo({"--yes", "logout"});
  EXPECT_EQ(left.exitCode, 0) << left.out << left.err;
  expectLoggedOut(d);
  EXPECT_EQ(d.tasksByTitle().count("Never sent"), 0u) << d.picture();
  EXPECT_EQ(d.tasksByTitle().count("Sent before"), 0u) << d.picture();
  EXPECT_EQ(serviceTasks(), (std::multiset<std::string>{"Sent before"}));
}

TEST_F(LogoutTest, OnlineTheUnsentEditsArePushedBeforeTheSessionEnds) {
  AccountDevice leaving = signedUp("leaving");
  leaving.sync();
  AccountDevice staying = device("staying");
  staying.logIn(kEmail, kPasswordOfTest);
  const std::string edited = leaving.made({"add", "Edited just before logout"});
  // Sends the task under its first title, so the rename below changes a record the service already
  // has.
  leaving.sync();
  leaving.ok({"edit", edited, "--title", "Renamed just before logout"});
  leaving.made({"add", "Written just before logout"});
  // One renamed task plus one new task makes 2. Without unsent edits the logout would have nothing
  // to push, so the test stops here.
  ASSERT_EQ(leaving.status().at("unsynced_tasks").to_number<int64_t>(), 2);

  // Nothing to ask: the final push took everything.
  auto left = leaving.quillo({"logout"});
  EXPECT_EQ(left.exitCode, 0) << left.out << left.err;
  EXPECT_EQ(left.err, "");
  expectLoggedOut(leaving);
  EXPECT_TRUE(leaving.tasksByTitle().empty()) << leaving.picture();

  staying.sync();
  auto tasks = staying.tasksByTitle();
  EXPECT_EQ(tasks.count("Written just before logout"), 1u) << staying.picture();
  EXPECT_EQ(tasks.count("Renamed just before logout"), 1u) << staying.picture();
  // Exact equality also rules out a leftover under the old title.
  EXPECT_EQ(serviceTasks(), (std::multiset<std::string>{"Written just before logout",
                                                        "Renamed just before logout"}));
}

TEST_F(LogoutTest, WithNothingUnsentLogoutNeedsNoService) {
  AccountDevice d = signedUp("idle");
  d.made({"add", "Synced"});
  d.sync();
  ClosedPort nobody;
  d.setServer(nobody.url());
  auto left = d.quillo({"logout"});
  EXPECT_EQ(left.exitCode, 0) << left.out << left.err;
  expectLoggedOut(d);
  // Logged out, the folder is back to a computer without an account.
  auto refused = d.quillo({"sync"});
  EXPECT_EQ(refused.exitCode, 1);
  // The server is still the closed port, so exit code 1 alone could also mean a refused
  // connection; the message tells the two apart.
  EXPECT_NE(refused.err.find("a sync needs an account"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace e2e
