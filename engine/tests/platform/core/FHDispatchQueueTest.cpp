#include "platform/FHDispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "fhapi/FHClock.h"
#include "fhapi/FHMainQueue.h"

TEST(FHDispatchQueueTest, SerialQueueRunsBlocksInOrderOnItsOwnThread) {
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.serial");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) {
    queue->async([&seen, i, queue] {
      EXPECT_TRUE(queue->isCurrent());
      seen.push_back(i);
    });
  }
  queue->sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(FHDispatchQueueTest, MainQueueBlockNeverRunsInsideThePostingCall) {
  ASSERT_TRUE(FHIsMainThread());
  bool ran = false;
  FHDispatchAsyncMain([&ran] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return ran; }, 5.0));
}

TEST(FHDispatchQueueTest, AfterWaitsForTheInjectedClock) {
  auto clock = std::make_shared<FHManualClock>();
  FHClock::setCurrent(clock);
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.after");
  std::atomic<bool> ran{false};
  queue->after(3.7, [&ran] { ran = true; });
  clock->advance(3.6);
  queue->sync([] {});
  EXPECT_FALSE(ran);
  clock->advance(0.1);
  queue->sync([] {});
  EXPECT_TRUE(ran);
  FHClock::setCurrent(nullptr);
}
