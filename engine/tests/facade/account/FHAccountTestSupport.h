// What the account tests share: the sync test host (fresh home, Local environment on a
// loopback server, a batch endpoint), a service that records every account call it is sent
// and answers each route as the test says, a gate that holds one route's answer, the store's
// me-user in the states the operations care about, and a tiny picture.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "facade/sync/FHSyncTestSupport.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHService.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

// One call the service received. Routes are as the engine writes the paths: a path listed
// with its leading slash arrives with two ("POST //me/devices").
struct FHAccountExchange {
  std::string route;  // "PUT /me"
  std::string body;
  std::string authorization;
  std::multimap<std::string, std::string> query;
  // Multipart parts: field name -> (file name, content type, size).
  std::map<std::string, std::tuple<std::string, std::string, size_t>> files;
};

// The service's answer to one route.
struct FHRouteAnswer {
  int status = 200;
  std::string body = "{}";
};

// A 1x1 PNG picture.
inline FHBytes FHTinyPNG() {
  return {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
          0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
          0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
          0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9, 0xfe, 0x92,
          0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}

// What a caller of an account operation heard.
struct FHAccountCallerLog {
  int successes = 0;
  int failures = 0;
  std::vector<std::optional<FHError>> errors;
  std::vector<std::shared_ptr<FHShare>> shares;
  int calls() const { return successes + failures; }

  FHAPI::VoidBlock success() {
    return [this] { ++successes; };
  }
  FHAPI::ShareSuccessBlock shareSuccess() {
    return [this](const std::shared_ptr<FHShare>& share) {
      ++successes;
      shares.push_back(share);
    };
  }
  FHAPI::ErrorBlock failure() {
    return [this](const std::optional<FHError>& error) {
      ++failures;
      errors.push_back(error);
    };
  }
};

class FHAccountTest : public FHSyncTest {
 protected:
  static constexpr const char* kSessionToken = "session-secret-4711";

  void SetUp() override {
    FHSyncTest::SetUp();
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      answerAccountCall(req, res);
    };
    auto& s = server.server();
    s.Get(".*", handler);
    s.Post(".*", handler);
    s.Put(".*", handler);
    s.Delete(".*", handler);
  }

  void TearDown() override {
    openGate();
    FHSyncTest::TearDown();
  }

  // --- The service's side ---------------------------------------------------------------------

  void answerRoute(const std::string& route, FHRouteAnswer answer) {
    std::lock_guard lock(serviceMutex_);
    answers_[route] = std::move(answer);
  }
  std::vector<FHAccountExchange> exchanges() {
    std::lock_guard lock(serviceMutex_);
    return exchanges_;
  }
  std::vector<std::string> routes() {
    std::vector<std::string> out;
    for (const auto& e : exchanges()) out.push_back(e.route);
    return out;
  }

  // The answer to `route` waits until openGate().
  void holdRoute(const std::string& route) {
    std::lock_guard lock(serviceMutex_);
    gatedRoute_ = route;
    gateOpen_ = false;
  }
  void openGate() {
    std::lock_guard lock(serviceMutex_);
    gateOpen_ = true;
    gateChanged_.notify_all();
  }
  bool gateIsHolding() {
    std::lock_guard lock(serviceMutex_);
    return gateHolding_;
  }

  // --- The engine's side ------------------------------------------------------------------------

  static FHManagedObjectContext* moc() {
    return FHCoreDataContext::shared().managedObjectContext();
  }

  enum class Me { None, Unregistered, LoggedOut, LoggedIn };

  // The store's me-user in the given state (any earlier one deleted): registered users have
  // the remote id "U1", the address "old@example.com" and, logged in, the session token.
  std::shared_ptr<FHUser> makeMe(Me state, bool withSettings = true) {
    for (int i = 0; i < 10; ++i) {
      auto old = FHUser::meUserInManagedObjectContext(moc());
      if (!old) break;
      moc()->deleteObject(old);
    }
    if (state == Me::None) {
      moc()->saveChanges();
      api().currentUserRecord();
      return nullptr;
    }
    auto me = FHUser::insertInManagedObjectContext(moc());
    const bool registered = state != Me::Unregistered;
    me->setRemoteID(std::string(registered ? "U1" : ""));
    me->setIsMe(true);
    me->setIsRegistered(registered);
    me->setName(std::string("Old Name"));
    if (registered) me->setEmail(std::string("old@example.com"));
    if (state == Me::LoggedIn) me->setAuthToken(std::string(kSessionToken));
    if (withSettings) me->setSettings(FHSettings::insertInManagedObjectContext(moc()));
    moc()->saveChanges();
    // As in the application, where the start screen has asked for the current user already:
    // from then on the facade's token holder is this record.
    api().currentUserRecord();
    return me;
  }

  // A list the service knows as "L1" (or a never-synced one).
  static std::shared_ptr<FHTaskList> makeList(const std::optional<std::string>& remoteID) {
    auto list = FHTaskList::insertInManagedObjectContext(moc());
    list->setTitle(std::string("Groceries"));
    list->setRemoteID(remoteID);
    moc()->saveChanges();
    return list;
  }
  static std::shared_ptr<FHShare> makeShare(const std::optional<std::string>& remoteID) {
    auto share = FHShare::insertInManagedObjectContext(moc());
    share->setRemoteID(remoteID);
    share->setResourceID(std::string("L1"));
    share->setResourceType(std::string("List"));
    moc()->saveChanges();
    return share;
  }
  static std::shared_ptr<FHService> makeService(const std::optional<std::string>& remoteID) {
    auto service = FHService::insertInManagedObjectContext(moc());
    service->setRemoteID(remoteID);
    moc()->saveChanges();
    return service;
  }
  static size_t storedShares(const std::string& remoteID) {
    return FHShare::fetchEntitiesWithPredicate(
               FHPredicate::predicateWithFormat("remoteID == %@", {FHValue(remoteID)}), moc())
        .size();
  }

  // Runs the main loop until no request is queued or running and their blocks have run.
  static void settle() {
    ASSERT_TRUE(FHRunLoop::runUntil([] { return api().pendingRequestsCount() == 0; }, 20))
        << "requests did not finish";
    FHDrainMainQueue();
    FHDrainMainQueue();
  }

  int sheetsShown() const {
    int shown = 0;
    for (const auto& sheet : sheets) shown += sheet->shown;
    return shown;
  }

 private:
  void answerAccountCall(const httplib::Request& req, httplib::Response& res) {
    FHAccountExchange exchange;
    exchange.route = req.method + " " + req.path;
    exchange.body = req.body;
    exchange.authorization = req.get_header_value("Authorization");
    for (const auto& [key, value] : req.params) exchange.query.emplace(key, value);
    for (const auto& [field, part] : req.files)
      exchange.files[field] = {part.filename, part.content_type, part.content.size()};
    FHRouteAnswer answer;
    {
      std::unique_lock lock(serviceMutex_);
      exchanges_.push_back(exchange);
      if (auto found = answers_.find(exchange.route); found != answers_.end())
        answer = found->second;
      if (gatedRoute_ == exchange.route) {
        gateHolding_ = true;
        gateChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return gateOpen_; });
        gateHolding_ = false;
      }
    }
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  }

  std::mutex serviceMutex_;
  std::condition_variable gateChanged_;
  std::map<std::string, FHRouteAnswer> answers_;
  std::vector<FHAccountExchange> exchanges_;
  std::string gatedRoute_;
  bool gateOpen_ = true;
  bool gateHolding_ = false;
};
