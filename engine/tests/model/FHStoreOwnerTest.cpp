// The store owner against what a host does around it: contexts that outlive a reset, records
// of the wrong context handed to a hard delete, and fetches that must see unsaved edits of
// related records.
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHUser.h"
#include "store/FHStoreTestSupport.h"

namespace {

using FHStoreOwnerTest = FHStoreTest;

TEST_F(FHStoreOwnerTest, AContextMadeBeforeAResetCanNeitherFetchNorSaveAfterIt) {
  auto& store = FHCoreDataContext::shared();
  // One worker connected before the reset, one that never touched the store (it connects
  // lazily, by path, which would reach the new file).
  auto connected = store.createWorkerManagedObjectContext();
  auto untouched = store.createWorkerManagedObjectContext();
  ASSERT_TRUE(connected && untouched);
  FHTask::insertInManagedObjectContext(connected.get())->setTitle("old account");
  ASSERT_FALSE(connected->save());

  store.reset();
  for (auto& context : {connected, untouched}) {
    FHTask::insertInManagedObjectContext(context.get())->setTitle("leak");
    auto saved = context->save();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->localizedDescription.find("reset"), std::string::npos);
    FHFetchRequest request = FHFetchRequest::fetchRequestWithEntityName("Task");
    auto fetched = context->executeFetchRequest(request);
    EXPECT_FALSE(fetched);
  }
  // The new store holds nothing of the old account.
  auto fresh = store.createWorkerManagedObjectContext();
  EXPECT_TRUE(fetch(*fresh, "Task").empty());
  auto main = store.managedObjectContext();
  ASSERT_TRUE(main);
  EXPECT_TRUE(fetch(*main, "Task").empty());
}

TEST_F(FHStoreOwnerTest, AHardDeleteOfAnotherContextsRecordDeletesItInTheMainContext) {
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto task = FHTask::insertInManagedObjectContext(main);
  task->setTitle("doomed");
  store.saveChanges();
  auto worker = store.createWorkerManagedObjectContext();
  std::optional<FHStoreError> error;
  auto theirs =
      std::dynamic_pointer_cast<FHTask>(worker->existingObjectWithID(task->objectID(), &error));
  ASSERT_TRUE(theirs) << (error ? error->description() : "");

  store.deleteObject(theirs);
  EXPECT_EQ(reportsContaining("Object must be in the main MOC."), 1u);
  EXPECT_EQ(reportsContaining("not in this context"), 0u);
  EXPECT_TRUE(task->isDeleted());
  store.saveChanges();
  EXPECT_TRUE(fetch(*main, "Task").empty());

  // A record that exists only in another context has nothing to delete in the main one.
  auto unsaved = FHTask::insertInManagedObjectContext(worker.get());
  store.deleteObject(unsaved);
  EXPECT_EQ(reportsContaining("Object must be in the main MOC."), 2u);
  EXPECT_FALSE(main->hasChanges());
}

// The answer of a fetch equals the filter evaluated over the context's current records,
// related ones included, whether the related edit is saved or not.
TEST_F(FHStoreOwnerTest, FiltersAndSortsThroughToOneRelationshipsSeeUnsavedEdits) {
  auto store = openStore();
  auto context = contextOn(store);
  auto me = FHUser::insertInManagedObjectContext(context.get());
  auto other = FHUser::insertInManagedObjectContext(context.get());
  auto early = FHTaskList::insertInManagedObjectContext(context.get());
  auto late = FHTaskList::insertInManagedObjectContext(context.get());
  early->setOrderIndexDouble(1);
  late->setOrderIndexDouble(2);
  auto mine = FHTask::insertInManagedObjectContext(context.get());
  mine->setTitle("mine");
  mine->setAssignee(me);
  mine->setTaskList(late);
  auto theirs = FHTask::insertInManagedObjectContext(context.get());
  theirs->setTitle("theirs");
  theirs->setAssignee(other);
  theirs->setTaskList(early);
  ASSERT_FALSE(context->save());

  auto assignedToMe = pred("assignee.me == TRUE");
  EXPECT_TRUE(fetch(*context, "Task", assignedToMe).empty());
  me->setMe(true);  // unsaved
  EXPECT_EQ(titles(fetch(*context, "Task", assignedToMe)), std::vector<std::string>{"mine"});
  EXPECT_EQ(context->countForFetchRequest({"Task", assignedToMe, {}, 0, true, false}),
            std::optional<size_t>(1));
  // With a limit too, and from the other side: a saved flag cleared in memory.
  EXPECT_EQ(titles(fetch(*context, "Task", assignedToMe, {}, 1)), std::vector<std::string>{"mine"});
  ASSERT_FALSE(context->save());
  me->setMe(false);
  EXPECT_TRUE(fetch(*context, "Task", assignedToMe).empty());

  // Sorting by the list's position follows the unsaved positions.
  std::vector<FHSortDescriptor> byList = {{"taskList.orderIndexDouble", true}};
  EXPECT_EQ(titles(fetch(*context, "Task", nullptr, byList)),
            (std::vector<std::string>{"theirs", "mine"}));
  early->setOrderIndexDouble(3);
  EXPECT_EQ(titles(fetch(*context, "Task", nullptr, byList)),
            (std::vector<std::string>{"mine", "theirs"}));
  EXPECT_EQ(titles(fetch(*context, "Task", nullptr, byList, 1)), std::vector<std::string>{"mine"});
}

