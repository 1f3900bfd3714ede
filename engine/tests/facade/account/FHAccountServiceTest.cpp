// The account calls against the substitute service in this process: a list shared both ways
// between the device's user and another account, accepted, and unshared; the profile changed;
// an outside account linked; the device registered and unregistered for push.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DevServer.h"
#include "DeviceAccount.h"
#include "ServiceSupport.h"
#include "facade/account/FHAccountTestSupport.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFacebookCredentials.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHService.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUIFactory.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"
#include "platform/core/FHTemporaryHome.h"

namespace {

namespace json = boost::json;
using e2e::kPassword;

// Drives the account calls of the FHAPI facade over HTTP against a service started inside the test
// process, and checks the result both in the device's local store and at the service. SetUp starts
// the server, points the engine's Local environment at its port and signs up two accounts: the
// device's user through the engine, the friend through a plain client. A test hands each call to
// run(), which gives it a fresh Outcome, turns the main loop until a callback has filled it and
// the engine is idle, and returns it for checking. The friend's side is played by direct requests
// with friendToken, so it never touches the device's store.
constexpr const char* kDeviceEmail = "bob@example.com";
constexpr const char* kFriendEmail = "ann@example.com";

// What a caller heard, once it heard.
struct Outcome {
  // Kept apart from `succeeded` and `error` because a failure block may be handed no error; the
  // wait must end then too.
  bool answered = false;
  bool succeeded = false;
  std::optional<FHError> error;
  // Filled by the shared() block alone, so it stays null after a failure or after a call that
  // reports no share.
  std::shared_ptr<FHShare> share;
};

class FHAccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    options.threads = 4;
    options.allowTestIdentities = true;
    server = std::make_unique<devserver::DevServer>(options);
    // The port is known only once the server runs, so the client and the environment variable
    // below have to come after this.
    const int port = server->start();
    client = std::make_unique<e2e::ServiceClient>(port);
    // Set before the Local environment is selected and before the first request, the sign-up
    // below. The final 1 replaces a value the variable may already have in the process.
    setenv("kFHAPIEnvironmentLocalURL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    FHAppConfig::setProduct("Quillo", "1.0", "account", "https://quillo.example/get");
    FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
    // Keeps each sheet the engine asks for, so that a test can look afterwards at whether one was
    // shown. The lambda holds `this`, which is why TearDown has to take the factory out again
    // before the fixture goes.
    FHUIFactory::shared().setActionSheetFactory([this] {
      auto sheet = std::make_shared<FHTestSheet>();
      sheets.push_back(sheet);
      return sheet;
    });
    auto account = e2e::signUpDevice(kDeviceEmail, kPassword, "Bob");
    // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs; the
    // server and client exist by this point.
    ASSERT_TRUE(account.ok) << account.error;
    deviceUserID = account.remoteID;
    std::tie(friendToken, friendID) = client->signUp(kFriendEmail);
  }

  void TearDown() override {
    // Requests are cancelled first, then the main loop gets a short turn for blocks already on
    // their way, while the server and the fixture they may use still exist.
    FHAPI::shared().cancelAllRequests();
    FHRunLoop::runFor(0.05);
    server->stop();
    FHUIFactory::shared().setActionSheetFactory(nullptr);
    unsetenv("kFHAPIEnvironmentLocalURL");
  }

  static FHAPI& api() { return FHAPI::shared(); }
  static FHManagedObjectContext* moc() {
    return FHCoreDataContext::shared().managedObjectContext();
  }
  static std::shared_ptr<FHUser> me() { return api().currentUserRecord(); }

