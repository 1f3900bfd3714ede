// FHReminder: the record class of the entity "Reminder" (store mechanics and typed access; the
// behaviour of the record comes with its own class file).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHManagedObjectContext.h"

class FHTask;
class FHUser;

// The entity's own attribute, relationship and fetched-property names.
struct FHReminderAttributes {
  static constexpr const char* remoteID = "remoteID";
  static constexpr const char* clientID = "clientID";
  static constexpr const char* createdAt = "createdAt";
  static constexpr const char* updatedAt = "updatedAt";
  static constexpr const char* deletedAt = "deletedAt";
  static constexpr const char* syncStateInt = "syncStateInt";
  static constexpr const char* changesData = "changesData";
  static constexpr const char* date = "date";
};
struct FHReminderRelationships {
  static constexpr const char* task = "task";
  static constexpr const char* owner = "owner";
};
struct FHReminderFetchedProperties {};

class FHReminder : public FHRecordClass<FHReminder, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "Reminder";

  std::optional<FHDate> date() const { return dateForKey("date"); }
  void setDate(const std::optional<FHDate>& v) { setDateForKey(v, "date"); }
  std::shared_ptr<FHTask> task() const;
  void setTask(const std::shared_ptr<FHTask>& v);
  std::shared_ptr<FHUser> owner() const;
  void setOwner(const std::shared_ptr<FHUser>& v);

  static std::optional<std::string> crudPath() { return "me/reminders"; }
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
