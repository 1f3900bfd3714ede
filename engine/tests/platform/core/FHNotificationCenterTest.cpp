/*
 * Checks how a notification center picks observers, calls them and lets them go. Observers match
 * by name and sender and are called in the order of registration, either within post or, when they
 * were given a queue, later on that queue. The token from addObserver is the handle for removal,
 * and much of the code pins what removal promises: no call afterwards, even when one is already
 * queued or another thread is posting. Most tests use a center of their own, so registrations
 * don't carry over.
 */
#include "fhapi/FHNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "FHTemporaryHome.h"
#include "fhapi/FHMainQueue.h"
#include "platform/FHDispatchQueue.h"

namespace {

TEST(FHNotificationCenterTest, MatchingObserversAreCalledInTheOrderTheyWereAdded) {
  FHNotificationCenter center;
  int senderA = 0, senderB = 0;
  std::vector<std::string> calls;
  struct Registration {
    const char* label;
    const char* name;
    const void* object;
  };
  // An empty name matches every notification and a null object every sender; a registration with
  // both set needs both to agree.
  const Registration registrations[] = {
      {"any", "", nullptr},
      {"login", "UserDidLogin", nullptr},
      {"login from A", "UserDidLogin", &senderA},
      {"logout", "UserDidLogout", nullptr},
      {"all from B", "", &senderB},
      {"login again", "UserDidLogin", nullptr},
  };
  for (const auto& r : registrations) {
    center.addObserver(
        r.name, r.object,
        [&calls, label = std::string(r.label)](const FHNotification&) { calls.push_back(label); });
  }
  struct Case {
    const char* name;
    const void* object;
    std::vector<std::string> expected;
  };
  // For a login sent by B, "login from A" is skipped for its sender and "logout" for its name,
  // which leaves four labels in registration order. A post without a sender does not reach
  // observers bound to one.
  const Case cases[] = {
      {"UserDidLogin", nullptr, {"any", "login", "login again"}},
      {"UserDidLogin", &senderA, {"any", "login", "login from A", "login again"}},
      {"UserDidLogin", &senderB, {"any", "login", "all from B", "login again"}},
      {"UserDidLogout", &senderB, {"any", "logout", "all from B"}},
      {"Unrelated", nullptr, {"any"}},
  };
  for (const auto& c : cases) {
    calls.clear();
    center.post({c.name, c.object, {}, {}});
    EXPECT_EQ(calls, c.expected) << c.name;
  }
}

TEST(FHNotificationCenterTest, ObserverSeesUserInfoAndPayload) {
  FHNotificationCenter center;
  FHNotification seen;
  center.addObserver("Saved", nullptr, [&](const FHNotification& n) { seen = n; });
  center.post({"Saved", nullptr, {{"count", FHValue(3)}}, std::string("typed")});
  EXPECT_EQ(seen.name, "Saved");
  EXPECT_EQ(seen.userInfo.at("count"), FHValue(3));
  EXPECT_EQ(std::any_cast<std::string>(seen.payload), "typed");
}

TEST(FHNotificationCenterTest, RemovedObserverIsNotCalledAndUnknownTokensAreIgnored) {
  FHNotificationCenter center;
  int first = 0, second = 0;
  auto t1 = center.addObserver("N", nullptr, [&](const FHNotification&) { ++first; });
  center.addObserver("N", nullptr, [&](const FHNotification&) { ++second; });
  center.removeObserver(t1);
  // Removing the same token twice, or a number that was not handed out here, must leave the second
  // observer in place.
  center.removeObserver(t1);
  center.removeObserver(987654);
  center.post({"N"});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(FHNotificationCenterTest, ObserverMayRemoveItselfAndAddOthersWhileCalled) {
  FHNotificationCenter center;
  int selfCalls = 0, added = 0;
  FHNotificationCenter::Token self = 0;
  // The token is known only after addObserver returns, so the block captures the variable by
  // reference and reads it when called.
  self = center.addObserver("N", nullptr, [&](const FHNotification&) {
    ++selfCalls;
    center.removeObserver(self);  // must not wait for itself
    center.addObserver("N", nullptr, [&](const FHNotification&) { ++added; });
  });
  center.post({"N"});
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(added, 0);  // added during the post: not part of it
  // The first observer is gone by now, so only the one added during the previous post is called.
  center.post({"N"});
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(added, 1);
}

TEST(FHNotificationCenterTest, ThrowingObserverIsReportedAndTheOthersStillRun) {
  FHReportCollector reports;
  FHNotificationCenter center;
  int after = 0;
  center.addObserver("N", nullptr, [](const FHNotification&) { throw std::runtime_error("bad"); });
  center.addObserver("N", nullptr, [&](const FHNotification&) { ++after; });
  center.post({"N"});
  EXPECT_EQ(after, 1);
  EXPECT_EQ(reports.names(), std::vector<std::string>{"ELog: Notification observer threw N bad"});
}

TEST(FHNotificationCenterTest, ObserverWithAQueueIsCalledOnThatQueue) {
  FHNotificationCenter center;
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.observer");
  std::atomic<bool> onQueue{false};
  std::atomic<bool> onMain{false};
  FHValue seen;
  center.addObserver(
      "N", nullptr,
      [&](const FHNotification& n) {
        seen = n.userInfo.at("k");
        onQueue = queue->isCurrent();
      },
      queue);
  center.addObserver(
      "N", nullptr, [&](const FHNotification&) { onMain = FHIsMainThread(); },
      FHDispatchQueue::main());
  {
    // Lives only in this scope, while delivery may come later, so the center has to keep its own
    // copy for the queued call.
    FHNotification n{"N", nullptr, {{"k", FHValue("v")}}, {}};
    center.post(n);
  }  // the posted notification is gone before the queue gets to it
  // Waits for the queued observer. Only after this is it sound to read the plain value that was
  // written on the queue's thread.
  queue->sync([] {});
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(seen, FHValue("v"));
  // Delivery to the main queue needs this thread to run its loop; post alone only queues it.
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return onMain.load(); }, 10));
}

