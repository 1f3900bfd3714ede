/*
 * Exercises the dispatch queues with real threads: serial order and exclusion, thread names, the
 * notion of a current queue, lifetime of released queues, delayed blocks and run-once blocks. Many
 * tests end with an empty sync on a serial queue, which returns only after the blocks queued
 * earlier have run and so makes their results readable. Tests that need a queue to be released, or
 * a timer to fire, poll with FHRunLoop::runUntil under a time limit instead. Those using a manual
 * clock install it first and remove it at the end.
 */
#include "platform/FHDispatchQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "FHTemporaryHome.h"
#include "fhapi/FHClock.h"
#include "fhapi/FHMainQueue.h"
#include "platform/FHThreadName.h"

namespace {

// Waits on the calling (non-main) thread until `done` holds or `seconds` pass.
bool waitOffMain(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // The condition is tested before the deadline, so a result that is already there counts even
    // with no time left.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string currentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Counts this process's threads with the given name by reading Linux's /proc/self/task/<id>/comm.
// Returns -1 when the directory can't be opened, which no expected count can equal. The kernel
// keeps at most 15 bytes of a name, so a longer one would never match.
int threadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    // Skips the "." and ".." entries, which are not threads.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  closedir(dir);
  return count;
}

TEST(FHDispatchQueueTest, SerialQueueRunsBlocksInOrderOnItsOwnThread) {
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.serial");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) {
    queue->async([&seen, i, queue] {
      EXPECT_TRUE(queue->isCurrent());
      seen.push_back(i);
    });
  }
  // Acts as a barrier: the queue is serial, so all 100 blocks have finished when this returns and
  // the plain vector can be read here without a lock.
  queue->sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(FHDispatchQueueTest, SerialQueueNeverRunsTwoBlocksAtOnce) {
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.exclusive");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        queue->async([&] {
          // fetch_add gives the count before the addition, so anything but 0 means another block
          // was inside at that moment.
          if (inside.fetch_add(1) != 0) ++overlaps;
          inside.fetch_sub(1);
        });
      }
    });
  }
  // The posters must be joined first. Only then are all 800 blocks queued ahead of the sync that
  // waits for them.
  for (auto& p : posters) p.join();
  queue->sync([] {});
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(FHDispatchQueueTest, ThreadsAreNamedAfterTheEndOfTheLabel) {
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.fhapiengine.logging");
  std::string name;
  queue->sync([&] { name = currentThreadName(); });
  EXPECT_EQ(name, "logging");
}

TEST(FHDispatchQueueTest, ThreadNamesKeepWholeLabelPartsWithinTheKernelsLimit) {
  struct Case {
    const char* label;
    const char* name;
  };
  // The limit is 15 bytes. "fh.global.default" has 17, so its first part is dropped and the 14
  // bytes of "global.default" remain. A last part that is itself too long keeps its final 15
  // bytes, and a dot at the very end does not start a new part.
  const Case cases[] = {
      {"short", "short"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"fh.global.default", "global.default"},
      {"com.fernhollow.fhapiengine.fhapi.requests.processing", "processing"},
      {"com.fernhollow.fhapiegine.fhapi.syncmanager", "syncmanager"},
      {"com.fernhollow.averyveryverylongpart", "eryverylongpart"},
      {"com.fernhollow.endsinadot.", "endsinadot."},
  };
  for (const auto& c : cases) EXPECT_EQ(FHThreadNameForLabel(c.label), c.name) << c.label;
}

TEST(FHDispatchQueueTest, CurrentQueueIsTheOneWhoseBlockRuns) {
  auto serial = FHDispatchQueue::createSerial("com.fernhollow.test.current");
  auto global = FHDispatchQueue::global(FHQueuePriority::Background);
  FHDispatchQueue* seenOnSerial = nullptr;
  serial->sync([&] { seenOnSerial = FHDispatchQueue::current(); });
  EXPECT_EQ(seenOnSerial, serial.get());

  std::promise<FHDispatchQueue*> onGlobal;
  global->async([&] { onGlobal.set_value(FHDispatchQueue::current()); });
  EXPECT_EQ(onGlobal.get_future().get(), global.get());
  EXPECT_EQ(global->priority(), FHQueuePriority::Background);

  EXPECT_EQ(FHDispatchQueue::current(), FHDispatchQueue::main().get());
  // Starts as a non-null pointer, so the null expected below proves that the thread really stored
  // one.
  FHDispatchQueue* onPlainThread = serial.get();
  std::thread([&] { onPlainThread = FHDispatchQueue::current(); }).join();
  EXPECT_EQ(onPlainThread, nullptr);
}

TEST(FHDispatchQueueTest, TargetGivesItsPriority) {
  auto q = FHDispatchQueue::createSerial("com.fernhollow.test.target",
                                         FHDispatchQueue::global(FHQueuePriority::Background));
  EXPECT_EQ(q->priority(), FHQueuePriority::Background);
  EXPECT_EQ(q->label(), "com.fernhollow.test.target");
  EXPECT_EQ(FHDispatchQueue::createSerial("x")->priority(), FHQueuePriority::Default);
}

