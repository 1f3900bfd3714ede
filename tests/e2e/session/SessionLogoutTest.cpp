// Logging out against the substitute service: with a final push when online, the host's sheet
// when the push cannot happen (a sync running, offline with unsynced changes), and account
// deletion, after which the account is gone from the service and neither its password nor its
// token is left in any file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NamedCase.h"
#include "SessionE2ESupport.h"
#include "fhapi/FHPaddedLog.h"
#include "fhapi/FHRequestOperationLogger.h"

namespace e2e {
namespace {

// Runs the engine's logout and account deletion against the service through a recording proxy, and
// judges the result by how the call was answered, what the store still holds and what the service
// holds. The logout cases start from an account with one synced task, change something, and then
// differ in the conditions: a batch held in the proxy, no connection, or a plain online logout.
// Starting a logout and awaiting it are separate steps, so that a test can press a button on the
// sheet in between. The deletion cases sign up through the engine, then inspect the DELETE request
// or search the files on disk.
class SessionLogoutTest : public SessionE2ETest {
 protected:
  static constexpr const char* kEmail = "leaving@example.com";

  // Logged in to an account whose one task is on the service already.
  void logInSynced() {
    client->signUp(kEmail);
    auto login = logIn(kEmail);
    ASSERT_TRUE(login->succeeded) << login->why();
    synced = newTask("Synced");
    auto sync = fullSync();
    ASSERT_TRUE(sync->succeeded) << sync->why();
    // Makes sure of the starting point: the later comparisons of service tasks count on "Synced"
    // being there before the test changes anything.
    ASSERT_EQ(serviceTasksByList(serviceToken(kEmail)).count("Synced"), 1u);
  }
  OutcomePtr startLogout() {
    // Both blocks share ownership of the outcome, so it outlives this call and can be filled in
    // later.
    auto o = std::make_shared<Outcome>();
    api().logoutWithSuccessBlock(success(o), failure(o));
    return o;
  }
  // The sheet that asks whether to log out without the final push.
  void expectLogoutSheet(const FHTestSheet& sheet) {
    EXPECT_EQ(sheet.shown, 1);
    // hostText knows only the starter list titles, so the key logout_timeout_text comes back in
    // angle brackets. Confirm is the retry button and cancel the one that logs out.
    EXPECT_EQ(sheet.title, "<logout_timeout_text>");
    EXPECT_EQ(sheet.confirmTitle, "<button_retry>");
    EXPECT_EQ(sheet.cancelTitle, "<button_log_out>");
  }
  // The one sheet asked, with the logout still waiting for it: "log out" ends the session
  // without the final push.
  void logOutOnTheSheet(const OutcomePtr& logout) {
    // A failed ASSERT returns from this helper only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(sheets.size(), 1u);
    expectLogoutSheet(*sheets.front());
    EXPECT_FALSE(logout->answered);
    sheets.front()->pressCancel();
    await(logout);
    EXPECT_TRUE(logout->succeeded) << logout->why();
    expectLoggedOut();
  }
  void expectLoggedOut() {
    EXPECT_EQ(api().currentUserRecord(), nullptr);
    EXPECT_TRUE(storedLists().empty());
    EXPECT_TRUE(storedTasks().empty());
  }
  // Opens a session of its own on each call, so it also works once the engine has logged out.
  std::multimap<std::string, std::string> serviceTasks() {
    return serviceTasksByList(serviceToken(kEmail));
  }

