// Whole sync runs through the facade: the run built on the sync-manager queue, sent as batch
// calls over loopback HTTP, answered, applied, its markers stored and its callers answered on
// the main thread. The service's side is the test's "batch" endpoint; change lists are put in
// through the change intercept block where a test needs a particular one.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>

#include "facade/sync/FHSyncTestSupport.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHTask.h"

namespace {

using Urls = std::vector<std::string>;

class FHSyncRunTest : public FHSyncTest {
 protected:
  bool waitForHeldBatches(int count) {
    return runUntil([&] { return holdsEntered() >= count; });
  }

  static const FHEntityDescription* entity(const char* name) {
    return FHEntityForName(FHCoreDataContext::shared().managedObjectContext(), name);
  }
  // A GET change without a remote ID. Its URL matters to the marker tests, because markers are
  // stored under the collection's URL, such as "me/tasks".
  static std::shared_ptr<FHChange> read(const std::string& url, const char* entityName) {
    return FHChange::changeWithRemoteID(std::nullopt, std::nullopt, "GET", url, false, {},
                                        entity(entityName), std::nullopt);
  }
};

// The order counts: tests compare it as a whole with the URLs of a batch. Its size is also the
// number of markers a complete full sync leaves behind.
const Urls kFullSyncReads = {"me",           "me/friends", "me/settings", "me/lists", "me/tasks",
                             "me/reminders", "me/shares",  "me/services", "me/events"};

TEST_F(FHSyncRunTest, AFullSyncOfAFreshStoreReadsEveryCollectionAndStoresItsMarkers) {
  signIn();
  auto log = newLog();
  auto [success, failure] = blocksFor(log);
  api().syncObjectsWithSuccessBlock(success, failure);
  // Running, not Waiting: no rest of a hard delay holds this run back.
  EXPECT_EQ(api().syncProgressState(), FHSyncProgressRunning);
  ASSERT_TRUE(runUntilIdle({log}));

  EXPECT_EQ(log->successes, 1);
  EXPECT_EQ(log->failures, 0);
  EXPECT_EQ(log->offMainThread, 0);
  auto calls = batches();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(urlsOf(calls[0]), kFullSyncReads);
  auto sent = server.received();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer token-1");
  // The marker is looked up for each URL, so one collection left out fails here even if the others
  // were stored.
  auto markers = storedMarkers();
  for (const auto& url : kFullSyncReads) EXPECT_EQ(markers[url], FHValue(markerFor(0, url)));
  EXPECT_TRUE(api().lastSyncTimestamp());
  EXPECT_TRUE(api().rememberedSyncBlocks().empty());
}

// 120 changes make three batch calls: 0 to 49, 50 to 99 and 100 to 119. All three are sent even
// when an early one is refused, and the caller must still be answered a single time.
TEST_F(FHSyncRunTest, ManyChangesGoInSlicesOfFiftyAndTheCallerHearsExactlyOnce) {
  signIn();
  sendInstead(probes(120));
  struct Case {
    std::set<size_t> failing;  // slices the service refuses as a whole
    int successes;
    int failures;
  };
  // Only the last slice carries the success block; whichever slice fails first answers the
  // caller, and nothing after it answers again.
  const Case cases[] = {
      {{}, 1, 0},     {{0}, 0, 1},    {{1}, 0, 1},       {{2}, 0, 1},
      {{0, 1}, 0, 1}, {{1, 2}, 0, 1}, {{0, 1, 2}, 0, 1},
  };
  for (const auto& c : cases) {
    // The cases share one server and its batch numbers keep counting, so slices are numbered from
    // here. In the second case first is 3, and refusing slice 0 means refusing batch 3.
    size_t first = batchCount();
    std::string failing = "failing slices:";
    for (size_t slice : c.failing) failing += " " + std::to_string(slice);
    SCOPED_TRACE(failing);
    // Both values are captured by copy, so the handler does not depend on the loop's variables
    // while it answers.
    answerBatchesWith([first, failing = c.failing](size_t index, const boost::json::array& ops) {
      return failing.contains(index - first) ? answerServerError() : answerAll(index, ops);
    });
    auto log = newLog();
    auto [success, failure] = blocksFor(log);
    // Ignoring the rate limit keeps the previous case's enqueue time from delaying this run.
    api().syncObjectsIgnoreRateLimit(true, success, failure);
    // Waiting for the caller's answer alone would stop too early: when slice 0 is refused, the
    // failure block may run while slices 1 and 2 are still on their way.
    ASSERT_TRUE(runUntil([&] {
      return batchCount() == first + 3 && api().rememberedSyncBlocks().empty() &&
             api().syncProgressState() == FHSyncProgressIdle && log->calls() > 0;
    }));
    // Whatever arrives late must not answer the caller a second time.
    FHDrainMainQueue();
    EXPECT_EQ(log->successes, c.successes);
    EXPECT_EQ(log->failures, c.failures);
    EXPECT_EQ(log->offMainThread, 0);
    // A refused batch comes with an error, unlike a failed save, which reaches the failure block
    // without one.
    if (c.failures) {
      EXPECT_TRUE(log->lastError());
    }

    auto calls = batches();
    ASSERT_EQ(calls.size(), first + 3);
    for (size_t slice = 0; slice < 3; ++slice) {
      Urls expected;
      // The upper bound is cut to 120, so slice 2 expects 100 to 119, which is 20 URLs and not 50.
      for (size_t i = slice * 50; i < std::min<size_t>(120, slice * 50 + 50); ++i)
        expected.push_back("probe/" + std::to_string(i));
      EXPECT_EQ(urlsOf(calls[first + slice]), expected) << "slice " << slice;
    }
  }
}

// The wait is the delay minus the time since the last enqueue: with a delay of 30, 10 seconds ago
// leaves 20 and 25 seconds ago leaves 5. Exactly 30 seconds ago leaves nothing, and neither does
// ignoring the limit.
TEST_F(FHSyncRunTest, TheHardDelayHoldsARunForTheRestOfItsTime) {
  auto clock = manualClock();
  signIn();
  // Every run sends one read, so every run shows as one batch call.
  sendInstead(probes(1));
  api().setHardRateLimitDelay(30);
  struct Case {
    FHSyncType type;
    bool ignoreRateLimit;
    double lastBatchAgo;  // seconds; negative: in the future (the clock was set back)
    int stateMeanwhile;
    double wait;
  };
  // Among the held runs only the full sync shows Waiting; a push or an essential sync shows
  // Running although its batch has not gone out.
  const Case cases[] = {
      {FHSyncTypeFull, false, 10, FHSyncProgressWaiting, 20},
      {FHSyncTypePush, false, 10, FHSyncProgressRunning, 20},
      {FHSyncTypeEssential, false, 25, FHSyncProgressRunning, 5},
      {FHSyncTypeFull, true, 10, FHSyncProgressRunning, 0},
      {FHSyncTypePush, true, 10, FHSyncProgressRunning, 0},
      {FHSyncTypeFull, false, 30, FHSyncProgressRunning, 0},
      {FHSyncTypeFull, false, -100, FHSyncProgressRunning, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", ignore " +
                 std::to_string(c.ignoreRateLimit) + ", " + std::to_string(c.lastBatchAgo) +
                 " s ago");
    size_t first = batchCount();
    // The sign is turned around: 10 puts the last enqueue 10 seconds back, while -100 puts it 100
    // seconds ahead of the clock.
    api().setLastSyncEnqueuedTime(clock->now().dateByAddingTimeInterval(-c.lastBatchAgo));
    auto log = newLog();
    auto [success, failure] = blocksFor(log);
    api().syncWithType(c.type, c.ignoreRateLimit, success, failure);
    EXPECT_EQ(api().syncProgressState(), c.stateMeanwhile);
    // A last enqueue in the future is replaced by the distant past inside the call. Taken at face
    // value it would hold the run for 30 + 100 seconds. This must be read now, since the run later
    // records its own enqueue time.
    if (c.lastBatchAgo < 0) {
      EXPECT_EQ(api().lastSyncEnqueuedTime(), FHDate::distantPast());
    }
    if (c.wait > 0) {
      // Held by the clock: not even handed to the sync-manager queue before its time.
      clock->advance(c.wait - 1);
      // One second short of its time the run is still the clock's single pending entry. Draining
      // the main queue then shows that it was not posted there either.
      EXPECT_EQ(clock->pendingCount(), 1u);
      FHDrainMainQueue();
      EXPECT_EQ(batchCount(), first);
      EXPECT_EQ(api().syncProgressState(), c.stateMeanwhile);
      // The last second makes the wait exact: the run must start when the rest of the delay is
      // used up, not some time after.
      clock->advance(1);
    }
    // This also covers the cases without a wait, where the run must never have been put on the
    // clock.
    EXPECT_EQ(clock->pendingCount(), 0u);
    ASSERT_TRUE(runUntilIdle({log}));
    EXPECT_EQ(log->successes, 1);
    EXPECT_EQ(batchCount(), first + 1);
    // The manual clock stands still during the run, so the recorded enqueue time can be compared
    // exactly.
    EXPECT_EQ(api().lastSyncEnqueuedTime(), clock->now());
    clock->advance(60);
  }
}

// The first run is already going when the second full sync is asked for, so it cannot answer the
// second caller. A complete second run has to follow.
TEST_F(FHSyncRunTest, TwoFullSyncsInARowRunTwiceAndAnswerBothCallers) {
  signIn();
  auto first = newLog(), second = newLog();
  auto [success1, failure1] = blocksFor(first);
  auto [success2, failure2] = blocksFor(second);
  api().syncObjectsWithSuccessBlock(success1, failure1);
  api().syncObjectsWithSuccessBlock(success2, failure2);
  // The second caller waits; the follow-up run is asked for at once.
  EXPECT_EQ(api().syncProgressState(), FHSyncProgressFullSyncRequested);
  // Only the second caller is remembered here; the first caller's blocks went with the run that is
  // going.
  EXPECT_EQ(api().rememberedSyncBlocks().size(), 1u);
  // Both callers, both batches, no remembered blocks and an idle state are needed together, since
  // the engine may look finished between the first run and its follow-up.
  ASSERT_TRUE(runUntil([&] {
    return first->calls() && second->calls() && batchCount() == 2 &&
           api().rememberedSyncBlocks().empty() && api().syncProgressState() == FHSyncProgressIdle;
  }));
  FHDrainMainQueue();
  EXPECT_EQ(first->successes, 1);
  EXPECT_EQ(second->successes, 1);
  EXPECT_EQ(first->failures + second->failures, 0);
  for (const auto& call : batches()) EXPECT_EQ(urlsOf(call), kFullSyncReads);
}

// A full sync still held by the clock has sent nothing yet, so it can take in a push that comes
// meanwhile. The push's blocks are remembered and answered by that run.
TEST_F(FHSyncRunTest, APushAskedForWhileAFullSyncWaitsIsAnsweredByThatSync) {
  auto clock = manualClock();
  signIn();
  api().setHardRateLimitDelay(30);
  api().setLastSyncEnqueuedTime(clock->now().dateByAddingTimeInterval(-10));
  auto full = newLog(), push = newLog();
  auto [fullSuccess, fullFailure] = blocksFor(full);
  auto [pushSuccess, pushFailure] = blocksFor(push);
  api().syncObjectsWithSuccessBlock(fullSuccess, fullFailure);
  api().pushObjectsWithSuccessBlock(pushSuccess, pushFailure);
  EXPECT_EQ(api().syncProgressState(), FHSyncProgressWaiting);
  EXPECT_EQ(api().rememberedSyncBlocks().size(), 1u);
  // The last enqueue was 10 seconds ago and the delay is 30, so 20 seconds release the waiting
  // run.
  clock->advance(20);
  ASSERT_TRUE(runUntilIdle({full, push}));
  FHDrainMainQueue();
  EXPECT_EQ(full->successes, 1);
  EXPECT_EQ(push->successes, 1);
  // One run for both: no follow-up was asked for.
  ASSERT_EQ(batchCount(), 1u);
  EXPECT_EQ(urlsOf(batches()[0]), kFullSyncReads);
  // A follow-up held back by the hard delay would not show as a batch, but it would still be
  // pending here.
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(FHSyncRunTest, ARunWithNothingToSendSucceedsWithoutARequest) {
  signIn();
  // A push of a store without edits, and a type the engine does not know.
  for (int type : {static_cast<int>(FHSyncTypePush), 5}) {
    SCOPED_TRACE(type);
    auto log = newLog();
    auto [success, failure] = blocksFor(log);
    api().syncWithType(static_cast<FHSyncType>(type), false, success, failure);
    EXPECT_EQ(log->calls(), 0);  // never inside the call
    ASSERT_TRUE(runUntilIdle({log}));
    EXPECT_EQ(log->successes, 1);
    EXPECT_EQ(log->failures, 0);
    // The server's count runs on over both passes, so zero after the second one covers them both.
    EXPECT_EQ(server.receivedCount(), 0u);
    EXPECT_TRUE(api().rememberedSyncBlocks().empty());
  }
}

// Each step moves the clock by 100 seconds, so a wrong update cannot go unnoticed. The time stays
// unset after the refusal at 100, becomes 200, stays 200 through the refusal at 300 and becomes
// 400.
TEST_F(FHSyncRunTest, TheLastSyncTimeMovesOnlyWithASuccessfulRun) {
  auto clock = manualClock();
  signIn();
  sendInstead(probes(2));
  struct Step {
    bool serviceFails;
    bool timeMoves;
  };
  const Step steps[] = {{true, false}, {false, true}, {true, false}, {false, true}};
  // Empty until the first success, which matches a store that has never completed a sync.
  std::optional<FHDate> expected;
  EXPECT_FALSE(api().lastSyncTimestamp());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.serviceFails ? "refused" : "answered");
    clock->advance(100);
    answerBatchesWith([fails = step.serviceFails](size_t index, const boost::json::array& ops) {
      return fails ? answerServerError() : answerAll(index, ops);
    });
    auto log = newLog();
    auto [success, failure] = blocksFor(log);
    api().syncObjectsIgnoreRateLimit(true, success, failure);
    ASSERT_TRUE(runUntilIdle({log}));
    EXPECT_EQ(log->failures, step.serviceFails ? 1 : 0);
    if (step.timeMoves) expected = clock->now();
    EXPECT_EQ(api().lastSyncTimestamp(), expected);
  }
}

