/*
 * Checks which thread counts as main and that blocks posted to it run there, in order and never
 * inside the posting call. By default the tests' own thread is main and drains the engine's loop
 * through FHRunLoop. A host can take that role by installing a dispatcher with its thread id,
 * which HostLoop plays here. The dispatcher is process-wide, so tests that install one must put
 * the default back before the host goes away.
 */
#include "fhapi/FHMainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FHDispatchQueue.h"

namespace {

TEST(FHMainQueueTest, BlocksFromOtherThreadsRunOnTheMainThreadInOrder) {
  ASSERT_TRUE(FHIsMainThread());
  auto worker = FHDispatchQueue::createSerial("com.fernhollow.test.poster");
  std::vector<int> order;
  std::atomic<int> offMain{0};
  worker->async([&] {
    EXPECT_FALSE(FHIsMainThread());
    for (int i = 0; i < 100; ++i) {
      FHDispatchAsyncMain([&, i] {
        if (!FHIsMainThread() || !FHDispatchQueue::main()->isCurrent()) ++offMain;
        order.push_back(i);
      });
    }
  });
  // The vector is filled by blocks that run on this same thread, within runUntil, so reading its
  // size needs no lock.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return order.size() == 100; }, 10));
  EXPECT_EQ(offMain.load(), 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(FHMainQueueTest, BlockNeverRunsInsideThePostingCall) {
  bool ran = false;
  FHDispatchAsyncMain([&ran] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return ran; }, 5.0));
}

TEST(FHMainQueueTest, RunPendingRunsOnlyWhatWasQueuedBefore) {
  int outer = 0, inner = 0;
  for (int i = 0; i < 3; ++i) {
    FHDispatchAsyncMain([&] {
      ++outer;
      FHDispatchAsyncMain([&] { ++inner; });
    });
  }
  // The inner blocks are queued while this call runs and wait for the next one. A block that posts
  // itself again therefore can't keep a single call going forever.
  EXPECT_EQ(FHRunLoop::runPending(), 3u);
  EXPECT_EQ(outer, 3);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(FHRunLoop::runPending(), 3u);
  EXPECT_EQ(inner, 3);
}

TEST(FHMainQueueTest, RunUntilSeesAConditionSetByAnotherThreadWithoutAPost) {
  std::atomic<bool> done{false};
  auto worker = FHDispatchQueue::createSerial("com.fernhollow.test.flag");
  worker->async([&] { done = true; });
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return done.load(); }, 10));
  // With a limit of zero, a condition that does not hold gives false without a lasting wait.
  EXPECT_FALSE(FHRunLoop::runUntil([] { return false; }, 0.0));
}

// A host's event loop on a thread of its own, as a GUI toolkit would run it.
class HostLoop {
 public:
  HostLoop() : thread_([this] { run(); }) {}
  ~HostLoop() {
    {
      // The flag is set under the lock so that the loop can't check it, miss the change and then
      // go to sleep past the wake-up. Blocks still queued at that point are dropped, since the
      // loop tests the flag before taking the next one.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> block) {
    {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
    }
    wake_.notify_all();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    // Bounded: a test that forgets to stop the loop ends after a minute at most.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (blocks_.empty()) {
        // Early or spurious wake-ups do no harm: the loop goes round and tests the flag, the
        // deadline and the queue again.
        wake_.wait_until(lock, deadline);
        continue;
      }
      auto block = std::move(blocks_.front());
      blocks_.pop_front();
      // The lock is released while the block runs, so the block itself and other threads can post
      // without deadlock or delay.
      lock.unlock();
      block();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> blocks_;
  bool stop_ = false;
  // Declared last because members are built in order: the thread starts run() at once, and the
  // mutex, condition, queue and flag must exist by then.
  std::thread thread_;
};

TEST(FHMainQueueTest, InstalledDispatcherMakesTheHostThreadMain) {
  HostLoop host;
  FHInstallMainDispatcher([&host](std::function<void()> block) { host.post(std::move(block)); },
                          host.id());
  EXPECT_FALSE(FHIsMainThread());  // the initial thread is no longer main

  std::atomic<int> onHost{0}, elsewhere{0};
  auto worker = FHDispatchQueue::createSerial("com.fernhollow.test.hostposter");
  for (int i = 0; i < 20; ++i) {
    worker->async([&] {
      FHDispatchAsyncMain([&] {
        bool main = FHIsMainThread() && std::this_thread::get_id() == host.id() &&
                    FHDispatchQueue::current() == FHDispatchQueue::main().get();
        ++(main ? onHost : elsewhere);
      });
    });
  }
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return onHost + elsewhere == 20; }, 10));
  EXPECT_EQ(onHost.load(), 20);
  EXPECT_EQ(FHRunLoop::runPending(), 0u);  // nothing went to the engine's own loop

  // Hands the main role back to the initial thread. It must happen while the host still exists, as
  // the dispatcher holds a reference to it.
  FHInstallMainDispatcher(nullptr, {});
  EXPECT_TRUE(FHIsMainThread());
}

TEST(FHMainQueueTest, BlocksPostedBeforeTheHostTookOverReachTheHost) {
  std::atomic<bool> ranOnHost{false};
  HostLoop host;
  // Nothing runs the engine's loop between this post and the installation, so the block is still
  // pending when the host takes over and has to be passed on to it.
  FHDispatchAsyncMain([&] { ranOnHost = std::this_thread::get_id() == host.id(); });
  FHInstallMainDispatcher([&host](std::function<void()> block) { host.post(std::move(block)); },
                          host.id());
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return ranOnHost.load(); }, 10));
  FHInstallMainDispatcher(nullptr, {});
}

}  // namespace
