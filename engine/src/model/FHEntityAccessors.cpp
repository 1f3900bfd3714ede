// The relationship accessors of the record classes, read from the entity tables, and the
// helpers the class members of fhapi/FHEntityMembers.h are built with.
#include "fhapi/FHEvent.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHResource.h"
#include "fhapi/FHService.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

// A null path falls back to the base class's own path; an empty string is not null and comes back
// as a path of its own.
std::optional<std::string> FHEntityCrudPath(const char* path) {
  if (!path) return FHManagedObject::crudPath();
  return std::string(path);
}

std::optional<std::map<std::string, std::string>> FHEntityJSONMap(
    std::initializer_list<std::pair<const char*, const char*>> rows) {
  // No rows gives nothing rather than an empty map, so a caller can tell the two apart.
  if (rows.size() == 0) return std::nullopt;
  std::map<std::string, std::string> map;
  // The remote name is the key and emplace keeps the first entry: rows {a, x} and {a, y} leave a
  // mapped to x.
  for (auto& [remote, local] : rows) map.emplace(remote, local);
  return map;
}

std::optional<std::set<std::string>> FHEntityTrackedSet(bool tracksChanges,
                                                        std::initializer_list<const char*> rows) {
  // Without tracking the rows are ignored; with tracking and no rows the result is an empty set,
  // not nothing.
  if (!tracksChanges) return std::nullopt;
  return std::set<std::string>(rows.begin(), rows.end());
}

// One reading per record class: FH_CLASS names the class, FH_ENTITY_TABLE its table.

#define FH_CLASS FHResource
#define FH_ENTITY_TABLE "fhapi/entities/FHResource.def"
#include "model/FHAccessorRows.h"
// Both macros take new values for each class, so the previous ones must be undefined by the end of
// each include.
#define FH_CLASS FHTask
#define FH_ENTITY_TABLE "fhapi/entities/FHTask.def"
#include "model/FHAccessorRows.h"
#define FH_CLASS FHTaskList
#define FH_ENTITY_TABLE "fhapi/entities/FHTaskList.def"
#include "model/FHAccessorRows.h"
#define FH_CLASS FHReminder
#define FH_ENTITY_TABLE "fhapi/entities/FHReminder.def"
#include "model/FHAccessorRows.h"
#define FH_CLASS FHUser
#define FH_ENTITY_TABLE "fhapi/entities/FHUser.def"
#include "model/FHAccessorRows.h"
#define FH_CLASS FHShare
#define FH_ENTITY_TABLE "fhapi/entities/FHShare.def"
#include "model/FHAccessorRows.h"
#define FH_CLASS FHService
#define FH_ENTITY_TABLE "fhapi/entities/FHService.def"
#include "model/FHAccessorRows.h"
#define FH_CLASS FHSettings
#define FH_ENTITY_TABLE "fhapi/entities/FHSettings.def"
#include "model/FHAccessorRows.h"
#define FH_CLASS FHEvent
#define FH_ENTITY_TABLE "fhapi/entities/FHEvent.def"
#include "model/FHAccessorRows.h"
// The engine model reads these same tables, so a new entity needs an entry in both places.
#define FH_CLASS FHImage
#define FH_ENTITY_TABLE "fhapi/entities/FHImage.def"
#include "model/FHAccessorRows.h"