TEST_F(FHSyncRunTest, AFailedBatchLeavesItsMarkersAndHandsItsChangesBackUnconfirmed) {
  signIn();
  // Changes that claim to be confirmed already: the refusal must not let them pass as such.
  Changes changes = {read("me/tasks", "Task"), read("me/lists", "TaskList")};
  for (auto& change : changes) change->setConfirmed(true);
  sendInstead(changes);
  answerBatchesWith([](size_t, const boost::json::array&) { return answerServerError(); });
  auto log = newLog();
  auto [success, failure] = blocksFor(log);
  api().pushObjectsWithSuccessBlock(success, failure);
  ASSERT_TRUE(runUntilIdle({log}));
  EXPECT_EQ(log->failures, 1);
  ASSERT_TRUE(log->lastError());
  EXPECT_TRUE(storedMarkers().empty());
  // The hand-back runs on the sync-manager queue: let it finish before looking.
  fh_sync_manager_processing_queue()->sync([] {});
  // These are the same shared objects that were given to the run, so the flag the engine cleared
  // can be seen here.
  for (auto& change : changes) EXPECT_FALSE(change->isConfirmed()) << change->url();
}

TEST_F(FHSyncRunTest, OnlyTheMarkersOfOperationsThatSucceededAreStored) {
  signIn();
  sendInstead({read("me/tasks", "Task"), read("me/events", "Event"), read("probe", "Task")});
  answerBatchesWith([](size_t, const boost::json::array&) {
    boost::json::object ok{{"status", 200},
                           {"body", boost::json::array()},
                           {"headers", {{"X-FH-Timestamp", "tasks-2"}}}};
    boost::json::object refused{{"status", 500},
                                {"body", {{"type", "server_error"}}},
                                {"headers", {{"X-FH-Timestamp", "events-2"}}}};
    // Not a collection of the user's own: never stored.
    boost::json::object other{{"status", 200},
                              {"body", boost::json::array()},
                              {"headers", {{"X-FH-Timestamp", "probe-2"}}}};
    return FHBatchAnswer{
        200, boost::json::serialize(boost::json::object{{"results", {ok, refused, other}}})};
  });
  auto log = newLog();
  auto [success, failure] = blocksFor(log);
  api().syncObjectsWithSuccessBlock(success, failure);
  ASSERT_TRUE(runUntilIdle({log}));
  // A refused operation inside a successful batch still lets the run succeed.
  EXPECT_EQ(log->successes, 1);
  EXPECT_EQ(storedMarkers(), (FHValue::Dictionary{{"me/tasks", FHValue("tasks-2")}}));
}

