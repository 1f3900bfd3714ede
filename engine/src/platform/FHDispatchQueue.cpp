#include "platform/FHDispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fhapi/FHClock.h"
#include "fhapi/FHMainQueue.h"
#include "platform/FHMainQueueInternal.h"
#include "platform/FHReport.h"
#include "platform/FHThreadName.h"

namespace {

thread_local FHDispatchQueue* currentQueue = nullptr;

// Marks the calling thread as running a block of `queue` for the scope's duration.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(FHDispatchQueue* queue) : previous_(currentQueue) {
    currentQueue = queue;
  }
  ~CurrentQueueScope() { currentQueue = previous_; }

 private:
  FHDispatchQueue* previous_;
};

void runGuarded(const std::function<void()>& block) {
  try {
    block();
  } catch (const std::exception& e) {
    FH_ELOG("Block on dispatch queue threw", e.what(), "(null)");
  } catch (...) {
    FH_ELOG("Block on dispatch queue threw", "(unknown)", "(null)");
  }
}

// The blocks of one serial queue and the thread that runs them. Shared between the queue
// object and its thread. While blocks are pending the state holds the queue itself, as the
// platform retains a queue with work in it: a released queue finishes what was submitted, and
// a block always sees its own queue as current().
struct SerialState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> blocks;
  FHDispatchQueuePtr keepAlive;  // the queue, while blocks are pending
  bool released = false;
  bool threadStarted = false;
};

class SerialQueue : public FHDispatchQueue {
 public:
  SerialQueue(std::string label, FHQueuePriority priority)
      : FHDispatchQueue(std::move(label), priority), state_(std::make_shared<SerialState>()) {}

  ~SerialQueue() override {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->wake.notify_all();
  }

  void async(std::function<void()> block) override {
    std::lock_guard lock(state_->mutex);
    state_->blocks.push_back(std::move(block));
    if (!state_->keepAlive) state_->keepAlive = shared_from_this();
    if (!state_->threadStarted) {
      state_->threadStarted = true;
      std::thread(&SerialQueue::run, state_, label()).detach();
    }
    state_->wake.notify_one();
  }

 private:
  static void run(std::shared_ptr<SerialState> state, std::string label) {
    FHSetCurrentThreadName(label);
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (state->blocks.empty()) {
        if (state->keepAlive) {
          // Dropped outside the lock: this may be the last reference, and the destructor
          // takes the lock.
          auto queue = std::move(state->keepAlive);
          lock.unlock();
          queue.reset();
          lock.lock();
          continue;
        }
        if (state->released) return;
        state->wake.wait(lock);
        continue;
      }
      auto block = std::move(state->blocks.front());
      state->blocks.pop_front();
      FHDispatchQueue* queue = state->keepAlive.get();
      lock.unlock();
      {
        CurrentQueueScope scope(queue);
        runGuarded(block);
        block = nullptr;  // release what the block captured before taking the lock again
      }
      lock.lock();
    }
  }

  std::shared_ptr<SerialState> state_;
};

// A process-wide concurrent queue: a fixed pool of threads sharing one list of blocks.
class GlobalQueue : public FHDispatchQueue {
 public:
  GlobalQueue(std::string label, FHQueuePriority priority, unsigned width)
      : FHDispatchQueue(std::move(label), priority), width_(width) {}

  void async(std::function<void()> block) override {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    // Another thread only when the idle ones cannot take all that waits.
    if (threads_ < width_ && blocks_.size() > idle_) {
      ++threads_;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    FHSetCurrentThreadName(label());
    std::unique_lock lock(mutex_);
    for (;;) {
      if (blocks_.empty()) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
        continue;
      }
      auto block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      {
        CurrentQueueScope scope(this);
        runGuarded(block);
        block = nullptr;
      }
      lock.lock();
    }
  }

  const unsigned width_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> blocks_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

class MainQueue : public FHDispatchQueue {
 public:
  MainQueue() : FHDispatchQueue("com.fernhollow.main-thread", FHQueuePriority::High) {}

  void async(std::function<void()> block) override {
    FHPostToMainThread([this, block = std::move(block)] {
      CurrentQueueScope scope(this);
      runGuarded(block);
    });
  }

  bool isCurrent() const override { return FHIsMainThread(); }
};

}  // namespace

FHDispatchQueuePtr FHDispatchQueue::createSerial(std::string label, FHDispatchQueuePtr target) {
  FHQueuePriority priority = target ? target->priority() : FHQueuePriority::Default;
  return std::make_shared<SerialQueue>(std::move(label), priority);
}

FHDispatchQueuePtr FHDispatchQueue::main() {
  // Never destroyed: blocks may still be posted while the process exits.
  static auto* queue = new FHDispatchQueuePtr(std::make_shared<MainQueue>());
  return *queue;
}

FHDispatchQueuePtr FHDispatchQueue::global(FHQueuePriority priority) {
  static auto* queues = [] {
    unsigned width = std::max(2u, std::thread::hardware_concurrency());
    auto* list = new std::vector<FHDispatchQueuePtr>{
        std::make_shared<GlobalQueue>("fh.global.high", FHQueuePriority::High, width),
        std::make_shared<GlobalQueue>("fh.global.default", FHQueuePriority::Default, width),
        std::make_shared<GlobalQueue>("fh.global.low", FHQueuePriority::Low, width),
        std::make_shared<GlobalQueue>("fh.global.background", FHQueuePriority::Background, width)};
    return list;
  }();
  return (*queues)[static_cast<size_t>(priority)];
}

FHDispatchQueue* FHDispatchQueue::current() {
  if (currentQueue) return currentQueue;
  if (FHIsMainThread()) return main().get();
  return nullptr;
}

bool FHDispatchQueue::isCurrent() const {
  return currentQueue == this;
}

void FHDispatchQueue::sync(const std::function<void()>& block) {
  if (isCurrent()) {
    FH_ALOG("dispatch sync onto the current queue would deadlock; running the block inline");
    runGuarded(block);
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async([&block, &done] {
    runGuarded(block);
    done.set_value();
  });
  finished.wait();
}

void FHDispatchQueue::after(FHTimeInterval delay, std::function<void()> block) {
  // The queue is kept alive until the delayed block was handed to it, as the platform does.
  FHDispatchQueuePtr self = shared_from_this();
  FHClock& clock = FHClock::current();
  FHDate when = clock.now().dateByAddingTimeInterval(delay > 0 ? delay : 0);
  clock.schedule(when,
                 [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}
