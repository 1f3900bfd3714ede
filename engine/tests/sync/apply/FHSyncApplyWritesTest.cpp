// Answers to this device's own writes: confirmed creations and updates under edits made while
// the batch was in flight, rejected writes merged back, deletions confirmed or refused, a
// creation answered after the record went away, a batch that failed as a whole, and a save that
// fails.
#include <sqlite3.h>

#include "FHSyncApplyTestSupport.h"

namespace {

using FHSyncApplyWritesTest = FHSyncApplyTest;

// Serves as the body of both a rejected update (422) and a refused deletion (500). It holds only
// an "errors" object and no task fields, so a test can check that none of it ends up in the
// record.
json::object validationError() {
  return {{"errors", {{"type", "validation_error"}, {"message", "title is too long"}}}};
}

// A missing key reads as "(absent)" and a value that is not a string as its JSON text, for example
// true as "true". A wrong parameter therefore shows up as a readable mismatch instead of failing
// on the string access.
std::string stringParam(const FHChange& change, const char* key) {
  auto found = change.changes().find(key);
  if (found == change.changes().end()) return "(absent)";
  return found->value().is_string() ? std::string(found->value().get_string())
                                    : json::serialize(found->value());
}

TEST_F(FHSyncApplyWritesTest, ACreationAnswered201GivesTheOfflineTaskItsIdentifierAndSyncsIt) {
  auto task = offlineTask("Tea");
  auto sent = outgoing();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0]->method(), "POST");
  // The save inside offlineTask gave the task this identifier. The answer below echoes it as
  // "local_identifier", so it has to exist before it is dereferenced there.
  auto clientID = task->clientID();
  ASSERT_TRUE(clientID);

  std::vector<FHValue::Dictionary> announced;
  // Registered only after outgoing() has saved and drained the main queue, so the list starts with
  // what applying the answer announces. The observer writes to a local by reference and is removed
  // before the first check that could leave the test early.
  auto token = FHNotificationCenter::defaultCenter().addObserver(
      "FHNotificationAPIModifiedObjectIDsKey", nullptr,
      [&](const FHNotification& n) { announced.push_back(n.userInfo); });
  bool more = apply(
      answered(sent, {result(201, taskJSON("T1", "Tea", {{"local_identifier", *clientID}}))}));
  FHNotificationCenter::defaultCenter().removeObserver(token);

  EXPECT_FALSE(more);
  auto state = stored(task->objectID(), {"title"});
  EXPECT_EQ(state.remoteID, "T1");
  EXPECT_EQ(state.syncState, FHSyncStateSynced);
  // A discarded change set is not an empty one: a single bucket stays, holding just the marker
  // with the entity's name.
  EXPECT_EQ(state.changeSet, (FHChangeSet{{{kFHChangeBucketMarkerKey, "Task"}}}))
      << "the change set is discarded";
  // Still one task, so the answer was applied to the offline record and did not insert a second
  // one beside it.
  EXPECT_EQ(storedCount("Task"), 1u);
  // The save reached the main context and was announced as the service's doing.
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return task->remoteID() == "T1"; }, 10));
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back()["triggeredOnClient"], FHValue(false));
  EXPECT_TRUE(outgoing().empty()) << "nothing is left to send";
}

TEST_F(FHSyncApplyWritesTest, ATitleEditedWhileTheCreationWasInFlightIsKeptAndSentNext) {
  auto task = offlineTask("Tea");
  auto sent = outgoing();
  ASSERT_EQ(sent.size(), 1u);
  // The edit has to come after outgoing(). Made earlier, it would travel in the POST itself and
  // nothing would be left over to send.
  task->setTitle("Green tea");
  saveMain();

  // The answer still says "Tea", the title as it was sent, which is older than the local "Green
  // tea".
  apply(answered(sent,
                 {result(201, taskJSON("T1", "Tea", {{"local_identifier", *task->clientID()}}))}));

  auto state = stored(task->objectID(), {"title"});
  EXPECT_EQ(state.remoteID, "T1");
  EXPECT_EQ(state.value("title"), FHValue("Green tea"));
  EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
  EXPECT_EQ(state.pendingKeys(), std::vector<std::string>{"title"});
  // pendingKeys() looks at the last bucket only, so the size is checked too: the bucket that was
  // sent must be gone, leaving just the one with the newer title.
  EXPECT_EQ(state.changeSet->size(), 1u);
  auto next = outgoing();
  ASSERT_EQ(next.size(), 1u);
  // With the identifier T1 stored, the remaining edit goes out as an update of T1. A second POST
  // would create the task twice.
  EXPECT_EQ(next[0]->method(), "PUT");
  EXPECT_EQ(next[0]->url(), "T1");
  EXPECT_EQ(stringParam(*next[0], "title"), "Green tea");
}

