/*
 * Supplies the time and the timers in two forms: one follows the system clock and fires work from
 * its own thread, the other moves only when told to and fires work on the thread that moves it.
 * FHClock::current() picks the installed clock or else the system one, and FHDate::date() reads
 * through it. Both clocks keep pending work in a multimap ordered by due date, take the earliest
 * entry out under a mutex and run it with the mutex released, so a callback may schedule more work
 * on the same clock.
 */
#include "fhapi/FHClock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FHThreadName.h"

namespace {

using SystemTime = std::chrono::system_clock::time_point;

SystemTime toSystemTime(FHDate date) {
  auto micros = static_cast<long long>(date.timeIntervalSince1970() * 1e6);
  return SystemTime(std::chrono::microseconds(micros));
}

// The real clock. Scheduled work is kept in time order and run by one timer thread, started
// on the first schedule() and kept for the life of the process.
class SystemClock : public FHClock {
 public:
  FHDate now() const override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return FHDate::dateWithTimeIntervalSince1970(std::chrono::duration<double>(since).count());
  }

  void schedule(FHDate when, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    // Entries with equal dates run in the order they were scheduled, since a multimap inserts
    // after its equal keys.
    timers_.emplace(when, std::move(fn));
    if (!threadStarted_) {
      threadStarted_ = true;
      std::thread([this] { run(); }).detach();
    }
    // The new entry may be due before the one the thread sleeps on, so the thread has to wake and
    // look at the front again.
    wake_.notify_one();
  }

 private:
  void run() {
    FHSetCurrentThreadName("fh.clock.timer");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = timers_.begin();
      // Tested anew after each wake, because a wait can end early: on a spurious wake-up or for a
      // newly added entry.
      if (now() < first->first) {
        wake_.wait_until(lock, toSystemTime(first->first));
        continue;
      }
      auto fn = std::move(first->second);
      timers_.erase(first);
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<FHDate, std::function<void()>> timers_;
  bool threadStarted_ = false;
};

std::mutex clockMutex;
std::shared_ptr<FHClock> installedClock;
// Replaced clocks are kept so that a reference handed out by current() never dangles.
std::vector<std::shared_ptr<FHClock>> retiredClocks;

FHClock& systemClock() {
  static SystemClock* clock = new SystemClock();  // never destroyed: its thread outlives main
  return *clock;
}

}  // namespace

FHClock& FHClock::current() {
  std::lock_guard lock(clockMutex);
  if (installedClock) return *installedClock;
  return systemClock();
}

void FHClock::setCurrent(std::shared_ptr<FHClock> clock) {
  std::lock_guard lock(clockMutex);
  if (installedClock) retiredClocks.push_back(installedClock);
  // A null clock brings current() back to the system clock.
  installedClock = std::move(clock);
}

FHDate FHDate::date() {
  return FHClock::current().now();
}

struct FHManualClock::State {
  mutable std::mutex mutex;
  FHDate now;
  std::multimap<FHDate, std::function<void()>> timers;
};

FHManualClock::FHManualClock(FHDate start) : state_(std::make_unique<State>()) {
  state_->now = start;
}

FHManualClock::~FHManualClock() = default;

FHDate FHManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

void FHManualClock::schedule(FHDate when, std::function<void()> fn) {
  std::unique_lock lock(state_->mutex);
  if (when > state_->now) {
    state_->timers.emplace(when, std::move(fn));
    return;
  }
  // Already due: a stopped clock must not hold back work that needs no time to pass.
  lock.unlock();
  // Runs on the caller's thread, unlocked, so that fn may itself use this clock.
  fn();
}

void FHManualClock::advance(FHTimeInterval seconds) {
  setNow(now().dateByAddingTimeInterval(seconds));
}

void FHManualClock::setNow(FHDate target) {
  std::unique_lock lock(state_->mutex);
  for (;;) {
    auto first = state_->timers.begin();
    if (first == state_->timers.end() || target < first->first) break;
    // Time stops at each due date on the way. From 0 with timers at 5 and 10, setNow(12) shows the
    // callbacks 5 and then 10; work the first one schedules for 8 still runs before the second.
    if (state_->now < first->first) state_->now = first->first;
    auto fn = std::move(first->second);
    state_->timers.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
  state_->now = target;
}

size_t FHManualClock::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->timers.size();
}
