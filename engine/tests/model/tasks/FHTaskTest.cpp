// The task record's own rules: the due day in every zone, overdue, recurrence, reminders,
// subtask order, the inbox fallback and the deletion cascade.
#include <algorithm>
#include <thread>

#include "model/tasks/FHTasksTestSupport.h"

namespace {

using FHTaskTest = FHTasksTest;

// Zones far east and far west of UTC, one with daylight-saving time, and UTC itself.
const char* const kZones[] = {"Pacific/Kiritimati", "Pacific/Pago_Pago", "America/New_York",
                              "Europe/Berlin", "UTC"};

// The instant of local wall-clock time `hour:minute` on 2013-05-07 in `zone`.
FHDate localTimeOnTheSeventh(const char* zone, int hour, int minute) {
  // The wall-clock time is first written as if it were UTC and then moved by the zone's offset.
  // For 10:00 in Kiritimati, 14 hours ahead, that gives 20:00 UTC on 6 May.
  FHDate wall = utcDate(2013, 5, 7, hour, minute);
  // Offsets do not change on that day in any of the zones above.
  return wall.dateByAddingTimeInterval(-zoneNamed(zone).secondsFromGMTForDate(wall));
}

TEST_F(FHTaskTest, TheDueDayIsTheLocalCalendarDayInEveryZone) {
  // A due day is represented by midnight UTC of that day, whatever zone it was chosen in.
  const FHDate seventh = utcDate(2013, 5, 7);
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    placeIn(zone, localTimeOnTheSeventh(zone, 10, 0));
    auto t = task("1");
    struct Case {
      int hour, minute;
    };
    // The first and last minutes are the risky ones. In Pago Pago 23:59 is 10:59 UTC on the 8th,
    // and in Kiritimati 00:00 is 10:00 UTC on the 6th, so taking the UTC day of the instant would
    // be wrong in both.
    for (auto [hour, minute] : {Case{0, 0}, Case{9, 15}, Case{23, 59}}) {
      t->setDueDate(localTimeOnTheSeventh(zone, hour, minute));
      EXPECT_EQ(t->dueDate(), seventh) << hour << ":" << minute;
    }
    // Local midnight is stored as midnight UTC of the same day, not as itself.
    t->setDueDate(localTimeOnTheSeventh(zone, 0, 0));
    // Reads the raw stored value past the getter, so a getter that corrected a wrongly stored
    // instant could not hide it.
    EXPECT_EQ(t->valueForKey("dueDate"), FHValue(seventh));
    t->setDueDate(std::nullopt);
    EXPECT_EQ(t->dueDate(), std::nullopt);
  }
}

TEST_F(FHTaskTest, OverdueMeansDueYesterdayOrEarlierAndNotCompleted) {
  struct Case {
    const char* name;
    std::optional<FHDate> due;
    bool completed;
    bool overdue;
  };
  // The day decides, not the hour: a task due today is not overdue even at 23:30. Completion
  // overrides a day that has passed, and without a due date there is nothing to be late for.
  const Case cases[] = {
      {"due today", utcDate(2013, 5, 7), false, false},
      {"due yesterday", utcDate(2013, 5, 6), false, true},
      {"due last month", utcDate(2013, 4, 2), false, true},
      {"due tomorrow", utcDate(2013, 5, 8), false, false},
      {"completed, due yesterday", utcDate(2013, 5, 6), true, false},
      {"no due date", std::nullopt, false, false},
  };
  for (const char* zone : kZones) {
    // Late in the local evening: in the far east that is still the morning of the 7th UTC.
    placeIn(zone, localTimeOnTheSeventh(zone, 23, 30));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      auto t = task("1");
      // Floating days are set as local midnights, as the application hands them in.
      t->setDueDate(c.due ? std::optional<FHDate>(c.due->convertToUTC()) : std::nullopt);
      t->setCompleted(c.completed);
      // In Pago Pago it is now 10:30 UTC on the 8th. Comparing with the UTC day would call the
      // task due on the 7th overdue, although the 7th has half an hour left there.
      EXPECT_EQ(t->isOverdue(), c.overdue);
    }
  }
}