// Tasks read while the read of their lists failed were applied without a list they name: the
// tasks' marker stays, so the next run reads them again with their lists.
TEST_F(FHSyncRunTest, AFailedReadOfListsKeepsTheMarkersOfWhatPointsAtLists) {
  signIn();
  sendInstead({read("me/lists", "TaskList"), read("me/tasks", "Task"),
               read("me/reminders", "Reminder"), read("me/shares", "Share"),
               read("me/events", "Event")});
  answerBatchesWith([](size_t, const boost::json::array& ops) {
    boost::json::array results;
    for (const auto& op : ops) {
      const std::string url(op.as_object().at("url").as_string());
      const bool lists = url == "me/lists";
      results.push_back(boost::json::object{
          {"status", lists ? 500 : 200},
          {"body", lists ? boost::json::value(boost::json::object{{"type", "server_error"}})
                         : boost::json::value(boost::json::array())},
          {"headers", {{"X-FH-Timestamp", url + "-2"}}}});
    }
    return FHBatchAnswer{200, boost::json::serialize(boost::json::object{{"results", results}})};
  });
  auto log = newLog();
  auto [success, failure] = blocksFor(log);
  api().syncObjectsWithSuccessBlock(success, failure);
  ASSERT_TRUE(runUntilIdle({log}));
  EXPECT_EQ(log->successes, 1);
  EXPECT_EQ(storedMarkers(), (FHValue::Dictionary{{"me/events", FHValue("me/events-2")}}));
}

