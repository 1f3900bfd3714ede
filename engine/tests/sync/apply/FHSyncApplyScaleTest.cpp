// A real account's size: an initial sync of 100,000 tasks (subtasks answered before their
// parents), then a batch that confirms 1,200 creations of this device and reads every task
// again, with pending local edits on 1,000 of them and 500 deleted elsewhere.
#include "FHSyncApplyTestSupport.h"

namespace {

constexpr int kTasks = 100000;
// Task i belongs to list i % 100.
constexpr int kLists = 100;
constexpr int kSubtaskEvery = 10;  // every tenth task is a subtask of the task before it
// Has to divide kTasks evenly, as kDeletedElsewhere does, for the counts below to be exact.
constexpr int kEdited = 1000;
constexpr int kDeletedElsewhere = 500;
constexpr int kCreatedHere = 1200;  // more than one chunk of client identifiers

std::string taskID(int i) {
  return "T" + std::to_string(i);
}
// True for 9, 19, 29 and so on. The parent, i - 1, ends in 8, so it is never a subtask itself.
bool isSubtask(int i) {
  return i % kSubtaskEvery == kSubtaskEvery - 1;
}
// With these constants i % 100 == 1: tasks 1, 101, 201 and so on, 1,000 in all.
bool isEdited(int i) {
  return i % (kTasks / kEdited) == 1;
}
// Here i % 200 == 3: tasks 3, 203, 403 and so on, 500 in all. None of them is edited, a subtask or
// a parent, so the expected counts can simply be added and subtracted.
bool isDeletedElsewhere(int i) {
  return i % (kTasks / kDeletedElsewhere) == 3;
}

class FHSyncApplyScaleTest : public FHSyncApplyTest {
 protected:
  static json::object serviceTask(int i, const std::string& title) {
    json::object extra{{"list_id", "L" + std::to_string(i % kLists)},
                       {"position", static_cast<double>(i)}};
    if (isSubtask(i)) extra["parent_id"] = taskID(i - 1);
    return taskJSON(taskID(i), title, std::move(extra));
  }
  // Every task, subtasks first, so the order the answers are applied in matters.
  static json::array allTasks(const std::function<json::object(int)>& make) {
    json::array tasks;
    // Leaves room for the created tasks that the first test appends to the list.
    tasks.reserve(kTasks + kCreatedHere);
    for (int i = 0; i < kTasks; ++i)
      if (isSubtask(i)) tasks.push_back(make(i));
    for (int i = 0; i < kTasks; ++i)
      if (!isSubtask(i)) tasks.push_back(make(i));
    return tasks;
  }
  void initialSync() {
    json::array lists;
    for (int i = 0; i < kLists; ++i)
      lists.push_back({{"id", "L" + std::to_string(i)}, {"title", "List"}, {"owner_id", "u-1"}});
    auto answers = readAnswered<FHTask>(
        "me/tasks", allTasks([](int i) { return serviceTask(i, "first " + std::to_string(i)); }));
    auto listAnswers = readAnswered<FHTaskList>("me/lists", lists);
    // The lists are put after the tasks that name them, so the links to lists come out right only
    // if applying reorders the answers.
    answers.insert(answers.end(), listAnswers.begin(), listAnswers.end());
    ASSERT_EQ(answers.size(), static_cast<size_t>(kTasks + kLists));
    EXPECT_FALSE(apply(answers));
  }
  size_t tasksInState(int state) {
    return storedCount("Task", pred("syncStateInt == %d", {FHValue(state)}));
  }
};

TEST_F(FHSyncApplyScaleTest, AHundredThousandTasksAreAppliedAndAppliedAgainUnderLocalEdits) {
  initialSync();
  EXPECT_EQ(storedCount("Task"), static_cast<size_t>(kTasks));
  EXPECT_EQ(tasksInState(FHSyncStateSynced), static_cast<size_t>(kTasks));
  // Task 69 is a subtask, so its parent must be T68 and its list L69.
  auto sample = storedByRemoteID("Task", taskID(kSubtaskEvery * 7 - 1), {"parentTask", "taskList"});
  EXPECT_EQ(sample.value("parentTask"), FHValue(taskID(kSubtaskEvery * 7 - 2)));
  EXPECT_EQ(sample.value("taskList"),
            FHValue("L" + std::to_string((kSubtaskEvery * 7 - 1) % kLists)));

  // Local edits on 1,000 stored tasks and 1,200 new tasks, in the main context.
  FHValue::Array editedIDs;
  for (int i = 0; i < kTasks; ++i)
    if (isEdited(i)) editedIDs.emplace_back(taskID(i));
  for (auto& task : FHTask::fetchEntitiesWithPredicate(
           pred("remoteID IN %@", {FHValue(std::move(editedIDs))}), main_))
    task->setTitle("edited here");
  for (int i = 0; i < kCreatedHere; ++i)
    FHTask::insertInManagedObjectContext(main_)->setTitle("new " + std::to_string(i));
  saveMain();
  auto sent = outgoing();
  // Only the 1,000 edits and 1,200 creations may go out; a task that the initial sync left pending
  // would raise the count.
  ASSERT_EQ(sent.size(), static_cast<size_t>(kEdited + kCreatedHere));

  // The service confirms every write and then reads everything back.
  json::array results;
  json::array created;
  // Results are added in the order of sent, because answered() gets the two lists side by side.
  for (auto& change : sent) {
    json::object body;
    if (change->method() == "POST") {
      // The size before the push numbers the new tasks N0 to N1199; the "N" sets them apart from
      // the "T" tasks in the count below.
      std::string id = "N" + std::to_string(created.size());
      // A new record has no remote identifier yet, so the echoed client identifier is what ties
      // the service's id to it.
      body = taskJSON(id, "new", {{"local_identifier", *change->clientID()}});
      created.push_back(body);
    } else {
      // Drops the leading "T", so "T101" gives 101.
      int i = std::stoi(change->remoteID()->substr(1));
      body = serviceTask(i, "edited here");
    }
    results.push_back(result(change->method() == "POST" ? 201 : 200, body));
  }
  auto answers = answered(sent, results);
  json::array everything = allTasks([](int i) {
    // The read gives edited tasks the title "second ..." too, not "edited here", so a copy applied
    // over a confirmed write would lower the count checked below.
    auto task = serviceTask(i, "second " + std::to_string(i));
    if (isDeletedElsewhere(i)) task["deleted_at"] = "2024-04-01T10:00:00Z";
    return task;
  });
  for (auto& task : created) everything.push_back(task);
  auto reads = readAnswered<FHTask>("me/tasks", everything);
  // The reads must follow the writes: a read is dropped as redundant only when an earlier answer
  // has confirmed its record.
  answers.insert(answers.end(), reads.begin(), reads.end());
  EXPECT_FALSE(apply(answers));

  // 100,000 - 500 + 1,200 = 100,700 tasks; a creation stored twice would make it more.
  EXPECT_EQ(storedCount("Task"), static_cast<size_t>(kTasks - kDeletedElsewhere + kCreatedHere));
  EXPECT_EQ(storedCount("Task", pred("remoteID BEGINSWITH %@", {FHValue("N")})),
            static_cast<size_t>(kCreatedHere))
      << "every creation found its record by client identifier";
  EXPECT_EQ(storedCount("Task", pred("title == %@", {FHValue("edited here")})),
            static_cast<size_t>(kEdited))
      << "the confirmed writes' copies in the read were dropped";
  EXPECT_EQ(tasksInState(FHSyncStateSynced),
            static_cast<size_t>(kTasks - kDeletedElsewhere + kCreatedHere));
  // Task 4 is neither edited nor deleted, so it must show the title from the second read.
  auto again = storedByRemoteID("Task", taskID(4), {"title"});
  EXPECT_EQ(again.value("title"), FHValue("second 4"));
}

// Unlike the test above, the edits are saved but never sent, so no confirmed write makes the reads
// redundant and each edited title has to survive its read's copy.
TEST_F(FHSyncApplyScaleTest, PendingEditsOnManyTasksSurviveAFullRead) {
  initialSync();
  FHValue::Array editedIDs;
  for (int i = 0; i < kTasks; ++i)
    if (isEdited(i)) editedIDs.emplace_back(taskID(i));
  for (auto& task : FHTask::fetchEntitiesWithPredicate(
           pred("remoteID IN %@", {FHValue(std::move(editedIDs))}), main_))
    task->setTitle("edited here");
  saveMain();

  apply(readAnswered<FHTask>(
      "me/tasks", allTasks([](int i) { return serviceTask(i, "second " + std::to_string(i)); })));

  EXPECT_EQ(storedCount("Task", pred("title == %@", {FHValue("edited here")})),
            static_cast<size_t>(kEdited));
  // The 1,000 edited tasks stay unsynced and the other 99,000 are synced.
  EXPECT_EQ(tasksInState(FHSyncStateUnsynced), static_cast<size_t>(kEdited));
  EXPECT_EQ(tasksInState(FHSyncStateSynced), static_cast<size_t>(kTasks - kEdited));
  // The edits must also still be queued, one change for each edited task.
  EXPECT_EQ(outgoing().size(), static_cast<size_t>(kEdited));
}

}  // namespace
