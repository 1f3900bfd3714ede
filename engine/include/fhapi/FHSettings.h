// FHSettings: the record class of the entity "Settings" (store mechanics and typed access; the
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

class FHUser;

// The entity's own attribute, relationship and fetched-property names.
struct FHSettingsAttributes {
  static constexpr const char* remoteID = "remoteID";
  static constexpr const char* clientID = "clientID";
  static constexpr const char* createdAt = "createdAt";
  static constexpr const char* updatedAt = "updatedAt";
  static constexpr const char* deletedAt = "deletedAt";
  static constexpr const char* syncStateInt = "syncStateInt";
  static constexpr const char* changesData = "changesData";
  static constexpr const char* settingsData = "settingsData";
};
struct FHSettingsRelationships {
  static constexpr const char* owner = "owner";
};
struct FHSettingsFetchedProperties {};

class FHSettings : public FHRecordClass<FHSettings, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "Settings";

  FHValue settingsData() const { return valueForKey("settingsData"); }
  void setSettingsData(const FHValue& v) { setValueForKey(v, "settingsData"); }
  std::shared_ptr<FHUser> owner() const;
  void setOwner(const std::shared_ptr<FHUser>& v);

  static std::optional<std::string> crudPath() { return "me/settings"; }
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
