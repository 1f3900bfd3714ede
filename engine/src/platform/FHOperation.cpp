#include "fhapi/FHOperation.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/FHReport.h"

// Each operation keeps its flags behind its own mutex. No code path holds two operations'
// mutexes at once, and callbacks (queue observer, dependents, completion block) always run
// after the mutex was released, so a callback may freely call back into any operation.
struct FHOperation::State {
  mutable std::mutex mutex;
  mutable std::condition_variable finishedChanged;
  bool started = false;
  bool executing = false;
  bool finished = false;
  bool cancelled = false;
  int priority = FHOperationQueuePriorityNormal;
  std::vector<FHOperationPtr> dependencies;            // kept alive, as the platform does
  std::vector<std::weak_ptr<FHOperation>> dependents;  // told when this one finishes
  std::function<void()> completion;
  std::function<void()> observer;
};

FHOperation::FHOperation() : state_(std::make_shared<State>()) {}
FHOperation::~FHOperation() = default;

void FHOperation::start() {
  if (!markExecuting()) return;
  if (!isCancelled()) {
    try {
      main();
    } catch (const std::exception& e) {
      FH_ELOG("Operation threw", e.what(), description());
    } catch (...) {
      FH_ELOG("Operation threw", "(unknown)", description());
    }
  }
  finishOperation();
}

void FHOperation::main() {}

bool FHOperation::markExecuting() {
  std::lock_guard lock(state_->mutex);
  if (state_->started) {
    FH_ASSERT(!state_->started, "!operation.started", "An operation can only be started once.");
    return false;
  }
  state_->started = true;
  state_->executing = true;
  return true;
}

void FHOperation::finishOperation() {
  // The queue drops its reference when told below; the operation must outlive this call.
  auto keepAlive = weak_from_this().lock();
  std::function<void()> completion, observer;
  std::vector<std::weak_ptr<FHOperation>> dependents;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->started = true;
    state_->executing = false;
    state_->finished = true;
    completion = std::move(state_->completion);
    state_->completion = nullptr;
    observer = state_->observer;
    dependents.swap(state_->dependents);
    // The dependencies are of no more use; dropping them keeps long chains from piling up.
    state_->dependencies.clear();
    state_->finishedChanged.notify_all();
  }
  if (completion) {
    try {
      completion();
    } catch (...) {
      FH_ELOG("Operation completion block threw", description(), "(null)");
    }
  }
  for (auto& weak : dependents) {
    if (auto dependent = weak.lock()) dependent->dependencyChanged();
  }
  if (observer) observer();
}

void FHOperation::cancel() {
  std::function<void()> observer;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished || state_->cancelled) return;
    state_->cancelled = true;
    observer = state_->observer;
  }
  // A cancelled operation is ready at once: its queue may start it now.
  if (observer) observer();
}

bool FHOperation::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

bool FHOperation::isExecuting() const {
  std::lock_guard lock(state_->mutex);
  return state_->executing;
}

bool FHOperation::isFinished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool FHOperation::isReady() const {
  std::vector<FHOperationPtr> deps;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return true;
    deps = state_->dependencies;
  }
  return std::all_of(deps.begin(), deps.end(),
                     [](const FHOperationPtr& d) { return d->isFinished(); });
}

namespace {

// True when `target` is `from` or one of the operations `from` (transitively) waits for.
// The walk is bounded by the number of distinct operations in the graph.
bool reaches(const FHOperationPtr& from, const FHOperation* target) {
  std::vector<FHOperationPtr> pending{from};
  std::vector<const FHOperation*> seen;
  while (!pending.empty()) {
    FHOperationPtr op = std::move(pending.back());
    pending.pop_back();
    if (op.get() == target) return true;
    if (std::find(seen.begin(), seen.end(), op.get()) != seen.end()) continue;
    seen.push_back(op.get());
    for (auto& d : op->dependencies()) pending.push_back(d);
  }
  return false;
}

}  // namespace

void FHOperation::addDependency(const FHOperationPtr& operation) {
  if (!operation) {
    FH_ALOG("addDependency: no operation given");
    return;
  }
  if (reaches(operation, this)) {
    FH_ALOG("addDependency: the dependency would make a cycle");
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started) {
      FH_ALOG("addDependency: the operation has already started");
      return;
    }
    if (std::find(state_->dependencies.begin(), state_->dependencies.end(), operation) !=
        state_->dependencies.end())
      return;
    state_->dependencies.push_back(operation);
  }
  {
    // Registered after the dependency was recorded, so a dependency that finishes in between
    // is seen either by the finished flag or by this callback.
    std::lock_guard lock(operation->state_->mutex);
    if (!operation->state_->finished) operation->state_->dependents.push_back(weak_from_this());
  }
}

void FHOperation::removeDependency(const FHOperationPtr& operation) {
  std::function<void()> observer;
  {
    std::lock_guard lock(state_->mutex);
    auto& deps = state_->dependencies;
    auto it = std::find(deps.begin(), deps.end(), operation);
    if (it == deps.end()) return;
    deps.erase(it);
    observer = state_->observer;
  }
  if (observer) observer();
}

std::vector<FHOperationPtr> FHOperation::dependencies() const {
  std::lock_guard lock(state_->mutex);
  return state_->dependencies;
}

int FHOperation::queuePriority() const {
  std::lock_guard lock(state_->mutex);
  return state_->priority;
}

void FHOperation::setQueuePriority(int priority) {
  std::function<void()> observer;
  {
    std::lock_guard lock(state_->mutex);
    state_->priority = priority;
    if (!state_->started) observer = state_->observer;
  }
  if (observer) observer();
}

void FHOperation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(state_->mutex);
  state_->completion = std::move(block);
}

void FHOperation::waitUntilFinished() const {
  std::unique_lock lock(state_->mutex);
  state_->finishedChanged.wait(lock, [&] { return state_->finished; });
}

std::string FHOperation::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "<FHOperation: %p>", static_cast<const void*>(this));
  return text;
}

bool FHOperation::attachStateObserver(std::function<void()> observer) {
  std::lock_guard lock(state_->mutex);
  if (state_->observer) return false;
  state_->observer = std::move(observer);
  return true;
}

void FHOperation::detachStateObserver() {
  std::lock_guard lock(state_->mutex);
  state_->observer = nullptr;
}

void FHOperation::dependencyChanged() {
  std::function<void()> observer;
  {
    std::lock_guard lock(state_->mutex);
    observer = state_->observer;
  }
  if (observer) observer();
}

std::shared_ptr<FHBlockOperation> FHBlockOperation::create(std::function<void()> block) {
  std::shared_ptr<FHBlockOperation> op(new FHBlockOperation());
  if (block) op->blocks_.push_back(std::move(block));
  return op;
}

void FHBlockOperation::addExecutionBlock(std::function<void()> block) {
  if (isExecuting() || isFinished()) {
    FH_ALOG("addExecutionBlock: the operation has already started");
    return;
  }
  if (block) blocks_.push_back(std::move(block));
}

void FHBlockOperation::main() {
  for (auto& block : blocks_) block();
}

std::string FHBlockOperation::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "<FHBlockOperation: %p>", static_cast<const void*>(this));
  return text;
}
