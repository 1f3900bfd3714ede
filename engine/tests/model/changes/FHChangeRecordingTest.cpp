// What an edit leaves in a record's change set and sync state.
#include <functional>

#include "FHChangeTestSupport.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHService.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"

namespace {

using FHChangeRecordingTest = FHChangeTest;

// Each test edits synced records through their setters, relationship sets or addChangeForKey and
// compares the resulting change set and sync state. A record with no stored changes still reads as
// one bucket that holds only its entity name as marker; that bucket is made up for the reader
// while changesData stays null. Tracked edits land in this open bucket and turn the record
// unsynced, whereas entities without tracking answer with no change set at all.
TEST_F(FHChangeRecordingTest, ANeverEditedRecordReadsAsOneOpenBucketNamedAfterItsEntity) {
  struct Case {
    FHManagedObject::Ptr record;
    const char* marker;
  };
  const Case cases[] = {
      {synced<FHTask>("t1"), "Task"},         {synced<FHTaskList>("l1"), "TaskList"},
      {synced<FHReminder>("r1"), "Reminder"}, {synced<FHEvent>("e1"), "Event"},
      {synced<FHSettings>("s1"), "Settings"},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(c.record->tracksChanges()) << c.marker;
    EXPECT_EQ(changesOf(*c.record), (FHChangeSet{{{kFHChangeBucketMarkerKey, c.marker}}}))
        << c.marker;
    // Reading stores nothing.
    EXPECT_TRUE(c.record->changesData().isNull()) << c.marker;
    EXPECT_FALSE(c.record->hasChanges()) << c.marker;
  }
}

// The records a task edit can point at: saved ones (with permanent identities) and one list
// that has never been saved.
struct Neighbours {
  // The record under test; the others exist to be pointed at, and two of them are also checked for
  // staying untouched.
  std::shared_ptr<FHTask> task;
  std::shared_ptr<FHTaskList> savedList;
  // Has no permanent identity yet, so its URI cannot go into a bucket.
  std::shared_ptr<FHTaskList> unsavedList;
  std::shared_ptr<FHTask> parent;
  std::shared_ptr<FHUser> user;
};

TEST_F(FHChangeRecordingTest, EachTaskEditRecordsItsLastValueAndMakesTheTaskUnsynced) {
  const auto day = FHDate::dateWithTimeIntervalSince1970(1700006400.0);
  struct Case {
    const char* name;
    // Runs before the expected bucket is built, on records made for this case alone.
    std::function<void(Neighbours&)> edit;
    // The open bucket afterwards, without its marker.
    std::function<FHChangeBucket(Neighbours&)> recorded;
    // Checked apart from the bucket, because an edit can turn the task unsynced and still record
    // no key.
    int state;
  };
  const Case cases[] = {
      {"title set twice",
       [](Neighbours& n) {
         n.task->setTitle("first");
         // The second value replaces the first under the same key; a bucket keeps no history of
         // edits.
         n.task->setTitle("second");
       },
       [](Neighbours&) {
         return FHChangeBucket{{"title", "second"}};
       },
       FHSyncStateUnsynced},
      {"due date cleared",
       [&](Neighbours& n) {
         n.task->setDueDate(day);
         // The task had no due date to begin with, yet the key remains with a null. Clearing a
         // value is itself a change, different from a key that is absent.
         n.task->setDueDate(std::nullopt);
       },
       [](Neighbours&) {
         return FHChangeBucket{{"dueDate", FHNull{}}};
       },
       FHSyncStateUnsynced},
      {"due date set", [&](Neighbours& n) { n.task->setDueDate(day); },
       [&](Neighbours&) {
         return FHChangeBucket{{"dueDate", day}};
       },
       FHSyncStateUnsynced},
      {"moved to a saved list", [](Neighbours& n) { n.task->setTaskList(n.savedList); },
       [](Neighbours& n) {
         return FHChangeBucket{{"taskList", uriOf(n.savedList)}};
       },
       FHSyncStateUnsynced},
      {"moved to a list never saved", [](Neighbours& n) { n.task->setTaskList(n.unsavedList); },
       [](Neighbours&) { return FHChangeBucket{}; }, FHSyncStateUnsynced},
      {"added to a saved list's tasks", [](Neighbours& n) { n.savedList->tasksSet().add(n.task); },
       [](Neighbours& n) {
         // The edit is made on the list's side, but it is the task's to-one key that gets
         // recorded.
         return FHChangeBucket{{"taskList", uriOf(n.savedList)}};
       },
       FHSyncStateUnsynced},
      {"taken out of its list",
       [](Neighbours& n) {
         n.task->setTaskList(n.savedList);
         // Removal through the set overwrites the list's URI recorded a moment before with a null.
         n.savedList->tasksSet().remove(n.task);
       },
       [](Neighbours&) {
         return FHChangeBucket{{"taskList", FHNull{}}};
       },
       FHSyncStateUnsynced},
      {"made a subtask", [](Neighbours& n) { n.parent->subTasksSet().add(n.task); },
       [](Neighbours& n) {
         // As with lists, only the child records the link; the parent is checked below for having
         // no change set.
         return FHChangeBucket{{"parentTask", uriOf(n.parent)}};
       },
       FHSyncStateUnsynced},
      {"assigned", [](Neighbours& n) { n.task->setAssignee(n.user); },
       [](Neighbours& n) {
         return FHChangeBucket{{"assignee", uriOf(n.user)}};
       },
       FHSyncStateUnsynced},
      {"scalars keep their kinds",
       [](Neighbours& n) {
         // One value each of boolean, integer and double. The comparison tells kinds apart, so a
         // starred flag stored as 1 would fail.
         n.task->setStarredValue(true);
         n.task->setRecurrenceTypeIntValue(2);
         n.task->setOrderIndexDoubleValue(1.5);
       },
       [](Neighbours&) {
         return FHChangeBucket{
             {"starred", true}, {"recurrenceTypeInt", 2}, {"orderIndexDouble", 1.5}};
       },
       FHSyncStateUnsynced},
      {"sync state only", [](Neighbours& n) { n.task->setSyncState(FHSyncStateSyncing); },
       [](Neighbours&) { return FHChangeBucket{}; }, FHSyncStateSyncing},
      {"untracked attribute and owner",
       [](Neighbours& n) {
         // None of these three leaves a key, and the task stays synced. A move to an unsaved list
         // also leaves no key but does make the task unsynced.
         n.task->setCreatedBy("someone");
         n.task->setOwner(n.user);
         n.task->setClientID("localId:Mac:u:Task:X");
       },
       [](Neighbours&) { return FHChangeBucket{}; }, FHSyncStateSynced},
      // The base step of a deletion (a task's own step clears more on top).
      {"soft delete", [](Neighbours& n) { n.task->FHManagedObject::softDelete(); },
       [](Neighbours& n) {
         // The time is set by the deletion itself, so the expected value is read back from the
         // task.
         return FHChangeBucket{{"deletedAt", *n.task->deletedAt()}};
       },
       FHSyncStateUnsynced},
  };
  int serial = 0;
  for (auto& c : cases) {
    // All cases share one context, so the serial number gives each its own remote identifiers.
    auto id = std::to_string(++serial);
    Neighbours n{synced<FHTask>("t" + id), synced<FHTaskList>("l" + id), nullptr,
                 synced<FHTask>("p" + id), synced<FHUser>("u" + id)};
    // Inserted after the synced() calls on purpose: each of them saves the whole context, which
    // would give this list a permanent identity and spoil the unsaved case.
    n.unsavedList = FHTaskList::insertInManagedObjectContext(context_.get());
    c.edit(n);
    // Must follow the edit, because the soft delete case dereferences a deletion date that does
    // not exist before it.
    auto expected = c.recorded(n);
    expected.emplace(kFHChangeBucketMarkerKey, "Task");
    EXPECT_EQ(changesOf(*n.task), FHChangeSet{expected}) << c.name;
    EXPECT_EQ(n.task->syncState(), c.state) << c.name;
    // The other side of a relationship edit records nothing and stays synced.
    for (FHManagedObject::Ptr other :
         {FHManagedObject::Ptr(n.savedList), FHManagedObject::Ptr(n.parent)}) {
      // A null here means that not even an empty bucket was stored on the list or the parent.
      EXPECT_TRUE(other->changesData().isNull()) << c.name;
      EXPECT_EQ(other->syncState(), FHSyncStateSynced) << c.name;
    }
  }
}

TEST_F(FHChangeRecordingTest, OnlyTheTrackedPropertiesOfListsRemindersAndEventsAreRecorded) {
  auto list = synced<FHTaskList>("l1");
  list->setTitle("Groceries");
  // False is recorded as a value of its own and is not taken for a missing one.
  list->setPrePopulatedValue(false);
  list->setHasSyncedTasksValue(true);  // not tracked
  EXPECT_EQ(changesOf(*list), (FHChangeSet{{{kFHChangeBucketMarkerKey, "TaskList"},
                                            {"title", "Groceries"},
                                            {"prePopulated", false}}}));

  auto task = synced<FHTask>("t1");
  auto reminder = synced<FHReminder>("r1");
  // The fraction of a second has to reach the bucket unrounded for the comparison to hold.
  const auto at = FHDate::dateWithTimeIntervalSince1970(1700000000.25);
  reminder->setDate(at);
  reminder->setTask(task);
  EXPECT_EQ(
      changesOf(*reminder),
      (FHChangeSet{{{kFHChangeBucketMarkerKey, "Reminder"}, {"date", at}, {"task", uriOf(task)}}}));
  // The reminder joined the task's to-many relationship: nothing on the task.
  EXPECT_TRUE(task->changesData().isNull());
  EXPECT_EQ(task->syncState(), FHSyncStateSynced);

  auto event = synced<FHEvent>("e1");
  event->setMessage("not tracked");
  // Checked before the tracked edit below, which turns the event unsynced and would hide an effect
  // of the message.
  EXPECT_EQ(event->syncState(), FHSyncStateSynced);
  event->setReadBoolValue(true);
  EXPECT_EQ(changesOf(*event),
            (FHChangeSet{{{kFHChangeBucketMarkerKey, "Event"}, {"readBool", true}}}));
  EXPECT_EQ(event->syncState(), FHSyncStateUnsynced);
}

TEST_F(FHChangeRecordingTest, UsersSharesServicesAndImagesKeepNoChangeSetAndStaySynced) {
  auto user = synced<FHUser>("u1");
  auto share = synced<FHShare>("s1");
  auto service = synced<FHService>("v1");
  // Made by hand because synced() also sets a remote identifier, which this image does without.
  auto image = FHImage::insertInManagedObjectContext(context_.get());
  image->setSyncState(FHSyncStateSynced);
  save();
  user->setName("Ann");
  user->setMeValue(true);
  share->setRecipient(user);
  share->setAcceptedAt(FHDate::date());
  service->setUserName("ann");
  service->setOwner(user);
  image->setImageURL("https://example.invalid/a.png");
  image->setPictureOf(user);
  for (FHManagedObject::Ptr record : {FHManagedObject::Ptr(user), FHManagedObject::Ptr(share),
                                      FHManagedObject::Ptr(service), FHManagedObject::Ptr(image)}) {
    EXPECT_FALSE(record->tracksChanges()) << record->description();
    // Read directly, since changesOf() expects a set to exist. No set at all differs from the
    // single empty bucket of a tracked record without edits.
    EXPECT_EQ(record->changeSet(), std::nullopt) << record->description();
    EXPECT_EQ(record->syncState(), FHSyncStateSynced) << record->description();
    // Recording by hand is refused as well.
    record->addChangeForKey("name", FHValue("x"));
    EXPECT_EQ(record->changeSet(), std::nullopt) << record->description();
  }
  // Refusing to record raises no report. The message after the check is evaluated only when it
  // fails, so front() is not called on an empty list.
  EXPECT_TRUE(reports().empty()) << reports().front();
}

TEST_F(FHChangeRecordingTest, RecordedValuesFollowTheIdentityOfRelatedRecords) {
  auto task = synced<FHTask>("t1");
  auto saved = synced<FHTaskList>("l1");
  // Has to come after the last synced() call, whose save would otherwise store this list too.
  auto unsaved = FHTaskList::insertInManagedObjectContext(context_.get());
  struct Case {
    const char* name;
    FHValue value;
    // No value means that nothing is recorded under the key; a held null means that a null is
    // recorded.
    std::optional<FHValue> recorded;
  };
  const Case cases[] = {
      {"saved record", uriOf(saved), uriOf(saved)},
      {"record never saved", uriOf(unsaved), std::nullopt},
      {"nothing", FHValue(), FHValue()},
      {"text", FHValue("t"), FHValue("t")},
      {"boolean", FHValue(false), FHValue(false)},
      {"integer", FHValue(0), FHValue(0)},
      {"date", FHValue(FHDate()), FHValue(FHDate())},
  };
  for (auto& c : cases)
    EXPECT_EQ(task->transformValueForChangeBucket(c.value), c.recorded) << c.name;

  // The same list once saved is recorded from then on.
  task->setTaskList(unsaved);
  // "(absent)" is what valueIn() returns for a missing key, so this rules out a recorded null as
  // well.
  EXPECT_EQ(valueIn(changesOf(*task).back(), "taskList"), FHValue("(absent)"));
  save();
  // Clearing the list first makes the next line a real change: the key goes from absent to null
  // and then to the URI.
  task->setTaskList(nullptr);
  task->setTaskList(unsaved);
  // The URI is taken after the save, so it is the list's permanent one.
  EXPECT_EQ(valueIn(changesOf(*task).back(), "taskList"), uriOf(unsaved));
}

TEST_F(FHChangeRecordingTest, AddChangeForKeyWritesTheOpenBucketOnly) {
  auto task = synced<FHTask>("t1");
  task->setTitle("sent");
  auto marker = task->createNewChangeBucketAndReturnMarkerForChange();
  task->addChangeForKey("note", FHValue("typed while sending"));
  task->addChangeForKey("title", FHValue("renamed"));
  // The title stands in both buckets, "sent" in the frozen one and "renamed" in the open one.
  // Written to the frozen bucket, the new title would be lost when that bucket is dropped by its
  // marker.
  EXPECT_EQ(changesOf(*task), (FHChangeSet{{{kFHChangeBucketMarkerKey, marker}, {"title", "sent"}},
                                           {{kFHChangeBucketMarkerKey, "Task"},
                                            {"note", "typed while sending"},
                                            {"title", "renamed"}}}));
}

}  // namespace
