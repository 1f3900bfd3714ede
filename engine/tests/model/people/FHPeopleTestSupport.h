// A store in a temporary folder with one context, JSON from text, and a recorder of the
// engine's notifications (delivered on the main queue, so waited for on the run loop).
#pragma once

#include <boost/json/parse.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHUser.h"
#include "store/FHStoreTestSupport.h"

class FHPeopleTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    store_ = openStore();
    context_ = contextOn(store_);
  }

  static boost::json::object json(const char* text) { return boost::json::parse(text).as_object(); }

  std::shared_ptr<FHUser> user(const char* remoteID, bool me = false) {
    auto u = FHUser::insertInManagedObjectContext(context_.get());
    if (remoteID) u->setRemoteID(std::string(remoteID));
    u->setIsMe(me);
    return u;
  }

  size_t count(const std::string& entity) { return fetch(*context_, entity).size(); }

  void save() {
    auto error = context_->save();
    ASSERT_FALSE(error) << error->description();
  }

  std::shared_ptr<FHPersistentStoreCoordinator> store_;
  FHManagedObjectContext::Ptr context_;
};

// The notifications of one name, as they reach the main thread.
class FHNotificationLog {
 public:
  struct Seen {
    bool hasPayload = false;
    FHValue payload;
  };
  explicit FHNotificationLog(const char* name) {
    // What earlier work left on the main queue is not ours to hear.
    FHRunLoop::runPending();
    token_ = FHNotificationCenter::defaultCenter().addObserver(
        name, nullptr, [this](const FHNotification& n) {
          Seen seen;
          if (auto value = std::any_cast<FHValue>(&n.payload)) {
            seen.hasPayload = true;
            seen.payload = *value;
          }
          std::lock_guard lock(mutex_);
          seen_.push_back(std::move(seen));
        });
  }
  ~FHNotificationLog() { FHNotificationCenter::defaultCenter().removeObserver(token_); }

  // Runs the main queue until `n` notifications arrived (or 10 s passed).
  std::vector<Seen> waitFor(size_t n) {
    FHRunLoop::runUntil([&] { return count() >= n; }, 10);
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // What arrived once the main queue has run what is queued now.
  std::vector<Seen> settled() {
    FHRunLoop::runPending();
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  FHNotificationCenter::Token token_ = 0;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};
