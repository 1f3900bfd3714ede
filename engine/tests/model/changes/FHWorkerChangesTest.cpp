// Edits made in a worker context on its own queue are tracked as the main context's are, and
// reach the main context, change set included, through the save and the merge.
#include "FHChangeTestSupport.h"
#include "fhapi/FHMainQueue.h"

namespace {

class FHWorkerChangesTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    main_ = FHCoreDataContext::shared().managedObjectContext();
    ASSERT_TRUE(main_);
    auto me = FHUser::insertInManagedObjectContext(main_);
    me->setIsMe(true);
    me->setRemoteID(std::string("u-1"));
    me->setAuthToken(std::string("token"));
    task_ = FHTask::insertInManagedObjectContext(main_);
    task_->setRemoteID(std::string("t1"));
    list_ = FHTaskList::insertInManagedObjectContext(main_);
    list_->setRemoteID(std::string("l1"));
    for (FHManagedObject::Ptr r : {FHManagedObject::Ptr(task_), FHManagedObject::Ptr(list_)}) {
      r->discardChangeSet();
      r->setSyncState(FHSyncStateSynced);
    }
    ASSERT_FALSE(main_->save());
  }

  // Runs `work` on a new worker context's queue and saves the worker there.
  void inWorker(const std::function<void(FHManagedObjectContext&)>& work) {
    auto worker = FHCoreDataContext::shared().createWorkerManagedObjectContext();
    ASSERT_TRUE(worker);
    worker->performBlockAndWait([&] {
      EXPECT_TRUE(worker->operationQueue()->isCurrent());
      work(*worker);
      auto error = worker->save();
      EXPECT_FALSE(error) << error->description();
    });
  }
  template <class T>
  static std::shared_ptr<T> in(FHManagedObjectContext& context, const FHManagedObject::Ptr& r) {
    return std::dynamic_pointer_cast<T>(context.existingObjectWithID(r->objectID()));
  }
  bool mainSees(const std::function<bool()>& condition) {
    return FHRunLoop::runUntil(condition, 10);
  }

  FHManagedObjectContext* main_ = nullptr;
  std::shared_ptr<FHTask> task_;
  std::shared_ptr<FHTaskList> list_;
};

TEST_F(FHWorkerChangesTest, AWorkerEditIsRecordedAndTheMainContextReceivesItsChangeSet) {
  FHChangeSet recorded;
  FHObjectID insertedID;
  inWorker([&](FHManagedObjectContext& worker) {
    auto task = in<FHTask>(worker, task_);
    auto list = in<FHTaskList>(worker, list_);
    ASSERT_TRUE(task && list);
    task->setTitle("from the worker");
    task->setTaskList(list);
    EXPECT_EQ(task->syncState(), FHSyncStateUnsynced);
    recorded = *task->changeSet();
    auto inserted = FHTask::insertInManagedObjectContext(&worker);
    inserted->setTitle("made by the worker");
    insertedID = inserted->objectID();
  });
  const FHChangeSet expected{{{kFHChangeBucketMarkerKey, "Task"},
                              {"title", "from the worker"},
                              {"taskList", FHValue(list_->objectID().URIRepresentation())}}};
  EXPECT_EQ(recorded, expected);

  ASSERT_TRUE(mainSees([&] { return task_->title() == "from the worker"; }));
  EXPECT_EQ(task_->changeSet(), expected);
  EXPECT_EQ(task_->syncState(), FHSyncStateUnsynced);
  EXPECT_EQ(task_->taskList(), list_);
  // The list's side of the move recorded nothing, in either context.
  EXPECT_TRUE(list_->changesData().isNull());
  EXPECT_EQ(list_->syncState(), FHSyncStateSynced);

  auto inserted = FHTask::fetchEntityWithPredicate(
      FHStoreTest::pred("title == %@", {FHValue("made by the worker")}), main_);
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->changeSet(),
            (FHChangeSet{{{kFHChangeBucketMarkerKey, "Task"}, {"title", "made by the worker"}}}));
  // The worker's save gave it a client identifier: its me-user is signed in too.
  ASSERT_TRUE(inserted->clientID());
  EXPECT_EQ(inserted->clientID()->rfind("localId:Mac:u-1:Task:", 0), 0u) << *inserted->clientID();
  EXPECT_FALSE(main_->hasChanges());
}

TEST_F(FHWorkerChangesTest, ASentBucketIsFrozenInTheWorkerAndMergedBackAfterAMainEdit) {
  task_->setTitle("A");
  ASSERT_FALSE(main_->save());

  std::string marker;
  inWorker([&](FHManagedObjectContext& worker) {
    auto task = in<FHTask>(worker, task_);
    ASSERT_TRUE(task);
    marker = task->createNewChangeBucketAndReturnMarkerForChange();
    task->setSyncState(FHSyncStateSyncing);
  });
  ASSERT_TRUE(mainSees([&] { return task_->changeSet()->size() == 2; }));
  EXPECT_EQ(task_->syncState(), FHSyncStateSyncing);

  // The user edits while the operation is in flight: the edit stays apart from what was sent.
  task_->setNote("typed meanwhile");
  EXPECT_EQ(task_->changeSet(),
            (FHChangeSet{{{kFHChangeBucketMarkerKey, marker}, {"title", "A"}},
                         {{kFHChangeBucketMarkerKey, "Task"}, {"note", "typed meanwhile"}}}));
  EXPECT_EQ(task_->syncState(), FHSyncStateUnsynced);
  ASSERT_FALSE(main_->save());

  // The answer did not confirm it: the next worker folds the sent bucket back.
  inWorker([&](FHManagedObjectContext& worker) {
    auto task = in<FHTask>(worker, task_);
    ASSERT_TRUE(task);
    ASSERT_EQ(task->changeSet()->size(), 2u);
    task->mergeBackBucketWithMarker(marker);
  });
  const FHChangeSet merged{
      {{kFHChangeBucketMarkerKey, "Task"}, {"title", "A"}, {"note", "typed meanwhile"}}};
  ASSERT_TRUE(mainSees([&] { return task_->changeSet() == merged; }));
  EXPECT_FALSE(main_->hasChanges());
  EXPECT_TRUE(reports().empty());
}

}  // namespace
