// The account calls as they arrive at the service: the "test" member of a sign-up, a service
// link without a user name, a device's registration and its unregistering, which carries no
// token and which the service accepts on the strength of the push token alone, and a change of
// the user name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "NamedCase.h"
#include "SessionE2ESupport.h"
#include "fhapi/FHFacebookCredentials.h"

namespace e2e {
namespace {

// Drives one account call at a time through the engine, waits on its Outcome, and then reads the
// recorded request from the proxy. Wire checks are often paired with a look at the service through
// client, or at the local user record, so a call that was sent correctly but had the wrong effect
// still fails. A test logs in first through logInNew when its call needs a session.
class SessionWireTest : public SessionE2ETest {
 protected:
  // Logged in to a fresh account.
  void logInNew(const std::string& email) {
    // The account has to exist at the service before logIn can succeed. A failed ASSERT leaves
    // only this helper, so the calling test still runs on.
    client->signUp(email);
    auto login = logIn(email);
    ASSERT_TRUE(login->succeeded) << login->why();
  }
  // The one call of that method and path.
  WireCall onlyCall(const std::string& method, const std::string& path) {
    // The proxy stores a call before its answer goes back to the engine, so a call whose Outcome
    // has been awaited is already in this list. Paths are matched by their end only, which is why
    // some tests also compare the whole target.
    auto calls = proxy->callsTo(method, path);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. With no match the
    // caller gets an empty WireCall with status 0, and its own checks fail instead of front()
    // reading an empty vector.
    EXPECT_EQ(calls.size(), 1u) << method << " " << path;
    return calls.empty() ? WireCall{} : calls.front();
  }
};

struct SignUpAddress : NamedCase {
  const char* email;
  bool testAccount;
};

class SessionSignUpWireTest : public SessionWireTest,
                              public ::testing::WithParamInterface<SignUpAddress> {};

TEST_P(SessionSignUpWireTest, OnlyAnExampleAddressSignsUpAsATestAccount) {
  auto signup = signUp(GetParam().email, kPassword, "New Person");
  ASSERT_TRUE(signup->succeeded) << signup->why();
  auto body = onlyCall("POST", "/signup").json();
  EXPECT_EQ(member(body, "email"), GetParam().email);
  EXPECT_EQ(member(body, "name"), "New Person");
  EXPECT_EQ(member(body, "password"), kPassword);
  EXPECT_EQ(member(body, "password_confirmation"), kPassword);
  if (GetParam().testAccount) {
    // Stops here when the member is missing, since at() below would throw.
    ASSERT_TRUE(body.contains("test"));
    EXPECT_TRUE(body.at("test").is_bool() && body.at("test").as_bool()) << body.at("test");
  } else {
    EXPECT_FALSE(body.contains("test")) << "not even false";
  }
  // Counting the members catches anything extra on the wire: email, name, password and
  // password_confirmation make 4, and "test" makes 5.
  EXPECT_EQ(body.size(), GetParam().testAccount ? 5u : 4u) << json::serialize(body);
}

// The middle address contains "@example.com" but does not end with it, so a plain substring search
// would wrongly mark it as a test account. Each printed parameter becomes part of a test name and
// must be unique and valid there.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SessionSignUpWireTest,
    ::testing::Values(SignUpAddress{{"Example"}, "new.person@example.com", true},
                      SignUpAddress{{"ExampleAsSubdomain"}, "someone@example.com.mail.test", false},
                      SignUpAddress{{"Other"}, "new.person@mailbox.test", false}),
    ::testing::PrintToStringParamName());

struct ServiceLink : NamedCase {
  std::optional<std::string> username;
};

class SessionServiceLinkWireTest : public SessionWireTest,
                                   public ::testing::WithParamInterface<ServiceLink> {};

TEST_P(SessionServiceLinkWireTest, TheUserNameIsSentOnlyWhenThereIsOne) {
  logInNew("linker@example.com");
  FHFacebookCredentials credentials;
  credentials.accessToken = "fake-oauth:4242:Face Person";
  credentials.userID = "4242";
  credentials.username = GetParam().username;
  auto link = std::make_shared<Outcome>();
  api().createServiceWithFacebookCredentials(credentials, success(link), failure(link));
  ASSERT_TRUE(await(link)->succeeded) << link->why();

  auto call = onlyCall("POST", "//me/services");
  // Equality on the raw target also rules out a query string or a longer path, which the match by
  // ending would let through.
  EXPECT_EQ(call.target, "//me/services");
  EXPECT_TRUE(call.carriedToken);
  auto body = call.json();
  EXPECT_EQ(member(body, "provider_id"), "4242");
  EXPECT_EQ(member(body, "provider_type"), "facebook");
  EXPECT_EQ(member(body, "oauth_access_token"), credentials.accessToken);
  // Without a user name the key itself must be absent: a null or empty "username" would make
  // contains() true while has_value() is false.
  EXPECT_EQ(body.contains("username"), GetParam().username.has_value()) << json::serialize(body);
  if (GetParam().username) {
    EXPECT_EQ(member(body, "username"), *GetParam().username);
  }

  // Asks the service what it stored, and the size check guards the begin() below.
  auto services = client->collection(serviceToken("linker@example.com"), "me/services");
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(member(services.begin()->second, "provider_id"), "4242");
}

INSTANTIATE_TEST_SUITE_P(UserNames, SessionServiceLinkWireTest,
                         ::testing::Values(ServiceLink{{"WithoutUserName"}, std::nullopt},
                                           ServiceLink{{"WithUserName"}, "face.person"}),
                         ::testing::PrintToStringParamName());

// Registers a device, tries to remove it with a wrong key, removes it through the engine and then
// confirms that it is gone. The order matters: the wrong-key attempt proves something only while
// the device is still registered.
TEST_F(SessionWireTest, UnregisteringADeviceCarriesItsIdentifiersAndNoToken) {
  const std::string email = "device.owner@example.com";
  logInNew(email);
  const std::string appKey = "0fabf4db4fc9e28984e52b5d08b5f9df";
  const std::string pushToken = "9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9";
  const std::string udid = FHAppConfig::uniqueDeviceIdentifier();
  ASSERT_FALSE(udid.empty());

  auto registration = std::make_shared<Outcome>();
  api().registerDeviceForPushWithUrbanAirshipAppKey(appKey, pushToken, success(registration),
                                                    failure(registration));
  ASSERT_TRUE(await(registration)->succeeded) << registration->why();
  auto registered = onlyCall("POST", "//me/devices");
  EXPECT_EQ(registered.target, "//me/devices");
  EXPECT_TRUE(registered.carriedToken);
  // Object equality ignores the order of members but fails on a missing or additional one.
  EXPECT_EQ(registered.json(), (json::object{{"name", "Mac"},
                                             {"udid", udid},
                                             {"push_token", pushToken},
                                             {"application_key", appKey},
                                             {"platform", "osx"}}));

  // Without a token, only the registered device's own identifiers are taken.
  const std::string query = "udid=" + udid + "&push_token=" + pushToken + "&application_key=";
  // Only the application key differs from the genuine call. The 200 expected further down also
  // shows that this attempt left the registration in place.
  auto forged = client->call("DELETE", "me/devices?" + query + "ffff", "");
  EXPECT_GE(forged.status, 400) << "an unregister with the wrong key was taken";

  auto unregistration = std::make_shared<Outcome>();
  api().unregisterDeviceForPushWithUrbanAirshipAppKey(appKey, pushToken, success(unregistration),
                                                      failure(unregistration));
  ASSERT_TRUE(await(unregistration)->succeeded) << unregistration->why();
  auto unregistered = onlyCall("DELETE", "//me/devices");
  // Compares the undecoded target, so the order of the three parameters and their spelling are
  // fixed too.
  EXPECT_EQ(unregistered.target, "//me/devices?" + query + appKey);
  EXPECT_FALSE(unregistered.carriedToken);
  EXPECT_EQ(unregistered.body, "");
  EXPECT_EQ(unregistered.status, 200);
  EXPECT_TRUE(sheets.empty());
  EXPECT_TRUE(api().currentUserRecord()->isLoggedIn());

  // Gone: the account's own session finds no such device any more.
  auto again = client->call("DELETE", "me/devices?" + query + appKey, serviceToken(email));
  // With a token the service answers 404 for a device it does not know; the same miss without a
  // token is a 401, as the next test expects.
  EXPECT_EQ(again.status, 404);
}

// The service answers an unregister it cannot match as it answers a call without a token
// (401); since the call carried none, that says nothing about the session.
TEST_F(SessionWireTest, ARefusedUnregisterFailsQuietlyAndKeepsTheSession) {
  logInNew("stale.device@example.com");
  auto unregistration = std::make_shared<Outcome>();
  // This account registered no device, so the service has nothing to match these values with.
  api().unregisterDeviceForPushWithUrbanAirshipAppKey(
      "00ff00ff", "11ee11ee", success(unregistration), failure(unregistration));
  await(unregistration);
  EXPECT_FALSE(unregistration->succeeded);
  EXPECT_TRUE(unregistration->error) << "the caller was not told why";
  // The 401 must be seen on the wire; otherwise a failure before sending would pass as a refusal
  // by the service.
  EXPECT_EQ(onlyCall("DELETE", "//me/devices").status, 401);
  EXPECT_TRUE(sheets.empty());
  // Guards the dereference below, as a dropped session could leave no user record.
  ASSERT_NE(api().currentUserRecord(), nullptr);
  EXPECT_TRUE(api().currentUserRecord()->isLoggedIn());
}

// The new name is checked in three places: the request body, the local user record and the account
// as the service returns it.
TEST_F(SessionWireTest, ANewUserNameReachesTheServiceAndTheUserRecord) {
  const std::string email = "renamed@example.com";
  logInNew(email);
  auto renaming = std::make_shared<Outcome>();
  api().changeUsernameTo("Renamed Person", success(renaming), failure(renaming));
  ASSERT_TRUE(await(renaming)->succeeded) << renaming->why();
  auto call = onlyCall("PUT", "/me");
  EXPECT_TRUE(call.carriedToken);
  EXPECT_EQ(call.json(), (json::object{{"name", "Renamed Person"}}));
  EXPECT_EQ(api().currentUserRecord()->name(), "Renamed Person");
  EXPECT_EQ(member(client->call("GET", "me", serviceToken(email)).body, "name"), "Renamed Person");
}

TEST_F(SessionWireTest, AnUnregisteredUserIsNotRenamed) {
  startUnregistered(false);
  auto renaming = std::make_shared<Outcome>();
  api().changeUsernameTo("Nobody Yet", success(renaming), failure(renaming));
  // There is no await here because neither callback is expected to run; draining the queue gives
  // any queued work its chance first.
  drainMainQueue();
  // The proxy lists a call only once it has been answered, so an empty list alone would miss a
  // request still under way.
  EXPECT_EQ(api().pendingRequestsCount(), 0u);
  EXPECT_TRUE(proxy->calls().empty());
  EXPECT_EQ(renaming->calls, 0);
}

}  // namespace
}  // namespace e2e
