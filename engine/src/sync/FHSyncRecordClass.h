// FHSyncRecordClass: what the sync needs of a record class when all it holds is an entity
// (an answer names its entity, a scan yields records of several classes): the class name, the
// REST collection path and the two JSON maps. One entry per entity of the model, made once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class FHEntityDescription;

struct FHSyncRecordClass {
  using Map = std::map<std::string, std::string>;
  std::string entityName;  // "Task"
  std::string className;   // "FHTask"
  // The class's own operations, asked only when needed: a class without a path or a JSON map
  // reports being asked, as it should.
  std::optional<std::string> (*crudPathOf)() = nullptr;
  const std::optional<Map>& (*remoteToLocalOf)() = nullptr;
  const Map& (*localToRemoteOf)() = nullptr;

  // The REST collection path ("me/tasks").
  std::optional<std::string> crudPath() const { return crudPathOf(); }
  // The local name of a remote key, or nullptr.
  const std::string* localNameForRemoteKey(std::string_view remoteKey) const;
  // The remote key of a local name, or nullptr.
  const std::string* remoteKeyForLocalName(std::string_view localName) const;
};

// nullptr for an entity the engine has no record class for (or nullptr).
const FHSyncRecordClass* FHSyncRecordClassForEntity(const FHEntityDescription* entity);
const FHSyncRecordClass* FHSyncRecordClassNamed(std::string_view entityName);