TEST_F(FHSyncApplyWritesTest, AnUpdateConfirmedTakesTheServicesOtherValuesUnderTheNewerEdit) {
  auto task = syncedTask("T2", "Old");
  task->setTitle("New");
  saveMain();
  auto sent = outgoing();
  ASSERT_EQ(sent.size(), 1u);
  task->setStarredValue(true);  // while the update is in flight
  saveMain();

  // The three fields cover the three cases: the title agrees on both sides, the note is new from
  // the service and is taken, and "starred" is false in the answer but has a pending local true,
  // which stays.
  apply(answered(
      sent,
      {result(200, taskJSON("T2", "New", {{"note", "from the service"}, {"starred", false}}))}));

  auto state = stored(task->objectID(), {"title", "note", "starred"});
  EXPECT_EQ(state.value("title"), FHValue("New"));
  EXPECT_EQ(state.value("note"), FHValue("from the service"));
  EXPECT_EQ(state.value("starred"), FHValue(true)) << "the pending local value wins";
  EXPECT_EQ(state.pendingKeys(), std::vector<std::string>{"starred"});
  EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
}

TEST_F(FHSyncApplyWritesTest, ARejectedUpdateIsMergedBackUnderTheNewerEditAndSentAgain) {
  auto task = syncedTask("T2", "Old");
  task->setTitle("New");
  task->setNote(std::string("first note"));
  saveMain();
  auto sent = outgoing();
  ASSERT_EQ(sent.size(), 1u);
  task->setNote(std::string("second note"));
  saveMain();

  // The rejected edit held title "New" and note "first note", the newer one only note "second
  // note". Merged, they give one bucket with title "New" and note "second note": the newer value
  // wins for a key in both, and a key only in the older edit is kept.
  apply(answered(sent, {result(422, validationError())}));

  auto state = stored(task->objectID(), {"title", "note"});
  EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
  ASSERT_TRUE(state.changeSet);
  ASSERT_EQ(state.changeSet->size(), 1u);
  const FHChangeBucket& bucket = state.changeSet->front();
  EXPECT_EQ(bucket.at("title"), FHValue("New"));
  EXPECT_EQ(bucket.at("note"), FHValue("second note"));
  EXPECT_EQ(state.value("title"), FHValue("New")) << "nothing of the error is loaded";
  auto next = outgoing();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]->method(), "PUT");
  EXPECT_EQ(stringParam(*next[0], "title"), "New");
  EXPECT_EQ(stringParam(*next[0], "note"), "second note");
}

TEST_F(FHSyncApplyWritesTest, ADeletionConfirmedOrAlreadyGoneRemovesTheRecordARefusedOneStays) {
  struct Case {
    int status;
    bool removed;
  };
  const Case cases[] = {{200, true}, {404, true}, {500, false}};
  for (const auto& c : cases) {
    // All cases share one store, so each gets its own remote identifier, such as "D200". Each must
    // also end with nothing left to send, or the next round's check for exactly one outgoing
    // change would fail.
    auto task = syncedTask("D" + std::to_string(c.status), "doomed");
    task->softDelete();
    saveMain();
    auto sent = outgoing();
    ASSERT_EQ(sent.size(), 1u) << c.status;
    ASSERT_EQ(sent[0]->method(), "DELETE");
    apply(answered(sent, {result(c.status, c.removed ? json::object{} : validationError())}));
    auto state = stored(task->objectID());
    EXPECT_EQ(state.exists, !c.removed) << c.status;
    if (c.removed) continue;
    EXPECT_TRUE(state.deleted);
    EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
    auto next = outgoing();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]->method(), "DELETE") << "the deletion is sent again";
    // The refused deletion is confirmed at the second attempt, which shows that the refusal left
    // the record in a state that can still be completed.
    apply(answered(next, {result(200, json::object{})}));
    EXPECT_FALSE(stored(task->objectID()).exists);
  }
}

