// FHTask: the due-day rule, derived states, recurrence, reminders, subtasks and the deletion
// cascade. Loading lives in FHTaskLoading.cpp.
#include "fhapi/FHTask.h"

#include <algorithm>
#include <unordered_set>

#include "fhapi/FHCalendar.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHTaskList.h"
#include "model/FHOrderingSupport.h"
#include "platform/FHReport.h"

// The due day is a calendar day, held as midnight UTC of that day whatever the zone: a local
// midnight moves forward by the local offset onto the same day's UTC midnight.
std::optional<FHDate> FHTask::dueDate() const {
  auto stored = dateForKey(Attributes::dueDate);
  if (!stored) return std::nullopt;
  return FHCalendar::resetDateToMidnight(stored, kFHGregorianCalendarIdentifier);
}

std::optional<FHDate> FHTask::storedDueDay(const std::optional<FHDate>& day) {
  return day ? std::optional<FHDate>(day->convertToLocalTimeZone()) : std::nullopt;
}

void FHTask::setDueDate(const std::optional<FHDate>& day) {
  setDateForKey(storedDueDay(day), Attributes::dueDate);
}

void FHTask::setCompleted(bool completed) {
  setCompletedAt(completed ? std::optional<FHDate>(FHDate::date()) : std::nullopt);
}

bool FHTask::isOverdue() const {
  if (isCompleted()) return false;
  auto due = dueDate();
  if (!due) return false;
  auto yesterday =
      FHCalendar::resetDateToMidnight(FHDate::dateYesterday(), kFHGregorianCalendarIdentifier);
  return yesterday && *due <= *yesterday;
}

FHRecurrenceType FHTask::recurrenceType() const {
  auto type = recurrenceTypeIntValue();
  return type >= FHRecurrenceTypeNone && type <= FHRecurrenceTypeYear
             ? static_cast<FHRecurrenceType>(type)
             : FHRecurrenceTypeNone;
}

void FHTask::setRecurrenceType(FHRecurrenceType type) {
  setRecurrenceTypeIntValue(static_cast<std::int16_t>(type));
}

unsigned FHTask::recurrenceCount() const {
  return static_cast<std::uint16_t>(recurrenceCountIntValue());
}

void FHTask::setRecurrenceCount(unsigned count) {
  setRecurrenceCountIntValue(static_cast<std::int16_t>(count));
}

std::optional<std::string> FHTask::recurrenceRemoteMappingForType(int type) {
  switch (type) {
    case FHRecurrenceTypeNone:
      return std::nullopt;
    case FHRecurrenceTypeDay:
      return "day";
    case FHRecurrenceTypeWeek:
      return "week";
    case FHRecurrenceTypeMonth:
      return "month";
    case FHRecurrenceTypeYear:
      return "year";
    default:
      return "";
  }
}

std::shared_ptr<FHReminder> FHTask::reminder() const {
  for (auto& candidate : reminders())
    if (candidate->managedObjectContext() == managedObjectContext() && !candidate->deletedAt())
      return candidate;
  return nullptr;
}

void FHTask::setReminder(const std::shared_ptr<FHReminder>& reminder) {
  remindersSet().add(reminder);
}

std::shared_ptr<FHTaskList> FHTask::taskListOrInbox() const {
  FH_ASSERT(FHIsMainThread(), "[NSThread isMainThread]",
            "This method is currently only safe when used from the main thread.");
  if (auto list = taskList()) return list;
  return FHTaskList::sharedInbox();
}

std::vector<std::shared_ptr<FHTask>> FHTask::orderedSubTasks() const {
  auto children = subTasks();
  fh_ordering::sortByPosition(children);
  return children;
}

FHManagedObject::FHOrderableChildren FHTask::orderableChildrenForReordering() const {
  auto children = orderedSubTasks();
  return {children.begin(), children.end()};
}

void FHTask::softDelete() {
  if (!managedObjectContext() || wasDeletedFromContext()) return;
  // Parent links come from the service unchecked, so they may form a loop; a task already on
  // the way out is not entered twice.
  thread_local std::unordered_set<const FHTask*> beingDeleted;
  if (!beingDeleted.insert(this).second) return;
  // Decided before the edits below: clearing the assignee is a tracked edit that marks the task
  // unsynced, and a task still being created on the service must not look never synced.
  bool unknownToService = isUnknownToService();
  for (auto& subtask : subTasks()) subtask->softDelete();
  for (auto& reminder : reminders()) reminder->softDelete();
  setAssignee(nullptr);
  setCreator(nullptr);
  markDeleted(unknownToService);
  beingDeleted.erase(this);
}

void FHTask::awakeFromInsert() {
  FHResource::awakeFromInsert();
  setPrimitiveStarredValue(false);
}
