// Ending a session: the final push and the logout sheet, the plain logout with requests still
// in flight, and account deletion.
#include "facade/session/FHSessionTestSupport.h"

namespace {

// What the recorders in these tests listen for. They are counted by name with countOf, so the
// order in which they arrive is not checked.
const std::vector<std::string> kLogoutNotifications = {FHAPINotificationUserWillLogout,
                                                       FHAPINotificationUserDidLogout,
                                                       FHAPINotificationCoreDataContextWasReset};

// Fixture for the logout tests. The session comes either from loggedInUser, which plants a record
// without any service, or from a sign-up at the substitute service when the pushed data must be
// read back. Logout sheets collect in `sheets`, and a test answers them by pressing a button
// itself, so it can look at the state while the question is open.
class FHSessionLogoutTest : public FHSessionTest {
 protected:
  // A registered, logged-in me-user of the main context, as a login leaves it.
  static std::shared_ptr<FHUser> loggedInUser() {
    auto user = FHUser::insertInManagedObjectContext(moc());
    user->setRemoteID(std::string("U1"));
    user->setEmail(std::string("ann@example.com"));
    user->setIsRegistered(true);
    user->setIsMe(true);
    user->setAuthToken("token-1");
    user->setSettings(FHSettings::insertInManagedObjectContext(moc()));
    moc()->saveChanges();
    // Confirms that the facade finds the planted record as its current user; the logouts below act
    // on that one.
    EXPECT_EQ(api().currentUserRecord(), user);
    return user;
  }

  static size_t countOf(const FHNotificationRecorder& recorder, const std::string& name) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& seen : recorder.seen()) n += seen.name == name;
    return n;
  }

  // The buttons run against intuition: confirm is "retry" and keeps the session, cancel is "log
  // out" and ends it. So pressConfirm leads to a failure and pressCancel to a success in the tests
  // below.
  void expectLogoutSheet(const FHTestSheet& sheet) {
    EXPECT_EQ(sheet.title, FHText("logout_timeout_text"));
    EXPECT_EQ(sheet.confirmTitle, FHText("button_retry"));
    EXPECT_EQ(sheet.cancelTitle, FHText("button_log_out"));
    EXPECT_EQ(sheet.shown, 1);
  }
};

TEST_F(FHSessionLogoutTest, WhileASyncRunsTheSheetAsksAtOnceAndNothingIsPushed) {
  auto user = loggedInUser();
  holdBatches();
  auto syncing = newLog();
  auto [success, failure] = blocksFor(syncing);
  api().syncObjectsWithSuccessBlock(success, failure);
  // The batch must have reached the server before the logout starts, or there would be no running
  // sync for the logout to meet.
  ASSERT_TRUE(runUntil([&] { return holdsEntered() == 1; }));
  FHNotificationRecorder seen(kLogoutNotifications);

  auto kept = startLogout();
  // Checked without waiting: with a sync running, the sheet is up by the time startLogout returns.
  ASSERT_EQ(sheets.size(), 1u);
  expectLogoutSheet(*sheets[0]);
  sheets[0]->pressConfirm();
  EXPECT_EQ(kept->failures, 1);
  EXPECT_EQ(kept->lastCode(), FHErrorCodeUserLogoutAborted);
  EXPECT_EQ(api().currentUserRecord(), user);
  EXPECT_TRUE(user->isLoggedIn());

  // The sync is still held, so the second attempt gets a sheet of its own at once.
  auto gone = startLogout();
  ASSERT_EQ(sheets.size(), 2u);
  sheets[1]->pressCancel();
  EXPECT_EQ(gone->successes, 1);
  EXPECT_EQ(api().currentUserRecord(), nullptr);
  EXPECT_EQ(meUsers(), 0u);
  // A second press of either sheet changes nothing.
  sheets[1]->pressCancel();
  sheets[0]->pressConfirm();

  // The run in flight was cancelled and answers its caller; nothing more went out.
  release();
  ASSERT_TRUE(runUntil([&] { return syncing->calls() > 0; }));
  FHDrainMainQueue();
  EXPECT_EQ(syncing->failures, 1);
  // The single batch is the held one from the sync, so neither logout sent a push.
  EXPECT_EQ(batchCount(), 1u);
  EXPECT_EQ(kept->calls(), 1);
  EXPECT_EQ(gone->calls(), 1);
  // Not announced on this path, whereas the attempts that go on to check or push unsynced records
  // do announce it.
  EXPECT_EQ(countOf(seen, FHAPINotificationUserWillLogout), 0u);
  EXPECT_EQ(countOf(seen, FHAPINotificationUserDidLogout), 1u);
  EXPECT_EQ(countOf(seen, FHAPINotificationCoreDataContextWasReset), 1u);
}