TEST_F(FHTaskTest, RecurrenceReadsOnlyKnownTypesAndNeedsACount) {
  struct Case {
    int storedType;
    int storedCount;
    FHRecurrenceType type;
    bool recurring;
  };
  // Recurring needs both a known type and a count above zero. A week with count 0 fails on the
  // count, and the stored types 7 and -1 read as None and fail on the type.
  const Case cases[] = {
      {0, 3, FHRecurrenceTypeNone, false},  {1, 1, FHRecurrenceTypeDay, true},
      {2, 0, FHRecurrenceTypeWeek, false},  {3, 2, FHRecurrenceTypeMonth, true},
      {4, 1, FHRecurrenceTypeYear, true},   {7, 1, FHRecurrenceTypeNone, false},
      {-1, 1, FHRecurrenceTypeNone, false},
  };
  auto t = task("1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedType);
    // Goes through the raw number, since values outside the enumeration have to get into the
    // record somehow.
    t->setRecurrenceTypeInt(c.storedType);
    t->setRecurrenceCountInt(c.storedCount);
    EXPECT_EQ(t->recurrenceType(), c.type);
    EXPECT_EQ(t->recurrenceCount(), static_cast<unsigned>(c.storedCount));
    EXPECT_EQ(t->isRecurring(), c.recurring);
  }
  // A missing count reads as zero, so such a task does not recur.
  t->setRecurrenceCountInt(std::nullopt);
  EXPECT_EQ(t->recurrenceCount(), 0u);

  // None has no text at all, while a number outside the known types gives an empty text. A caller
  // has to treat the two separately.
  const std::pair<int, std::optional<std::string>> texts[] = {
      {0, std::nullopt}, {1, "day"}, {2, "week"}, {3, "month"}, {4, "year"}, {5, ""}, {-2, ""}};
  for (const auto& [type, text] : texts)
    EXPECT_EQ(FHTask::recurrenceRemoteMappingForType(type), text) << type;
}

TEST_F(FHTaskTest, TheReminderIsALiveOneAndSettingOneKeepsTheOthers) {
  auto t = task("1");
  EXPECT_FALSE(t->hasReminder());
  auto gone = reminderOf(t, "r0");
  // A deleted reminder stays attached to the task but does not count as its reminder.
  gone->setDeletedAt(utcDate(2013, 5, 1));
  EXPECT_FALSE(t->hasReminder());
  auto first = reminderOf(t, "r1");
  auto second = reminderOf(t, "r2");
  EXPECT_TRUE(t->hasReminder());
  auto current = t->reminder();
  // Which of two live reminders is returned is left open, so either one passes.
  EXPECT_TRUE(current == first || current == second);
  // The relationship holds the deleted reminder too, and adding the second live one did not push
  // out the first.
  EXPECT_EQ(t->reminders().size(), 3u);
  EXPECT_EQ(first->task(), t);
}

TEST_F(FHTaskTest, SubtasksComeInTheirManualOrder) {
  auto parent = task("p");
  // Added out of order, with one child lacking a position and two sharing one. The missing
  // position sorts first, then 1.5, then the pair at 3.0.
  const std::pair<const char*, std::optional<double>> children[] = {
      {"c", 3.0}, {"a", std::nullopt}, {"b", 1.5}, {"d", 3.0}};
  for (auto [title, position] : children) {
    auto child = task(nullptr, title);
    child->setOrderIndexDouble(position);
    child->setParentTask(parent);
  }
  std::vector<std::string> order;
  for (auto& child : parent->orderedSubTasks()) order.push_back(child->title().value_or(""));
  // Equal positions keep the store's order, so only the groups are checked.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "a");
  EXPECT_EQ(order[1], "b");
  EXPECT_EQ((std::set<std::string>{order[2], order[3]}), (std::set<std::string>{"c", "d"}));
  // A task offers its subtasks as its orderable children, just as a list offers its tasks.
  EXPECT_EQ(parent->orderableChildrenInSortedOrder().size(), 4u);
}

TEST_F(FHTaskTest, ATaskWithoutAListBelongsToTheInbox) {
  auto inList = task("1");
  auto l = list("L1");
  inList->setTaskList(l);
  EXPECT_EQ(inList->taskListOrInbox(), l);
  auto loose = task("2");
  EXPECT_EQ(loose->taskListOrInbox(), FHTaskList::sharedInbox());
  // On the main thread the fallback to the inbox is silent.
  EXPECT_TRUE(reports().empty());

  // Off the main thread it still answers, after the report.
  std::shared_ptr<FHTaskList> answer;
  // Joined before the answer is read, so the two threads do not touch the variable at the same
  // time.
  std::thread([&] { answer = loose->taskListOrInbox(); }).join();
  EXPECT_EQ(answer, FHTaskList::sharedInbox());
  EXPECT_EQ(reportsContaining("ALog: ([NSThread isMainThread]), This method is currently only "
                              "safe when used from the main thread."),
            1u);
}

