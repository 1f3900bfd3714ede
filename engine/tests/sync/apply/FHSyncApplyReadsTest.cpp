// Collection reads: new records in the right order, the service's values under pending local
// edits, deletions made elsewhere, local deletions that must still go out, a record created by
// this device in the same batch, the settings record, and an empty answer.
#include "FHSyncApplyTestSupport.h"
#include "fhapi/FHSettings.h"

namespace {

using FHSyncApplyReadsTest = FHSyncApplyTest;

FHChange::Ptr read(const std::string& url, const char* entityName) {
  return FHChange::changeWithRemoteID(std::nullopt, std::nullopt, "GET", url, false, {},
                                      FHEntityNamed(entityName), std::nullopt);
}

TEST_F(FHSyncApplyReadsTest, ListsComeBeforeTasksAndParentsBeforeSubtasksWhateverTheAnswerOrder) {
  auto answers = answered(
      {read("me/tasks", "Task"), read("me/lists", "TaskList")},
      {result(200, json::array{taskJSON("S1", "sub", {{"parent_id", "T1"}, {"list_id", "L1"}}),
                               taskJSON("T1", "parent", {{"list_id", "L1"}})}),
       result(200, json::array{{{"id", "L1"}, {"title", "Home"}, {"owner_id", "u-1"}}})});

  EXPECT_FALSE(apply(answers));

  auto sub = storedByRemoteID("Task", "S1", {"parentTask", "taskList"});
  EXPECT_EQ(sub.value("parentTask"), FHValue("T1"));
  EXPECT_EQ(sub.value("taskList"), FHValue("L1"));
  auto parent = storedByRemoteID("Task", "T1", {"taskList"});
  EXPECT_EQ(parent.value("taskList"), FHValue("L1"));
  for (const auto& state : {sub, parent, storedByRemoteID("TaskList", "L1")}) {
    EXPECT_EQ(state.syncState, FHSyncStateSynced);
    EXPECT_TRUE(state.pendingKeys().empty());
  }
  EXPECT_TRUE(outgoing().empty()) << "what the service sent is not sent back";
}

TEST_F(FHSyncApplyReadsTest, PendingLocalEditsKeepTheirValuesOverTheReadsAndStayQueued) {
  auto edited = syncedTask("T1", "Old");
  edited->setTitle("Mine");
  edited->setStarredValue(true);
  saveMain();
  auto untouched = syncedTask("T2", "Old too");

  // The read's copy of T1 says nothing of "starred": the pending value stands in for it.
  auto copy = taskJSON("T1", "Server", {{"note", "from the service"}});
  copy.erase("starred");
  apply(readAnswered<FHTask>("me/tasks",
                             {copy, taskJSON("T2", "Server too", {{"note", "another"}})}));

  auto mine = stored(edited->objectID(), {"title", "note", "starred"});
  EXPECT_EQ(mine.value("title"), FHValue("Mine"));
  EXPECT_EQ(mine.value("starred"), FHValue(true));
  EXPECT_EQ(mine.value("note"), FHValue("from the service"));
  EXPECT_EQ(mine.syncState, FHSyncStateUnsynced);
  EXPECT_EQ(mine.pendingKeys(), (std::vector<std::string>{"starred", "title"}));
  auto theirs = stored(untouched->objectID(), {"title", "note"});
  EXPECT_EQ(theirs.value("title"), FHValue("Server too"));
  EXPECT_EQ(theirs.syncState, FHSyncStateSynced);
  EXPECT_TRUE(theirs.pendingKeys().empty());

  auto next = outgoing();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]->url(), "T1");
}

TEST_F(FHSyncApplyReadsTest, ARecordDeletedOnTheServiceIsRemovedEvenWithPendingEdits) {
  auto plain = syncedTask("T1", "gone");
  auto edited = syncedTask("T2", "gone too");
  edited->setTitle("edited here");
  saveMain();
  auto list = synced<FHTaskList>("L1");

  apply(readAnswered<FHTask>(
      "me/tasks", {taskJSON("T1", "gone", {{"deleted_at", "2024-03-03T10:00:00Z"}}),
                   taskJSON("T2", "gone too", {{"deleted_at", "2024-03-03T10:00:00Z"}})}));
  apply(readAnswered<FHTaskList>(
      "me/lists", {{{"id", "L1"}, {"title", "x"}, {"deleted_at", "2024-03-03T10:00:00Z"}}}));

  EXPECT_FALSE(stored(plain->objectID()).exists);
  EXPECT_FALSE(stored(edited->objectID()).exists);
  EXPECT_FALSE(stored(list->objectID()).exists);
}