  // Blocks that fill `outcome`.
  static FHAPI::VoidBlock succeeded(const std::shared_ptr<Outcome>& outcome) {
    // The block holds the outcome by shared pointer, so an answer that comes after run() has given
    // up still writes to a living object.
    return [outcome] {
      outcome->answered = true;
      outcome->succeeded = true;
    };
  }
  static FHAPI::ShareSuccessBlock shared(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](const std::shared_ptr<FHShare>& share) {
      outcome->answered = true;
      outcome->succeeded = true;
      outcome->share = share;
    };
  }
  static FHAPI::ErrorBlock failed(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](const std::optional<FHError>& error) {
      // `succeeded` is left false, so a test tells a refusal from a success even when `error` is
      // empty.
      outcome->answered = true;
      outcome->error = error;
    };
  }

  // Runs the main loop until the caller heard and nothing is left in flight.
  static void await(const std::shared_ptr<Outcome>& outcome) {
    // The caller's block alone is not enough: a call can answer while a sync or another request is
    // still going, and the next step would then start in the middle of it. ASSERT leaves only this
    // function, so after a timeout run() still returns the outcome; its `succeeded` is normally
    // false and the test's own check stops it.
    ASSERT_TRUE(FHRunLoop::runUntil(
        [&] {
          return outcome->answered && api().pendingRequestsCount() == 0 && !api().isSyncing();
        },
        60))
        << "no answer";
    // With no request left, work may still sit in the queues. This marker travels through the sync
    // processing queue and then the main queue, and the loop turns until it has come back, giving
    // blocks queued ahead of it their turn.
    bool reached = false;
    fh_sync_manager_processing_queue()->async(
        [&reached] { FHDispatchAsyncMain([&reached] { reached = true; }); });
    ASSERT_TRUE(FHRunLoop::runUntil([&] { return reached; }, 60));
    FHRunLoop::runPending();
  }
  static std::string describe(const std::shared_ptr<Outcome>& outcome) {
    return outcome->error ? outcome->error->description() : "no error";
  }
  // Runs `call` with a fresh outcome to its end; the outcome.
  static std::shared_ptr<Outcome> run(
      const std::function<void(const std::shared_ptr<Outcome>&)>& call) {
    // The waiting is in await() because ASSERT needs a function returning void, which this one is
    // not.
    auto outcome = std::make_shared<Outcome>();
    call(outcome);
    await(outcome);
    return outcome;
  }
  static void sync() {
    auto outcome = run([](const std::shared_ptr<Outcome>& o) {
      // The rate limit is ignored because tests sync again shortly after signing up or after an
      // earlier sync, and each sync has to reach the service.
      api().syncObjectsIgnoreRateLimit(true, succeeded(o), failed(o));
    });
    ASSERT_TRUE(outcome->succeeded) << describe(outcome);
  }

  // Asks the service afresh on each call with the friend's token, so the answer shows the
  // service's state and not the device's. An unknown id gives an empty object, which callers must
  // test for before using at().
  json::object friendsShare(const std::string& shareID) {
    auto shares = client->collection(friendToken, "me/shares");
    auto found = shares.find(shareID);
    return found == shares.end() ? json::object{} : found->second;
  }

  // Declared first, so the temporary home is made before the other members and removed after them.
  FHTemporaryHome home;
  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<e2e::ServiceClient> client;
  std::vector<std::shared_ptr<FHTestSheet>> sheets;
  std::string deviceUserID, friendToken, friendID;
};

// Follows one share from invitation to removal, looking each time at the device's record and at
// what the friend sees.
TEST_F(FHAccountServiceTest, AListIsSharedWithAFriendAndUnsharedOnlyOnceTheServiceAgreed) {
  auto list = FHTaskList::insertInManagedObjectContext(moc());
  list->setTitle(std::string("Camping"));
  moc()->saveChanges();
  // The share refers to the list by its remote id, which a new list gets only from a sync; without
  // this step there would be nothing to compare `resource_id` with.
  sync();
  ASSERT_FALSE(list->remoteID().value_or("").empty());

  auto invitation = run([&](const std::shared_ptr<Outcome>& o) {
    api().shareResource(list, kFriendEmail, shared(o), failed(o));
  });
  ASSERT_TRUE(invitation->succeeded) << describe(invitation);
  ASSERT_NE(invitation->share, nullptr);
  // Copied out now because the record itself is expected to be gone from the store after the
  // removal.
  const std::string shareID = invitation->share->remoteID().value_or("");
  ASSERT_FALSE(shareID.empty());
  EXPECT_EQ(e2e::member(friendsShare(shareID), "resource_id"), list->remoteID().value_or(""));

  auto removal = run([&](const std::shared_ptr<Outcome>& o) {
    api().deleteShare(invitation->share, succeeded(o), failed(o));
  });
  ASSERT_TRUE(removal->succeeded) << describe(removal);
  EXPECT_EQ(FHShare::fetchEntityWithRemoteID(shareID, moc()), nullptr);
  // The service may either drop the share or keep it with `deleted_at` set; both count as
  // unshared. The empty check comes first because at() throws on a missing key.
  EXPECT_TRUE(friendsShare(shareID).empty() || !friendsShare(shareID).at("deleted_at").is_null());
}

