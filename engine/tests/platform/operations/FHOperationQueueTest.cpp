/*
 * Checks when a queue may start an operation, which one it picks and how each one ends. The tests
 * bring operations into a known state, with a Gate that their blocks wait on, a ManualOperation
 * that finishes only at end(), or a limit of 0 that holds every start; then they change one thing
 * and watch the effect. Blocks may run on other threads, so what happened is kept in atomics or in
 * a Journal. waitUntil turns the run loop while it waits, which operations of the main queue need
 * to start. Blocks capture a test's locals by reference, so their work must be over before the
 * test returns.
 */
#include "platform/FHOperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fhapi/FHMainQueue.h"
#include "platform/core/FHTemporaryHome.h"

namespace {

// A latch the test opens; operations wait on it (never longer than 30 s, so a broken queue
// fails the test instead of hanging it).
class Gate {
 public:
  // The gate never closes again, so a later wait() returns at once. All waiters are woken because
  // several operations may stand at the same gate.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns false when 30 seconds pass without open(). The predicate covers a gate opened before
  // the wait began as well as spurious wake-ups.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Records names in the order things happen, from any thread.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so a test can compare it while operations still add entries.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Counts how many operations run at once and the most seen.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  std::atomic<int> started{0};
  void enter() {
    // `now` is raised before `started`: a test that sees four started, with nobody past the gate,
    // can rely on `now` being 4. `peak` follows later, so it is read only after the queue has
    // emptied.
    int n = ++now;
    ++started;
    int p = peak.load();
    // A failed exchange reloads `p`, so the loop ends once another thread has stored a peak at
    // least as high. With n = 3 and p = 1, if another thread stores 4 meanwhile, p becomes 4 and
    // nothing is overwritten.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
  }
  void leave() { --now; }
};

// An asynchronous operation that ends only when the test says so.
class ManualOperation : public FHOperation {
 public:
  // The constructor is private, which puts every instance in a shared_ptr, as the queue and the
  // dependencies take them; make_shared could not reach it. The journal is borrowed and must
  // outlive the operation's start.
  static std::shared_ptr<ManualOperation> create(Journal* journal, std::string name) {
    return std::shared_ptr<ManualOperation>(new ManualOperation(journal, std::move(name)));
  }
  // Tells the queue that the return of start() is not the end of the operation.
  bool isAsynchronous() const override { return true; }
  void start() override {
    // When markExecuting() refuses, nothing is recorded and wasStarted() stays false.
    if (!markExecuting()) return;
    journal_->add("start " + name_);
    // Set after the journal entry, so a test that has seen wasStarted() finds "start ..." in the
    // journal.
    started_ = true;
  }
  // May be called from any thread; the main queue test calls it from one of its own.
  void end() { finishOperation(); }
  bool wasStarted() const { return started_; }

 private:
  ManualOperation(Journal* journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  Journal* journal_;
  std::string name_;
  std::atomic<bool> started_{false};
};

bool waitUntil(const std::function<bool()>& condition, double seconds = 10) {
  return FHRunLoop::runUntil(condition, seconds);
}

}  // namespace

TEST(FHOperationQueueTest, NeverRunsMoreThanTheLimitAndARaiseStartsWaitingOperations) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.limit");
  queue->setMaxConcurrentOperationCount(2);
  Gate gate;
  Concurrency c;
  // All six blocks stop at the gate, so the number started equals the number of slots: 2 at first,
  // 4 after the raise, and the last two only once the gate opens and slots come free.
  for (int i = 0; i < 6; ++i) {
    queue->addOperationWithBlock([&] {
      c.enter();
      gate.wait();
      c.leave();
    });
  }
  ASSERT_TRUE(waitUntil([&] { return c.started == 2; }));
  // Counts running and waiting operations alike, here 2 and 4.
  EXPECT_EQ(queue->operationCount(), 6u);
  queue->setMaxConcurrentOperationCount(4);
  ASSERT_TRUE(waitUntil([&] { return c.started == 4; }));
  EXPECT_EQ(c.now.load(), 4);
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return queue->operationCount() == 0; }));
  EXPECT_EQ(c.peak.load(), 4);
  EXPECT_EQ(c.started.load(), 6);
}

