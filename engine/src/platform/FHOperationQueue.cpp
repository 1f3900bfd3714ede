#include "platform/FHOperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fhapi/FHMainQueue.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"
#include "platform/FHThreadName.h"

namespace {

// The threads of one private queue. A thread is made only when the idle ones cannot take the
// waiting work, so a queue limited to one operation uses one thread. The threads end once the queue
// is gone and nothing is left to run.
struct WorkerPool {
  std::string name;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  unsigned idle = 0;
  bool released = false;

  static void submit(const std::shared_ptr<WorkerPool>& pool, std::function<void()> fn) {
    std::lock_guard lock(pool->mutex);
    pool->work.push_back(std::move(fn));
    // An idle thread counts as idle until it has woken and taken its work, so two starts in a
    // row may meet the same idle thread: start a thread for whatever the idle ones cannot take.
    if (pool->work.size() > pool->idle) {
      std::thread(&WorkerPool::run, pool).detach();
    } else {
      pool->wake.notify_one();
    }
  }

  static void run(std::shared_ptr<WorkerPool> pool) {
    FHSetCurrentThreadName(pool->name);
    std::unique_lock lock(pool->mutex);
    for (;;) {
      if (pool->work.empty()) {
        if (pool->released) return;
        ++pool->idle;
        pool->wake.wait(lock);
        --pool->idle;
        continue;
      }
      auto fn = std::move(pool->work.front());
      pool->work.pop_front();
      lock.unlock();
      fn();
      fn = nullptr;  // drop what the start captured before sleeping
      lock.lock();
    }
  }

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    wake.notify_all();
  }
};

}  // namespace

struct FHOperationQueue::State : std::enable_shared_from_this<State> {
  struct Entry {
    FHOperationPtr operation;
    bool started = false;
  };

  std::string name;
  bool isMain = false;
  std::shared_ptr<WorkerPool> pool;  // private queues only

  mutable std::mutex mutex;
  std::condition_variable drained;
  std::vector<Entry> entries;  // in the order added
  int running = 0;
  int maxConcurrent = kFHOperationQueueDefaultMaxConcurrentOperationCount;
  // Set while the queue holds operations, so a queue released by its owner still runs them.
  std::shared_ptr<State> keepAlive;

  ~State() {
    if (pool) pool->release();
  }

  bool hasFreeSlot() const {
    int limit = isMain ? 1 : maxConcurrent;
    return limit < 0 || running < limit;
  }

  // Starts as many ready operations as the limit allows. Called after every change that can
  // make an operation startable.
  void pump() {
    std::vector<FHOperationPtr> toStart;
    {
      std::lock_guard lock(mutex);
      while (hasFreeSlot()) {
        Entry* best = nullptr;
        int bestPriority = 0;
        for (auto& entry : entries) {
          if (entry.started || !entry.operation->isReady()) continue;
          int priority = entry.operation->queuePriority();
          if (!best || priority > bestPriority) {
            best = &entry;
            bestPriority = priority;
          }
        }
        if (!best) break;
        best->started = true;
        ++running;
        toStart.push_back(best->operation);
      }
    }
    for (auto& op : toStart) launch(op);
  }

  void launch(const FHOperationPtr& op) {
    auto startIt = [op] { op->start(); };
    if (isMain) {
      FHDispatchQueue::main()->async(std::move(startIt));
    } else {
      WorkerPool::submit(pool, std::move(startIt));
    }
  }

  // The observer each queued operation calls when it may have become ready or has finished.
  void operationChanged(const FHOperation* op) {
    std::shared_ptr<State> dropping;  // released after the lock
    {
      std::lock_guard lock(mutex);
      auto it = std::find_if(entries.begin(), entries.end(),
                             [op](const Entry& e) { return e.operation.get() == op; });
      if (it == entries.end()) return;
      if (it->operation->isFinished()) {
        if (it->started) --running;
        // The operation no longer needs the queue: drop the link that points back here.
        it->operation->detachStateObserver();
        entries.erase(it);
        if (entries.empty()) {
          dropping = std::move(keepAlive);
          drained.notify_all();
        }
      }
    }
    pump();
  }
};

FHOperationQueue::FHOperationQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
FHOperationQueue::~FHOperationQueue() = default;

std::shared_ptr<FHOperationQueue> FHOperationQueue::create(std::string name) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->pool = std::make_shared<WorkerPool>();
  state->pool->name = state->name;
  return std::shared_ptr<FHOperationQueue>(new FHOperationQueue(std::move(state)));
}

std::shared_ptr<FHOperationQueue> FHOperationQueue::mainQueue() {
  // Never destroyed: operations may still be added while the process exits.
  static auto* queue = [] {
    auto state = std::make_shared<State>();
    state->name = "com.fernhollow.main-thread";
    state->isMain = true;
    state->maxConcurrent = 1;
    return new std::shared_ptr<FHOperationQueue>(new FHOperationQueue(std::move(state)));
  }();
  return *queue;
}

const std::string& FHOperationQueue::name() const {
  return state_->name;
}
bool FHOperationQueue::isMainQueue() const {
  return state_->isMain;
}

bool FHOperationQueue::addOperation(const FHOperationPtr& operation) {
  if (!operation) {
    FH_ALOG("addOperation: no operation given");
    return false;
  }
  if (operation->isFinished() || operation->isExecuting()) {
    FH_ALOG("addOperation: the operation has already run");
    return false;
  }
  {
    std::lock_guard lock(state_->mutex);
    for (auto& entry : state_->entries) {
      if (entry.operation == operation) {
        FH_ALOG("addOperation: the operation is already in this queue");
        return false;
      }
    }
    // One queue per operation: the observer slot tells whether another queue took it.
    std::weak_ptr<State> weak = state_;
    const FHOperation* raw = operation.get();
    bool attached = operation->attachStateObserver([weak, raw] {
      if (auto state = weak.lock()) state->operationChanged(raw);
    });
    if (!attached) {
      FH_ALOG("addOperation: the operation is already in a queue");
      return false;
    }
    state_->entries.push_back({operation, false});
    if (!state_->keepAlive) state_->keepAlive = state_;
  }
  state_->pump();
  return true;
}

std::shared_ptr<FHBlockOperation> FHOperationQueue::addOperationWithBlock(
    std::function<void()> block) {
  auto op = FHBlockOperation::create(std::move(block));
  addOperation(op);
  return op;
}

std::vector<FHOperationPtr> FHOperationQueue::operations() const {
  std::lock_guard lock(state_->mutex);
  std::vector<FHOperationPtr> list;
  list.reserve(state_->entries.size());
  for (auto& entry : state_->entries) list.push_back(entry.operation);
  return list;
}

size_t FHOperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

int FHOperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxConcurrent;
}

void FHOperationQueue::setMaxConcurrentOperationCount(int count) {
  if (state_->isMain) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->maxConcurrent = count < 0 ? kFHOperationQueueDefaultMaxConcurrentOperationCount : count;
  }
  state_->pump();
}

void FHOperationQueue::cancelAllOperations() {
  for (auto& op : operations()) op->cancel();
}

void FHOperationQueue::waitUntilAllOperationsAreFinished() {
  auto isEmpty = [this] { return operationCount() == 0; };
  if (FHIsMainThread()) {
    // Bounded slices, so the condition is re-read even when nothing is posted.
    while (!FHRunLoop::runUntil(isEmpty, 0.1)) {
    }
    return;
  }
  std::unique_lock lock(state_->mutex);
  state_->drained.wait(lock, [&] { return state_->entries.empty(); });
}
