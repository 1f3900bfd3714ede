// Loading the service's copy into a record just inserted for it (loadNewRecordFromDictionary)
// skips recording each loaded value, and must end exactly where loading, recording and then
// discarding the change set ends; every other record records its edits as always.
#include <boost/json.hpp>

#include "FHChangeTestSupport.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"

namespace {

using FHUnrecordedLoadTest = FHChangeTest;

boost::json::object taskJSON(const std::string& id, const std::string& userID) {
  return boost::json::parse(R"({"id":")" + id + R"(","title":"Loaded","note":"a note",)" +
                            R"("user_id":")" + userID + R"(","created_by_id":")" + userID +
                            R"(","list_id":"l1","starred":true,"recurrence_type":"week",)" +
                            R"("recurrence_count":2,"due_date":"2024-05-01",)" +
                            R"("created_at":"2024-01-01T10:00:00Z",)" +
                            R"("updated_at":"2024-01-02T10:00:00Z",)" +
                            R"("local_identifier":"localId:Mac:u0:Task:)" + id + R"("})")
      .as_object();
}

// Every stored value of the record but its identity, by key.
FHValue::Dictionary storedValues(const FHStoredObject& record, const FHStoredObject& counterpart) {
  FHValue::Dictionary out;
  for (auto p : record.entity()->slots()) {
    if (p->name == "remoteID" || p->name == "clientID") continue;
    out[p->name] = record.valueForKey(p->name);
    // Related users differ by record, not by what they stand for.
    if (p->name == "owner" || p->name == "creator")
      out[p->name] = FHValue(record.valueForKey(p->name).isNull() ==
                             counterpart.valueForKey(p->name).isNull());
  }
  return out;
}

TEST_F(FHUnrecordedLoadTest, ANewRecordEndsAsLoadingRecordingAndDiscardingLeaveIt) {
  synced<FHTaskList>("l1");
  FHLoaderCache cache;
  auto recorded = FHTask::insertInManagedObjectContext(context_.get());
  recorded->loadFromDictionary(taskJSON("t1", "u1"), &cache);
  recorded->discardChangeSet();
  auto unrecorded = FHTask::insertInManagedObjectContext(context_.get());
  unrecorded->loadNewRecordFromDictionary(taskJSON("t2", "u2"), &cache);

  EXPECT_EQ(unrecorded->remoteID(), "t2");
  EXPECT_EQ(unrecorded->clientID(), "localId:Mac:u0:Task:t2");
  EXPECT_EQ(storedValues(*unrecorded, *recorded), storedValues(*recorded, *unrecorded));
  EXPECT_TRUE(unrecorded->changesData().isNull());
  EXPECT_EQ(unrecorded->syncState(), recorded->syncState());
  EXPECT_EQ(changesOf(*unrecorded), changesOf(*recorded));

  // The loader made a user for each, as it does for any task.
  for (auto& task : {recorded, unrecorded}) EXPECT_TRUE(task->relatedObjectForKey("owner"));

  // Later edits of the record are recorded again.
  unrecorded->setTitle("Edited");
  EXPECT_EQ(valueIn(changesOf(*unrecorded).back(), "title"), FHValue("Edited"));
}

TEST_F(FHUnrecordedLoadTest, AStoredRecordWithPendingEditsIsLoadedAndDiscardedAsBefore) {
  struct Case {
    const char* name;
    bool stored;
  };
  for (auto c : {Case{"stored, edited", true}, Case{"inserted, edited", false}}) {
    auto task = c.stored ? synced<FHTask>(std::string("s-") + c.name)
                         : FHTask::insertInManagedObjectContext(context_.get());
    task->setNote(std::string("pending"));
    ASSERT_FALSE(task->changesData().isNull()) << c.name;
    FHLoaderCache cache;
    task->loadNewRecordFromDictionary(taskJSON(std::string("r-") + c.name, "u3"), &cache);
    EXPECT_EQ(task->title(), "Loaded") << c.name;
    EXPECT_TRUE(task->changesData().isNull()) << c.name;
    EXPECT_EQ(task->syncState(), FHSyncStateUnsynced) << c.name;
  }
}

}  // namespace
