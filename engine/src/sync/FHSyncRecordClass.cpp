/*
 * Finds the sync entry of a record class by entity, so that code holding only an entity can reach
 * the class's path and key maps. The entries sit in one static table built on first use, and
 * lookups return pointers into it. An entry holds function pointers rather than results, so a path
 * or map is asked for only when a caller needs it.
 */
#include "sync/FHSyncRecordClass.h"

#include <vector>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHService.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHNoDestructor.h"

namespace {

// The inverted map, built once per class on first use.
template <class Record>
const FHSyncRecordClass::Map& localToRemoteOf() {
  static const FHNoDestructor<FHSyncRecordClass::Map> map(Record::localToRemoteAttributeMapping());
  return *map;
}

template <class Record>
FHSyncRecordClass entryFor(const char* className) {
  FHSyncRecordClass entry;
  entry.entityName = Record::kEntityName;
  entry.className = className;
  entry.crudPathOf = &Record::crudPath;
  entry.remoteToLocalOf = &Record::remoteToLocalAttributeMapping;
  entry.localToRemoteOf = &localToRemoteOf<Record>;
  return entry;
}

// A class left out here gets nullptr from the lookups; its outgoing creations then have an empty
// URL and none of its keys find a remote name.
const std::vector<FHSyncRecordClass>& allClasses() {
  static const FHNoDestructor<std::vector<FHSyncRecordClass>> classes(std::vector{
      entryFor<FHUser>("FHUser"),
      entryFor<FHTaskList>("FHTaskList"),
      entryFor<FHTask>("FHTask"),
      entryFor<FHReminder>("FHReminder"),
      entryFor<FHSettings>("FHSettings"),
      entryFor<FHShare>("FHShare"),
      entryFor<FHEvent>("FHEvent"),
      entryFor<FHService>("FHService"),
      entryFor<FHImage>("FHImage"),
  });
  return *classes;
}

}  // namespace

const std::string* FHSyncRecordClass::localNameForRemoteKey(std::string_view remoteKey) const {
  const auto& map = remoteToLocalOf();
  // A class may have no JSON map at all, which reads like an unknown key.
  if (!map) return nullptr;
  // The map compares with plain std::less, so the view must become a std::string first.
  auto found = map->find(std::string(remoteKey));
  return found == map->end() ? nullptr : &found->second;
}

const std::string* FHSyncRecordClass::remoteKeyForLocalName(std::string_view localName) const {
  const auto& map = localToRemoteOf();
  auto found = map.find(std::string(localName));
  return found == map.end() ? nullptr : &found->second;
}

const FHSyncRecordClass* FHSyncRecordClassNamed(std::string_view entityName) {
  for (const auto& entry : allClasses())
    if (entry.entityName == entityName) return &entry;
  return nullptr;
}

const FHSyncRecordClass* FHSyncRecordClassForEntity(const FHEntityDescription* entity) {
  return entity ? FHSyncRecordClassNamed(entity->name()) : nullptr;
}
