// Saves of worker contexts reaching the main context, on real threads.
#include <atomic>

#include "FHStoreTestSupport.h"
#include "fhapi/FHMainQueue.h"

namespace {

using FHMergeTest = FHStoreTest;

// Returns null both when nothing matches and when more than one task does, so a record merged in
// twice counts as not there.
std::shared_ptr<FHTask> onlyTask(FHManagedObjectContext& context, const char* title) {
  auto found =
      FHStoreTest::fetch(context, "Task", FHStoreTest::pred("title == %@", {FHValue(title)}));
  return found.size() == 1 ? std::dynamic_pointer_cast<FHTask>(found[0]) : nullptr;
}

TEST_F(FHMergeTest, AWorkerSaveShowsInTheMainContextOnlyAfterTheMerge) {
  struct Heard {
    std::set<std::string> classes;
    size_t ids;
    bool onClient;
  };
  std::vector<Heard> heard;
  // The announcer can be called from inside the worker's block, off the test's thread, so every
  // use of the vector takes this lock.
  std::mutex heardLock;
  FHCoreDataContext::setModifiedObjectsAnnouncer(
      [&](const std::set<std::string>& c, const std::vector<FHObjectID>& ids, bool client) {
        std::lock_guard lock(heardLock);
        heard.push_back({c, ids.size(), client});
      });
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto existing = FHTask::insertInManagedObjectContext(main);
  existing->setTitle("before");
  // This save is the first announcement, heard[0]; the worker's save below becomes heard[1].
  store.saveChanges();
  auto existingID = existing->objectID();

  auto worker = store.createWorkerManagedObjectContext();
  ASSERT_EQ(worker->concurrencyType(), FHPrivateQueueConcurrencyType);
  // The main thread waits here and does not turn its run loop until runUntil below, so the
  // worker's save is in the store while the merge is still pending.
  worker->performBlockAndWait([&] {
    EXPECT_TRUE(worker->operationQueue()->isCurrent());
    auto mine = std::dynamic_pointer_cast<FHTask>(worker->existingObjectWithID(existingID));
    ASSERT_TRUE(mine);
    mine->setTitle("after");
    FHTask::insertInManagedObjectContext(worker.get())->setTitle("inserted");
    // save() returns an error, so false means that it succeeded.
    EXPECT_FALSE(worker->save());
  });
  {
    std::lock_guard lock(heardLock);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].classes, (std::set<std::string>{"FHTask"}));
    // Two IDs, the retitled task and the inserted one, but a single class name because the classes
    // form a set.
    EXPECT_EQ(heard[1].ids, 2u);
    EXPECT_FALSE(heard[1].onClient);
  }
  // Saved, but not merged yet: the main context still reads its snapshot.
  EXPECT_EQ(existing->title(), "before");
  EXPECT_EQ(onlyTask(*main, "inserted"), nullptr);
  // The store holds two tasks by now; a fetch in the main context must hide the second one until
  // the merge, just as the property read above hides the new title.
  EXPECT_EQ(fetch(*main, "Task").size(), 1u);
  ASSERT_TRUE(FHRunLoop::runUntil(
      [&] { return existing->title() == "after" && onlyTask(*main, "inserted"); }, 10));
  // Merged values arrive as saved state. If they counted as edits, the main context would write
  // the worker's changes back at its next save.
  EXPECT_FALSE(main->hasChanges());
}

TEST_F(FHMergeTest, UnsavedMainEditsWinPropertyByProperty) {
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto task = FHTask::insertInManagedObjectContext(main);
  task->setTitle("title");
  task->setNote("note");
  task->setStarredValue(false);
  store.saveChanges();
  // Only the title is edited on both sides; note and starred are changed by the worker alone.
  task->setTitle("main's title");  // unsaved

  auto worker = store.createWorkerManagedObjectContext();
  auto id = task->objectID();
  worker->performBlockAndWait([&] {
    auto mine = std::dynamic_pointer_cast<FHTask>(worker->existingObjectWithID(id));
    mine->setTitle("worker's title");
    mine->setNote("worker's note");
    mine->setStarredValue(true);
    EXPECT_FALSE(worker->save());
  });
  // Waits on the note because the main context has not touched it: its new value is the sign that
  // the merge has run. The title could not serve, since it must stay as it is.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return task->note() == "worker's note"; }, 10));
  EXPECT_EQ(task->title(), "main's title");
  EXPECT_TRUE(task->starredValue());
  EXPECT_TRUE(main->hasChanges());
  // Of the worker's properties only the title stays an unsaved edit here (the change set,
  // edited by both, is the main context's too).
  auto unsaved = task->changedValues();
  EXPECT_TRUE(unsaved.count("title"));
  EXPECT_FALSE(unsaved.count("note"));
  EXPECT_FALSE(unsaved.count("starred"));
  // Stores the title that won. The worker's note and starred value must survive this save, so the
  // main context may not write back the values it held before the merge.
  store.saveChanges();

  // A new context has no earlier snapshot of the task, so it shows what the store really holds
  // after both saves.
  auto reader = store.createWorkerManagedObjectContext();
  reader->performBlockAndWait([&] {
    auto stored = std::dynamic_pointer_cast<FHTask>(reader->existingObjectWithID(id));
    EXPECT_EQ(stored->title(), "main's title");
    EXPECT_EQ(stored->note(), "worker's note");
    EXPECT_TRUE(stored->starredValue());
  });
}