TEST(FHOperationQueueTest, AnAsynchronousOperationHoldsItsSlotUntilItReportsFinished) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.async");
  queue->setMaxConcurrentOperationCount(1);
  Journal journal;
  auto first = ManualOperation::create(&journal, "first");
  auto second = ManualOperation::create(&journal, "second");
  queue->addOperation(first);
  queue->addOperation(second);
  ASSERT_TRUE(waitUntil([&] { return first->wasStarted(); }));
  // start() has long returned, yet the slot stays taken.
  ASSERT_TRUE(waitUntil([&] { return !first->isReady() || first->isExecuting(); }));
  EXPECT_TRUE(first->isExecuting());
  EXPECT_FALSE(second->wasStarted());
  first->end();
  ASSERT_TRUE(waitUntil([&] { return second->wasStarted(); }));
  EXPECT_TRUE(first->isFinished());
  // The finished operation has already left the list when its successor starts.
  EXPECT_EQ(queue->operations(), std::vector<FHOperationPtr>{second});
  second->end();
  EXPECT_TRUE(waitUntil([&] { return queue->operationCount() == 0; }));
}

TEST(FHOperationQueueTest, ADependentStartsOnlyAfterItsDependencyFinishedOrWasCancelled) {
  struct Case {
    const char* name;
    bool cancelDependency;
  };
  const Case cases[] = {{"finished", false}, {"cancelled", true}};
  for (const auto& c : cases) {
    auto queue = FHOperationQueue::create("com.fernhollow.test.dependency");
    auto other = FHOperationQueue::create("com.fernhollow.test.other");
    Journal journal;
    auto dependency = ManualOperation::create(&journal, "dependency");
    auto dependent = FHBlockOperation::create([&] { journal.add("dependent"); });
    dependent->addDependency(dependency);
    // Readiness depends on the dependency alone: neither operation is in a queue yet.
    EXPECT_FALSE(dependent->isReady());
    queue->addOperation(dependent);
    other->addOperation(dependency);  // a dependency in another queue counts the same
    ASSERT_TRUE(waitUntil([&] { return dependency->wasStarted(); })) << c.name;
    // The journal already holds "start dependency", so a second entry within these 50 ms could
    // only come from the dependent. The time-out, a false result, is what the test wants.
    EXPECT_TRUE(FHRunLoop::runUntil([&] { return journal.size() > 1; }, 0.05) == false)
        << c.name << ": the dependent ran too early";
    // The cancel reaches an operation that is already executing, and end() still follows, so both
    // rows leave the same two entries.
    if (c.cancelDependency) dependency->cancel();
    dependency->end();
    ASSERT_TRUE(waitUntil([&] { return dependent->isFinished(); })) << c.name;
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"start dependency", "dependent"}))
        << c.name;
  }
}

TEST(FHOperationQueueTest, AmongReadyOperationsHigherPriorityStartsFirstThenOrderAdded) {
  struct Case {
    std::vector<int> priorities;  // in the order added
    std::vector<int> expected;    // indices in the order started
  };
  // In the second row indices 1 and 3 share priority 8 and start in the order added, then 0 and 2
  // follow with priority 0, which gives {1, 3, 0, 2}.
  const Case cases[] = {
      {{0, 0, 8, 8}, {2, 3, 0, 1}},
      {{0, 8, 0, 8}, {1, 3, 0, 2}},
      {{8, 0, 0}, {0, 1, 2}},
      {{-4, 0, 4, 8}, {3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    auto queue = FHOperationQueue::create("com.fernhollow.test.priority");
    queue->setMaxConcurrentOperationCount(1);
    Journal journal;
    // Holds the only slot until all the others are queued. Without it the first one added could
    // start before a higher priority arrived.
    auto blocker = ManualOperation::create(&journal, "blocker");
    queue->addOperation(blocker);
    ASSERT_TRUE(waitUntil([&] { return blocker->wasStarted(); }));
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      auto op = FHBlockOperation::create([&journal, i] { journal.add(std::to_string(i)); });
      op->setQueuePriority(c.priorities[i]);
      queue->addOperation(op);
    }
    blocker->end();
    ASSERT_TRUE(waitUntil([&] { return queue->operationCount() == 0; }));
    std::vector<std::string> expected{"start blocker"};
    for (int i : c.expected) expected.push_back(std::to_string(i));
    EXPECT_EQ(journal.entries(), expected);
  }
}

TEST(FHOperationQueueTest, APriorityRaisedWhileWaitingCounts) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.repriority");
  queue->setMaxConcurrentOperationCount(1);
  Journal journal;
  auto blocker = ManualOperation::create(&journal, "blocker");
  queue->addOperation(blocker);
  auto a = FHBlockOperation::create([&] { journal.add("a"); });
  auto b = FHBlockOperation::create([&] { journal.add("b"); });
  queue->addOperation(a);
  queue->addOperation(b);
  // `b` was added after `a` at the same priority and is raised only now, so the queue has to go by
  // the priority at the time it picks, not at the time of adding.
  b->setQueuePriority(FHOperationQueuePriorityVeryHigh);
  ASSERT_TRUE(waitUntil([&] { return blocker->wasStarted(); }));
  blocker->end();
  ASSERT_TRUE(waitUntil([&] { return queue->operationCount() == 0; }));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"start blocker", "b", "a"}));
}

