// Logging in and signing up through the facade: whose store it is afterwards, what a login
// answer must hold, and what the caller hears.
#include "facade/session/FHSessionTestSupport.h"

namespace {

// Fixture for the login tests. A test either runs against the substitute service, where accounts
// really exist, or plants a user with registeredUser and has answerLoginWith supply the answer, so
// that malformed bodies can be tried. In both, a list made before the login shows what became of
// the store: still in moc() if it was kept, detached if it was reset.
class FHSessionLoginTest : public FHSessionTest {
 protected:
  // A registered, logged-in me-user as a login leaves it.
  static std::shared_ptr<FHUser> registeredUser(const std::string& remoteID,
                                                const std::string& email) {
    auto user = FHUser::insertInManagedObjectContext(moc());
    user->setRemoteID(remoteID);
    user->setEmail(email);
    user->setIsRegistered(true);
    user->setIsMe(true);
    // The failure cases look for this very token afterwards, so it must differ from the "t2" in
    // their answers.
    user->setAuthToken("token-before");
    user->setSettings(FHSettings::insertInManagedObjectContext(moc()));
    moc()->saveChanges();
    return user;
  }
};

TEST_F(FHSessionLoginTest,
       TheSameAddressKeepsTheStoreAndAnotherOneResetsItBeforeItsAnswerIsLoaded) {
  useDevServer();
  // The first entry decides the account's locale: "de_DE.UTF-8" loses its encoding and gets a
  // hyphen, giving "de-DE", and "en" is passed over.
  setenv("LANGUAGE", "de_DE.UTF-8:en", 1);
  FHNotificationRecorder seen(
      {FHAPINotificationUserDidLogin, FHAPINotificationCoreDataContextWasReset});

  auto first = signUp("ann@example.com");
  ASSERT_EQ(first->successes, 1);
  auto ann = api().currentUserRecord();
  ASSERT_TRUE(ann);
  EXPECT_EQ(first->user, ann);
  EXPECT_TRUE(ann->isRegistered());
  EXPECT_TRUE(ann->isLoggedIn());
  EXPECT_FALSE(ann->remoteID().value_or("").empty());
  EXPECT_EQ(api().settingsValueForKey("account_locale"), FHValue("de-DE"));
  EXPECT_FALSE(api().lastSyncTimestamp());
  // Saved but never synced, so this list exists nowhere but in the local store and would be lost
  // by a needless reset.
  auto errands = makeList("Errands");
  moc()->saveChanges();

  // A wrong password changes nothing and is told once.
  auto refused = logIn("ann@example.com", "not the password");
  EXPECT_EQ(refused->successes, 0);
  EXPECT_EQ(refused->failures, 1);
  EXPECT_EQ(refused->lastCode(), FHErrorCodeAccessDeniedIncorrectCredentials);
  EXPECT_EQ(api().currentUserRecord(), ann);
  EXPECT_TRUE(ann->isLoggedIn());

  // The address as the user may type it is the same account: its unsynced list stays.
  auto again = logIn("  Ann@Example.COM");
  ASSERT_EQ(again->successes, 1);
  // Compares pointers: the login updates the record the host already holds and does not build a
  // second one.
  EXPECT_EQ(api().currentUserRecord(), ann);
  EXPECT_EQ(errands->managedObjectContext(), moc());
  EXPECT_EQ(all<FHTaskList>().size(), 1u);

  // Makes the account without logging in here; the notification order below has no entry for it.
  signUpElsewhere("bob@example.com");
  auto bob = logIn("bob@example.com");
  ASSERT_EQ(bob->successes, 1);
  EXPECT_EQ(api().currentUserRecord(), bob->user);
  EXPECT_EQ(bob->user->email(), "bob@example.com");
  EXPECT_EQ(meUsers(), 1u);
  // Ann's records are gone with her store; what the host still holds reads as detached.
  EXPECT_TRUE(all<FHTaskList>().empty());
  // The shared pointer keeps the object alive after the reset, so the host can still call it and
  // gets empty values.
  EXPECT_EQ(errands->managedObjectContext(), nullptr);
  EXPECT_TRUE(errands->wasDeletedFromContext());
  EXPECT_FALSE(errands->title());
  EXPECT_EQ(ann->managedObjectContext(), nullptr);
  EXPECT_FALSE(ann->isLoggedIn());

  FHDrainMainQueue();
  std::vector<std::string> order;
  for (const auto& n : seen.seen()) order.push_back(n.name);
  // In turn: Ann's sign-up, her second login, the reset, Bob's login. The refused attempt adds
  // nothing, and the reset precedes Bob's login, so whoever hears of that login already finds the
  // new store.
  EXPECT_EQ(order, (std::vector<std::string>{
                       FHAPINotificationUserDidLogin, FHAPINotificationUserDidLogin,
                       FHAPINotificationCoreDataContextWasReset, FHAPINotificationUserDidLogin}));
  for (const auto& n : seen.seen()) EXPECT_EQ(n.object, &api()) << n.name;
  for (const auto& report : reportNames())
    EXPECT_EQ(report.find(kSessionPassword), std::string::npos) << report;
}

TEST_F(FHSessionLoginTest, AFacebookLoginMakesTheAccountsUser) {
  useDevServer();
  FHSessionOutcomePtr outcome = std::make_shared<FHSessionOutcome>();
  auto [success, failure] = loginBlocks(outcome);
  FHFacebookCredentials credentials;
  credentials.accessToken = "fake-oauth:4711:Fay";
  credentials.email = "fay@example.com";
  api().loginWithFacebookCredentials(credentials, success, failure);
  waitForAnswer(outcome);
  // The message checks for an empty error list and a missing error first, so a failure without
  // details prints an empty string instead of dereferencing nothing.
  ASSERT_EQ(outcome->successes, 1)
      << (outcome->errors.empty() || !outcome->errors[0] ? std::string()
                                                         : outcome->errors[0]->description());
  // This call counts as a login, although the test registered no such account beforehand.
  EXPECT_FALSE(api().userSignedUp());
  ASSERT_TRUE(outcome->user);
  EXPECT_TRUE(outcome->user->isLoggedIn());
  EXPECT_EQ(meUsers(), 1u);
}

// Answers that give no session fail with code 27 and leave the user and the store as they were;
// a refusal reaches the caller with the service's code; a simulated error gives code 25.
TEST_F(FHSessionLoginTest, ALoginAnswerThatGivesNoSessionChangesNothingAndIsToldOnce) {
  // Has the id the complete answers carry, so a case fails for its own defect and not because the
  // account differs.
  auto ann = registeredUser("u1", "ann@example.com");
  auto errands = makeList("Errands");
  moc()->saveChanges();
  FHNotificationRecorder logins({FHAPINotificationUserDidLogin});
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool simulateErrors;
    long code;
  };
  // One refusal by the service, five answers with status 200 that lack a usable id or token, and
  // one complete answer that fails through the simulated error alone.
  const Case cases[] = {
      {"wrong password", 403,
       R"({"errors": {"type": "access_denied.incorrect_credentials", "message": "no"}})", false,
       FHErrorCodeAccessDeniedIncorrectCredentials},
      {"no id", 200, R"({"email": "ann@example.com", "token": "t2"})", false,
       FHErrorCodeLoginDataProcessingDidFail},
      {"null id", 200, R"({"id": null, "email": "ann@example.com", "token": "t2"})", false,
       FHErrorCodeLoginDataProcessingDidFail},
      {"empty id", 200, R"({"id": "", "email": "ann@example.com", "token": "t2"})", false,
       FHErrorCodeLoginDataProcessingDidFail},
      {"no token", 200, R"({"id": "u1", "email": "ann@example.com"})", false,
       FHErrorCodeLoginDataProcessingDidFail},
      {"empty object", 200, "{}", false, FHErrorCodeLoginDataProcessingDidFail},
      {"simulated error", 200, sessionAnswer("u1", "ann@example.com", "t2"), true,
       FHErrorCodeChaosMonkey},
  };
  // Pins the time, so the simulated error does not depend on when the test runs: 60 * 20000001
  // seconds is minute 20000001, which is odd.
  auto clock = manualClock();
  // An odd minute since 1970.
  clock->setNow(FHDate::dateWithTimeIntervalSince1970(60.0 * 20000001));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answerLoginWith(c.status, c.body);
    FHAppConfig::setSimulateErrors(c.simulateErrors);
    auto outcome = logIn("ann@example.com");
    EXPECT_EQ(outcome->successes, 0);
    EXPECT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->lastCode(), c.code);
    EXPECT_EQ(api().currentUserRecord(), ann);
    EXPECT_EQ(ann->remoteID(), "u1");
    // A token that arrives without an id must not be stored: "t2" in the "no id" case leaves
    // "token-before" in place.
    EXPECT_EQ(ann->authToken(), "token-before");
    EXPECT_EQ(errands->managedObjectContext(), moc());
    EXPECT_EQ(meUsers(), 1u);
  }
  // The setting is static and the last case leaves it on, so it is cleared for whatever runs next.
  FHAppConfig::setSimulateErrors(false);
  FHDrainMainQueue();
  EXPECT_EQ(logins.count(), 0u);
}

TEST_F(FHSessionLoginTest, ANewAccountUnderTheSameAddressIsAnotherStore) {
  // The account was deleted and made anew: same address, another id.
  auto old = registeredUser("u1", "ann@example.com");
  auto errands = makeList("Errands");
  moc()->saveChanges();
  // Only the id differs from the planted user. An equal address keeps the store just when the id
  // agrees as well, so here "u2" against "u1" resets it and the list goes.
  answerLoginWith(200, sessionAnswer("u2", "ann@example.com", "t2"));
  auto outcome = logIn("ann@example.com");
  ASSERT_EQ(outcome->successes, 1);
  EXPECT_EQ(meUsers(), 1u);
  EXPECT_EQ(api().currentUserRecord()->remoteID(), "u2");
  EXPECT_EQ(old->managedObjectContext(), nullptr);
  EXPECT_TRUE(all<FHTaskList>().empty());
}

}  // namespace