TEST_F(FHSyncRunTest, MarkersAreStoredOnlyOnceTheAnswersAreSaved) {
  signIn();
  // What the store holds is announced when a worker context saves: at that moment the marker
  // of the answer being saved must not be stored yet.
  std::mutex seenMutex;
  // Filled by the thread that saves and read by the test's thread, so both sides take seenMutex.
  std::vector<bool> markerStoredAtSave;
  FHCoreDataContext::setModifiedObjectsAnnouncer(
      [&](const std::set<std::string>& classes, const std::vector<FHObjectID>&, bool) {
        // Saves announced on the main thread are not the worker's save of the answer, and neither
        // are those without a task. The announcer gets class names, so it is "FHTask" here and not
        // the entity name "Task".
        if (FHIsMainThread() || !classes.contains("FHTask")) return;
        std::lock_guard lock(seenMutex);
        // Reads the stored markers from within the save's announcement. If markers were stored
        // before the answers, a save that then failed would make the next sync skip those records.
        markerStoredAtSave.push_back(storedMarkers().contains("me/tasks"));
      });
  sendInstead({read("me/tasks", "Task")});
  answerBatchesWith([](size_t, const boost::json::array&) {
    boost::json::object task{{"id", "T1"}, {"title", "From the service"}};
    boost::json::object result{{"status", 200},
                               {"body", boost::json::array{task}},
                               {"headers", {{"X-FH-Timestamp", "tasks-1"}}}};
    return FHBatchAnswer{200, boost::json::serialize(boost::json::object{{"results", {result}}})};
  });
  auto log = newLog();
  auto [success, failure] = blocksFor(log);
  api().syncObjectsWithSuccessBlock(success, failure);
  ASSERT_TRUE(runUntilIdle({log}));
  EXPECT_EQ(log->successes, 1);
  {
    std::lock_guard lock(seenMutex);
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(markerStoredAtSave.empty()) << "the answer was never saved";
    for (bool stored : markerStoredAtSave) EXPECT_FALSE(stored);
  }
  EXPECT_EQ(storedMarkers(), (FHValue::Dictionary{{"me/tasks", FHValue("tasks-1")}}));
}