TEST(FHOperationQueueTest, ListsOperationsInTheOrderAddedUntilTheyFinish) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.list");
  queue->setMaxConcurrentOperationCount(0);  // hold every start
  std::vector<FHOperationPtr> added;
  for (int i = 0; i < 5; ++i) {
    auto op = FHBlockOperation::create([] {});
    // Every second operation gets a higher priority, which may change the order of starts but not
    // the order of the list.
    op->setQueuePriority(i % 2 ? 8 : 0);
    added.push_back(op);
    queue->addOperation(op);
  }
  EXPECT_EQ(queue->operations(), added);
  EXPECT_EQ(queue->operationCount(), 5u);
  // Raising the limit from 0 must itself set the waiting operations going, as nothing is added
  // afterwards.
  queue->setMaxConcurrentOperationCount(1);
  ASSERT_TRUE(waitUntil([&] { return queue->operationCount() == 0; }));
  for (auto& op : added) EXPECT_TRUE(op->isFinished());
}

TEST(FHOperationQueueTest, CancelledOperationsSkipTheirWorkButStillFinishAndComplete) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.cancel");
  queue->setMaxConcurrentOperationCount(0);
  std::atomic<int> ran{0}, completed{0};
  std::vector<std::shared_ptr<FHBlockOperation>> ops;
  for (int i = 0; i < 3; ++i) {
    auto op = FHBlockOperation::create([&] { ++ran; });
    op->setCompletionBlock([&] { ++completed; });
    ops.push_back(op);
    queue->addOperation(op);
  }
  // This one is cancelled alone and then again with the rest; its completion block must still
  // count once towards the 3.
  ops[0]->cancel();
  queue->cancelAllOperations();
  EXPECT_TRUE(ops[1]->isCancelled());
  queue->setMaxConcurrentOperationCount(1);
  // Waits for both conditions, so the test assumes no order between an operation leaving the queue
  // and its completion block running.
  ASSERT_TRUE(waitUntil([&] { return queue->operationCount() == 0 && completed == 3; }));
  EXPECT_EQ(ran.load(), 0);
  for (auto& op : ops) EXPECT_TRUE(op->isFinished());
}

TEST(FHOperationQueueTest, ACancelledOperationDoesNotWaitForItsDependencies) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.cancelready");
  Journal journal;
  auto dependency = ManualOperation::create(&journal, "dependency");
  auto dependent = FHBlockOperation::create([&] { journal.add("dependent"); });
  // The dependency is never queued or started, so only the cancel can make the dependent ready.
  dependent->addDependency(dependency);
  queue->addOperation(dependent);
  dependent->cancel();
  ASSERT_TRUE(waitUntil([&] { return dependent->isFinished(); }));
  // Empty because the dependency never started and the cancelled dependent finished without
  // running its block.
  EXPECT_TRUE(journal.entries().empty());
}

TEST(FHOperationQueueTest, WaitUntilAllOperationsAreFinishedWaitsForOperationsAddedMeanwhile) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.wait");
  queue->setMaxConcurrentOperationCount(1);
  std::atomic<int> done{0};
  Gate gate;
  // The inner operation is queued while the outer one still counts as unfinished, so the queue is
  // never empty between them. With one slot the outer block brings `done` to 1 and the inner one
  // to 2, whether the gate opens before or after the waiter begins to wait.
  queue->addOperationWithBlock([&] {
    gate.wait();
    // Added while the waiter waits: it must be waited for too.
    queue->addOperationWithBlock([&] { ++done; });
    ++done;
  });
  std::atomic<bool> waited{false};
  // Waits on a thread of its own, while the test's thread opens the gate and watches with a time
  // limit.
  std::thread waiter([&] {
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done.load(), 2);
    waited = true;
  });
  gate.open();
  EXPECT_TRUE(waitUntil([&] { return waited.load(); }));
  waiter.join();
}

