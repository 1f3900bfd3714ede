// The life of change buckets around a sync: freezing what is sent, dropping what the service
// confirmed, merging back what it did not, and collapsing what a broken run left behind.
#include "FHChangeTestSupport.h"
#include "fhapi/FHSettings.h"
#include "platform/FHUUID.h"

namespace {

// Each test gives a synced record a few edits, freezes the open bucket zero or more times, then
// drops, merges or collapses buckets and compares the whole change set. Buckets stand oldest first
// with the open one last, so order, markers and the exact keys all count in a comparison. The two
// helpers build the expected buckets: the open one carries the entity name as its marker, a frozen
// one the marker that the freeze returned.
class FHChangeBucketsTest : public FHChangeTest {
 protected:
  // Fits tasks only, because the marker is fixed to "Task". A marker already among the keys would
  // stay, since emplace does not overwrite.
  static FHChangeBucket open(FHChangeBucket keys) {
    keys.emplace(kFHChangeBucketMarkerKey, "Task");
    return keys;
  }
  // Unlike open(), this replaces a marker that is already among the keys.
  static FHChangeBucket frozen(const std::string& marker, FHChangeBucket keys) {
    keys.insert_or_assign(kFHChangeBucketMarkerKey, marker);
    return keys;
  }
};

TEST_F(FHChangeBucketsTest, FreezingMovesTheOpenBucketUnderANewMarkerAndOpensAnother) {
  auto task = synced<FHTask>("t1");
  task->setTitle("A");
  auto first = task->createNewChangeBucketAndReturnMarkerForChange();
  EXPECT_TRUE(FHIsCanonicalUUIDString(first)) << first;
  EXPECT_EQ(changesOf(*task), (FHChangeSet{frozen(first, {{"title", "A"}}), open({})}));

  // Edits made while the operation is in flight land in the open bucket only.
  task->setTitle("A2");
  task->setNote("N");
  EXPECT_EQ(changesOf(*task),
            (FHChangeSet{frozen(first, {{"title", "A"}}), open({{"title", "A2"}, {"note", "N"}})}));

  // A second freeze before the answer came: three buckets.
  auto second = task->createNewChangeBucketAndReturnMarkerForChange();
  // Dropping and merging find a bucket by its marker alone, so two freezes of one record must not
  // share one.
  EXPECT_NE(second, first);
  EXPECT_EQ(changesOf(*task),
            (FHChangeSet{frozen(first, {{"title", "A"}}),
                         frozen(second, {{"title", "A2"}, {"note", "N"}}), open({})}));

  // A record that never changed freezes an empty bucket and is stored from then on.
  auto quiet = synced<FHTask>("t2");
  auto marker = quiet->createNewChangeBucketAndReturnMarkerForChange();
  EXPECT_EQ(changesOf(*quiet), (FHChangeSet{frozen(marker, {}), open({})}));
  // The data was null after synced(); the freeze writes an array even though neither bucket holds
  // an edit.
  EXPECT_TRUE(quiet->changesData().isArray());
}

TEST_F(FHChangeBucketsTest, DroppingABucketByMarker) {
  auto task = synced<FHTask>("t1");
  task->setTitle("sent");
  auto marker = task->createNewChangeBucketAndReturnMarkerForChange();
  task->setNote("later");
  // Two buckets at this point: the frozen one with the title and the open one with the note.
  const auto before = changesOf(*task);
  struct Case {
    std::string marker;
    bool found;
    FHChangeSet after;
  };
  // The cases run in order on the same task. The third removes the bucket, so the fourth, with the
  // same marker, must answer false and leave the rest as it is.
  const Case cases[] = {
      {"4B7E0C8A-0000-4000-8000-000000000000", false, before},
      {"", false, before},
      {marker, true, {open({{"note", "later"}})}},
      {marker, false, {open({{"note", "later"}})}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(task->deleteChangeBucketForMarker(c.marker), c.found) << c.marker;
    EXPECT_EQ(changesOf(*task), c.after) << c.marker;
  }
  // A marker that matches nothing is an ordinary answer here, told by the return value and not by
  // a report.
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHChangeBucketsTest, MergingBackKeepsEditsMadeWhileTheOperationWasInFlight) {
  auto task = synced<FHTask>("t1");
  task->setTitle("A");
  task->setNote("X");
  auto marker = task->createNewChangeBucketAndReturnMarkerForChange();
  task->setTitle("B");
  task->mergeBackBucketWithMarker(marker);
  // The frozen bucket held title A and note X, the open one title B. The newer title wins, and the
  // note, which only the frozen bucket had, is carried over.
  EXPECT_EQ(changesOf(*task), (FHChangeSet{open({{"title", "B"}, {"note", "X"}})}));
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHChangeBucketsTest, MergingBackAMarkerThatIsNotThereKeepsTheNewestBucketAlone) {
  auto task = synced<FHTask>("t1");
  task->setTitle("A");
  task->createNewChangeBucketAndReturnMarkerForChange();
  task->setNote("newest");
  // With exactly two buckets the call takes the merge path, and the marker matches neither. The
  // frozen title "A" is gone from the change set afterwards, and the report is the only sign of
  // it.
  task->mergeBackBucketWithMarker("5C0FFEE0-0000-4000-8000-000000000000");
  EXPECT_EQ(changesOf(*task), (FHChangeSet{open({{"note", "newest"}})}));
  EXPECT_EQ(
      reportsContaining("ALog: (changeBucket != nil), The bucket has to exist to do a merge!"), 1u);
}

TEST_F(FHChangeBucketsTest, MergingBackWithOtherThanTwoBucketsCollapsesThemInstead) {
  struct Case {
    const char* name;
    int freezes;
  };
  // Zero freezes leave one bucket and two leave three. A single freeze would leave the two buckets
  // that an ordinary merge works on.
  const Case cases[] = {{"one bucket", 0}, {"three buckets", 2}};
  int serial = 0;
  for (auto& c : cases) {
    auto task = synced<FHTask>("t" + std::to_string(++serial));
    // Without a freeze there is no real marker to pass. The text matches no bucket, yet no report
    // is expected, unlike in a merge of two buckets.
    std::string marker = "not used";
    task->setTitle("recorded");
    for (int i = 0; i < c.freezes; ++i) {
      marker = task->createNewChangeBucketAndReturnMarkerForChange();
      task->setNote("note " + std::to_string(i));
    }
    // What the record holds now, whatever the buckets say.
    task->setPrimitiveValueForKey(FHValue("current"), "title");
    // Starting from syncing makes the check below meaningful: the collapse itself has to put the
    // record back to unsynced.
    task->setSyncState(FHSyncStateSyncing);
    task->mergeBackBucketWithMarker(marker);
    FHChangeBucket expected = open({{"title", "current"}});
    // With two freezes, "note 0" goes into the second frozen bucket and "note 1" stays in the open
    // one, so the collapsed bucket must hold "note 1". The title comes from the oldest bucket's
    // key but with the record's present value.
    if (c.freezes) expected.emplace("note", "note " + std::to_string(c.freezes - 1));
    EXPECT_EQ(changesOf(*task), FHChangeSet{expected}) << c.name;
    EXPECT_EQ(task->syncState(), FHSyncStateUnsynced) << c.name;
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHChangeBucketsTest, CollapsingRefreshesEveryKeyFromTheRecord) {
  auto task = synced<FHTask>("t1");
  auto list = synced<FHTaskList>("l1");
  task->setTitle("sent title");
  task->setTaskList(list);
  auto marker = task->createNewChangeBucketAndReturnMarkerForChange();
  task->setNote("open note");
  task->setDueDate(FHDate::dateWithTimeIntervalSince1970(1700006400.0));
  // Behind the buckets' back: a new title, a list that has no identity yet, no due date.
  task->setPrimitiveValueForKey(FHValue("current title"), "title");
  auto unsaved = FHTaskList::insertInManagedObjectContext(context_.get());
  task->setPrimitiveValueForKey(uriOf(unsaved), "taskList");
  task->setPrimitiveValueForKey(FHValue(), "dueDate");
  task->setSyncState(FHSyncStateSyncing);

  task->resetChangeBuckets();
  // The keys are gathered from both buckets and their values read from the record. The list key
  // disappears because a record that was never saved cannot be recorded, while the cleared due
  // date stays as an explicit null.
  EXPECT_EQ(changesOf(*task),
            (FHChangeSet{
                open({{"title", "current title"}, {"note", "open note"}, {"dueDate", FHNull{}}})}));
  EXPECT_EQ(task->syncState(), FHSyncStateUnsynced);
  // Shows that the collapsed bucket, marked "Task", did not take over the frozen bucket's marker.
  EXPECT_NE(marker, "Task");
}

TEST_F(FHChangeBucketsTest, CollapsingKeepsTheMarkerOfTheLastBucket) {
  auto task = synced<FHTask>("t1");
  // The usual order is turned round, with the open bucket first, to show that the surviving marker
  // is chosen by position and not by being the entity name.
  task->replaceChangeSetWith({open({{"title", FHValue()}}), frozen("LAST", {})});
  task->resetChangeBuckets();
  EXPECT_EQ(changesOf(*task), (FHChangeSet{frozen("LAST", {{"title", FHNull{}}})}));
}

// A creation that was sent may be on the service although no answer came: the mark survives
// the merge after a failed run and the collapse after a restart, and a deletion then waits for
// the service instead of removing the record at once.
TEST_F(FHChangeBucketsTest, ASentCreationStaysMarkedThroughMergesAndCollapses) {
  auto task = FHTask::insertInManagedObjectContext(context_.get());
  task->setTitle("New");
  save();
  EXPECT_FALSE(task->creationWasSent());
  task->addChangeForKey(kFHChangeBucketCreationSentKey, FHValue(true));
  auto marker = task->createNewChangeBucketAndReturnMarkerForChange();
  EXPECT_TRUE(task->creationWasSent());

  task->setNote("while in flight");
  task->mergeBackBucketWithMarker(marker);
  EXPECT_TRUE(task->creationWasSent());
  task->createNewChangeBucketAndReturnMarkerForChange();
  task->resetChangeBuckets();
  EXPECT_TRUE(task->creationWasSent());
  EXPECT_EQ(changesOf(*task), (FHChangeSet{open({{"title", "New"},
                                                 {"note", "while in flight"},
                                                 {kFHChangeBucketCreationSentKey, true}})}));
  EXPECT_TRUE(reports().empty());

  task->softDelete();
  EXPECT_TRUE(task->deletedAt());
  EXPECT_EQ(task->managedObjectContext(), context_.get()) << "removed before the service heard";

  // Once the service named it, it is an ordinary record.
  task->setRemoteID("r1");
  EXPECT_FALSE(task->creationWasSent());
}

TEST_F(FHChangeBucketsTest, TheSettingsRecordRefreshesItsSettingKeysWhenCollapsing) {
  auto settings = synced<FHSettings>("s1");
  EXPECT_TRUE(settings->tracksChanges());
  ASSERT_TRUE(settings->propertiesForChangeTracking());
  // The list is present but empty: settings are tracked under their own keys, so none of them
  // appears as a tracked property.
  EXPECT_TRUE(settings->propertiesForChangeTracking()->empty());
  settings->setObject(FHValue("blue"), "background");
  // Overwrites whatever setObject recorded, so that a fresh value in the result can only come from
  // the collapse.
  settings->replaceChangeSetWith(
      {{{kFHChangeBucketMarkerKey, "Settings"}, {"background", "stale"}}});
  settings->resetChangeBuckets();
  auto buckets = changesOf(*settings);
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(markerOf(buckets[0]), FHValue("Settings"));
  // The setting's own value, not the record attribute of that name (there is none).
  EXPECT_EQ(valueIn(buckets[0], "background"), settings->objectForKey("background"));
}

TEST_F(FHChangeBucketsTest, ReplacingAndDiscardingTheStoredChangeSet) {
  auto task = synced<FHTask>("t1");
  const FHChangeSet set{frozen("M", {{"title", "a"}}), open({{"note", FHNull{}}})};
  task->replaceChangeSetWith(set);
  EXPECT_EQ(changesOf(*task), set);
  // An empty set is stored as null, the same state that discarding leaves, and not as an empty
  // array.
  task->replaceChangeSetWith({});
  EXPECT_TRUE(task->changesData().isNull());
  task->replaceChangeSetWith(set);
  task->discardChangeSet();
  EXPECT_TRUE(task->changesData().isNull());
  EXPECT_EQ(changesOf(*task), (FHChangeSet{open({})}));
  // An entity without changesData has nothing to discard, and says nothing about it.
  auto user = synced<FHUser>("u1");
  user->discardChangeSet();
  // Discarding must not mark the user as edited either, or the next save would have something to
  // write for it.
  EXPECT_FALSE(user->hasChanges());
  EXPECT_TRUE(reports().empty());
}

}  // namespace
