#include "fhapi/FHNotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"

namespace {

// One registration. Its block may run on several threads at once (several posting threads, or
// its delivery queue and a nested post); `running` lists those threads so removal can wait for
// all of them except the caller itself.
struct Registration {
  FHNotificationCenter::Token token = 0;
  std::string name;
  const void* object = nullptr;
  FHNotificationCenter::Observer block;
  FHDispatchQueuePtr queue;

  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;
  std::vector<std::thread::id> running;

  bool matches(const FHNotification& n) const {
    return (name.empty() || name == n.name) && (!object || object == n.object);
  }
};

using RegistrationPtr = std::shared_ptr<Registration>;

void deliver(const RegistrationPtr& r, const FHNotification& n) {
  auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(r->mutex);
    if (r->removed) return;
    r->running.push_back(self);
  }
  try {
    r->block(n);
  } catch (const std::exception& e) {
    FH_ELOG("Notification observer threw", n.name, e.what());
  } catch (...) {
    FH_ELOG("Notification observer threw", n.name, "(unknown)");
  }
  std::lock_guard lock(r->mutex);
  r->running.erase(std::find(r->running.begin(), r->running.end(), self));
  r->idle.notify_all();
}

}  // namespace

struct FHNotificationCenter::State {
  std::mutex mutex;
  Token nextToken = 1;
  std::vector<RegistrationPtr> registrations;  // in the order they were added
};

FHNotificationCenter::FHNotificationCenter() : state_(new State) {}

FHNotificationCenter::~FHNotificationCenter() {
  delete state_;
}

FHNotificationCenter& FHNotificationCenter::defaultCenter() {
  // Never destroyed: posts may still arrive from queues while the process exits.
  static auto* center = new FHNotificationCenter();
  return *center;
}

FHNotificationCenter::Token FHNotificationCenter::addObserver(std::string name, const void* object,
                                                              Observer block,
                                                              FHDispatchQueuePtr queue) {
  if (!block) {
    FH_ALOG("addObserver without a block");
    return 0;
  }
  auto r = std::make_shared<Registration>();
  r->name = std::move(name);
  r->object = object;
  r->block = std::move(block);
  r->queue = std::move(queue);
  std::lock_guard lock(state_->mutex);
  r->token = state_->nextToken++;
  state_->registrations.push_back(r);
  return r->token;
}

void FHNotificationCenter::removeObserver(Token token) {
  RegistrationPtr r;
  {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->registrations;
    auto it = std::find_if(list.begin(), list.end(),
                           [token](const RegistrationPtr& p) { return p->token == token; });
    if (it == list.end()) return;
    r = *it;
    list.erase(it);
  }
  auto self = std::this_thread::get_id();
  std::unique_lock lock(r->mutex);
  r->removed = true;
  // A block that removes itself must not wait for its own return.
  r->idle.wait(lock, [&] {
    return std::all_of(r->running.begin(), r->running.end(),
                       [self](std::thread::id id) { return id == self; });
  });
}

void FHNotificationCenter::post(const FHNotification& notification) {
  std::vector<RegistrationPtr> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& r : state_->registrations) {
      if (r->matches(notification)) targets.push_back(r);
    }
  }
  if (targets.empty()) return;
  // Observers on a queue get their own copy, since the caller's notification may be gone by
  // the time the queue gets to it.
  std::shared_ptr<const FHNotification> copy;
  for (const auto& r : targets) {
    if (!r->queue) {
      deliver(r, notification);
      continue;
    }
    if (!copy) copy = std::make_shared<const FHNotification>(notification);
    r->queue->async([r, copy] { deliver(r, *copy); });
  }
}

void FHNotificationCenter::postOnMainThread(FHNotification notification) {
  auto shared = std::make_shared<FHNotification>(std::move(notification));
  FHDispatchAsyncMain([this, shared]() mutable {
    post(*shared);
    FHDispatchQueue::global(FHQueuePriority::Background)->async([gone = std::move(shared)] {});
  });
}