TEST_F(FHStoreOwnerTest, ABatchedLookupFindsSavedAndUnsavedRecordsAcrossChunks) {
  auto store = openStore();
  auto context = contextOn(store);
  std::vector<std::string> ids;
  for (int i = 0; i < 1300; ++i) {
    ids.push_back(std::to_string(1000 + i));
    if (i % 13 == 0) continue;  // no such record
    FHTask::createEntityRemoteID(ids.back(), context.get());
    if (i == 700) {
      ASSERT_FALSE(context->save());  // the first ones stored, the rest unsaved
    }
  }
  auto found = FHTask::fetchEntitiesWithRemoteIDs(ids, context.get());
  EXPECT_EQ(found.size(), 1300u - 100u);
  for (size_t i = 0; i < ids.size(); ++i) {
    auto it = found.find(ids[i]);
    ASSERT_EQ(it != found.end(), i % 13 != 0) << ids[i];
    if (it != found.end()) {
      EXPECT_EQ(it->second->remoteID(), ids[i]);
    }
  }
}

TEST_F(FHStoreOwnerTest, CountingBuildsNoRecordsAndStillSeesUnsavedChanges) {
  auto store = openStore();
  {
    auto writer = contextOn(store);
    for (int i = 0; i < 1000; ++i)
      FHTask::insertInManagedObjectContext(writer.get())->setStarred(i % 2 == 0);
    ASSERT_FALSE(writer->save());
  }
  auto context = contextOn(store);
  FHFetchRequest starred{"Task", pred("starred == YES"), {}, 0, true, false};
  EXPECT_EQ(context->countForFetchRequest(starred), std::optional<size_t>(500));
  EXPECT_TRUE(context->registeredObjects().empty());
  FHTask::insertInManagedObjectContext(context.get())->setStarred(true);
  EXPECT_EQ(context->countForFetchRequest(starred), std::optional<size_t>(501));
}

TEST_F(FHStoreOwnerTest, TheMeUserIsKeptPerContextAndFollowsItsFlag) {
  auto store = openStore();
  auto context = contextOn(store);
  auto first = FHUser::insertInManagedObjectContext(context.get());
  first->setMe(true);
  EXPECT_EQ(FHUser::meUserInManagedObjectContext(context.get()), first);
  EXPECT_EQ(FHUser::meUserInManagedObjectContext(context.get()), first);
  first->setMe(false);
  auto second = FHUser::insertInManagedObjectContext(context.get());
  second->setMe(true);
  EXPECT_EQ(FHUser::meUserInManagedObjectContext(context.get()), second);
  context->deleteObject(second);
  EXPECT_EQ(FHUser::meUserInManagedObjectContext(context.get()), nullptr);
}

TEST_F(FHStoreOwnerTest, TheIdentityMapLetsUnchangedRecordsGoAndKeepsEditedOnes) {
  auto store = openStore();
  {
    auto writer = contextOn(store);
    for (int i = 0; i < 3000; ++i)
      FHTask::insertInManagedObjectContext(writer.get())->setTitle("t" + std::to_string(i));
    ASSERT_FALSE(writer->save());
  }
  auto context = contextOn(store);
  fetch(*context, "Task");
  EXPECT_TRUE(context->registeredObjects().empty());

  auto byTitle = [&](const char* title) {
    auto found = fetch(*context, "Task", pred("title == %@", {FHValue(title)}));
    return found.size() == 1 ? found.front() : nullptr;
  };
  auto held = byTitle("t1");
  EXPECT_EQ(byTitle("t1"), held);  // one record per row while it is held
  {
    auto edited = byTitle("t2");
    edited->setValueForKey(FHValue("renamed"), "title");
  }
  auto again = byTitle("renamed");
  ASSERT_TRUE(again);  // the unsaved edit is still there
  EXPECT_TRUE(again->isUpdated());
  EXPECT_EQ(context->registeredObjects().size(), 2u);
}

TEST_F(FHStoreOwnerTest, AResetThatCannotRemoveTheStoreLeavesItClosed) {
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  FHTask::insertInManagedObjectContext(main)->setTitle("old account");
  store.saveChanges();
  // Something at the store's path that cannot be removed (a folder that is not empty stands
  // for a file the user may not delete; root may delete any file).
  auto url = *FHCoreDataContext::persistentStoreURL();
  std::filesystem::rename(url, url.string() + ".kept");
  std::filesystem::create_directories(url / "inside");

  store.reset();
  EXPECT_FALSE(store.isPersistentStoreValid());
  EXPECT_EQ(store.managedObjectContext(), nullptr);
  EXPECT_EQ(reportsContaining("The store could not be removed and stays closed"), 1u);
}

}  // namespace
