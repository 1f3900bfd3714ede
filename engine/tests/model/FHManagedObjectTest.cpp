// The store mechanics of the record base class: lookups, fetches, soft delete, client
// identifiers, inverted maps and key-value access.
#include "../store/FHStoreTestSupport.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHUser.h"
#include "platform/FHUUID.h"

namespace {

// Exercises the record base class through concrete entities, on a store that SetUp opens for each
// test. Records are inserted into context_ and stay pending until a test saves, which matters
// where a fetch has to combine stored rows with unsaved ones. Misuse is mostly checked twice, by
// the value returned and by the number of matching reports, so changing the wording of a report
// breaks tests here.
class FHManagedObjectTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    store_ = openStore();
    context_ = contextOn(store_);
  }
  // A null identifier leaves that field as the insert made it, which is not the same as setting an
  // empty string. The sync state is always written. The record is not saved.
  std::shared_ptr<FHTask> task(const char* remoteID, const char* clientID, int state) {
    auto t = FHTask::insertInManagedObjectContext(context_.get());
    if (remoteID) t->setRemoteID(std::string(remoteID));
    if (clientID) t->setClientID(std::string(clientID));
    t->setSyncState(state);
    return t;
  }
  std::shared_ptr<FHPersistentStoreCoordinator> store_;
  FHManagedObjectContext::Ptr context_;
};

TEST_F(FHManagedObjectTest, LookupByClientIdentifierAdoptsTheRemoteIdentifier) {
  auto local = task(nullptr, "localId:Mac:7:Task:ABC", FHSyncStateSyncing);
  ASSERT_FALSE(context_->save());
  // No record has "55" yet, so the lookup falls back to the client identifier and writes "55" onto
  // the record it finds.
  auto found = FHTask::fetchEntityWithRemoteID(
      std::string("55"), std::string("localId:Mac:7:Task:ABC"), context_.get());
  EXPECT_EQ(found, local);
  EXPECT_EQ(local->remoteID(), "55");
  // Now found by the remote identifier alone, also in another context after saving.
  ASSERT_FALSE(context_->save());
  // A second context has its own record instances, so this lookup succeeds only if the adopted
  // identifier reached the store.
  auto other = contextOn(store_);
  auto again = FHTask::fetchEntityWithRemoteID(std::string("55"), other.get());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->clientID(), "localId:Mac:7:Task:ABC");
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHManagedObjectTest, AnAbsentRemoteIdentifierFindsTheRecordWithout) {
  auto settings = FHSettings::insertInManagedObjectContext(context_.get());
  // An absent identifier is a search for a record that has none, not a missing argument.
  auto found = FHSettings::fetchEntityWithRemoteID(std::nullopt, context_.get());
  EXPECT_EQ(found, settings);
  // The existing record satisfies the request, so nothing is inserted and the count below stays at
  // one.
  EXPECT_EQ(FHSettings::fetchOrCreateEntityWithRemoteID(std::nullopt, context_.get()), settings);
  EXPECT_EQ(fetch(*context_, "Settings").size(), 1u);
}

TEST_F(FHManagedObjectTest, AMismatchingRemoteIdentifierIsReportedAndTheRecordReturned) {
  auto t = task("9", "localId:x", FHSyncStateSynced);
  // The record is reached by its client identifier although it already holds "9". The stored
  // identifier wins: it is reported as a mismatch and not replaced by "10".
  auto found =
      FHTask::fetchEntityWithRemoteID(std::string("10"), std::string("localId:x"), context_.get());
  EXPECT_EQ(found, t);
  EXPECT_EQ(t->remoteID(), "9");
  EXPECT_EQ(reportsContaining("ALog: ([obj.remoteID isEqualToString:remoteID]), Unexpected "
                              "database ID (9 vs 10)"),
            1u);
}

TEST_F(FHManagedObjectTest, FetchOrCreateMakesARecordWithOnlyTheRemoteIdentifier) {
  auto made = FHUser::fetchOrCreateEntityWithRemoteID(std::string("u1"), context_.get());
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->isInserted());
  EXPECT_EQ(made->remoteID(), "u1");
  EXPECT_EQ(made->clientID(), std::nullopt);
  EXPECT_EQ(made->syncState(), FHSyncStateUnsynced);
  // The record is still unsaved here, so the lookup has to see pending inserts or it would create
  // a duplicate.
  EXPECT_EQ(FHUser::fetchOrCreateEntityWithRemoteID(std::string("u1"), context_.get()), made);
}