// Unsynced records that cannot be pushed: the sheet asks; "retry" keeps the session and tells
// why, "log out" drops the unsynced edits with the store.
TEST_F(FHSessionLogoutTest, UnsyncedRecordsThatCannotBePushedAreDroppedOnlyWhenTheUserSaysSo) {
  struct Case {
    const char* name;
    bool online;
    long retryCode;
    // Batches sent before the sheet appears: none when offline, one when online, since the push
    // has to be tried before it can fail.
    size_t batchesPerAttempt;
  };
  const Case cases[] = {
      {"offline", false, FHErrorCodeUserLogoutAborted, 0},
      {"the push fails", true, FHErrorCodeServiceDown, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (api().currentUserRecord()) api().logout();
    auto user = loggedInUser();
    auto unsent = makeTask("Unsent", nullptr);
    moc()->saveChanges();
    api().setHasOnlineConnection(c.online);
    // Set for both cases, but the offline one never sends a batch and so never gets this answer.
    answerBatchesWith([](size_t, const boost::json::array&) {
      return FHBatchAnswer{503, R"({"errors": {"type": "service_down", "message": "down"}})"};
    });
    // The count runs on through both cases, so each measures from its own start. The sheets are
    // cleared so that 0 and 1 mean this case's first and second attempt.
    size_t batchesBefore = batchCount();
    sheets.clear();
    FHNotificationRecorder seen(kLogoutNotifications);

    auto kept = startLogout();
    // Waits, because online the sheet comes only after the push has been answered.
    ASSERT_TRUE(runUntil([&] { return sheets.size() == 1; }));
    expectLogoutSheet(*sheets[0]);
    EXPECT_EQ(batchCount(), batchesBefore + c.batchesPerAttempt);
    sheets[0]->pressConfirm();
    EXPECT_EQ(kept->failures, 1);
    // Offline the caller hears that the logout was aborted; after a failed push it hears the
    // service's own error instead.
    EXPECT_EQ(kept->lastCode(), c.retryCode);
    EXPECT_EQ(unsent->managedObjectContext(), moc());
    EXPECT_EQ(api().currentUserRecord(), user);

    auto gone = startLogout();
    ASSERT_TRUE(runUntil([&] { return sheets.size() == 2; }));
    sheets[1]->pressCancel();
    EXPECT_EQ(gone->successes, 1);
    EXPECT_TRUE(all<FHTask>().empty());
    EXPECT_EQ(unsent->managedObjectContext(), nullptr);
    EXPECT_TRUE(unsent->wasDeletedFromContext());
    EXPECT_EQ(meUsers(), 0u);
    FHDrainMainQueue();
    EXPECT_EQ(kept->calls() + gone->calls(), 2);
    // Once for each attempt, the one ended by "retry" included, while only the second attempt
    // really logs out.
    EXPECT_EQ(countOf(seen, FHAPINotificationUserWillLogout), 2u);
    EXPECT_EQ(countOf(seen, FHAPINotificationUserDidLogout), 1u);
  }
}

TEST_F(FHSessionLogoutTest, OnlineTheFinalPushGoesFirstAndTwoCallersShareOneLogout) {
  useDevServer();
  auto account = signUp("ann@example.com");
  ASSERT_EQ(account->successes, 1);
  // Read now because the logout takes the user record away, and the check at the end still needs
  // the token to ask the service.
  const std::string token = api().currentUserRecord()->authToken().value_or("");
  auto holiday = makeList("Holiday");
  makeTask("Book the flights", holiday);
  moc()->saveChanges();
  api().setHasOnlineConnection(true);
  FHNotificationRecorder seen(kLogoutNotifications);

  auto first = startLogout();
  // Starts before the first logout has been answered. Both callers must hear of success, yet each
  // notification below is counted once, so the second joins the first and does not run again.
  auto second = startLogout();
  ASSERT_TRUE(runUntil([&] { return first->calls() > 0 && second->calls() > 0; }));
  FHDrainMainQueue();
  EXPECT_EQ(first->successes, 1);
  EXPECT_EQ(second->successes, 1);
  // A push that succeeds leaves nothing unsynced to ask about.
  EXPECT_TRUE(sheets.empty());
  EXPECT_EQ(api().currentUserRecord(), nullptr);
  EXPECT_TRUE(all<FHTask>().empty());
  EXPECT_EQ(countOf(seen, FHAPINotificationUserWillLogout), 1u);
  EXPECT_EQ(countOf(seen, FHAPINotificationUserDidLogout), 1u);
  EXPECT_EQ(countOf(seen, FHAPINotificationCoreDataContextWasReset), 1u);

  // The service holds the edit made just before the logout.
  httplib::Client client(devServerURL_);
  auto tasks = client.Get("/me/tasks", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(tasks);
  EXPECT_NE(tasks->body.find("Book the flights"), std::string::npos) << tasks->body;
}

TEST_F(FHSessionLogoutTest, RequestsInFlightFailAfterTheUserIsForgottenAndTheSyncManagerGoes) {
  auto user = loggedInUser();
  // A weak pointer, so the test does not itself keep the manager alive and can see when it is
  // freed.
  std::weak_ptr<FHSyncManager> manager = api().syncManager();
  ASSERT_FALSE(manager.expired());
  struct Seen {
    bool failed = false;
    std::optional<FHError> error;
    std::shared_ptr<FHUser> currentUser;
  };
  // Shared with the block, which may run after the test has left this scope.
  auto seen = std::make_shared<Seen>();
  auto request = FHRequest::requestWithPath("hold");
  request->setAuthToken("token-1");
  request->setFailedUIBlock(
      api().wrapFailBlockWithDefaultRequestBehaviour([seen](const std::optional<FHError>& error) {
        seen->failed = true;
        seen->error = error;
        // Reads the current user at the moment of failure, which shows the order: the user is
        // already forgotten when the request's caller is told.
        seen->currentUser = api().currentUserRecord();
      }));
  ASSERT_TRUE(api().enqueueRequest(request));
  // The logout has to find the request at the server, not waiting to be sent.
  ASSERT_TRUE(runUntil([&] { return holdsEntered() == 1; }));

  api().logout();
  ASSERT_TRUE(runUntil([&] { return seen->failed; }));
  EXPECT_TRUE(seen->error);
  EXPECT_EQ(seen->currentUser, nullptr);
  EXPECT_TRUE(sheets.empty());
  // The old record reads as detached, token included (the credential store was wiped).
  EXPECT_EQ(user->managedObjectContext(), nullptr);
  EXPECT_FALSE(user->isLoggedIn());
  // Freed on its own queue, once that queue got to it; the next read makes a new one.
  fh_sync_manager_processing_queue()->sync([] {});
  EXPECT_TRUE(manager.expired());
  // Reading it here creates a manager, so this must stay after the check that the old one expired.
  EXPECT_NE(api().syncManager(), nullptr);
  EXPECT_FALSE(FHAppConfig::lastSuccessfulSyncDate());
  EXPECT_FALSE(FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey));
  // Reads as false and not as absent, unlike the two sync values above, which are gone.
  EXPECT_EQ(FHAppConfig::valueForKey("kFHAPIQuilloRorizereMigratedKey"), FHValue(false));
}

TEST_F(FHSessionLogoutTest, DeletingTheAccountEndsTheSessionAndALaterLogoutFindsNothingToDo) {
  useDevServer();
  ASSERT_EQ(signUp("ann@example.com")->successes, 1);
  FHNotificationRecorder seen(kLogoutNotifications);

  auto refused = std::make_shared<FHSessionOutcome>();
  auto [keep, keepFailed] = voidBlocks(refused);
  // A refused deletion comes first: the user must stay logged in, and the count of one logout
  // below shows that it announced none.
  api().deleteAccountWithPassword("not the password", keep, keepFailed);
  waitForAnswer(refused);
  EXPECT_EQ(refused->failures, 1);
  EXPECT_EQ(refused->successes, 0);
  EXPECT_EQ(refused->lastCode(), FHErrorCodeAccessDeniedIncorrectCredentials);
  ASSERT_TRUE(api().currentUserRecord());
  EXPECT_TRUE(api().currentUserRecord()->isLoggedIn());

  auto deleted = std::make_shared<FHSessionOutcome>();
  auto [done, failed] = voidBlocks(deleted);
  api().deleteAccountWithPassword(kSessionPassword, done, failed);
  waitForAnswer(deleted);
  EXPECT_EQ(deleted->successes, 1);
  EXPECT_EQ(deleted->failures, 0);
  EXPECT_EQ(api().currentUserRecord(), nullptr);
  EXPECT_EQ(meUsers(), 0u);
  EXPECT_EQ(countOf(seen, FHAPINotificationUserDidLogout), 1u);

  // The account is gone at the service too.
  auto again = logIn("ann@example.com");
  // The same code as for a wrong password, so a caller cannot tell a deleted account from a
  // mistyped password by it.
  EXPECT_EQ(again->lastCode(), FHErrorCodeAccessDeniedIncorrectCredentials);

  // With no user left the logout still answers with success and shows no sheet, so a caller needs
  // no check of its own beforehand.
  auto logout = startLogout();
  ASSERT_TRUE(runUntil([&] { return logout->calls() > 0; }));
  EXPECT_EQ(logout->successes, 1);
  EXPECT_TRUE(sheets.empty());
  for (const auto& report : reportNames())
    EXPECT_EQ(report.find(kSessionPassword), std::string::npos) << report;
}

}  // namespace
