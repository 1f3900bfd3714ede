// A change set survives the store file exactly: every value kind a bucket holds comes back as
// itself after a save and a reopen.
#include "FHChangeTestSupport.h"

namespace {

using FHChangeSetStorageTest = FHChangeTest;

TEST_F(FHChangeSetStorageTest, AChangeSetComesBackFromTheStoreFileExactly) {
  auto list = synced<FHTaskList>("l1");
  auto task = synced<FHTask>("t1");
  const auto due = FHDate::dateWithTimeIntervalSince1970(1700006400.0);
  const auto completed = FHDate::dateWithTimeIntervalSince1970(1700000123.456789);
  task->setTitle("Buy milk \xE2\x9C\x93");
  task->setTaskList(list);
  task->setStarredValue(true);
  task->setRecurrenceTypeIntValue(1);
  task->setOrderIndexDoubleValue(0.1);
  task->setCompletedAt(completed);
  auto marker = task->createNewChangeBucketAndReturnMarkerForChange();
  task->setDueDate(due);
  task->setDueDate(std::nullopt);
  task->setRecurrenceCountIntValue(0);
  task->setStarredValue(false);
  const FHChangeSet expected{
      {{kFHChangeBucketMarkerKey, marker},
       {"title", "Buy milk \xE2\x9C\x93"},
       {"taskList", uriOf(list)},
       {"starred", true},
       {"recurrenceTypeInt", 1},
       {"orderIndexDouble", 0.1},
       {"completedAt", completed}},
      {{kFHChangeBucketMarkerKey, "Task"},
       {"dueDate", FHNull{}},
       {"recurrenceCountInt", 0},
       {"starred", false}},
  };
  ASSERT_EQ(changesOf(*task), expected);
  auto id = task->objectID();
  save();

  context_.reset();
  store_.reset();
  store_ = openStore();
  context_ = contextOn(store_);
  auto again = std::dynamic_pointer_cast<FHTask>(context_->existingObjectWithID(id));
  ASSERT_TRUE(again);
  auto buckets = changesOf(*again);
  ASSERT_EQ(buckets, expected);
  // Equality already tells kinds apart; spelled out for the ones a looser encoding mixes up.
  EXPECT_TRUE(buckets[0].at("starred").isBool());
  EXPECT_TRUE(buckets[0].at("recurrenceTypeInt").isInteger());
  EXPECT_TRUE(buckets[0].at("orderIndexDouble").isDouble());
  EXPECT_TRUE(buckets[0].at("completedAt").isDate());
  EXPECT_TRUE(buckets[0].at("taskList").isURI());
  EXPECT_TRUE(buckets[1].at("dueDate").isNull());
  EXPECT_TRUE(buckets[1].at("recurrenceCountInt").isInteger());
  EXPECT_EQ(again->syncState(), FHSyncStateUnsynced);
  // The recorded list is the list of the reopened store.
  auto uri = buckets[0].at("taskList").get<FHURI>();
  ASSERT_TRUE(uri);
  EXPECT_EQ(FHValue(*uri), uriOf(again->taskList()));
}

TEST_F(FHChangeSetStorageTest, AnEditRecordedBeforeTheFirstSaveNamesRecordsByTheirSavedIdentity) {
  // A new task in an existing list: the list is saved, the task is not; saving keeps what was
  // recorded valid.
  auto list = synced<FHTaskList>("l1");
  auto task = FHTask::insertInManagedObjectContext(context_.get());
  task->setTitle("new");
  task->setTaskList(list);
  save();
  EXPECT_EQ(changesOf(*task), (FHChangeSet{{{kFHChangeBucketMarkerKey, "Task"},
                                            {"title", "new"},
                                            {"taskList", uriOf(list)}}}));
  EXPECT_EQ(task->syncState(), FHSyncStateUnsynced);
}

}  // namespace