TEST_F(FHManagedObjectTest, ASingleFetchThatFindsTwoReportsAndGivesNothing) {
  task("1", nullptr, 2)->setTitle("same");
  ASSERT_FALSE(context_->save());
  task("2", nullptr, 2)->setTitle("same");  // unsaved: joins the one-row answer
  // The stored row and the pending one both match, and null is returned instead of an arbitrary
  // pick.
  EXPECT_EQ(FHTask::fetchEntityWithPredicate(pred("title == 'same'"), context_.get()), nullptr);
  EXPECT_EQ(reportsContaining("Muliple objects fetched altough only a single one was expected."),
            1u);
  // No match gives null as well, so the result alone does not tell a caller whether none or
  // several were found.
  EXPECT_EQ(FHTask::fetchEntityWithPredicate(pred("title == 'other'"), context_.get()), nullptr);
  EXPECT_EQ(FHTask::fetchEntityWithPredicate(pred("title == 'x'"), nullptr), nullptr);
  EXPECT_EQ(reportsContaining("Managed object context must not be `nil`."), 1u);
}

TEST_F(FHManagedObjectTest, FetchesByEntityAndByName) {
  task("1", nullptr, 2)->setTitle("b");
  task("2", nullptr, 2)->setTitle("a");
  FHTaskList::insertInManagedObjectContext(context_.get())->setTitle("list");
  auto sorted = FHTask::fetchEntitiesWithPredicate(nullptr, {{"title", true}}, context_.get());
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0]->title(), "a");
  // A fetch on the parent entity includes its subentities: two tasks and one list make three.
  auto resources = FHResource::fetchEntitiesWithPredicate(nullptr, context_.get());
  EXPECT_EQ(resources.size(), 3u);
  ASSERT_FALSE(context_->save());
  // The sort is applied before the limit of one: in descending order "b" comes before "a", so "b"
  // is the row left.
  auto limited =
      FHTask::fetchEntitiesWithPredicate(nullptr, 1, true, {{"title", false}}, context_.get());
  ASSERT_TRUE(limited);
  EXPECT_EQ(titles({limited->begin(), limited->end()}), (std::vector<std::string>{"b"}));
  EXPECT_EQ(FHManagedObject::fetchObjectsForEntityName("TaskList", nullptr, context_.get()).size(),
            1u);
  // An unknown entity name throws, unlike the misuse below, which is reported and gives an absent
  // result.
  EXPECT_THROW(FHManagedObject::fetchObjectsForEntityName("Nothing", nullptr, context_.get()),
               FHException);
  // The base class stands for no entity of its own. The result is absent, which differs from a
  // list without rows.
  EXPECT_FALSE(
      FHManagedObject::fetchEntitiesWithPredicate(nullptr, nullptr, 0, true, {}, context_.get()));
  EXPECT_EQ(reportsContaining("Class does not have 'entityInManagedObjectContext'"), 1u);
}

TEST_F(FHManagedObjectTest, SoftDelete) {
  // `removed` tells whether the record leaves the context at once. That holds only for a record
  // that is unsynced and has no remote identifier. The other three stay, carry a deletion time and
  // end up Unsynced: the one with "17" goes from Synced back to Unsynced.
  struct Case {
    const char* name;
    const char* remoteID;
    int state;
    bool removed;
  };
  const Case cases[] = {
      {"never synced", nullptr, FHSyncStateUnsynced, true},
      {"synced", "17", FHSyncStateSynced, false},
      {"in flight without id", nullptr, FHSyncStateSyncing, false},
      {"unsynced with id", "18", FHSyncStateUnsynced, false},
  };
  for (auto& c : cases) {
    auto t = task(c.remoteID, nullptr, c.state);
    ASSERT_FALSE(context_->save());
    EXPECT_FALSE(t->wasDeletedFromContext()) << c.name;
    t->softDelete();
    // True on both paths, so this covers records that are only marked. isDeleted() is true just
    // for those really removed.
    EXPECT_TRUE(t->wasDeletedFromContext()) << c.name;
    EXPECT_EQ(t->isDeleted(), c.removed) << c.name;
    if (!c.removed) {
      EXPECT_TRUE(t->deletedAt()) << c.name;
      EXPECT_EQ(t->syncState(), FHSyncStateUnsynced) << c.name;
      auto stamp = t->deletedAt();
      t->softDelete();  // a second delete does nothing
      EXPECT_EQ(t->deletedAt(), stamp) << c.name;
    }
    ASSERT_FALSE(context_->save());
    // Saving detaches a removed record from its context, while a marked one remains attached.
    EXPECT_EQ(t->managedObjectContext() == nullptr, c.removed) << c.name;
  }
}

