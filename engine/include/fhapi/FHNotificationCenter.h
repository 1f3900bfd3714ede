// FHNotificationCenter: named notifications delivered to registered observers.
//
//   auto token = FHNotificationCenter::defaultCenter().addObserver(
//       "FHAPINotificationUserDidLogin", nullptr, [](const FHNotification& n) { ... });
//   FHNotificationCenter::defaultCenter().post({"FHAPINotificationUserDidLogin"});
//   FHNotificationCenter::defaultCenter().removeObserver(token);
//
// post() calls each matching observer on the posting thread, in the order they were added, or
// hands the call to the observer's queue when it gave one. Thread-safe: any thread may add,
// remove and post. After removeObserver() returns, the observer's block is not running (unless
// the caller is that block, or a post further up the caller's own stack) and will not be
// called again, also not by a delivery already waiting on its queue. Removal therefore waits
// for calls under way on other threads: do not remove an observer while holding something its
// block waits for. An observer that throws is reported (an error report) and the others are
// still called; observers added during a post are not part of it.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fhapi/FHValue.h"

// The engine's serial queues; a host passes nullptr to be called on the posting thread.
class FHDispatchQueue;

struct FHNotification {
  FHNotification() = default;
  // So that {"Name"} and {"Name", sender, userInfo} read well at the call site.
  FHNotification(std::string name, const void* object = nullptr, FHValue::Dictionary userInfo = {},
                 std::any payload = {})
      : name(std::move(name)),
        object(object),
        userInfo(std::move(userInfo)),
        payload(std::move(payload)) {}

  std::string name;
  const void* object = nullptr;  // the sender, compared by identity only
  FHValue::Dictionary userInfo;  // plain values
  std::any payload;              // typed data the value kinds cannot hold (records, requests)
};

class FHNotificationCenter {
 public:
  using Token = std::uint64_t;
  using Observer = std::function<void(const FHNotification&)>;

  static FHNotificationCenter& defaultCenter();

  // `name` empty: every name; `object` null: every sender; `queue` null: the posting thread.
  Token addObserver(std::string name, const void* object, Observer block,
                    std::shared_ptr<FHDispatchQueue> queue = nullptr);
  void removeObserver(Token token);
  void post(const FHNotification& notification);
  // Posts on the main thread, later; the notification is then freed on a background queue,
  // so a large one (a first sync names every record it brought) costs the main thread only
  // its observers' time.
  void postOnMainThread(FHNotification notification);

  FHNotificationCenter();
  ~FHNotificationCenter();
  FHNotificationCenter(const FHNotificationCenter&) = delete;
  FHNotificationCenter& operator=(const FHNotificationCenter&) = delete;

 private:
  struct State;
  State* state_;
};
