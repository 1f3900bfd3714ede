// The sync entry points' decisions on the main thread, before any run reaches the sync-manager
// queue: what a sync asked for while another one goes on does to the progress state, who may
// sync at all, the reset of the rate limit, and the count of unsynced tasks.
//
// Nothing here lets a run start: the main queue is never run and delayed runs wait on a
// manual clock that never moves.
#include "facade/sync/FHSyncTestSupport.h"
#include "fhapi/FHTask.h"

namespace {

class FHSyncStateTest : public FHSyncTest {
 protected:
  // Starts from `state` with nobody waiting.
  static void startFrom(int state) {
    api().rememberedSyncBlocks().clear();
    api().setSyncProgressState(state);
  }
  size_t reportsContaining(const std::string& text) {
    size_t n = 0;
    for (const auto& name : reportNames())
      if (name.find(text) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(FHSyncStateTest, ASyncAskedForDuringARunChangesTheStateAsTheTableSays) {
  signIn();
  struct Case {
    int from;
    int type;
    int to;
    const char* report;  // the assertion report written, if any
  };
  const Case cases[] = {
      // A scheduled full sync answers every caller that comes meanwhile.
      {FHSyncProgressWaiting, FHSyncTypeFull, FHSyncProgressWaiting, nullptr},
      {FHSyncProgressWaiting, FHSyncTypePush, FHSyncProgressWaiting, nullptr},
      {FHSyncProgressWaiting, FHSyncTypeEssential, FHSyncProgressWaiting, nullptr},
      {FHSyncProgressRunning, FHSyncTypePush, FHSyncProgressPushRequested, nullptr},
      {FHSyncProgressRunning, FHSyncTypeFull, FHSyncProgressFullSyncRequested, nullptr},
      {FHSyncProgressRunning, FHSyncTypeEssential, FHSyncProgressFullSyncRequested, nullptr},
      {FHSyncProgressPushRequested, FHSyncTypePush, FHSyncProgressPushRequested, nullptr},
      {FHSyncProgressPushRequested, FHSyncTypeFull, FHSyncProgressFullSyncRequested, nullptr},
      // A push does not lower a requested full sync.
      {FHSyncProgressFullSyncRequested, FHSyncTypePush, FHSyncProgressFullSyncRequested, nullptr},
      {FHSyncProgressFullSyncRequested, FHSyncTypeEssential, FHSyncProgressFullSyncRequested,
       nullptr},
      // A type the engine does not know changes nothing; the end-of-run check still runs.
      {FHSyncProgressRunning, 7, FHSyncProgressIdle,
       "ALog: got into funky sync state: progress-state: 2, sync-type: 7"},
      {FHSyncProgressFullSyncRequested, 9, FHSyncProgressFullSyncRequested,
       "ALog: got into funky sync state: progress-state: 4, sync-type: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.from) + ", type " + std::to_string(c.type));
    startFrom(c.from);
    size_t reportsBefore = c.report ? reportsContaining(c.report) : 0;
    auto log = newLog();
    auto [success, failure] = blocksFor(log);
    api().syncWithType(static_cast<FHSyncType>(c.type), false, success, failure);
    EXPECT_EQ(api().syncProgressState(), c.to);
    // The caller waits for the run that comes: remembered, not answered.
    EXPECT_EQ(api().rememberedSyncBlocks().size(), 1u);
    EXPECT_EQ(log->calls(), 0);
    if (c.report) {
      EXPECT_EQ(reportsContaining(c.report), reportsBefore + 1);
    }
  }
}

TEST_F(FHSyncStateTest, WithoutARegisteredUserTheFailureBlockRunsAtOnceWithoutError) {
  struct Case {
    const char* name;
    bool offlineUser;  // else nobody is signed in
  };
  const Case cases[] = {{"nobody signed in", false}, {"offline use without an account", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startFrom(FHSyncProgressIdle);
    if (c.offlineUser) signIn(false);
    api().setLastSyncEnqueuedTime(FHDate::dateWithTimeIntervalSince1970(1.0e9));
    for (int type : {FHSyncTypeFull, FHSyncTypePush, FHSyncTypeEssential}) {
      auto log = newLog();
      auto [success, failure] = blocksFor(log);
      api().syncWithType(static_cast<FHSyncType>(type), true, success, failure);
      // Answered inside the call, and only by the failure block.
      EXPECT_EQ(log->failures, 1);
      EXPECT_EQ(log->successes, 0);
      EXPECT_FALSE(log->lastError());
      EXPECT_EQ(api().syncProgressState(), FHSyncProgressIdle);
      EXPECT_TRUE(api().rememberedSyncBlocks().empty());
      // Not even the rate limit is touched.
      EXPECT_EQ(api().lastSyncEnqueuedTime(), FHDate::dateWithTimeIntervalSince1970(1.0e9));
    }
    // Without blocks nothing is called and nothing starts.
    api().pushObjectsWithSuccessBlock(nullptr, nullptr);
    EXPECT_EQ(api().syncProgressState(), FHSyncProgressIdle);
  }
}

TEST_F(FHSyncStateTest, IgnoringTheRateLimitResetsTheLastEnqueueBeforeTheStateIsLookedAt) {
  signIn();
  auto clock = manualClock();
  for (int state : {FHSyncProgressWaiting, FHSyncProgressRunning}) {
    SCOPED_TRACE(state);
    startFrom(state);
    api().setLastSyncEnqueuedTime(clock->now());
    api().pushObjectsIgnoreRateLimit(false, nullptr, nullptr);
    EXPECT_EQ(api().lastSyncEnqueuedTime(), clock->now());
    api().pushObjectsIgnoreRateLimit(true, nullptr, nullptr);
    EXPECT_EQ(api().lastSyncEnqueuedTime(), FHDate::distantPast());
  }
}

TEST_F(FHSyncStateTest, AnIdleEngineWaitsOnlyForTheRestOfTheHardDelay) {
  signIn();
  auto clock = manualClock();
  api().setHardRateLimitDelay(30);
  struct Case {
    FHSyncType type;
    int state;  // while it waits
  };
  // Only a full sync says it waits; a push or an essential sync counts as running meanwhile.
  const Case cases[] = {{FHSyncTypeFull, FHSyncProgressWaiting},
                        {FHSyncTypePush, FHSyncProgressRunning},
                        {FHSyncTypeEssential, FHSyncProgressRunning}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    startFrom(FHSyncProgressIdle);
    size_t pending = clock->pendingCount();
    api().setLastSyncEnqueuedTime(clock->now().dateByAddingTimeInterval(-10));
    api().syncWithType(c.type, false, nullptr, nullptr);
    EXPECT_EQ(api().syncProgressState(), c.state);
    // The run is held by the clock, not sent to the queue.
    EXPECT_EQ(clock->pendingCount(), pending + 1);
  }
}

TEST_F(FHSyncStateTest, TheUnsyncedCountCountsTasksWithUnsentEditsInTheStore) {
  signIn();
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  ASSERT_NE(moc, nullptr);
  // At the size of a real account: counted by the store, without loading the tasks.
  constexpr int kSynced = 100000;
  for (int i = 0; i < kSynced; ++i) {
    auto task = FHTask::insertInManagedObjectContext(moc);
    task->setRemoteID("T" + std::to_string(i));
    task->setSyncState(FHSyncStateSynced);
  }
  // Never sent; edited since the service confirmed it; in a sync right now (not counted).
  FHTask::insertInManagedObjectContext(moc)->setTitle("new");
  auto edited = FHTask::insertInManagedObjectContext(moc);
  edited->setRemoteID(std::string("E1"));
  edited->setSyncState(FHSyncStateUnsynced);
  auto sending = FHTask::insertInManagedObjectContext(moc);
  sending->setRemoteID(std::string("S1"));
  sending->setSyncState(FHSyncStateSyncing);
  moc->saveChanges();
  EXPECT_EQ(api().unsyncedObjectsCount(), 2u);
}

}  // namespace