// Deleted here, not yet sent: the read's copy must not take the record away before its DELETE
// goes out (the service would keep the task, and the next read would bring it back).
TEST_F(FHSyncApplyReadsTest, AReadsCopyOfARecordPendingLocalDeletionLeavesItPending) {
  auto task = syncedTask("T4", "delete me");
  task->softDelete();
  saveMain();

  apply(readAnswered<FHTask>("me/tasks", {taskJSON("T4", "Server title")}));

  auto state = stored(task->objectID(), {"title"});
  ASSERT_TRUE(state.exists);
  EXPECT_TRUE(state.deleted);
  EXPECT_EQ(state.value("title"), FHValue("delete me"));
  EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
  auto next = outgoing();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]->method(), "DELETE");
  EXPECT_EQ(next[0]->url(), "T4");
}

// A full sync sends the creation and then reads the tasks, which include the new one: the
// device ends with one record, whether the creation was confirmed or refused.
TEST_F(FHSyncApplyReadsTest, ATaskCreatedInTheSameBatchAsTheReadEndsAsOneRecord) {
  for (bool creationConfirmed : {true, false}) {
    SCOPED_TRACE(creationConfirmed ? "creation confirmed" : "creation refused");
    auto task = offlineTask("Tea");
    auto sent = outgoing(true);
    const std::string clientID = *task->clientID();
    const std::string remoteID = creationConfirmed ? "T1" : "T2";
    auto copy = taskJSON(remoteID, "Tea", {{"local_identifier", clientID}});
    json::array results;
    for (auto& change : sent) {
      if (change->method() == "POST")
        results.push_back(creationConfirmed
                              ? result(201, copy)
                              : result(422, {{"errors", {{"type", "validation_error"}}}}));
      else if (change->url() == "me/tasks")
        results.push_back(result(200, json::array{copy}));
      else
        results.push_back(result(200, json::array{}));
    }
    apply(answered(sent, results));

    EXPECT_EQ(storedCount("Task", pred("clientID == %@", {FHValue(clientID)})), 1u);
    auto state = stored(task->objectID(), {"title"});
    EXPECT_EQ(state.remoteID, remoteID);
    if (creationConfirmed) {
      EXPECT_EQ(state.syncState, FHSyncStateSynced);
      EXPECT_TRUE(outgoing().empty());
    } else {
      // Refused, but the read shows the service has it: its edits go out as an update.
      EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
      auto next = outgoing();
      ASSERT_EQ(next.size(), 1u);
      EXPECT_EQ(next[0]->method(), "PUT");
      EXPECT_EQ(next[0]->url(), remoteID);
      apply(answered(next, {result(200, copy)}));
    }
  }
}

TEST_F(FHSyncApplyReadsTest, TheSettingsReadLoadsTheOneSettingsRecordUnderPendingSettings) {
  auto settings = FHSettings::userSettingsForManagedObjectContext(main_);
  settings->setObject(FHValue("blue"), "background");
  saveMain();

  apply(answered({read("me/settings", "Settings")},
                 {result(200, {{"background", "red"}, {"inbox_name", "Box"}})}));

  onQueue([&] {
    auto context = FHCoreDataContext::shared().createWorkerManagedObjectContext();
    auto all = FHSettings::fetchEntitiesWithPredicate(nullptr, context.get());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->objectForKey("background"), FHValue("blue"));
    EXPECT_EQ(all[0]->objectForKey("inbox_name"), FHValue("Box"));
    EXPECT_EQ(all[0]->syncState(), FHSyncStateUnsynced);
  });
}

TEST_F(FHSyncApplyReadsTest, AnEmptyListOfAnswersSavesNothingAndAsksForNoMore) {
  syncedTask("T1", "there");
  FHSaveCounter saves;
  EXPECT_FALSE(apply({}));
  EXPECT_EQ(saves.saves(), 0);
  // Reads that answered no records are as empty.
  EXPECT_FALSE(apply(readAnswered<FHTask>("me/tasks", {})));
  EXPECT_EQ(saves.saves(), 0);
  EXPECT_EQ(storedByRemoteID("Task", "T1").syncState, FHSyncStateSynced);
}

}  // namespace
