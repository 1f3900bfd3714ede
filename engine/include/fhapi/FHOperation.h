// FHOperation: one unit of work for an operation queue.
//
// A synchronous operation does its work in main(); the queue calls start() on one of its
// threads and the operation is finished when main() returns. An asynchronous operation
// (isAsynchronous() true) overrides start(), begins its work there and reports itself finished
// later with finishOperation(), from any thread; until then it holds its slot in the queue.
// An FHRequest is such an asynchronous operation.
//
//   auto op = FHBlockOperation::create([] { ... });
//   op->setCompletionBlock([] { ... });
//   op->addDependency(other);       // starts only after `other` finished or was cancelled
//   op->setQueuePriority(FHOperationQueuePriorityVeryHigh);
//   queue->addOperation(op);
//
// Life cycle: ready (every dependency finished) -> executing (start() ran) -> finished. A
// cancelled operation counts as ready at once, whatever its dependencies: it is started so it
// can end itself (the default start() then skips main()). An operation runs once and belongs
// to at most one queue.
//
// Thread-safety: every member function may be called from any thread. Operations are shared
// objects (always held by std::shared_ptr); a queue keeps each of its operations alive until it
// has finished.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The queue priorities the engine uses; any int between them is allowed too.
enum FHOperationQueuePriority : int {
  FHOperationQueuePriorityVeryLow = -8,
  FHOperationQueuePriorityLow = -4,
  FHOperationQueuePriorityNormal = 0,
  FHOperationQueuePriorityHigh = 4,
  FHOperationQueuePriorityVeryHigh = 8,
};

class FHOperation : public std::enable_shared_from_this<FHOperation> {
 public:
  virtual ~FHOperation();
  FHOperation(const FHOperation&) = delete;
  FHOperation& operator=(const FHOperation&) = delete;

  // Called by the queue (or by the caller, for an operation on no queue) once, when the
  // operation is ready. The default marks it executing, runs main() unless it was cancelled,
  // and marks it finished. A second call is reported as an assertion and ignored. An
  // exception escaping main() is reported as an error and the operation still finishes.
  virtual void start();
  // The work of a synchronous operation. The default does nothing.
  virtual void main();
  // True for operations that report themselves finished later (see finishOperation()).
  virtual bool isAsynchronous() const { return false; }

  // Marks the operation cancelled. It never stops work that already runs by itself: main() and
  // asynchronous operations check isCancelled() (FHRequest stops its connection). Cancelling a
  // finished operation does nothing.
  virtual void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;
  // True when every dependency has finished, or when the operation is cancelled.
  bool isReady() const;

  // The operation starts only after `operation` finished (normally or cancelled). Adding a
  // dependency after start, on itself, or one that would make a cycle is reported as an
  // assertion and ignored.
  void addDependency(const std::shared_ptr<FHOperation>& operation);
  void removeDependency(const std::shared_ptr<FHOperation>& operation);
  std::vector<std::shared_ptr<FHOperation>> dependencies() const;

  int queuePriority() const;
  // Among ready operations of a queue, a higher priority starts first; equal priorities start
  // in the order they were added. May be changed while the operation waits.
  void setQueuePriority(int priority);

  // Runs once, right after the operation finished, on the thread that finished it. Set it
  // before the operation can finish.
  void setCompletionBlock(std::function<void()> block);

  // Blocks the calling thread until the operation has finished. Never call it for an
  // operation that needs the calling thread to finish (one on the main thread's queue, or an
  // FHRequest, from the main thread).
  void waitUntilFinished() const;

  // A short text for lists of operations; subclasses describe themselves.
  virtual std::string description() const;

  // Internal to the queue: a callback run (outside every lock) whenever the operation may have
  // become ready, or has finished. One at a time: false when another is attached already.
  bool attachStateObserver(std::function<void()> observer);
  void detachStateObserver();

 protected:
  FHOperation();
  // For asynchronous operations: call at the top of start(); false (after an assertion report)
  // when the operation was started before, and start() must then return at once...
  bool markExecuting();
  // ...and once when the work is over, from any thread: marks the operation finished, which
  // frees its queue slot, releases the operations waiting on it and runs the completion block.
  // Later calls do nothing.
  void finishOperation();

 private:
  struct State;
  std::shared_ptr<State> state_;
  void dependencyChanged();
};

using FHOperationPtr = std::shared_ptr<FHOperation>;

// An operation that runs blocks (in the order added, on one thread) as its main().
class FHBlockOperation : public FHOperation {
 public:
  static std::shared_ptr<FHBlockOperation> create(std::function<void()> block = nullptr);
  // Adds a further block; only before the operation starts.
  void addExecutionBlock(std::function<void()> block);
  void main() override;
  std::string description() const override;

 protected:
  FHBlockOperation() = default;

 private:
  std::vector<std::function<void()>> blocks_;
};
