// The engine's request pipeline against the substitute service, in-process on 127.0.0.1: the
// answers the engine reads (records, batch answers with sync markers, tombstones, errors,
// advisory headers) come from the real service code, not from a canned test server.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "DevServer.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCollections.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHRequest.h"
#include "platform/core/FHTemporaryHome.h"

namespace {

namespace json = boost::json;

// What one request ended with, as the caller's blocks heard it.
struct Outcome {
  bool done = false;
  std::optional<json::value> body;
  std::optional<FHError> error;
  long status = 0;
};

class TestUser : public FHCurrentUser {
 public:
  explicit TestUser(std::string token) : token_(std::move(token)) {}
  bool isLoggedIn() const override { return true; }
  std::string authToken() const override { return token_; }
  void setAuthToken(const std::string& token) override { token_ = token; }
  void saveContext() override { ++saves; }
  int saves = 0;

 private:
  std::string token_;
};

class FHServiceRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    server = std::make_unique<devserver::DevServer>(options);
    server->start();
    setenv("kFHAPIEnvironmentLocalURL", server->baseURL().c_str(), 1);
    FHAppConfig::setProduct("Quillo", "1.0", "e2e", "https://quillo.example/get");
    FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
  }
  void TearDown() override {
    FHAPI::shared().cancelAllRequests();
    server->stop();
    unsetenv("kFHAPIEnvironmentLocalURL");
  }

  // Sends `method path` with `body` through the facade, wrapped with the default outcomes,
  // and runs the main loop until the caller's block ran.
  Outcome send(const std::string& method, const std::string& path, json::value body = nullptr,
               const std::string& token = "", const std::optional<std::string>& query = {}) {
    auto outcome = std::make_shared<Outcome>();
    auto request = FHRequest::requestWithPath(path, std::nullopt, query);
    EXPECT_TRUE(request);
    request->setRequestMethod(method);
    if (!body.is_null()) request->setPostBody(body, FHJSONParameterEncoding);
    request->setAuthToken(token);
    auto& api = FHAPI::shared();
    request->setSucceededUIBlock(
        api.wrapSucceededUIBlockWithDefaultBehaviour([outcome](const FHRequestPtr& r) {
          // The answer lives in the request's own arena; keep a copy in storage of our own.
          if (auto* v = r->jsonResponseObject()) outcome->body = json::value(*v, {});
          outcome->status = r->statusCode();
          outcome->done = true;
        }));
    auto failed = api.wrapFailBlockWithDefaultRequestBehaviour(
        [outcome](const std::optional<FHError>& error) {
          outcome->error = error;
          outcome->done = true;
        });
    request->setFailedUIBlock([outcome, failed](const FHRequestPtr& r) {
      outcome->status = r->statusCode();
      failed(r);
    });
    EXPECT_TRUE(api.enqueueRequest(request));
    EXPECT_TRUE(FHRunLoop::runUntil([&] { return outcome->done; }, 20.0))
        << method << " " << path << " got no answer";
    return *outcome;
  }

  // Signs up a test account and answers its token.
  std::string signUp(const std::string& email) {
    Outcome o = send("POST", "signup",
                     json::object{{"email", email},
                                  {"password", "secret-password"},
                                  {"password_confirmation", "secret-password"},
                                  {"name", "E2E"},
                                  {"test", true}});
    EXPECT_FALSE(o.error) << (o.error ? o.error->localizedDescription() : "");
    EXPECT_TRUE(o.body && o.body->is_object());
    const json::value* token = o.body ? jsonForKey(*o.body, "token") : nullptr;
    return token && token->is_string() ? std::string(token->as_string()) : "";
  }

  static const json::value* member(const json::value& v, std::string_view key) {
    return jsonForKey(v, key);
  }

  FHTemporaryHome home;
  std::unique_ptr<devserver::DevServer> server;
};

TEST_F(FHServiceRoundTripTest, ABatchCreatesAListWithItsTaskAndSinceReportsOnlyLaterChanges) {
  std::string token = signUp("batch@example.com");
  ASSERT_FALSE(token.empty());

  // A task created in the same batch as its list names the list by its local identifier.
  json::array ops{
      json::object{{"method", "POST"},
                   {"url", "/me/lists"},
                   {"params", json::object{{"title", "Home"}, {"local_identifier", "localId:L1"}}}},
      json::object{{"method", "POST"},
                   {"url", "/me/tasks"},
                   {"params", json::object{{"title", "Paint the door"},
                                           {"list_id", "localId:L1"},
                                           {"local_identifier", "localId:T1"}}}},
      json::object{{"method", "GET"}, {"url", "/me/tasks"}}};
  Outcome created = send("POST", "batch", json::object{{"ops", ops}}, token);
  ASSERT_FALSE(created.error);
  ASSERT_TRUE(created.body);
  const json::value* results = member(*created.body, "results");
  ASSERT_TRUE(results && results->is_array());
  const auto& answers = results->as_array();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(*member(answers[0], "status"), 201);
  EXPECT_EQ(*member(answers[1], "status"), 201);
  EXPECT_EQ(*member(answers[2], "status"), 200);
  const json::value* listID = member(*member(answers[0], "body"), "id");
  ASSERT_TRUE(listID);
  const json::value& tasks = *member(answers[2], "body");
  ASSERT_TRUE(tasks.is_array());
  ASSERT_EQ(tasks.as_array().size(), 1u);
  // The service resolved the local identifier and answers with the list's "id" from now on.
  EXPECT_EQ(*member(tasks.as_array()[0], "list_id"), *listID);
  const json::value* marker = member(*member(answers[2], "headers"), "X-FH-Timestamp");
  ASSERT_TRUE(marker && marker->is_string());

  // Delete the task; a read since the marker returns exactly its tombstone.
  std::string taskID = json::value_to<std::string>(*member(tasks.as_array()[0], "id"));
  ASSERT_FALSE(send("DELETE", taskID, nullptr, token).error);
  Outcome later =
      send("GET", "me/tasks", nullptr, token, "since=" + std::string(marker->as_string()));
  ASSERT_FALSE(later.error);
  ASSERT_TRUE(later.body && later.body->is_array());
  ASSERT_EQ(later.body->as_array().size(), 1u);
  const json::value& tombstone = later.body->as_array()[0];
  EXPECT_EQ(json::value_to<std::string>(*member(tombstone, "id")), taskID);
  ASSERT_TRUE(member(tombstone, "deleted_at"));
}