// The service created the task, but the user deleted it before the answer came: the answer
// gives it the identifier its deletion needs, and the deletion goes out next.
TEST_F(FHSyncApplyWritesTest, ACreationConfirmedAfterALocalDeletionKeepsTheDeletionPending) {
  auto task = offlineTask("Tea");
  auto sent = outgoing();
  ASSERT_EQ(sent.size(), 1u);
  task->softDelete();
  saveMain();
  ASSERT_TRUE(stored(task->objectID()).exists) << "a task in flight is kept for its answer";

  // The answer carries a null "deleted_at", since the service knows nothing of the deletion yet.
  // Loading it must not bring the task back to life locally.
  apply(answered(sent,
                 {result(201, taskJSON("T1", "Tea", {{"local_identifier", *task->clientID()}}))}));

  auto state = stored(task->objectID());
  ASSERT_TRUE(state.exists);
  EXPECT_EQ(state.remoteID, "T1");
  EXPECT_TRUE(state.deleted);
  EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
  auto next = outgoing();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]->method(), "DELETE");
  EXPECT_EQ(next[0]->url(), "T1");
}

TEST_F(FHSyncApplyWritesTest, ACreationAnsweredAfterTheRecordWasRemovedIsDeletedWhenAReadBringsIt) {
  auto task = offlineTask("Tea");
  auto sent = outgoing();
  ASSERT_EQ(sent.size(), 1u);
  // Copied now, because the record is removed from the store before the answer is built.
  auto clientID = *task->clientID();
  // Unlike softDelete(), this leaves no record behind to carry the pending deletion, so the answer
  // finds nothing to update.
  main_->deleteObject(task);
  saveMain();

  apply(answered(sent, {result(201, taskJSON("T1", "Tea", {{"local_identifier", clientID}}))}));
  EXPECT_EQ(storedCount("Task"), 0u);
  // With no record to hold it, the new identifier is remembered by the manager. The read below
  // depends on that: T1 is stored as deleted and unsynced, while T9, which was never remembered,
  // is stored as an ordinary synced task.
  EXPECT_EQ(manager().garbageCollectedChanges().count("T1"), 1u);

  apply(readAnswered<FHTask>("me/tasks", {taskJSON("T1", "Tea"), taskJSON("T9", "Other")}));
  auto state = storedByRemoteID("Task", "T1");
  ASSERT_TRUE(state.exists);
  EXPECT_TRUE(state.deleted);
  EXPECT_EQ(state.syncState, FHSyncStateUnsynced);
  EXPECT_EQ(storedByRemoteID("Task", "T9").syncState, FHSyncStateSynced);
  auto next = outgoing();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]->method(), "DELETE");
  EXPECT_EQ(next[0]->url(), "T1");
}