TEST(FHDispatchQueueTest, SyncOntoTheCurrentQueueRunsInlineWithAReport) {
  FHReportCollector reports;
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.reentrant");
  bool innerRan = false;
  // Waiting here for the queue's own running block would never end, so the inner block has to run
  // in place, still counted as being on the queue.
  queue->sync([&] { queue->sync([&] { innerRan = queue->isCurrent(); }); });
  EXPECT_TRUE(innerRan);
  auto names = reports.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("ALog: dispatch sync onto the current queue", 0), 0u) << names[0];
}

TEST(FHDispatchQueueTest, ThrowingBlockIsReportedAndTheQueueGoesOn) {
  FHReportCollector reports;
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.throwing");
  queue->async([] { throw std::runtime_error("boom"); });
  bool next = false;
  // This block is queued behind the throwing one, so once it has run the exception has been
  // handled and its report can be read.
  queue->sync([&] { next = true; });
  EXPECT_TRUE(next);
  EXPECT_EQ(reports.names(),
            std::vector<std::string>{"ELog: Block on dispatch queue threw boom (null)"});
}

TEST(FHDispatchQueueTest, ReleasedQueueFinishesItsBlocksAsItsCurrentQueue) {
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.released");
  std::weak_ptr<FHDispatchQueue> weak = queue;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> finished{0};
  std::atomic<int> wrongQueue{0};
  // Holds the queue busy so that the 50 blocks below are still pending when the last outside
  // handle is dropped. The ten-second limit keeps a failed test from hanging.
  queue->async([opened] { opened.wait_for(std::chrono::seconds(10)); });
  for (int i = 0; i < 50; ++i) {
    queue->async([&] {
      auto* current = FHDispatchQueue::current();
      if (!current || current->label() != "com.fernhollow.test.released") ++wrongQueue;
      ++finished;
    });
  }
  queue.reset();
  EXPECT_FALSE(weak.expired());  // the pending blocks keep it
  gate.set_value();
  // Both conditions are needed: the count reaches 50 inside the last block, a moment before the
  // queue itself can be let go.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return finished == 50 && weak.expired(); }, 10));
  EXPECT_EQ(wrongQueue.load(), 0);
}

TEST(FHDispatchQueueTest, GlobalQueueRunsBlocksSideBySide) {
  auto global = FHDispatchQueue::global(FHQueuePriority::Default);
  std::atomic<bool> firstIn{false}, secondIn{false};
  std::promise<bool> first, second;
  global->async([&] {
    firstIn = true;
    // Each block waits for the other to have started. If the queue ran them one after the other,
    // the first would time out and deliver false.
    first.set_value(waitOffMain([&] { return secondIn.load(); }, 10));
  });
  global->async([&] {
    secondIn = true;
    second.set_value(waitOffMain([&] { return firstIn.load(); }, 10));
  });
  EXPECT_TRUE(first.get_future().get());
  EXPECT_TRUE(second.get_future().get());
}

TEST(FHDispatchQueueTest, AfterWaitsForTheInjectedClock) {
  auto clock = std::make_shared<FHManualClock>();
  FHClock::setCurrent(clock);
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.after");
  std::atomic<bool> ran{false};
  std::atomic<bool> ranZero{false};
  queue->after(3.7, [&ran] { ran = true; });
  queue->after(0, [&ranZero] { ranZero = true; });
  clock->advance(3.6);
  // Flushes the queue at 3.6 seconds. Had the 3.7-second block been queued too early, it would
  // have run by now and the next check would fail.
  queue->sync([] {});
  EXPECT_FALSE(ran);
  EXPECT_TRUE(ranZero);
  clock->advance(0.1);
  queue->sync([] {});
  EXPECT_TRUE(ran);
  FHClock::setCurrent(nullptr);
}

TEST(FHDispatchQueueTest, AfterKeepsAReleasedQueueUntilTheBlockRan) {
  auto clock = std::make_shared<FHManualClock>();
  FHClock::setCurrent(clock);
  std::atomic<bool> ran{false};
  std::weak_ptr<FHDispatchQueue> weak;
  {
    auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.after.released");
    weak = queue;
    // The only strong handle held by the test ends with this scope, so the waiting delayed block
    // is what keeps the queue alive until the clock moves.
    queue->after(60, [&ran] { ran = true; });
  }
  EXPECT_FALSE(weak.expired());
  clock->advance(60);
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return ran && weak.expired(); }, 10));
  FHClock::setCurrent(nullptr);
}

TEST(FHDispatchQueueTest, SystemClockRunsDelayedWorkOnOneTimerThread) {
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.realtime");
  std::atomic<int> ran{0};
  // The delays cycle through 0, 1, 2 and 3 milliseconds, ten blocks each, so timers overlap and a
  // design with one thread per delay would show up in the count below.
  for (int i = 0; i < 40; ++i) queue->after(0.001 * (i % 4), [&ran] { ++ran; });
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return ran == 40; }, 10));
  EXPECT_EQ(threadsNamed("fh.clock.timer"), 1);
}

TEST(FHDispatchQueueTest, DispatchOnceRunsTheBlockOnceForAllThreads) {
  static FHDispatchOnceToken token;
  std::atomic<int> calls{0};
  std::atomic<int> sawResult{0};
  int result = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      FHDispatchOnce(token, [&] {
        ++calls;
        result = 42;
      });
      // Reading a plain int is sound here only because FHDispatchOnce returns to a thread after
      // the block has completed, whichever thread ran it. A caller let through early could see 0.
      if (result == 42) ++sawResult;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(sawResult.load(), 8);
}

}  // namespace
