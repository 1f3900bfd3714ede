// FHTask: the record class of the entity "Task" (store mechanics and typed access; the
// behaviour of the record comes with its own class file).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHResource.h"

class FHReminder;
class FHTaskList;
class FHUser;

// The entity's own attribute, relationship and fetched-property names.
struct FHTaskAttributes {
  static constexpr const char* dueDate = "dueDate";
  static constexpr const char* completedAt = "completedAt";
  static constexpr const char* starred = "starred";
  static constexpr const char* note = "note";
  static constexpr const char* recurrenceTypeInt = "recurrenceTypeInt";
  static constexpr const char* recurrenceCountInt = "recurrenceCountInt";
};
struct FHTaskRelationships {
  static constexpr const char* taskList = "taskList";
  static constexpr const char* parentTask = "parentTask";
  static constexpr const char* subTasks = "subTasks";
  static constexpr const char* reminders = "reminders";
  static constexpr const char* owner = "owner";
  static constexpr const char* assignee = "assignee";
};
struct FHTaskFetchedProperties {};

class FHTask : public FHRecordClass<FHTask, FHResource> {
 public:
  static constexpr const char* kEntityName = "Task";

  std::optional<FHDate> dueDate() const { return dateForKey("dueDate"); }
  void setDueDate(const std::optional<FHDate>& v) { setDateForKey(v, "dueDate"); }
  std::optional<FHDate> completedAt() const { return dateForKey("completedAt"); }
  void setCompletedAt(const std::optional<FHDate>& v) { setDateForKey(v, "completedAt"); }
  std::optional<bool> starred() const { return boolForKey("starred"); }
  void setStarred(const std::optional<bool>& v) { setBoolForKey(v, "starred"); }
  bool starredValue() const { return starred().value_or(false); }
  void setStarredValue(bool v) { setStarred(v); }
  bool primitiveStarredValue() const { return primitiveValueForKey("starred").boolValue(); }
  void setPrimitiveStarredValue(bool v) { setPrimitiveValueForKey(FHValue(v), "starred"); }
  std::optional<std::string> note() const { return stringForKey("note"); }
  void setNote(const std::optional<std::string>& v) { setStringForKey(v, "note"); }
  std::optional<std::int64_t> recurrenceTypeInt() const {
    return integerForKey("recurrenceTypeInt");
  }
  void setRecurrenceTypeInt(const std::optional<std::int64_t>& v) {
    setIntegerForKey(v, "recurrenceTypeInt");
  }
  std::int16_t recurrenceTypeIntValue() const {
    return static_cast<std::int16_t>(recurrenceTypeInt().value_or(0));
  }
  void setRecurrenceTypeIntValue(std::int16_t v) {
    setRecurrenceTypeInt(static_cast<std::int64_t>(v));
  }
  std::int16_t primitiveRecurrenceTypeIntValue() const {
    return static_cast<std::int16_t>(primitiveValueForKey("recurrenceTypeInt").integerValue());
  }
  void setPrimitiveRecurrenceTypeIntValue(std::int16_t v) {
    setPrimitiveValueForKey(FHValue(static_cast<int>(v)), "recurrenceTypeInt");
  }
  std::optional<std::int64_t> recurrenceCountInt() const {
    return integerForKey("recurrenceCountInt");
  }
  void setRecurrenceCountInt(const std::optional<std::int64_t>& v) {
    setIntegerForKey(v, "recurrenceCountInt");
  }
  std::int16_t recurrenceCountIntValue() const {
    return static_cast<std::int16_t>(recurrenceCountInt().value_or(0));
  }
  void setRecurrenceCountIntValue(std::int16_t v) {
    setRecurrenceCountInt(static_cast<std::int64_t>(v));
  }
  std::int16_t primitiveRecurrenceCountIntValue() const {
    return static_cast<std::int16_t>(primitiveValueForKey("recurrenceCountInt").integerValue());
  }
  void setPrimitiveRecurrenceCountIntValue(std::int16_t v) {
    setPrimitiveValueForKey(FHValue(static_cast<int>(v)), "recurrenceCountInt");
  }
  std::shared_ptr<FHTaskList> taskList() const;
  void setTaskList(const std::shared_ptr<FHTaskList>& v);
  std::shared_ptr<FHTask> parentTask() const;
  void setParentTask(const std::shared_ptr<FHTask>& v);
  std::vector<std::shared_ptr<FHTask>> subTasks() const;
  FHMutableRelationship<FHTask> subTasksSet() { return {this, "subTasks"}; }
  std::vector<std::shared_ptr<FHReminder>> reminders() const;
  FHMutableRelationship<FHReminder> remindersSet() { return {this, "reminders"}; }
  std::shared_ptr<FHUser> owner() const;
  void setOwner(const std::shared_ptr<FHUser>& v);
  std::shared_ptr<FHUser> assignee() const;
  void setAssignee(const std::shared_ptr<FHUser>& v);

  static std::optional<std::string> crudPath() { return "me/tasks"; }
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