// No network: the failure path hands back what was sent. Every edit returns to the unsynced
// state, and a deletion whose parameters carry "deleted_at" is not taken for done: the service
// never heard of it.
TEST_F(FHSyncApplyWritesTest, AWholeBatchFailureReturnsEveryEditAndKeepsTheDeletionPending) {
  auto created = offlineTask("new");
  auto edited = syncedTask("T2", "Old");
  edited->setTitle("New");
  auto deleted = syncedTask("T3", "doomed");
  deleted->softDelete();
  saveMain();
  auto sent = outgoing(true);
  // A full sync sends reads as well, so the changes are picked out by record instead of counting
  // the whole batch.
  ASSERT_EQ(changesFor(sent, stored(created->objectID())).size(), 1u);
  auto deletion = changesFor(sent, stored(deleted->objectID()));
  ASSERT_EQ(deletion.size(), 1u);
  ASSERT_EQ(deletion[0]->method(), "DELETE");
  ASSERT_TRUE(deletion[0]->changes().contains("deleted_at"));
  edited->setNote(std::string("in flight"));
  saveMain();
  // Counted after the last local save, so any difference later can only come from applying the
  // failed batch, whose reads come back without records.
  const size_t tasksBefore = storedCount("Task");
  const size_t usersBefore = storedCount("User");

  EXPECT_FALSE(apply(failedBatch(sent)));

  auto newTask = stored(created->objectID(), {"title"});
  EXPECT_FALSE(newTask.remoteID);
  EXPECT_EQ(newTask.syncState, FHSyncStateUnsynced);
  EXPECT_EQ(newTask.changeSet->size(), 1u);
  auto update = stored(edited->objectID(), {"title", "note"});
  EXPECT_EQ(update.syncState, FHSyncStateUnsynced);
  ASSERT_EQ(update.changeSet->size(), 1u);
  EXPECT_EQ(update.changeSet->front().at("title"), FHValue("New"));
  EXPECT_EQ(update.changeSet->front().at("note"), FHValue("in flight"));
  auto deletedTask = stored(deleted->objectID());
  ASSERT_TRUE(deletedTask.exists) << "the service never heard of the deletion";
  EXPECT_TRUE(deletedTask.deleted);
  EXPECT_EQ(deletedTask.syncState, FHSyncStateUnsynced);
  EXPECT_EQ(storedCount("Task"), tasksBefore) << "the reads brought nothing";
  EXPECT_EQ(storedCount("User"), usersBefore);

  auto next = outgoing();
  std::vector<std::string> methods;
  for (auto& change : next) methods.push_back(change->method() + " " + change->url());
  // The comparison includes the order: creation, then update, then deletion. The creation is a
  // POST again because the task never received a remote identifier.
  EXPECT_EQ(methods, (std::vector<std::string>{"POST me/tasks", "PUT T2", "DELETE T3"}));
}

// A save that cannot be made (another process holds the store's write lock) fails the run:
// nothing of it is stored, and the same answers applied again later are applied whole.
TEST_F(FHSyncApplyWritesTest, ASaveThatFailsThrowsAndStoresNothingOfTheRun) {
  auto task = offlineTask("Tea");
  auto sent = outgoing();
  auto answers = answered(
      sent, {result(201, taskJSON("T1", "Tea", {{"local_identifier", *task->clientID()}}))});
  // Adds an unrelated new record to the run, so the test can tell whether the confirmed creation
  // and the inserted task are both held back when the save fails.
  for (auto& read : readAnswered<FHTask>("me/tasks", {taskJSON("T5", "from elsewhere")}))
    answers.push_back(read);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(FHCoreDataContext::persistentStoreURL()->c_str(), &holder), SQLITE_OK);
  // A second connection holding an exclusive transaction stands in for the other process: SQLite
  // lets no other connection write until it ends.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  bool threw = false;
  auto& sync = manager();
  // Calls the manager directly instead of through apply(), so that the exception is caught inside
  // the block that runs on the queue.
  onQueue([&] {
    try {
      sync.applyChanges(answers);
    } catch (const std::exception&) {
      threw = true;
    }
  });
  // The lock has to go before the checks below, which read the store, and before the second
  // attempt, which must be able to save.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_TRUE(threw);
  EXPECT_FALSE(stored(task->objectID()).remoteID);
  EXPECT_FALSE(storedByRemoteID("Task", "T5").exists);
  // The very same change objects are applied again, so the failed run must not have used them up
  // or marked them as handled.
  apply(answers);
  EXPECT_EQ(stored(task->objectID()).remoteID, "T1");
  EXPECT_TRUE(storedByRemoteID("Task", "T5").exists);
}

}  // namespace