TEST_F(FHManagedObjectTest, ClientIdentifiersNameThePlatformTheMeUserAndTheEntity) {
  auto me = FHUser::insertInManagedObjectContext(context_.get());
  me->setRemoteID(std::string("me-7"));
  // The me-user has to exist before identifiers are generated, as its remote identifier becomes
  // part of them.
  me->setMeValue(true);
  struct Case {
    FHManagedObject::Ptr record;
    const char* entitySlot;
  };
  // The slot is not always the entity name: a TaskList record gives "List".
  const Case cases[] = {{FHTaskList::insertInManagedObjectContext(context_.get()), "List"},
                        {FHReminder::insertInManagedObjectContext(context_.get()), "Reminder"},
                        {FHTask::insertInManagedObjectContext(context_.get()), "Task"}};
  for (auto& c : cases) {
    auto id = c.record->generateClientIDForObject();
    std::string prefix = std::string("localId:Mac:me-7:") + c.entitySlot + ":";
    // This must stop the test on failure, because substr below throws when the identifier is
    // shorter than the prefix.
    ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
    EXPECT_TRUE(FHIsCanonicalUUIDString(id.substr(prefix.size()))) << id;
  }
  EXPECT_TRUE(reports().empty());
  // Without a remote identifier the user's slot is left empty, giving two colons in a row. An
  // identifier is still produced, along with a report.
  me->setRemoteID(std::nullopt);
  auto id = cases[2].record->generateClientIDForObject();
  EXPECT_EQ(id.rfind("localId:Mac::Task:", 0), 0u);
  EXPECT_EQ(reportsContaining("Need a user with a remoteID for valid client IDs"), 1u);
}

TEST_F(FHManagedObjectTest, InvertedMapsAndClassPaths) {
  auto map = FHTask::localToRemoteAttributeMapping();
  EXPECT_EQ(map.at("orderIndexDouble"), "position");
  EXPECT_EQ(map.at("taskList"), "list_id");
  EXPECT_EQ(map.size(), 17u);
  // 18 entries of which "position" stands twice with the same target.
  EXPECT_EQ(FHTask::remoteToLocalAttributeMapping()->size(), 17u);
  EXPECT_EQ(FHReminder::localToRemoteAttributeMapping().at("owner"), "owner_id");
  EXPECT_EQ(FHTask::crudPath(), "me/tasks");
  EXPECT_EQ(FHTaskList::crudPath(), "me/lists");
  // The base class has no path: the call is reported and gives an absent value instead of failing.
  EXPECT_EQ(FHManagedObject::crudPath(), std::nullopt);
  EXPECT_EQ(reportsContaining("This method must not be called."), 1u);
  // A class without a mapping of its own gets an empty inverted map and a report.
  EXPECT_TRUE(FHUser::localToRemoteAttributeMapping().empty());
  EXPECT_EQ(reportsContaining("remoteToLocalAttributeMapping shouldn't be called here!"), 1u);
}

TEST_F(FHManagedObjectTest, KeyValueAccessByName) {
  auto list = FHTaskList::insertInManagedObjectContext(context_.get());
  auto t = FHTask::insertInManagedObjectContext(context_.get());
  t->setValueForKey(FHValue("by name"), FHTaskAttributes::note);
  EXPECT_EQ(t->note(), "by name");
  // Relationships are written by name as the record's URI, not as a pointer. This works before the
  // first save.
  t->setValueForKey(FHValue(list->objectID().URIRepresentation()), FHTaskRelationships::taskList);
  EXPECT_EQ(t->taskList(), list);
  // The list has no title yet, and a path ending in an unset attribute reads as a null value.
  EXPECT_EQ(t->valueForKeyPath("taskList.title"), FHValue());
  list->setTitle("L");
  EXPECT_EQ(t->valueForKeyPath("taskList.title"), FHValue("L"));
  // Setting the task's list also filled the inverse side, which reads as an array of URIs.
  EXPECT_EQ(list->valueForKey("tasks"),
            FHValue(FHValue::Array{FHValue(t->objectID().URIRepresentation())}));
  // Emptying the to-many side clears the task's own reference too.
  list->setValueForKey(FHValue(FHValue::Array{}), "tasks");
  EXPECT_EQ(t->taskList(), nullptr);
  EXPECT_EQ(t->syncState(), FHSyncStateUnsynced);
  t->setValueForKey(FHValue("x"), "noSuchKey");
  EXPECT_EQ(reportsContaining("Unknown key noSuchKey of Task"), 1u);
  EXPECT_EQ(t->valueForKey("noSuchKey"), FHValue());
  t->setValueForKey(FHValue("not a record"), "taskList");
  EXPECT_EQ(reportsContaining("A to-one relationship takes a record URI: taskList"), 1u);
}

}  // namespace
