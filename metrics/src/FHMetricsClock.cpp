/*
 * Tells the time and runs callbacks once it reaches their instant, either in real time on a timer
 * thread or by hand when a caller moves the clock. Both clocks keep due work in a timetable
 * ordered by instant, guarded by their own mutex, and release that mutex around each callback so
 * that it can read the clock or schedule more. The clock in use is the installed one, or else a
 * system clock built on first need.
 */
#include "fhmetrics/FHMetricsClock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "FHMetricsWorker.h"

namespace {

// Work due at an instant; a multimap keeps items of the same instant in scheduling order.
using Timetable = std::multimap<double, std::function<void()>>;

// Real time, with one timer thread started on the first schedule() and stopped at exit.
class SystemClock : public FHMetricsClock {
 public:
  // Items still in the timetable are dropped, not run. The flag is set under the mutex so that the
  // timer thread cannot miss it between its test and its wait.
  ~SystemClock() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }

  void schedule(double when, std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      timetable_.emplace(when, std::move(fn));
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
  }

 private:
  void run() {
    fhmetrics::nameCurrentThread("fhmetrics.timer");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (timetable_.empty()) {
        changed_.wait(lock);
        continue;
      }
      double due = timetable_.begin()->first;
      double wait = due - now();
      if (wait > 0) {
        // A wake before the instant just computes the rest again: with an item due in 60 seconds,
        // scheduling one due in 10 wakes the thread, which then waits 10.
        changed_.wait_for(lock, std::chrono::duration<double>(wait));
        continue;
      }
      std::function<void()> fn = std::move(timetable_.begin()->second);
      timetable_.erase(timetable_.begin());
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Timetable timetable_;
  bool stopping_ = false;
  std::thread thread_;
};

std::mutex& currentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<FHMetricsClock>& installedClock() {
  static std::shared_ptr<FHMetricsClock> clock;
  return clock;
}

std::shared_ptr<FHMetricsClock> systemClock() {
  static const std::shared_ptr<FHMetricsClock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace

std::shared_ptr<FHMetricsClock> FHMetricsClock::current() {
  std::lock_guard lock(currentMutex());
  return installedClock() ? installedClock() : systemClock();
}

// An empty pointer brings the system clock back; holders of the earlier clock keep using it.
void FHMetricsClock::setCurrent(std::shared_ptr<FHMetricsClock> clock) {
  std::lock_guard lock(currentMutex());
  installedClock() = std::move(clock);
}

struct FHMetricsManualClock::State {
  mutable std::mutex mutex;
  double now = 0;
  Timetable timetable;
};

FHMetricsManualClock::FHMetricsManualClock(double start) : state_(std::make_unique<State>()) {
  state_->now = start;
}

FHMetricsManualClock::~FHMetricsManualClock() = default;

double FHMetricsManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

void FHMetricsManualClock::schedule(double when, std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  state_->timetable.emplace(when, std::move(fn));
}

void FHMetricsManualClock::advance(double seconds) {
  std::unique_lock lock(state_->mutex);
  double target = state_->now + seconds;
  // setNow() takes this mutex itself, and it is not recursive.
  lock.unlock();
  setNow(target);
}

void FHMetricsManualClock::setNow(double seconds) {
  std::unique_lock lock(state_->mutex);
  // Items run one at a time with the clock at their own instant, so work they schedule before
  // `seconds` runs in this call too.
  while (!state_->timetable.empty() && state_->timetable.begin()->first <= seconds) {
    auto first = state_->timetable.begin();
    // Work scheduled in the past must not turn the clock back: going from 10 to 20 with items at 5
    // and 15, they see 10 and 15.
    if (first->first > state_->now) state_->now = first->first;
    std::function<void()> fn = std::move(first->second);
    state_->timetable.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
  state_->now = seconds;
}

size_t FHMetricsManualClock::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->timetable.size();
}