  // Set by logInSynced and null in tests that do not call it. Tests change it only before the
  // logout empties the store.
  std::shared_ptr<FHTask> synced;
};

TEST_F(SessionLogoutTest, LogoutWhileASyncRunsAsksAtOnceAndPushesNothing) {
  logInSynced();
  newTask("Made while syncing");
  // Has to be set before the sync starts, so that the sync is still waiting for its batch when the
  // logout comes.
  proxy->holdNextBatch(RecordingProxy::HoldAt::Call);
  auto running = std::make_shared<Outcome>();
  api().syncObjectsIgnoreRateLimit(true, success(running), failure(running));
  ASSERT_TRUE(runUntil([this] { return proxy->isHolding(); })) << "no batch reached the proxy";
  ASSERT_NE(api().syncProgressState(), FHSyncProgressIdle);
  const size_t batchesBefore = proxy->batchesArrived();
  NotificationCount didLogout(FHAPINotificationUserDidLogout);

  auto logout = startLogout();
  // Asked within the call, before anything else ran.
  ASSERT_NO_FATAL_FAILURE(logOutOnTheSheet(logout));
  // Outcome counts both kinds of block, so 1 also rules out a failure reported after the success.
  EXPECT_EQ(logout->calls, 1);
  EXPECT_EQ(didLogout.count(), 1);

  // The sync that was running hears that it did not get through.
  proxy->dropHeld();
  ASSERT_TRUE(runUntil([&] { return running->answered; }));
  EXPECT_FALSE(running->succeeded);
  // Gives a late push time to reach the proxy before the batches are counted.
  settle();
  EXPECT_EQ(proxy->batchesArrived(), batchesBefore) << "the logout pushed";
  // batchesBefore includes the held batch, which arrived but was dropped. With two batches passed
  // on earlier it would be 3, and batchSizes should hold 2.
  EXPECT_EQ(proxy->batchSizes().size(), batchesBefore - 1) << "the held batch was passed on";
  EXPECT_EQ(serviceTasks(), (std::multimap<std::string, std::string>{{"Synced", ""}}));
}

TEST_F(SessionLogoutTest, LogoutOfflineAsksAndLoggingOutDropsTheUnsyncedChanges) {
  logInSynced();
  newTask("Made offline");
  synced->setTitle("Renamed offline");
  save();
  api().setHasOnlineConnection(false);
  const size_t batchesBefore = proxy->batchesArrived();

  auto logout = startLogout();
  // Unlike the case with a running sync, the sheet is not expected within the call itself, so the
  // main loop runs until it appears.
  ASSERT_TRUE(runUntil([this] { return !sheets.empty(); })) << "no sheet asked";
  ASSERT_NO_FATAL_FAILURE(logOutOnTheSheet(logout));
  settle();
  EXPECT_EQ(proxy->batchesArrived(), batchesBefore);

  // Not on the service, so not on any device of the account.
  api().setHasOnlineConnection(true);
  // The old title is expected, because the rename existed only in the store that the logout
  // dropped.
  const std::multimap<std::string, std::string> onService{{"Synced", ""}};
  EXPECT_EQ(serviceTasks(), onService);
  auto login = logIn(kEmail);
  ASSERT_TRUE(login->succeeded) << login->why();
  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();
  EXPECT_EQ(storedTasksByList(), onService);
}

TEST_F(SessionLogoutTest, RetryOnTheOfflineSheetKeepsTheSessionAndItsChanges) {
  logInSynced();
  newTask("Made offline");
  api().setHasOnlineConnection(false);

  auto logout = startLogout();
  ASSERT_TRUE(runUntil([this] { return !sheets.empty(); })) << "no sheet asked";
  // Retry does not repeat the logout by itself: this call ends with a failure, and the test starts
  // another one below.
  sheets.front()->pressConfirm();
  await(logout);
  EXPECT_FALSE(logout->succeeded);
  EXPECT_EQ(logout->code(), 28) << logout->why();
  ASSERT_NE(api().currentUserRecord(), nullptr);
  EXPECT_TRUE(api().currentUserRecord()->isLoggedIn());
  EXPECT_EQ(storedTasksByList().count("Made offline"), 1u);

  // Back online the next logout pushes it first.
  api().setHasOnlineConnection(true);
  // A new outcome is needed, since the first one is already answered and await would return at
  // once.
  auto online = startLogout();
  await(online);
  EXPECT_TRUE(online->succeeded) << online->why();
  // The list of sheets is not cleared between attempts, so this 1 is the offline sheet and another
  // would make it 2.
  EXPECT_EQ(sheets.size(), 1u) << "the online logout asked";
  expectLoggedOut();
  EXPECT_EQ(serviceTasks(),
            (std::multimap<std::string, std::string>{{"Synced", ""}, {"Made offline", ""}}));
}

TEST_F(SessionLogoutTest, LogoutOnlinePushesTheLastEditsBeforeTheStoreGoes) {
  logInSynced();
  // The rename changes a record the service already has, while the task below is new to it, so the
  // final push has to carry both kinds of change.
  synced->setTitle("Edited before logout");
  save();
  newTask("Added before logout");
  NotificationCount willLogout(FHAPINotificationUserWillLogout);
  NotificationCount didLogout(FHAPINotificationUserDidLogout);

  auto logout = startLogout();
  await(logout);
  EXPECT_TRUE(logout->succeeded) << logout->why();
  EXPECT_TRUE(sheets.empty());
  EXPECT_EQ(willLogout.count(), 1);
  EXPECT_EQ(didLogout.count(), 1);
  expectLoggedOut();
  settle();
  // Two tasks and not three: the rename has to reach the existing record instead of creating
  // another beside "Synced".
  EXPECT_EQ(serviceTasks(), (std::multimap<std::string, std::string>{{"Edited before logout", ""},
                                                                     {"Added before logout", ""}}));
}

// RFC 3986: everything but the unreserved characters escaped, as UTF-8 bytes.
std::string escapedAsQueryValue(const std::string& text) {
  std::string out;
  // unsigned char keeps bytes above 0x7F positive. As a negative signed char, 0xC3 would be
  // widened to an int and printed as FFFFFFC3.
  for (unsigned char c : text) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminator: "&" is byte 0x26 and becomes
      // "%26".
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

struct DeletionPassword : NamedCase {
  const char* password;
};

class SessionDeleteAccountTest : public SessionLogoutTest,
                                 public ::testing::WithParamInterface<DeletionPassword> {};

TEST_P(SessionDeleteAccountTest, TheAccountIsGoneFromTheServiceAndCannotLogInAgain) {
  const std::string password = GetParam().password;
  // Signs up here instead of using logInSynced, which registers the account with the default
  // password and not the one of this case.
  auto signup = signUp(kEmail, password);
  ASSERT_TRUE(signup->succeeded) << signup->why();
  newTask("Goes with the account");
  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();
  NotificationCount didLogout(FHAPINotificationUserDidLogout);

  auto deletion = std::make_shared<Outcome>();
  api().deleteAccountWithPassword(password, success(deletion), failure(deletion));
  ASSERT_TRUE(await(deletion)->succeeded) << deletion->why();
  EXPECT_EQ(didLogout.count(), 1);
  expectLoggedOut();

  // The password arrived as the one value of the query, and nothing else did.
  auto calls = proxy->callsTo("DELETE", "/me");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/me?password=" + escapedAsQueryValue(password));
  // Unescaped, "x&password=y" would split into two members. Escaped as "x%26password%3Dy" it stays
  // one.
  ASSERT_EQ(calls[0].query.size(), 1u);
  EXPECT_EQ(calls[0].query.begin()->first, "password");
  EXPECT_EQ(calls[0].query.begin()->second, password);
  EXPECT_TRUE(calls[0].carriedToken);
  EXPECT_EQ(json::serialize(calls[0].json()), "{}");
  EXPECT_EQ(calls[0].status, 200);

  // The service is asked directly before the engine is, so the refusal does not rest on the
  // engine's own state.
  auto serviceLogin =
      client->call("POST", "login", "", json::object{{"email", kEmail}, {"password", password}});
  EXPECT_EQ(serviceLogin.status, 403);
  auto login = logIn(kEmail, password);
  EXPECT_FALSE(login->succeeded);
  EXPECT_EQ(login->code(), 8) << login->why();
  EXPECT_EQ(api().currentUserRecord(), nullptr);
  EXPECT_TRUE(sheets.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, SessionDeleteAccountTest,
    ::testing::Values(DeletionPassword{{"Plain"}, "secret-password"},
                      DeletionPassword{{"QuerySyntax"}, "a&b#c%d+e f=g?h"},
                      DeletionPassword{{"LooksLikeAnotherMember"}, "x&password=y"},
                      DeletionPassword{{"NonASCII"}, "p\xC3\xA4ss w\xC3\xB6rd"}),
    ::testing::PrintToStringParamName());

// The files under `root` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::filesystem::path& root, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error argument, a root that cannot be opened gives an empty range instead of an
  // exception, so an empty result alone does not prove that files were read.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The braces keep this from being parsed as a function declaration.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find(text) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

TEST_F(SessionLogoutTest, NeitherTheDeletionPasswordNorTheTokenIsWrittenAnywhere) {
  const std::string password = "a&b#c%d+e f=g?h";
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  auto signup = signUp(kEmail, password);
  ASSERT_TRUE(signup->succeeded) << signup->why();
  // Read while the session lasts, since the deletion leaves no current user to ask.
  const std::string token = api().currentUser()->authToken();
  // An empty text is found at position 0 of any string, so an empty token would seem to be in each
  // file.
  ASSERT_FALSE(token.empty());
  newTask("Goes with the account");
  auto sync = fullSync();
  ASSERT_TRUE(sync->succeeded) << sync->why();
  auto deletion = std::make_shared<Outcome>();
  api().deleteAccountWithPassword(password, success(deletion), failure(deletion));
  ASSERT_TRUE(await(deletion)->succeeded) << deletion->why();
  logger.stopLogging();
  FHLogQueueSync();

  const auto logFile =
      FHCoreDataContext::persistentStoreURL()->parent_path() / kFHApplicationLogFileName;
  // Shows that the request was logged and that the search can find it, without which the empty
  // results below would mean little.
  ASSERT_FALSE(filesHolding(logFile.parent_path(), "/me?password=").empty())
      << "the deletion was not logged";
  // The password is sought in both forms, because a logged URL would hold
  // "a%26b%23c%25d%2Be%20f%3Dg%3Fh", which a search for the plain text misses.
  for (const std::string& secret : {password, escapedAsQueryValue(password), token}) {
    EXPECT_TRUE(filesHolding(home.root(), secret).empty())
        << secret << " in " << ::testing::PrintToString(filesHolding(home.root(), secret));
    // The collected reports are searched as well, since their text need not be in a file; the lock
    // is taken anew for each secret.
    std::lock_guard lock(reportsMutex);
    for (const auto& report : reports) EXPECT_EQ(report.find(secret), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace e2e