TEST_F(FHServiceRoundTripTest, ServiceErrorsReachTheCallerAsEngineErrors) {
  std::string token = signUp("errors@example.com");
  // A full sign-up with the same address again: the service refuses only the address, and
  // the engine tells the taken address apart from other validation errors.
  Outcome taken = send("POST", "signup",
                       json::object{{"email", "errors@example.com"},
                                    {"password", "secret-password"},
                                    {"password_confirmation", "secret-password"},
                                    {"name", "E2E"},
                                    {"test", true}});
  ASSERT_TRUE(taken.error);
  EXPECT_EQ(taken.status, 422);
  EXPECT_EQ(taken.error->code(), FHErrorCodeValidationErrorEmailTaken);
  // Leaving out the name is another validation error.
  Outcome nameless = send("POST", "signup",
                          json::object{{"email", "nameless@example.com"},
                                       {"password", "secret-password"},
                                       {"password_confirmation", "secret-password"},
                                       {"test", true}});
  ASSERT_TRUE(nameless.error);
  EXPECT_EQ(nameless.error->code(), FHErrorCodeValidationError);
  // Another user's record by its identifier is out of reach.
  std::string other = signUp("other@example.com");
  Outcome list = send("POST", "me/lists", json::object{{"title", "Private"}}, other);
  ASSERT_FALSE(list.error);
  std::string listID = json::value_to<std::string>(*member(*list.body, "id"));
  // A record the user was never invited to is as good as missing: not found, not denied.
  Outcome denied = send("GET", listID, nullptr, token);
  ASSERT_TRUE(denied.error);
  EXPECT_EQ(denied.status, 404);
  EXPECT_EQ(denied.error->code(), FHErrorCodeNotFound);
}

TEST_F(FHServiceRoundTripTest, AnnouncedRateLimitsAreTakenOverOnceAndAnnounced) {
  std::string token = signUp("limits@example.com");
  devserver::ServiceHeaderSettings headers;
  headers.softRateLimit = 60;
  headers.hardRateLimit = 30;
  server->setServiceHeaders(headers);

  int announcements = 0;
  double announced = 0;
  auto observer = FHNotificationCenter::defaultCenter().addObserver(
      FHAPINotificationSoftRateLimitChanged, nullptr, [&](const FHNotification& n) {
        ++announcements;
        if (auto* v = std::any_cast<FHValue>(&n.payload)) announced = v->doubleValue();
      });
  ASSERT_FALSE(send("GET", "me", nullptr, token).error);
  ASSERT_FALSE(send("GET", "me/lists", nullptr, token).error);
  FHRunLoop::runUntil([&] { return announcements > 0; }, 5.0);
  FHRunLoop::runPending();
  FHNotificationCenter::defaultCenter().removeObserver(observer);

  EXPECT_EQ(FHAPI::shared().softRateLimitDelay(), 60.0);
  EXPECT_EQ(FHAPI::shared().hardRateLimitDelay(), 30.0);
  EXPECT_EQ(announcements, 1) << "the second answer carried the same limit";
  EXPECT_EQ(announced, 60.0);
}

TEST_F(FHServiceRoundTripTest, ARevokedTokenEndsTheSession) {
  std::string token = signUp("session@example.com");
  auto user = std::make_shared<TestUser>(token + "-revoked");
  FHAPI::shared().setCurrentUserProvider([user] { return user; });
  int timeouts = 0;
  auto observer = FHNotificationCenter::defaultCenter().addObserver(
      FHAPINotificationSessionTimedOut, nullptr, [&](const FHNotification&) { ++timeouts; });

  Outcome o = send("GET", "me", nullptr, user->authToken());
  FHRunLoop::runUntil([&] { return timeouts > 0; }, 5.0);
  FHNotificationCenter::defaultCenter().removeObserver(observer);

  EXPECT_EQ(o.status, 401);
  EXPECT_TRUE(user->authToken().empty()) << "the token is dropped";
  EXPECT_GE(user->saves, 1);
  EXPECT_EQ(timeouts, 1);
  FHAPI::shared().setCurrentUserProvider(nullptr);
}

TEST_F(FHServiceRoundTripTest, AServiceThatFailsOrCutsItsAnswersNeverLosesTheCallersBlock) {
  std::string token = signUp("faults@example.com");
  struct Case {
    const char* name;
    devserver::FaultSettings faults;
  };
  devserver::FaultSettings down, cut, dropped;
  down.failRate = 1.0;
  cut.truncateRate = 1.0;
  dropped.dropRate = 1.0;
  for (const Case& c : {Case{"500", down}, Case{"truncated", cut}, Case{"dropped", dropped}}) {
    SCOPED_TRACE(c.name);
    server->setFaults(c.faults);
    Outcome o = send("GET", "me/lists", nullptr, token);
    EXPECT_TRUE(o.done);
    EXPECT_TRUE(o.error) << "a broken answer never passes as a success";
  }
  server->setFaults({});
  EXPECT_FALSE(send("GET", "me/lists", nullptr, token).error);
}

}  // namespace
