// FHOperationQueue: runs operations (fhapi/FHOperation.h) with dependencies, priorities and a
// concurrency limit.
//
// Rules the queue keeps:
// - it never runs more operations at once than maxConcurrentOperationCount(); an operation
//   holds its slot from start() until it reports itself finished (for an asynchronous one,
//   possibly long after start() returned). A lower limit set while more run interrupts none:
//   new operations start once the count is below the new limit;
// - an operation starts only when it is ready: all its dependencies finished (normally or
//   cancelled), or it was cancelled itself;
// - among ready operations the one of higher queuePriority() starts first, and among equal
//   priorities the one added first;
// - operations() lists the queued and running operations in the order they were added; a
//   finished operation leaves the list (and the queue's ownership) at once.
//
// A private queue starts its operations on threads of its own, named after the queue. The
// main thread's queue (mainQueue()) starts one operation at a time on the main thread, through
// the main queue of FHDispatchQueue, so never inside the call that added it.
//
// A queue that is released while it still holds operations keeps running them to their end.
//
// Thread-safety: every member function may be called from any thread, also from inside an
// operation of the same queue (except waitUntilAllOperationsAreFinished, which would wait for
// its own caller).
//
//   auto queue = FHOperationQueue::create("com.fernhollow.fhapiengine.requests");
//   queue->setMaxConcurrentOperationCount(1);
//   queue->addOperation(request);
//   queue->addOperationWithBlock([] { ... });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fhapi/FHOperation.h"

// No limit beyond the threads the queue makes on demand.
constexpr int kFHOperationQueueDefaultMaxConcurrentOperationCount = -1;

class FHOperationQueue {
 public:
  // A new private queue with no concurrency limit.
  static std::shared_ptr<FHOperationQueue> create(std::string name = "fh.operationqueue");
  // The main thread's queue: one operation at a time, started on the main thread. Its limit
  // stays 1 whatever setMaxConcurrentOperationCount() is given.
  static std::shared_ptr<FHOperationQueue> mainQueue();

  ~FHOperationQueue();
  FHOperationQueue(const FHOperationQueue&) = delete;
  FHOperationQueue& operator=(const FHOperationQueue&) = delete;

  const std::string& name() const;
  bool isMainQueue() const;

  // Adds an operation; the queue owns it (shared) until it finished. False, after an
  // assertion report, for a null operation, one that is finished, executing or already in a
  // queue; the operation is then not added.
  bool addOperation(const FHOperationPtr& operation);
  // A block operation made from `block`, added; returns it.
  std::shared_ptr<FHBlockOperation> addOperationWithBlock(std::function<void()> block);

  // A snapshot of the queued and running operations, in the order they were added.
  std::vector<FHOperationPtr> operations() const;
  size_t operationCount() const;

  int maxConcurrentOperationCount() const;
  // -1 (kFHOperationQueueDefaultMaxConcurrentOperationCount) for no limit; 0 holds every new
  // start until the limit is raised. Takes effect at once: a raise starts waiting operations.
  void setMaxConcurrentOperationCount(int count);

  // Cancels every operation now in the queue, in order.
  void cancelAllOperations();

  // Blocks until the queue holds no operation, also waiting for operations added meanwhile.
  // On the main thread it keeps the engine's run loop turning while it waits, so operations
  // that end on the main thread (the main queue's, FHRequest's UI blocks) can still finish;
  // with a host dispatcher installed that is impossible, and the call must not be made on the
  // main thread at all.
  void waitUntilAllOperationsAreFinished();

 private:
  struct State;
  explicit FHOperationQueue(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

using FHOperationQueuePtr = std::shared_ptr<FHOperationQueue>;