TEST_F(FHAccountServiceTest, AnAcceptedInvitationBringsTheListWithTheFollowingSync) {
  // Ann creates the list directly at the service, so the device can learn of it only by syncing.
  // One batched operation gives one answer, whose body carries the new list's id.
  auto made = client->batch(
      friendToken, json::array{json::object{{"method", "POST"},
                                            {"url", "me/lists"},
                                            {"params", json::object{{"title", "Ann's garden"}}}}});
  ASSERT_EQ(made.size(), 1u);
  const std::string listID = e2e::member(made[0].as_object().at("body"), "id");
  auto invited = client->call("POST", "/" + listID + "/shares", friendToken,
                              json::object{{"recipient", json::object{{"email", kDeviceEmail}}}});
  ASSERT_EQ(invited.status, 201) << json::serialize(invited.body);
  const std::string shareID = e2e::member(invited.body, "id");

  sync();
  auto share = FHShare::fetchEntityWithRemoteID(shareID, moc());
  ASSERT_NE(share, nullptr) << "the invitation did not arrive";
  // The first sync brings the invitation without the list. This makes the later check meaningful:
  // the list can only have come through accepting.
  EXPECT_EQ(FHTaskList::fetchEntityWithRemoteID(listID, moc()), nullptr);

  auto acceptance = run([&](const std::shared_ptr<Outcome>& o) {
    api().acceptShare(
        share,
        [o, listID] {
          // Heard only after the sync that brings the list.
          EXPECT_NE(FHTaskList::fetchEntityWithRemoteID(listID, moc()), nullptr);
          // Passes the answer on to the ordinary block; without this call the outcome would stay
          // unanswered and await() would time out.
          succeeded(o)();
        },
        failed(o));
  });
  ASSERT_TRUE(acceptance->succeeded) << describe(acceptance);
  auto list = FHTaskList::fetchEntityWithRemoteID(listID, moc());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->title(), std::optional<std::string>("Ann's garden"));
  // `share` is still the object fetched before accepting, so the acceptance must have been written
  // into that same record.
  EXPECT_TRUE(share->acceptedAt().has_value());
}