TEST_F(FHSyncRunTest, IgnoringTheRateLimitDuringARunStartsTheFollowUpWithoutDelay) {
  auto clock = manualClock();
  signIn();
  sendInstead(probes(1));
  api().setHardRateLimitDelay(30);
  holdBatches();
  api().syncObjectsIgnoreRateLimit(true, nullptr, nullptr);
  ASSERT_TRUE(waitForHeldBatches(1));
  // The enqueue time equals the clock's present time, so the whole 30 seconds are still to wait
  // for a follow-up that respects the limit.
  EXPECT_EQ(api().lastSyncEnqueuedTime(), clock->now());

  // Respecting the limit, the follow-up waits for the rest of the hard delay.
  api().pushObjectsIgnoreRateLimit(false, nullptr, nullptr);
  EXPECT_EQ(api().syncProgressState(), FHSyncProgressPushRequested);
  // Draining turns the requested push into a follow-up run held by the clock. This happens while
  // the first batch is still unanswered, so the progress state does not wait for the service.
  FHDrainMainQueue();
  EXPECT_EQ(api().syncProgressState(), FHSyncProgressRunning);
  EXPECT_EQ(clock->pendingCount(), 1u);

  // Ignoring it, the follow-up goes to the queue at once.
  api().pushObjectsIgnoreRateLimit(true, nullptr, nullptr);
  // With the last enqueue in the distant past nothing of the hard delay is left, so the next drain
  // does not put this push on the clock.
  EXPECT_EQ(api().lastSyncEnqueuedTime(), FHDate::distantPast());
  FHDrainMainQueue();
  EXPECT_EQ(clock->pendingCount(), 1u);  // only the earlier, delayed one
  // Its batch queues behind the held one.
  ASSERT_TRUE(runUntil([] { return api().pendingRequestsCount() == 2; }));
  release();
  // The clock is not moved again, so the delayed push stays pending and the second batch is the
  // one that ignored the limit.
  ASSERT_TRUE(runUntil([&] { return batchCount() == 2; }));
}

}  // namespace

