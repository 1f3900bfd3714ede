// FHTaskList: the record class of the entity "TaskList" (store mechanics and typed access; the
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

class FHTask;
class FHUser;

// The entity's own attribute, relationship and fetched-property names.
struct FHTaskListAttributes {
  static constexpr const char* prePopulated = "prePopulated";
  static constexpr const char* hasSyncedTasks = "hasSyncedTasks";
  static constexpr const char* hasSyncedShares = "hasSyncedShares";
};
struct FHTaskListRelationships {
  static constexpr const char* owner = "owner";
  static constexpr const char* tasks = "tasks";
};
struct FHTaskListFetchedProperties {};

class FHTaskList : public FHRecordClass<FHTaskList, FHResource> {
 public:
  static constexpr const char* kEntityName = "TaskList";

  std::optional<bool> prePopulated() const { return boolForKey("prePopulated"); }
  void setPrePopulated(const std::optional<bool>& v) { setBoolForKey(v, "prePopulated"); }
  bool prePopulatedValue() const { return prePopulated().value_or(false); }
  void setPrePopulatedValue(bool v) { setPrePopulated(v); }
  bool primitivePrePopulatedValue() const {
    return primitiveValueForKey("prePopulated").boolValue();
  }
  void setPrimitivePrePopulatedValue(bool v) {
    setPrimitiveValueForKey(FHValue(v), "prePopulated");
  }
  std::optional<bool> hasSyncedTasks() const { return boolForKey("hasSyncedTasks"); }
  void setHasSyncedTasks(const std::optional<bool>& v) { setBoolForKey(v, "hasSyncedTasks"); }
  bool hasSyncedTasksValue() const { return hasSyncedTasks().value_or(false); }
  void setHasSyncedTasksValue(bool v) { setHasSyncedTasks(v); }
  bool primitiveHasSyncedTasksValue() const {
    return primitiveValueForKey("hasSyncedTasks").boolValue();
  }
  void setPrimitiveHasSyncedTasksValue(bool v) {
    setPrimitiveValueForKey(FHValue(v), "hasSyncedTasks");
  }
  std::optional<bool> hasSyncedShares() const { return boolForKey("hasSyncedShares"); }
  void setHasSyncedShares(const std::optional<bool>& v) { setBoolForKey(v, "hasSyncedShares"); }
  bool hasSyncedSharesValue() const { return hasSyncedShares().value_or(false); }
  void setHasSyncedSharesValue(bool v) { setHasSyncedShares(v); }
  bool primitiveHasSyncedSharesValue() const {
    return primitiveValueForKey("hasSyncedShares").boolValue();
  }
  void setPrimitiveHasSyncedSharesValue(bool v) {
    setPrimitiveValueForKey(FHValue(v), "hasSyncedShares");
  }
  std::shared_ptr<FHUser> owner() const;
  void setOwner(const std::shared_ptr<FHUser>& v);
  std::vector<std::shared_ptr<FHTask>> tasks() const;
  FHMutableRelationship<FHTask> tasksSet() { return {this, "tasks"}; }

  static std::optional<std::string> crudPath() { return "me/lists"; }
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