TEST(FHOperationQueueTest, WaitingOnTheMainThreadKeepsTheMainQueueTurning) {
  auto queue = FHOperationQueue::mainQueue();
  std::atomic<int> ran{0};
  queue->addOperationWithBlock([&] { ++ran; });
  queue->addOperationWithBlock([&] { ++ran; });
  // The operations run on the very thread that waits here, so the wait has to run them itself;
  // simply blocking would never end.
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran.load(), 2);
}

TEST(FHOperationQueueTest, TheMainQueueRunsOneAtATimeOnTheMainThreadNeverInsideAdd) {
  auto queue = FHOperationQueue::mainQueue();
  EXPECT_TRUE(queue->isMainQueue());
  queue->setMaxConcurrentOperationCount(5);  // ignored: the main queue stays serial
  EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
  Journal journal;
  auto async = ManualOperation::create(&journal, "async");
  std::atomic<bool> onMain{false};
  auto block = FHBlockOperation::create([&] {
    onMain = FHIsMainThread();
    journal.add("block");
  });
  queue->addOperation(async);
  queue->addOperation(block);
  // Adding only queues the operation; its start needs a later turn of the run loop.
  EXPECT_TRUE(journal.entries().empty()) << "started inside addOperation";
  ASSERT_TRUE(waitUntil([&] { return async->wasStarted(); }));
  // Gives the block a chance to start. It must not take it, because `async` has started but not
  // finished and still holds the single slot.
  FHRunLoop::runPending();
  EXPECT_EQ(journal.entries(), std::vector<std::string>{"start async"});
  // Ended from another thread, as a request ends; the next start still happens on main.
  std::thread([&] { async->end(); }).join();
  ASSERT_TRUE(waitUntil([&] { return block->isFinished(); }));
  EXPECT_TRUE(onMain.load());
}

TEST(FHOperationQueueTest, AQueueReleasedByItsOwnerRunsItsOperationsToTheirEnd) {
  Journal journal;
  auto dependency = ManualOperation::create(&journal, "dependency");
  // Kept outside the scope below so that the operation can be watched after the queue's owner is
  // gone.
  std::shared_ptr<FHBlockOperation> last;
  {
    // The test's only reference to the queue ends with this scope, while `last` still waits for a
    // dependency that finishes only at end(). The queue must live on until both are through.
    auto queue = FHOperationQueue::create("com.fernhollow.test.released");
    queue->setMaxConcurrentOperationCount(1);
    last = FHBlockOperation::create([&] { journal.add("last"); });
    last->addDependency(dependency);
    queue->addOperation(dependency);
    queue->addOperation(last);
  }
  ASSERT_TRUE(waitUntil([&] { return dependency->wasStarted(); }));
  dependency->end();
  EXPECT_TRUE(waitUntil([&] { return last->isFinished(); }));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"start dependency", "last"}));
}

TEST(FHOperationQueueTest, RefusesOperationsThatCannotBeQueued) {
  FHReportCollector reports;
  auto queue = FHOperationQueue::create("com.fernhollow.test.refuse");
  auto other = FHOperationQueue::create("com.fernhollow.test.refuse2");
  // Keeps `op` waiting in the queue, so the attempts to add it again meet an operation that is
  // queued and not yet finished.
  queue->setMaxConcurrentOperationCount(0);
  auto op = FHBlockOperation::create([] {});
  auto finished = FHBlockOperation::create([] {});
  // Started by hand, without a queue, a block operation runs and finishes before start() returns.
  finished->start();
  EXPECT_TRUE(queue->addOperation(op));
  EXPECT_FALSE(queue->addOperation(nullptr));
  EXPECT_FALSE(queue->addOperation(op));
  EXPECT_FALSE(other->addOperation(op));
  EXPECT_FALSE(queue->addOperation(finished));
  EXPECT_EQ(queue->operationCount(), 1u);
  EXPECT_EQ(other->operationCount(), 0u);
  // One report for each refusal: the null pointer, the same operation again, an operation held by
  // another queue, and a finished one.
  EXPECT_EQ(reports.reports().size(), 4u);
  queue->cancelAllOperations();
  queue->setMaxConcurrentOperationCount(1);
  EXPECT_TRUE(waitUntil([&] { return queue->operationCount() == 0; }));
}