namespace {

// A read of "me/tasks" answered with `count` tasks of long titles; every other operation as
// answerAll does.
FHBatchAnswer answerTasks(size_t index, const boost::json::array& ops, int count) {
  // Starting from answerAll keeps the status and marker of each result; only the body of
  // "me/tasks" is replaced. Results match operations by index.
  auto answer = FHSyncTest::answerAll(index, ops);
  auto body = boost::json::parse(answer.body);
  auto& results = body.as_object()["results"].as_array();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].as_object().at("url").as_string() != "me/tasks") continue;
    boost::json::array tasks;
    for (int t = 0; t < count; ++t)
      tasks.push_back(boost::json::object{{"id", "T" + std::to_string(t)},
                                          {"title", std::string(1000, 'a' + t % 26)}});
    results[i].as_object()["body"] = std::move(tasks);
  }
  return {200, boost::json::serialize(body)};
}

// A count that fails reads as 0, which a caller waiting for a number of tasks treats as not there
// yet.
size_t tasksInMainContext() {
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  auto count = moc->countForFetchRequest(FHFetchRequest::fetchRequestWithEntityName("Task"));
  return count.value_or(0);
}

class FHSyncApplyTest : public FHSyncRunTest {};

TEST_F(FHSyncApplyTest, AnAnswerThatCannotBeSavedFailsTheRunAndAdvancesNoMarker) {
  signIn();
  // An answer larger than files may grow now: saving it runs out of room.
  answerBatchesWith(
      [](size_t index, const boost::json::array& ops) { return answerTasks(index, ops, 3000); });
  // Growing a file past the limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored the write fails with an error instead, and the store can report it.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  // Only the soft limit is lowered; keeping the hard limit allows it to be raised again. The limit
  // is 1,048,576 bytes, while 3000 titles of 1000 characters need about 3,000,000.
  rlimit small{1 << 20, unlimited.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto refused = newLog();
  auto [success, failure] = blocksFor(refused);
  api().syncObjectsWithSuccessBlock(success, failure);
  // The result is kept and asserted later, because a failed ASSERT leaves the test at once and the
  // small limit would stay in force for the whole process.
  bool ended = runUntilIdle({refused});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  ASSERT_TRUE(ended);

  EXPECT_EQ(refused->failures, 1);
  EXPECT_EQ(refused->successes, 0);
  // The batch itself was answered with 200, so there is no service error to hand over. The cause
  // shows in the error report checked below.
  EXPECT_FALSE(refused->lastError());
  EXPECT_EQ(refused->offMainThread, 0);
  size_t reported = 0;
  // rfind with position 0 tests for a prefix, so text that follows the fixed message does not
  // matter.
  for (const auto& name : reportNames())
    if (name.rfind("ELog: Encountered error during applying changes on successful request", 0) == 0)
      ++reported;
  EXPECT_EQ(reported, 1u);
  EXPECT_TRUE(storedMarkers().empty());
  EXPECT_FALSE(api().lastSyncTimestamp());
  EXPECT_TRUE(api().rememberedSyncBlocks().empty());

  // Nothing was skipped: the next run reads every collection whole and keeps what it gets.
  auto again = newLog();
  auto [success2, failure2] = blocksFor(again);
  api().syncObjectsIgnoreRateLimit(true, success2, failure2);
  ASSERT_TRUE(runUntilIdle({again}));
  EXPECT_EQ(again->successes, 1);
  auto calls = batches();
  ASSERT_EQ(calls.size(), 2u);
  // A "since" parameter would ask for changes after a marker only, and the tasks lost in the
  // failed save would never be read again.
  for (const auto& op : calls[1])
    EXPECT_FALSE(op.as_object().at("params").as_object().contains("since"));
  // The tasks are saved by a worker context, so the main context may see them only a little after
  // the caller was answered.
  ASSERT_TRUE(runUntil([] { return tasksInMainContext() == 3000; }));
  EXPECT_EQ(storedMarkers().size(), kFullSyncReads.size());
}

// The edit goes through a full circle: unsent, sent and refused, unsent again, sent once more and
// accepted. The second request must equal the first, so the refusal may not cost any part of the
// edit.
TEST_F(FHSyncApplyTest, ARefusedBatchReturnsItsEditsAndTheNextPushSendsThemAgain) {
  signIn();
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  auto task = FHTask::insertInManagedObjectContext(moc);
  task->setTitle("Buy milk");
  // Saving puts the edit into the store, where the count of unsynced tasks looks for it.
  moc->saveChanges();
  EXPECT_EQ(api().unsyncedObjectsCount(), 1u);

  answerBatchesWith([](size_t, const boost::json::array&) { return answerServerError(); });
  auto refused = newLog();
  auto [success, failure] = blocksFor(refused);
  api().pushObjectsWithSuccessBlock(success, failure);
  ASSERT_TRUE(runUntilIdle({refused}));
  EXPECT_EQ(refused->failures, 1);
  // The edit is unsent again once the hand-back has been saved and merged.
  ASSERT_TRUE(runUntil([] { return api().unsyncedObjectsCount() == 1; }));

  // Plays a service that creates the record: it gives out the ID "T1" and echoes the local
  // identifier and title if they were sent. The local identifier ties the answer to the task that
  // is already in the store.
  answerBatchesWith([](size_t, const boost::json::array& ops) {
    boost::json::array results;
    for (const auto& op : ops) {
      const auto& params = op.as_object().at("params").as_object();
      boost::json::object record{{"id", "T1"}};
      for (const char* key : {"local_identifier", "title"})
        if (auto* value = params.if_contains(key)) record[key] = *value;
      results.push_back(boost::json::object{{"status", 201}, {"body", record}});
    }
    return FHBatchAnswer{200, boost::json::serialize(boost::json::object{{"results", results}})};
  });
  auto accepted = newLog();
  auto [success2, failure2] = blocksFor(accepted);
  api().pushObjectsWithSuccessBlock(success2, failure2);
  ASSERT_TRUE(runUntilIdle({accepted}));
  EXPECT_EQ(accepted->successes, 1);

  auto calls = batches();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].size(), 1u);
  ASSERT_EQ(calls[1].size(), 1u);
  // The same creation, sent in full once more.
  EXPECT_EQ(calls[1][0], calls[0][0]);
  EXPECT_EQ(calls[1][0].as_object().at("method"), "POST");
  EXPECT_EQ(calls[1][0].as_object().at("params").as_object().at("title"), "Buy milk");
  ASSERT_TRUE(runUntil([&] { return api().unsyncedObjectsCount() == 0; }));
  // The task object made at the start carries the service's ID, so the answer was applied to it
  // and not to a second copy.
  EXPECT_EQ(task->remoteID(), std::optional<std::string>("T1"));
}