TEST_F(FHAccountServiceTest, TheProfileChangesAtTheServiceAndInTheRecord) {
  // Used to ask the service directly below, so that the new name is confirmed there and not only
  // in the local record.
  const std::string token = me()->authToken().value_or("");
  auto renamed = run([](const std::shared_ptr<Outcome>& o) {
    api().changeUsernameTo("Robert", succeeded(o), failed(o));
  });
  ASSERT_TRUE(renamed->succeeded) << describe(renamed);
  EXPECT_EQ(me()->name(), std::optional<std::string>("Robert"));
  EXPECT_EQ(e2e::member(client->call("GET", "me", token).body, "name"), "Robert");

  auto uploaded = run([](const std::shared_ptr<Outcome>& o) {
    api().uploadAvatarWithData(FHTinyPNG(), succeeded(o), failed(o));
  });
  EXPECT_TRUE(uploaded->succeeded) << describe(uploaded);
  auto removed = run([](const std::shared_ptr<Outcome>& o) {
    api().removeAvatarWithSuccessBlock(succeeded(o), failed(o));
  });
  EXPECT_TRUE(removed->succeeded) << describe(removed);

  auto wrongPassword = run([](const std::shared_ptr<Outcome>& o) {
    api().changeOldPassword("not-the-password", "new-secret-1", succeeded(o), failed(o));
  });
  ASSERT_FALSE(wrongPassword->succeeded);
  // Checked before the next line reads the code, as the failure block may deliver no error.
  ASSERT_TRUE(wrongPassword->error.has_value());
  EXPECT_EQ(wrongPassword->error->code(), FHErrorCodeAccessDeniedIncorrectCredentials);

  // Uses kPassword again, since the refused change above must have left it in force.
  auto moved = run([](const std::shared_ptr<Outcome>& o) {
    api().changeMailTo("robert@example.com", kPassword, succeeded(o), failed(o));
  });
  ASSERT_TRUE(moved->succeeded) << describe(moved);
  EXPECT_EQ(me()->email(), std::optional<std::string>("robert@example.com"));

  auto reset = run([](const std::shared_ptr<Outcome>& o) {
    api().forgotPasswordWithEmail("robert@example.com", succeeded(o), failed(o));
  });
  EXPECT_TRUE(reset->succeeded) << describe(reset);
  auto confirmation = run([](const std::shared_ptr<Outcome>& o) {
    api().requestResendingOfConfirmationEmailWithSuccessBlock(succeeded(o), failed(o));
  });
  EXPECT_TRUE(confirmation->succeeded) << describe(confirmation);
  // Neither the refused password nor the changed address may have ended the session.
  EXPECT_TRUE(me()->isLoggedIn());
}

TEST_F(FHAccountServiceTest, AFacebookAccountIsLinkedAndUnlinked) {
  // The substitute service checks only its fake provider's tokens.
  FHFacebookCredentials credentials{"fake-oauth:100200300", kDeviceEmail, "100200300",
                                    std::nullopt};
  auto linked = run([&](const std::shared_ptr<Outcome>& o) {
    api().createServiceWithFacebookCredentials(credentials, succeeded(o), failed(o));
  });
  ASSERT_TRUE(linked->succeeded) << describe(linked);
  // A null predicate fetches every stored service, so a size of 1 shows that linking made exactly
  // one record.
  auto services = FHService::fetchEntitiesWithPredicate(nullptr, moc());
  ASSERT_EQ(services.size(), 1u);

  auto unlinked = run([&](const std::shared_ptr<Outcome>& o) {
    api().deleteService(services[0], succeeded(o), failed(o));
  });
  EXPECT_TRUE(unlinked->succeeded) << describe(unlinked);
}

// Unregistering proves itself with the push token alone; once the device is gone, a second try
// is refused quietly and the session stays.
TEST_F(FHAccountServiceTest, TheDeviceRegistersAndUnregistersWithoutItsSessionToken) {
  auto registered = run([](const std::shared_ptr<Outcome>& o) {
    api().registerDeviceForPushWithUrbanAirshipAppKey("ua-key", "push-1", succeeded(o), failed(o));
  });
  ASSERT_TRUE(registered->succeeded) << describe(registered);
  auto unregistered = run([](const std::shared_ptr<Outcome>& o) {
    api().unregisterDeviceForPushWithUrbanAirshipAppKey("ua-key", "push-1", succeeded(o),
                                                        failed(o));
  });
  EXPECT_TRUE(unregistered->succeeded) << describe(unregistered);

  auto again = run([](const std::shared_ptr<Outcome>& o) {
    api().unregisterDeviceForPushWithUrbanAirshipAppKey("ua-key", "push-1", succeeded(o),
                                                        failed(o));
  });
  EXPECT_FALSE(again->succeeded);
  EXPECT_TRUE(again->error.has_value());
  EXPECT_TRUE(me()->isLoggedIn());
  // Covers all sheets made since SetUp, so neither the successful calls nor the refused one may
  // have shown an alert to the user.
  for (const auto& sheet : sheets) EXPECT_EQ(sheet->shown, 0) << sheet->title.value_or("");
}

}  // namespace
