// What the sync tests of the facade share: the facade test host (fresh home, Local
// environment on a loopback server), a "batch" endpoint that answers each call as the test
// says and records the operations it was sent, a signed-in user, synthetic change lists put
// in through the change intercept block, and recorders of the callers' blocks.
#pragma once

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facade/api/FHFacadeTestSupport.h"
#include "fhapi/FHChange.h"
#include "fhapi/FHClock.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHUser.h"

// What one caller of a sync heard, and on which threads.
struct FHSyncCallerLog {
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
  std::atomic<int> offMainThread{0};
  std::mutex mutex;
  std::vector<std::optional<FHError>> errors;

  int calls() const { return successes + failures; }
  std::optional<FHError> lastError() {
    std::lock_guard lock(mutex);
    return errors.empty() ? std::nullopt : errors.back();
  }
};

// The HTTP answer to one batch call.
struct FHBatchAnswer {
  int status = 200;
  std::string body;
};

class FHSyncTest : public FHFacadeTest {
 protected:
  using Changes = std::vector<std::shared_ptr<FHChange>>;
  // Answers the `index`th batch call (from 0), given the operations it carried.
  using BatchAnswerer = std::function<FHBatchAnswer(size_t index, const boost::json::array& ops)>;

  void SetUp() override {
    FHFacadeTest::SetUp();
    server.server().Post("/batch", [this](const httplib::Request& req, httplib::Response& res) {
      boost::json::array ops;
      auto body = boost::json::parse(req.body);
      if (auto* list = body.as_object().if_contains("ops")) ops = list->as_array();
      BatchAnswerer answerer;
      size_t index;
      {
        std::lock_guard lock(batchMutex_);
        index = batches_.size();
        batches_.push_back(ops);
        answerer = answerer_;
      }
      FHBatchAnswer answer = answerer ? answerer(index, ops) : answerAll(index, ops);
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    });
  }

  void TearDown() override {
    api().setChangeInterceptBlock(nullptr);
    FHCoreDataContext::setModifiedObjectsAnnouncer(nullptr);
    // The clock stays: queue threads may still read it, and every test is a process of its own.
    FHFacadeTest::TearDown();
  }

  // --- The service's side ---------------------------------------------------------------------

  void answerBatchesWith(BatchAnswerer answerer) {
    std::lock_guard lock(batchMutex_);
    answerer_ = std::move(answerer);
  }

  // Holds every batch answer until release(), so a run stays in flight.
  void holdBatches() {
    answerBatchesWith([this](size_t index, const boost::json::array& ops) {
      std::unique_lock lock(holdMutex);
      ++holdEntered;
      holdChanged.notify_all();
      holdChanged.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
      return answerAll(index, ops);
    });
  }

 public:
  // Every operation answered 200 with an empty collection and a marker "stamp-<call>-<path>".
  static FHBatchAnswer answerAll(size_t index, const boost::json::array& ops) {
    boost::json::array results;
    for (const auto& op : ops) {
      std::string url(op.as_object().at("url").as_string());
      results.push_back(
          boost::json::object{{"status", 200},
                              {"body", boost::json::array()},
                              {"headers", {{"X-FH-Timestamp", markerFor(index, url)}}}});
    }
    return {200, boost::json::serialize(boost::json::object{{"results", results}})};
  }
  static std::string markerFor(size_t index, const std::string& url) {
    return "stamp-" + std::to_string(index) + "-" + url;
  }
  // The whole call refused, as a service in trouble answers.
  static FHBatchAnswer answerServerError() {
    return {500, R"({"errors": {"type": "server_error", "message": "try later"}})"};
  }

 protected:
  // The operations of every batch call so far, in arrival order.
  std::vector<boost::json::array> batches() {
    std::lock_guard lock(batchMutex_);
    return batches_;
  }
  size_t batchCount() {
    std::lock_guard lock(batchMutex_);
    return batches_.size();
  }
  static std::vector<std::string> urlsOf(const boost::json::array& ops) {
    std::vector<std::string> urls;
    for (const auto& op : ops) urls.emplace_back(op.as_object().at("url").as_string());
    return urls;
  }

  // --- The engine's side ------------------------------------------------------------------------

  // A signed-in me-user in the main context; `registered` NO is offline use without an
  // account. The host's user gives the token.
  void signIn(bool registered = true) {
    auto* moc = FHCoreDataContext::shared().managedObjectContext();
    ASSERT_NE(moc, nullptr);
    auto me = FHUser::insertInManagedObjectContext(moc);
    me->setRemoteID(std::string(registered ? "U1" : ""));
    me->setIsMe(true);
    me->setIsRegistered(registered);
    moc->saveChanges();
    auto user = std::make_shared<FHTestUser>();
    user->loggedIn = registered;
    api().setCurrentUserProvider([user] { return user; });
  }

  // Reads of "probe/<first>" ... in place of what the run built.
  static Changes probes(size_t count, size_t first = 0) {
    Changes changes;
    for (size_t i = first; i < first + count; ++i)
      changes.push_back(FHChange::changeWithRemoteID(std::nullopt, std::nullopt, "GET",
                                                     "probe/" + std::to_string(i), false, {},
                                                     nullptr, std::nullopt));
    return changes;
  }
  // Every run sends `changes` instead of what it built.
  void sendInstead(Changes changes) {
    api().setChangeInterceptBlock([changes](Changes& built) { built = changes; });
  }

  // Blocks that record into `log`.
  static std::pair<FHSyncSuccessBlock, FHSyncFailureBlock> blocksFor(
      const std::shared_ptr<FHSyncCallerLog>& log) {
    return {[log] {
              if (!FHIsMainThread()) ++log->offMainThread;
              ++log->successes;
            },
            [log](const std::optional<FHError>& error) {
              if (!FHIsMainThread()) ++log->offMainThread;
              {
                std::lock_guard lock(log->mutex);
                log->errors.push_back(error);
              }
              ++log->failures;
            }};
  }
  static std::shared_ptr<FHSyncCallerLog> newLog() { return std::make_shared<FHSyncCallerLog>(); }

  // Runs the main queue until `done` (10 s at most); a test that needs longer is stuck.
  static bool runUntil(const std::function<bool()>& done) { return FHRunLoop::runUntil(done, 10); }
  // Runs the main queue until the run has ended and its callers were answered.
  static bool runUntilIdle(const std::vector<std::shared_ptr<FHSyncCallerLog>>& logs) {
    return runUntil([&] {
      for (const auto& log : logs)
        if (log->calls() == 0) return false;
      return api().syncProgressState() == FHSyncProgressIdle;
    });
  }

  // The stored sync markers (path -> marker).
  static FHValue::Dictionary storedMarkers() {
    auto stored = FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey);
    if (!stored || !stored->isDictionary()) return {};
    return *stored->get<FHValue::Dictionary>();
  }

  // A clock that moves only when told, from now on.
  std::shared_ptr<FHManualClock> manualClock() {
    auto clock = std::make_shared<FHManualClock>();
    FHClock::setCurrent(clock);
    return clock;
  }

 private:
  std::mutex batchMutex_;
  std::vector<boost::json::array> batches_;
  BatchAnswerer answerer_;
};
