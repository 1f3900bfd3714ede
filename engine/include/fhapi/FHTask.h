// FHTask: a to-do item or a subtask. Its due date is a calendar day (kept as midnight UTC), it
// belongs to a list or, without one, to the inbox, and it may carry a star, an assignee, a
// recurrence and reminders. Deleting a task takes its subtasks and reminders along.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHRecurrenceTexts.h"
#include "fhapi/FHResource.h"

enum FHRecurrenceType : int {
  FHRecurrenceTypeNone = 0,
  FHRecurrenceTypeDay = 1,
  FHRecurrenceTypeWeek = 2,
  FHRecurrenceTypeMonth = 3,
  FHRecurrenceTypeYear = 4,
};

class FHTask : public FHRecordClass<FHTask, FHResource> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHTask.def"
#include "fhapi/FHEntityMembers.h"

  // The due day: set with a local date (moved by the local zone's offset, so a local midnight
  // becomes midnight UTC of the same day); read back cut to midnight UTC.
  std::optional<FHDate> dueDate() const;
  void setDueDate(const std::optional<FHDate>& day);

  bool isCompleted() const {
    return completedAt().has_value();
  }
  // true stamps the current time, false clears it.
  void setCompleted(bool completed);
  bool isImportant() const {
    return starredValue();
  }
  void setImportant(bool important) {
    setStarredValue(important);
  }
  bool isAssigned() const {
    return assignee() != nullptr;
  }
  bool isSubtask() const {
    return parentTask() != nullptr;
  }
  // Not completed, and due yesterday or earlier.
  bool isOverdue() const;

  // A stored type outside 0-4 reads as none.
  FHRecurrenceType recurrenceType() const;
  void setRecurrenceType(FHRecurrenceType type);
  unsigned recurrenceCount() const;
  void setRecurrenceCount(unsigned count);
  bool isRecurring() const {
    return recurrenceType() != 0 && recurrenceCount() != 0;
  }
  // The repeat-every text of the task's recurrence ("label_none" when it has none).
  std::string recurrenceAsLocalizedString() const {
    return FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(recurrenceType(),
                                                                      recurrenceCount());
  }
  // nullopt for none, the wire text for 1-4, "" for anything else.
  static std::optional<std::string> recurrenceRemoteMappingForType(int type);

  // The first live reminder of the task's own context, or nullptr.
  std::shared_ptr<FHReminder> reminder() const;
  // Adds the reminder; earlier ones stay.
  void setReminder(const std::shared_ptr<FHReminder>& reminder);
  bool hasReminder() const {
    return reminder() != nullptr;
  }

  // The task's list, or the shared inbox list when it has none. Main thread only.
  std::shared_ptr<FHTaskList> taskListOrInbox() const;
  // All subtasks by position.
  std::vector<std::shared_ptr<FHTask>> orderedSubTasks() const;
  std::vector<std::shared_ptr<FHTask>> orderableChildrenInSortedOrder() const {
    return orderedSubTasks();
  }
  FHOrderableChildren orderableChildrenForReordering() const override;

  // Subtasks and reminders, assignee and creator cleared, then the base delete (whether the
  // service knows the task is decided first).
  void softDelete() override;
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
  // A new task is not starred until told, so "starred == FALSE" (the trash) finds it.
  void awakeFromInsert() override;

 private:
  // What setDueDate stores for a day.
  static std::optional<FHDate> storedDueDay(const std::optional<FHDate>& day);
};
using FHTaskAttributes = FHTask::Attributes;
using FHTaskRelationships = FHTask::Relationships;
using FHTaskFetchedProperties = FHTask::FetchedProperties;
