// The start-up repair: records left in a sync by a run that never got its answer (the engine
// stopped, or the batch failed as a whole) go back to the scan, with their edits whole.
#include "FHSyncOutgoingTestSupport.h"

namespace {

using FHSyncStartupRepairTest = FHSyncOutgoingTest;

TEST_F(FHSyncStartupRepairTest, RecordsStuckInASyncAreSentAgainByTheNextRun) {
  // A task whose update was sent and then edited again before any answer came.
  auto task = synced<FHTask>("t-5");
  task->setTitle("sent");
  task->createNewChangeBucketAndReturnMarkerForChange();
  task->setNote("edited while in flight");
  task->setSyncState(FHSyncStateSyncing);
  // An accepted share whose list reads were in flight.
  auto owner = synced<FHUser>("u-2");
  auto share = synced<FHShare>("s-1");
  share->setResourceType(std::string("List"));
  share->setResourceID(std::string("L-1"));
  share->setOwner(owner);
  share->setRecipient(me_);
  share->setAcceptedAt(FHDate::dateWithTimeIntervalSince1970(1400000000));
  share->setSyncState(FHSyncStateSyncing);
  auto untouched = synced<FHTask>("t-6");
  saveMain();

  manager();  // the repair runs as the manager is made

  inStore<FHTask>(task, [](std::shared_ptr<FHTask> stored) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->syncState(), FHSyncStateUnsynced);
    EXPECT_EQ(*stored->changeSet(), (FHChangeSet{{{kFHChangeBucketMarkerKey, "Task"},
                                                  {"title", "sent"},
                                                  {"note", "edited while in flight"}}}));
  });
  inStore<FHShare>(share, [](std::shared_ptr<FHShare> stored) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->syncState(), FHSyncStateUnsynced);
  });
  inStore<FHTask>(untouched, [](std::shared_ptr<FHTask> stored) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->syncState(), FHSyncStateSynced);
    EXPECT_TRUE(stored->changesData().isNull());
  });

  auto changes = build(true);
  auto put = changeTo(changes, "t-5");
  ASSERT_TRUE(put);
  EXPECT_EQ(json(put->changes()), R"({"note":"edited while in flight","title":"sent"})");
  EXPECT_EQ(summary({changes.begin(), changes.begin() + 3}),
            (std::vector<std::string>{"GET /L-1", "GET /L-1/tasks", "GET /L-1/shares"}));
}

}  // namespace