TEST_F(FHMergeTest, AMergedDeletionLeavesNoDanglingRelationship) {
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto list = FHTaskList::insertInManagedObjectContext(main);
  auto inList = FHTask::insertInManagedObjectContext(main);
  // This link is saved, so the worker's store knows of it. The one made for the other task after
  // the save exists only in the main context, and the merge itself has to clear it.
  inList->setTaskList(list);
  auto moving = FHTask::insertInManagedObjectContext(main);
  moving->setTitle("moving");
  store.saveChanges();
  moving->setTaskList(list);  // unsaved: must not survive the list's deletion
  auto listID = list->objectID();

  auto worker = store.createWorkerManagedObjectContext();
  worker->performBlockAndWait([&] {
    worker->deleteObject(worker->existingObjectWithID(listID));
    EXPECT_FALSE(worker->save());
  });
  // A merged deletion detaches the object from its context. The test's own pointer keeps the
  // object alive, so it can still be asked.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return list->managedObjectContext() == nullptr; }, 10));
  EXPECT_EQ(inList->taskList(), nullptr);
  EXPECT_EQ(moving->taskList(), nullptr);
  EXPECT_EQ(main->existingObjectWithID(listID), nullptr);
  // Would fail or leave changes behind if a task still pointed at the deleted list.
  store.saveChanges();
  EXPECT_FALSE(main->hasChanges());
  // Compares the raw value with an empty one, so a leftover reference that merely resolves to null
  // does not pass.
  for (auto& t : fetch(*main, "Task")) EXPECT_EQ(t->valueForKey("taskList"), FHValue());
}

TEST_F(FHMergeTest, TwoWorkersOnTwoThreadsAndTheMainThreadTogether) {
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto shared = FHTaskList::insertInManagedObjectContext(main);
  shared->setTitle("shared");
  store.saveChanges();
  auto listID = shared->objectID();

  constexpr int kWorkers = 2, kSaves = 10, kPerSave = 10;
  std::atomic<int> finished{0};
  std::vector<FHManagedObjectContext::Ptr> workers;
  for (int w = 0; w < kWorkers; ++w) workers.push_back(store.createWorkerManagedObjectContext());
  for (int w = 0; w < kWorkers; ++w) {
    auto worker = workers[w];
    // The worker, its number and the list's ID are captured by value because the loop moves on
    // before the block runs; the counter is captured by reference and has to outlive the block.
    worker->performBlock([worker, w, listID, &finished] {
      auto list = std::dynamic_pointer_cast<FHTaskList>(worker->existingObjectWithID(listID));
      for (int s = 0; s < kSaves; ++s) {
        for (int i = 0; i < kPerSave; ++i) {
          auto t = FHTask::insertInManagedObjectContext(worker.get());
          // Titles are unique across workers and saves: worker 1 in save 2 at i = 3 writes
          // "w1-23".
          t->setTitle("w" + std::to_string(w) + "-" + std::to_string(s * kPerSave + i));
          t->setTaskList(list);
        }
        // Both workers change the same property of the same list, so their saves overlap on one
        // record. The values tell them apart: worker 1 in save 3 writes 1003. Which one ends up
        // last is not checked.
        list->setOrderIndexDoubleValue(w * 1000 + s);
        EXPECT_FALSE(worker->save());
      }
      finished.fetch_add(1);
    });
  }
  // Meanwhile the main thread edits and saves its own records.
  for (int i = 0; i < 20; ++i) {
    FHTask::insertInManagedObjectContext(main)->setTitle("main-" + std::to_string(i));
    store.saveChanges();
    // Lets merges that are already waiting run between the main thread's own saves, instead of all
    // at the end.
    FHRunLoop::runPending();
  }
  // One list, 20 main tasks and 2 * 10 * 10 = 200 worker tasks make 221. The fetch below asks for
  // "Resource", which counts lists and tasks together.
  size_t expected = 1 + 20 + kWorkers * kSaves * kPerSave;
  // The counter only says that the workers have saved; the record count says that the merges have
  // reached the main context too. Both are needed.
  ASSERT_TRUE(FHRunLoop::runUntil(
      [&] { return finished.load() == kWorkers && fetch(*main, "Resource").size() == expected; },
      60));
  // 200 and not 220, because the main thread's tasks were never put in the list.
  EXPECT_EQ(shared->tasks().size(), size_t(kWorkers * kSaves * kPerSave));
  // The counter goes up before a worker's block has returned. Waiting for an empty block on each
  // queue lets the earlier one end before the locals it refers to go away.
  for (auto& worker : workers) worker->performBlockAndWait([] {});
}

}  // namespace