TEST(FHOperationQueueTest, RefusesDependencyCyclesAndSecondStarts) {
  FHReportCollector reports;
  auto a = FHBlockOperation::create([] {});
  auto b = FHBlockOperation::create([] {});
  auto c = FHBlockOperation::create([] {});
  b->addDependency(a);
  c->addDependency(b);
  // `b` waits for `a` and `c` for `b`, so `a` waiting for `c` would leave all three waiting for
  // ever. The request is dropped and reported, and `a` keeps no dependencies.
  a->addDependency(c);  // would close the cycle
  // An operation that waits for itself is the shortest cycle and brings the second report.
  a->addDependency(a);
  EXPECT_TRUE(a->dependencies().empty());
  EXPECT_EQ(reports.reports().size(), 2u);
  std::atomic<int> runs{0};
  auto once = FHBlockOperation::create([&] { ++runs; });
  once->start();
  // The second start must not run the block again; it adds the third report.
  once->start();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(reports.reports().size(), 3u);
}

TEST(FHOperationQueueTest, AThrowingOperationIsReportedAndStillFinishes) {
  FHReportCollector reports;
  auto queue = FHOperationQueue::create("com.fernhollow.test.throw");
  // An exception that left a thread's function would end the process. The queue has to catch it,
  // report its text and still finish the operation, or the slot would stay taken.
  auto op = queue->addOperationWithBlock([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(waitUntil([&] { return op->isFinished() && queue->operationCount() == 0; }));
  auto names = reports.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("boom"), std::string::npos);
}

TEST(FHOperationQueueTest, ManyOperationsFromManyThreadsAllFinishWithinTheLimit) {
  auto queue = FHOperationQueue::create("com.fernhollow.test.stress");
  queue->setMaxConcurrentOperationCount(3);
  Concurrency c;
  std::atomic<int> completed{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      FHOperationPtr previous;
      for (int i = 0; i < 100; ++i) {
        auto op = FHBlockOperation::create([&] {
          c.enter();
          c.leave();
        });
        op->setCompletionBlock([&] { ++completed; });
        op->setQueuePriority((i + t) % 2 ? 8 : 0);
        // Each producer depends only on its own preceding operation, so no cycle can arise between
        // threads. At i = 0 there is none yet.
        if (previous && i % 5 == 0) op->addDependency(previous);
        // Cancels i = 0, 17, 34, 51, 68 and 85, which makes 24 over the four producers, before
        // they are even added. Their completion blocks still run, so they count towards the 400.
        if (i % 17 == 0) op->cancel();
        queue->addOperation(op);
        previous = op;
      }
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(waitUntil([&] { return completed == 400 && queue->operationCount() == 0; }, 30));
  // An upper bound only: the blocks are so short that three may never overlap.
  EXPECT_LE(c.peak.load(), 3);
}

TEST(FHOperationQueueTest, ReadyOperationsRunTogetherAlsoWhenAThreadIsIdle) {
  // Repeated because the outcome depends on how the threads happen to be timed.
  for (int trial = 0; trial < 3; ++trial) {
    auto queue = FHOperationQueue::create("com.fernhollow.test.idle");
    // A first operation leaves an idle thread behind.
    queue->addOperationWithBlock([] {})->waitUntilFinished();
    // Gives the thread that ran the first operation time to become idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue->setMaxConcurrentOperationCount(0);  // hold both until they are queued
    Gate secondRan;
    // A plain bool is enough: the block writes it on the queue's thread, and the test reads it
    // only after waitUntilFinished() has returned.
    bool firstSawSecond = false;
    // Succeeds only if `second` runs while `first` is still waiting. Were both given to one thread
    // in turn, the gate would stay shut for its 30 seconds and wait() would return false.
    auto first = FHBlockOperation::create([&] { firstSawSecond = secondRan.wait(); });
    auto second = FHBlockOperation::create([&] { secondRan.open(); });
    queue->addOperation(first);
    queue->addOperation(second);
    // Releases both at once; under -1 the queue must let the two run side by side.
    queue->setMaxConcurrentOperationCount(-1);
    first->waitUntilFinished();
    second->waitUntilFinished();
    ASSERT_TRUE(firstSawSecond) << "the two ready operations ran one after the other";
  }
}