// The first run learns of an accepted share whose list "L9" is not in the store. The caller must
// not be answered until a second run has read that list.
TEST_F(FHSyncApplyTest, AnAcceptedShareOfAListNeverLoadedStartsAFullSyncThatAnswersTheCaller) {
  auto clock = manualClock();
  signIn();
  answerBatchesWith([](size_t index, const boost::json::array& ops) {
    auto answer = answerAll(index, ops);
    auto body = boost::json::parse(answer.body);
    auto& results = body.as_object()["results"].as_array();
    for (size_t i = 0; i < ops.size(); ++i) {
      std::string url(ops[i].as_object().at("url").as_string());
      auto& result = results[i].as_object();
      // The share is handed out in the first batch only, so reading "me/shares" again in the
      // follow-up does not bring it up anew. The list itself is answered in whichever batch asks
      // for it.
      if (index == 0 && url == "me/shares") {
        result["body"] =
            boost::json::array{boost::json::object{{"id", "S1"},
                                                   {"resource_type", "List"},
                                                   {"resource_id", "L9"},
                                                   {"accepted_at", "2013-05-07T10:00:00Z"}}};
      } else if (url == "/L9") {
        result["body"] = boost::json::object{{"id", "L9"}, {"title", "Shared"}};
      }
    }
    return FHBatchAnswer{200, boost::json::serialize(body)};
  });
  auto log = newLog();
  auto [success, failure] = blocksFor(log);
  api().syncObjectsWithSuccessBlock(success, failure);
  ASSERT_TRUE(runUntil([&] { return log->calls() > 0; }));
  EXPECT_EQ(log->successes, 1);
  // Answered by the follow-up run, which read the shared list.
  auto calls = batches();
  // At least two and not exactly two: the test depends on the second batch alone and leaves room
  // for further ones.
  ASSERT_GE(calls.size(), 2u);
  auto followUp = urlsOf(calls[1]);
  EXPECT_NE(std::find(followUp.begin(), followUp.end(), "/L9/tasks"), followUp.end());
  // The manual clock never moves here, so the time of the successful sync is exactly its present
  // time.
  EXPECT_EQ(api().lastSyncTimestamp(), clock->now());
}

}  // namespace