TEST_F(FHTaskTest, DeletingASyncedTaskMarksItsSubtasksAndRemindersDeleted) {
  auto parent = task("p");
  // Both relationships are filled in so that the deletion can be seen to clear them.
  parent->setAssignee(user("u1"));
  parent->setCreator(user("u2"));
  auto first = task("s1");
  auto second = task("s2");
  first->setParentTask(parent);
  second->setParentTask(parent);
  auto alarm = reminderOf(parent, "r1");
  ASSERT_FALSE(context_->save());

  // The remote identifiers mean the service knows these records. They are marked and kept until
  // the deletions have been sent.
  parent->softDelete();
  for (std::shared_ptr<FHManagedObject> record :
       std::initializer_list<std::shared_ptr<FHManagedObject>>{parent, first, second, alarm}) {
    SCOPED_TRACE(record->description());
    EXPECT_TRUE(isInStore(record));
    // Comparing with the current time works because the test clock moves only when a test sets it.
    // One moment is expected for the task and its dependants.
    EXPECT_EQ(record->deletedAt(), FHDate::date());
    EXPECT_EQ(record->syncState(), FHSyncStateUnsynced);
  }
  EXPECT_EQ(parent->assignee(), nullptr);
  EXPECT_EQ(parent->creator(), nullptr);
  ASSERT_FALSE(context_->save());
  // The parent and its two subtasks. The reminder is marked as well but belongs to another entity.
  EXPECT_EQ(fetch(*context_, "Task", pred("deletedAt != NULL")).size(), 3u);
}

TEST_F(FHTaskTest, DeletingANeverSyncedTaskRemovesItAndItsLocalChildrenAtOnce) {
  // None of the three records has a remote identifier, so there is no deletion to send for any of
  // them.
  auto parent = task(nullptr, "local");
  auto child = task(nullptr, "local child");
  child->setParentTask(parent);
  auto alarm = reminderOf(parent, nullptr);
  // Saved first, so the removal has to take stored records out and not just cancel pending
  // inserts.
  ASSERT_FALSE(context_->save());

  parent->softDelete();
  EXPECT_FALSE(isInStore(parent));
  EXPECT_FALSE(isInStore(child));
  EXPECT_FALSE(isInStore(alarm));
  // The second save writes the removal, and the fetches then find neither tasks nor reminders.
  ASSERT_FALSE(context_->save());
  EXPECT_TRUE(fetch(*context_, "Task").empty());
  EXPECT_TRUE(fetch(*context_, "Reminder").empty());
}

TEST_F(FHTaskTest, DeletingATaskTheServiceIsCreatingWaitsForItsAnswer) {
  auto t = task(nullptr, "being sent");
  t->setAssignee(user("u1"));
  // There is no remote identifier yet, but a request to create the task is under way. Removing the
  // task now would leave the answer without a record, and the service with a task nobody deletes.
  t->setSyncState(FHSyncStateSyncing);
  ASSERT_FALSE(context_->save());
  t->softDelete();
  EXPECT_TRUE(isInStore(t));
  EXPECT_TRUE(t->deletedAt());
  EXPECT_EQ(t->assignee(), nullptr);
  // The state goes from syncing back to unsynced, which leaves the deletion to be sent later.
  EXPECT_EQ(t->syncState(), FHSyncStateUnsynced);
}

TEST_F(FHTaskTest, DeletingTasksWhoseParentLinksFormALoopEnds) {
  auto a = task("a");
  auto b = task("b");
  b->setParentTask(a);
  // Closes the loop: each task is now the other's parent and also its subtask.
  a->setParentTask(b);
  // The cascade goes from a to b and meets a again. It has to stop at a task it has already
  // handled, or this call would never return.
  a->softDelete();
  EXPECT_TRUE(a->deletedAt());
  EXPECT_TRUE(b->deletedAt());
}

}  // namespace
