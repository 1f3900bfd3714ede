// Push registration, the settings values, the start screen's try button, and secrets kept out
// of the request log.
#include <fstream>
#include <sstream>

#include "facade/account/FHAccountTestSupport.h"
#include "fhapi/FHFacebookCredentials.h"
#include "fhapi/FHPaddedLog.h"
#include "fhapi/FHRequestOperationLogger.h"

namespace {

// Checks device registration, settings values, the try button and the request log against a
// service that records what it receives and answers as told. A test first puts the store's me-user
// into a state with makeMe() and, where the answer matters, scripts it with answerRoute(). It then
// calls the facade, and for calls that send requests it waits in settle() before reading
// exchanges() or the caller's log. The class adds nothing to its base but a name to group the
// tests.
class FHDevicesAndSettingsTest : public FHAccountTest {};

std::string firstValue(const std::multimap<std::string, std::string>& query, const char* key) {
  auto found = query.find(key);
  return found == query.end() ? std::string("<none>") : found->second;
}

TEST_F(FHDevicesAndSettingsTest, ADeviceRegistersAsThisInstallationWithTheToken) {
  makeMe(Me::LoggedIn);
  answerRoute("POST //me/devices", {200, R"({"id": "D1"})"});
  FHAccountCallerLog log;
  api().registerDeviceForPushWithUrbanAirshipAppKey("app-key", "push-token-1", log.success(),
                                                    log.failure());
  settle();
  EXPECT_EQ(log.successes, 1);
  // Compares the whole list, so an extra or repeated request fails as well as a missing one.
  ASSERT_EQ(routes(), std::vector<std::string>{"POST //me/devices"});
  auto body = boost::json::parse(exchanges()[0].body).as_object();
  EXPECT_EQ(body.at("name"), "Mac");
  EXPECT_EQ(body.at("platform"), "osx");
  EXPECT_EQ(body.at("push_token"), "push-token-1");
  EXPECT_EQ(body.at("application_key"), "app-key");
  EXPECT_EQ(std::string(body.at("udid").as_string()), FHAppConfig::uniqueDeviceIdentifier());
  // Registering does carry the session token, unlike the unregistering tested next.
  EXPECT_EQ(exchanges()[0].authorization, std::string("Bearer ") + kSessionToken);
}

// Unregistering carries no token and fails silently: no sheet, and a refusal of a request
// that named no session does not end the session.
TEST_F(FHDevicesAndSettingsTest, AFailingUnregistrationShowsNoSheetAndKeepsTheSession) {
  struct Case {
    int status;
    const char* type;
  };
  // Made once, outside the loop, so the same session has to outlast all four refusals in a row.
  auto me = makeMe(Me::LoggedIn);
  for (const Case& c : {Case{403, "access_denied"}, Case{404, "not_found"},
                        Case{401, "unauthorized"}, Case{500, "server_error"}}) {
    SCOPED_TRACE(c.status);
    // Replaces the previous turn's answer. For the first case the service sends status 403 with
    // {"errors": {"type": "access_denied"}}.
    answerRoute("DELETE //me/devices",
                {c.status, std::string(R"({"errors": {"type": ")") + c.type + "\"}}"});
    FHAccountCallerLog log;
    api().unregisterDeviceForPushWithUrbanAirshipAppKey("app-key", "push-token-1", log.success(),
                                                        log.failure());
    settle();
    // The record grows over the turns, so the current request is the last one. exchanges() returns
    // a copy, which must be kept in a variable as `sent` refers into it.
    const auto all = exchanges();
    ASSERT_FALSE(all.empty());
    const auto& sent = all.back();
    EXPECT_EQ(sent.route, "DELETE //me/devices");
    // An absent header is recorded as an empty string.
    EXPECT_EQ(sent.authorization, "");
    EXPECT_EQ(firstValue(sent.query, "udid"), FHAppConfig::uniqueDeviceIdentifier());
    EXPECT_EQ(firstValue(sent.query, "push_token"), "push-token-1");
    EXPECT_EQ(firstValue(sent.query, "application_key"), "app-key");
    ASSERT_EQ(log.failures, 1);
    EXPECT_TRUE(log.errors[0].has_value());
    EXPECT_EQ(sheetsShown(), 0);
    EXPECT_TRUE(me->isLoggedIn());
  }
  // The same call succeeds once the route answers 200, so the failures above came from the answers
  // and not from the request.
  answerRoute("DELETE //me/devices", {200, "{}"});
  FHAccountCallerLog log;
  api().unregisterDeviceForPushWithUrbanAirshipAppKey("app-key", "push-token-1", log.success(),
                                                      log.failure());
  settle();
  EXPECT_EQ(log.successes, 1);
}

TEST_F(FHDevicesAndSettingsTest, SettingsValuesWithoutACurrentUserAreNothing) {
  makeMe(Me::None);
  api().setSettingsValue(FHValue("de"), "account_locale");
  EXPECT_TRUE(api().settingsValueForKey("account_locale").isNull());
  // Setting a value without a user must not leave behind a settings record that belongs to nobody.
  EXPECT_EQ(FHSettings::fetchEntitiesWithPredicate(nullptr, moc()).size(), 0u);
}

TEST_F(FHDevicesAndSettingsTest, ASettingsValueIsKeptAndMarkedForTheNextSync) {
  // The second turn starts with a user who has no settings record, so setting the value has to
  // create one and attach it to the user.
  for (bool userHasSettings : {true, false}) {
    SCOPED_TRACE(userHasSettings ? "with a settings record" : "without one yet");
    auto me = makeMe(Me::LoggedIn, userHasSettings);
    api().setSettingsValue(FHValue("de"), "account_locale");
    EXPECT_EQ(api().settingsValueForKey("account_locale"), FHValue("de"));
    ASSERT_NE(me->settings(), nullptr);
    EXPECT_EQ(me->settings()->syncState(), FHSyncStateUnsynced);
    // Shows that the value and its unsynced mark were saved, not just changed in memory.
    EXPECT_FALSE(moc()->hasChanges());
    EXPECT_TRUE(api().settingsValueForKey("other").isNull());
  }
}

TEST_F(FHDevicesAndSettingsTest, TheTryButtonShowsExceptForALoggedOutAccountInProduction) {
  struct Case {
    int environment;
    Me me;
    bool shown;
  };
  // Only Production ever shows the button, and there only the LoggedOut user, who is registered
  // but has no token, is refused it. The same states give false under Beta and Local.
  const Case cases[] = {
      {FHAPIEnvironmentProduction, Me::None, true},
      {FHAPIEnvironmentProduction, Me::Unregistered, true},
      {FHAPIEnvironmentProduction, Me::LoggedIn, true},
      {FHAPIEnvironmentProduction, Me::LoggedOut, false},
      {FHAPIEnvironmentBeta, Me::None, false},
      {FHAPIEnvironmentBeta, Me::Unregistered, false},
      {FHAPIEnvironmentLocal, Me::LoggedIn, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "environment " << c.environment << ", me " << static_cast<int>(c.me));
    makeMe(c.me);
    FHAppConfig::setCurrentAPIEnvironment(c.environment);
    EXPECT_EQ(api().shouldShowTryQuilloButton(), c.shown);
  }
  // The environment is set for the whole process, not for this fixture, so it is put back to the
  // one the tests run in.
  FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
}

// The request log holds every call in full, but never the session token or the Facebook
// access token.
TEST_F(FHDevicesAndSettingsTest, TokensNeverReachTheRequestLogOrAReport) {
  makeMe(Me::LoggedIn);
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  const std::string facebookToken = "fb-access-secret-0815";
  // The answer repeats the Facebook token, so the log has to keep it out of response bodies as
  // well as requests.
  answerRoute("POST //me/services",
              {200, R"({"id": "SV1", "provider_type": "facebook", "oauth_access_token": ")" +
                        facebookToken + "\"}"});
  FHFacebookCredentials credentials{facebookToken, "friend@example.com", "10001",
                                    std::string("friend")};
  FHAccountCallerLog log;
  api().createServiceWithFacebookCredentials(credentials, log.success(), log.failure());
  // This call and the next have no scripted answer and get the default 200 with "{}". They are
  // here for the secrets they send, so nobody listens to their result.
  api().registerDeviceForPushWithUrbanAirshipAppKey("app-key", "push-token-1", nullptr, nullptr);
  api().changeMailTo("new@example.com", "pw-secret-77", nullptr, nullptr);
  settle();
  logger.stopLogging();
  // Waits for the log queue, so that the file holds the entries before it is read.
  FHLogQueueSync();
  EXPECT_EQ(log.successes, 1);

  auto dir = FHAppConfig::appSupportDir();
  ASSERT_TRUE(dir.has_value());
  std::ifstream file(*dir / kFHApplicationLogFileName);
  std::stringstream text;
  text << file.rdbuf();
  // Without this, an empty or missing log would pass all the checks below.
  EXPECT_NE(text.str().find("me/services"), std::string::npos) << "nothing was logged";
  // The password sent with the mail change is looked for too, besides the two tokens.
  for (const std::string& secret :
       {std::string(kSessionToken), facebookToken, std::string("pw-secret-77")}) {
    EXPECT_EQ(text.str().find(secret), std::string::npos) << secret;
    for (const auto& report : reportNames())
      EXPECT_EQ(report.find(secret), std::string::npos) << report;
  }
}

}  // namespace
