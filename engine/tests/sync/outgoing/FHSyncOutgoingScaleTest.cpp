// A routine sync of a large account: the scan and the build touch the edited records and what
// they point to, never the rest of the store.
#include "FHSyncOutgoingTestSupport.h"

namespace {

using FHSyncOutgoingScaleTest = FHSyncOutgoingTest;

TEST_F(FHSyncOutgoingScaleTest, AThousandEditsInAHundredThousandTasksLoadOnlyTheEditedRecords) {
  constexpr int kTasks = 100000, kEvery = 100, kLists = 20;
  std::vector<std::shared_ptr<FHTaskList>> lists;
  for (int i = 0; i < kLists; ++i) lists.push_back(synced<FHTaskList>("L-" + std::to_string(i)));
  std::vector<std::shared_ptr<FHTask>> edited;
  for (int i = 0; i < kTasks; ++i) {
    auto task = FHTask::insertInManagedObjectContext(main_);
    task->setRemoteID("t-" + std::to_string(i));
    task->setTitle("task " + std::to_string(i));
    task->setTaskList(lists[i % kLists]);
    task->discardChangeSet();
    task->setSyncState(FHSyncStateSynced);
    if (i % kEvery == 0) edited.push_back(task);
  }
  saveMain();
  // Edited, and moved to the next list.
  for (size_t i = 0; i < edited.size(); ++i) {
    edited[i]->setTitle("edited " + std::to_string(i));
    edited[i]->setTaskList(lists[(i + 1) % kLists]);
  }
  saveMain();
  main_->reset();  // what the test's own context holds is no measure of the manager's

  auto changes = build(false);

  ASSERT_EQ(changes.size(), edited.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    ASSERT_EQ(changes[i]->method(), "PUT");
    ASSERT_EQ(changes[i]->changes().size(), 2u) << json(changes[i]->changes());
  }
  EXPECT_EQ(stringAt(changes[0]->changes(), "list_id"), "L-1");
  EXPECT_EQ(stringAt(changes[0]->changes(), "title"), "edited 0");
  onQueue([&] {
    size_t registered = manager().managedObjectContext()->registeredObjects().size();
    EXPECT_LE(registered, edited.size() + kLists + 2);
  });
}

}  // namespace