TEST(FHNotificationCenterTest, ObserverRemovedBeforeItsQueueGotToItIsNotCalled) {
  FHNotificationCenter center;
  auto queue = FHDispatchQueue::createSerial("com.fernhollow.test.late");
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Keeps the queue occupied, so the delivery posted below is certain to be waiting behind it when
  // the observer is removed.
  queue->async([opened] { opened.wait_for(std::chrono::seconds(10)); });
  std::atomic<int> calls{0};
  auto token = center.addObserver(
      "N", nullptr, [&](const FHNotification&) { ++calls; }, queue);
  center.post({"N"});
  center.removeObserver(token);
  gate.set_value();
  // By now the queued delivery has had its turn. The count stays 0 only if registration is checked
  // when the call is due, not just when it is posted.
  queue->sync([] {});
  EXPECT_EQ(calls.load(), 0);
}

TEST(FHNotificationCenterTest, RemovalWaitsForACallRunningOnAnotherThread) {
  FHNotificationCenter center;
  std::atomic<int> running{0};
  std::atomic<int> calls{0};
  std::atomic<bool> removing{false};
  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemoval{0};
  auto token = center.addObserver("N", nullptr, [&](const FHNotification&) {
    ++running;
    // Tested on entry and again after lingering, to catch both a call that starts after removal
    // and one that outlives it.
    if (removed) ++callsAfterRemoval;
    // A call under way when removal starts lingers, so that a removal that does not wait
    // for it is caught returning while it still runs.
    for (int i = 0; i < 20000 && removing && !removed; ++i) std::this_thread::yield();
    if (removed) ++callsAfterRemoval;
    ++calls;
    --running;
  });
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 10000000 && !stop; ++i) center.post({"N"});
    });
  }
  // Asks for 200 finished calls and one in progress, so that removal starts amid heavy traffic and
  // very likely meets a running call.
  bool busy = FHRunLoop::runUntil([&] { return calls >= 200 && running > 0; }, 10);
  if (busy) {
    // Set before the removal so that calls under way start lingering; otherwise they might end too
    // quickly to show whether removal waits.
    removing = true;
    center.removeObserver(token);
    removed = true;
    EXPECT_EQ(running.load(), 0);
  }
  stop = true;
  // The posters are joined before the assertion because a failed ASSERT leaves the function, and
  // destroying a thread that is still joinable ends the process.
  for (auto& p : posters) p.join();
  ASSERT_TRUE(busy);
  EXPECT_EQ(callsAfterRemoval.load(), 0);
}

TEST(FHNotificationCenterTest, AddRemoveAndPostFromManyThreads) {
  FHNotificationCenter center;
  std::atomic<int> calls{0};
  auto keeper = center.addObserver("N", nullptr, [&](const FHNotification&) { ++calls; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto token = center.addObserver("N", nullptr, [](const FHNotification&) {});
        center.post({"N"});
        center.removeObserver(token);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads post 200 times each, which makes 1600. The lasting observer must get each post
  // exactly once while others are added and removed around it.
  EXPECT_EQ(calls.load(), 1600);
  center.removeObserver(keeper);
}

TEST(FHNotificationCenterTest, DefaultCenterIsOneForTheProcess) {
  EXPECT_EQ(&FHNotificationCenter::defaultCenter(), &FHNotificationCenter::defaultCenter());
}

}  // namespace
