// What the facade tests share: a fresh home, the product values, the Local environment pointing
// at a loopback server that answers as each test asks, the host's sheets, string table, user
// and exception logger, and recorders of notifications.
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHAPI.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHRequest.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUIFactory.h"
#include "platform/FHDispatchQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "platform/FHOperationQueue.h"
#include "platform/core/FHTemporaryHome.h"
#include "platform/network/FHTestServers.h"

// The host's text for a key, as the test string table gives it.
inline std::string FHText(const std::string& key) {
  return "<" + key + ">";
}

// Runs the main queue until everything posted before this call has run.
inline void FHDrainMainQueue() {
  bool reached = false;
  FHDispatchAsyncMain([&reached] { reached = true; });
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return reached; }, 10)) << "the main queue is stuck";
}

// A sheet of the test host: records what the engine set and lets the test press its buttons.
struct FHTestSheet : FHActionSheet {
  std::optional<std::string> title, confirmTitle, cancelTitle;
  Action confirmAction, cancelAction;
  int shown = 0;

  void setTitle(const std::string& t) override { title = t; }
  void setConfirmTitle(const std::string& t, Action a) override {
    confirmTitle = t;
    confirmAction = std::move(a);
  }
  void setCancelTitle(const std::string& t, Action a) override {
    cancelTitle = t;
    cancelAction = std::move(a);
  }
  void show() override { ++shown; }
  void pressConfirm() {
    if (confirmAction) confirmAction();
  }
  void pressCancel() {
    if (cancelAction) cancelAction();
  }
};

// The current user of the test host.
struct FHTestUser : FHCurrentUser {
  bool loggedIn = true;
  std::string token = "token-1";
  int saves = 0;
  bool isLoggedIn() const override { return loggedIn; }
  std::string authToken() const override { return token; }
  void setAuthToken(const std::string& t) override { token = t; }
  void saveContext() override { ++saves; }
};

// One delivered notification, as an observer saw it.
struct FHSeenNotification {
  std::string name;
  const void* object = nullptr;
  std::any payload;
  FHValue::Dictionary userInfo;
  bool onMainThread = false;
};

// Records the notifications of the given names while it lives.
class FHNotificationRecorder {
 public:
  explicit FHNotificationRecorder(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      tokens_.push_back(FHNotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const FHNotification& n) {
            std::lock_guard lock(mutex_);
            seen_.push_back({n.name, n.object, n.payload, n.userInfo, FHIsMainThread()});
          }));
    }
  }
  ~FHNotificationRecorder() {
    for (auto token : tokens_) FHNotificationCenter::defaultCenter().removeObserver(token);
  }
  std::vector<FHSeenNotification> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FHSeenNotification> seen_;
  std::vector<FHNotificationCenter::Token> tokens_;
};

// What a caller of the facade heard.
struct FHCallerLog {
  int successes = 0;
  int failures = 0;
  std::vector<std::optional<FHError>> errors;
  int calls() const { return successes + failures; }
};

class FHFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHAppConfig::setProduct("Quillo", "1.2.3", "abc123", "https://example.com/quillo");
    FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
    setenv("kFHAPIEnvironmentLocalURL", server.url().c_str(), 1);
    FHSetStringLookup(
        [](const std::string& key) -> std::optional<std::string> { return FHText(key); });
    api().setExceptionLogger([this](const FHException& e) {
      std::lock_guard lock(reportsMutex);
      reports.push_back(e.name);
    });
    FHUIFactory::shared().setActionSheetFactory([this] {
      auto sheet = std::make_shared<FHTestSheet>();
      sheets.push_back(sheet);
      return sheet;
    });
    installHandlers();
  }

  void TearDown() override {
    release();
    FHUIFactory::shared().setActionSheetFactory(nullptr);
    FHUIFactory::shared().setURLOpener(nullptr);
    api().setCurrentUserProvider(nullptr);
    api().setExceptionLogger(nullptr);
    FHSetStringLookup(nullptr);
    unsetenv("kFHAPIEnvironmentLocalURL");
  }

  static FHAPI& api() { return FHAPI::shared(); }

  // "/answer" answers as its query says: status, soft and hard rate limits, client status,
  // and an "errors" type (otherwise the body is {}). "/order/<name>" answers {} at once.
  // "/hold" answers only once release() was called.
  void installHandlers() {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      arrive(req.path);
      res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
      if (req.has_param("soft"))
        res.set_header("X-Ratelimit-Delay-Soft", req.get_param_value("soft"));
      if (req.has_param("hard"))
        res.set_header("X-Ratelimit-Delay-Hard", req.get_param_value("hard"));
      if (req.has_param("client"))
        res.set_header("X-FH-Client-Status", req.get_param_value("client"));
      std::string body = "{}";
      if (req.has_param("errors"))
        body = "{\"errors\": {\"type\": \"" + req.get_param_value("errors") + "\"}}";
      res.set_content(body, "application/json");
    };
    auto& s = server.server();
    for (const char* pattern : {"/answer", R"(/order/(\w+))"}) {
      s.Get(pattern, answer);
      s.Post(pattern, answer);
      s.Put(pattern, answer);
      s.Delete(pattern, answer);
    }
    auto hold = [this](const httplib::Request& req, httplib::Response& res) {
      arrive(req.path);
      std::unique_lock lock(holdMutex);
      ++holdEntered;
      holdChanged.notify_all();
      holdChanged.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
      res.set_content("{}", "application/json");
    };
    s.Get("/hold", hold);
    s.Post("/hold", hold);
  }

  // Lets every held answer go.
  void release() {
    std::lock_guard lock(holdMutex);
    released = true;
    holdChanged.notify_all();
  }
  // Makes "/hold" hold again.
  void rearm() {
    std::lock_guard lock(holdMutex);
    released = false;
  }
  int holdsEntered() {
    std::lock_guard lock(holdMutex);
    return holdEntered;
  }
  // Enqueues a GET of "/hold" and waits until the server is inside it, so the request queue's
  // one slot is taken.
  FHRequestPtr enqueueHold(std::shared_ptr<FHCallerLog> log = nullptr) {
    int before = holdsEntered();
    auto request = makeRequest("hold", "GET", std::move(log));
    EXPECT_TRUE(api().enqueueRequest(request));
    EXPECT_TRUE(FHRunLoop::runUntil([&] { return holdsEntered() > before; }, 10))
        << "the held request did not reach the server";
    return request;
  }

  // A request for `path` whose blocks go through the default wrappers into `log` (when given;
  // without a log no caller blocks are wrapped).
  static FHRequestPtr makeRequest(const std::string& path, const std::string& method = "GET",
                                  std::shared_ptr<FHCallerLog> log = nullptr,
                                  const std::optional<std::string>& query = std::nullopt) {
    auto request = FHRequest::requestWithPath(path, std::nullopt, query);
    request->setRequestMethod(method);
    FHRequest::Block succeeded;
    FHAPI::ErrorBlock failed;
    if (log) {
      succeeded = [log](const FHRequestPtr&) { ++log->successes; };
      failed = [log](const std::optional<FHError>& e) {
        ++log->failures;
        log->errors.push_back(e);
      };
    }
    request->setSucceededUIBlock(api().wrapSucceededUIBlockWithDefaultBehaviour(succeeded));
    request->setFailedUIBlock(api().wrapFailBlockWithDefaultRequestBehaviour(failed));
    return request;
  }

  // Runs the main loop until every request has finished.
  static void waitForAll(const std::vector<FHRequestPtr>& requests, double seconds = 20) {
    EXPECT_TRUE(FHRunLoop::runUntil(
        [&] {
          for (const auto& r : requests)
            if (!r->isFinished()) return false;
          return true;
        },
        seconds))
        << "requests did not finish";
  }

  // Enqueues one request and runs it to its end.
  static void runRequest(const FHRequestPtr& request) {
    EXPECT_TRUE(api().enqueueRequest(request));
    waitForAll({request});
  }

  // The paths the server was asked for, in the order the requests arrived, without the
  // leading slash.
  std::vector<std::string> arrivals() {
    std::lock_guard lock(arrivalsMutex);
    return arrived;
  }
  void arrive(const std::string& path) {
    std::lock_guard lock(arrivalsMutex);
    arrived.push_back(path.substr(1));
  }

  std::vector<std::string> reportNames() {
    std::lock_guard lock(reportsMutex);
    return reports;
  }

  FHTemporaryHome home;
  FHTestHTTPServer server;
  std::vector<std::shared_ptr<FHTestSheet>> sheets;  // main thread only

  std::mutex reportsMutex;
  std::vector<std::string> reports;

  std::mutex arrivalsMutex;
  std::vector<std::string> arrived;

  std::mutex holdMutex;
  std::condition_variable holdChanged;
  int holdEntered = 0;
  bool released = false;
};
