// The engine's object model "FHModel", read from the entity tables (fhapi/entities/*.def).
#include "model/FHEngineModel.h"

#include <sstream>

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
#include "platform/FHNoDestructor.h"

namespace {

using Kind = FHPropertyDescription::Kind;
using Type = FHAttributeType;
using Property = FHEntitySpec::Property;

// The stored type of each attribute kind of the tables.
constexpr Type kTypeString = Type::String;
constexpr Type kTypeSecret = Type::String;  // the credential store's handle
constexpr Type kTypeDate = Type::Date;
constexpr Type kTypeBoolean = Type::Boolean;
constexpr Type kTypeInteger16 = Type::Integer16;
constexpr Type kTypeDouble = Type::Double;
constexpr Type kTypeBinary = Type::Binary;
constexpr Type kTypeTransformable = Type::Transformable;

// What the property options of the tables mean for the store.
constexpr bool kIndexedPlain = false, kIndexedIndexed = true, kIndexedOwnAccessors = false,
               kIndexedKeyOnOtherSide = false;
constexpr bool kKeepsKeyPlain = true, kKeepsKeyIndexed = true, kKeepsKeyKeyOnOtherSide = false;
constexpr bool kWithChangeSet = true, kWithoutChangeSet = false;

std::vector<Property> commonAttributes(bool withChangeSet) {
  std::vector<Property> out = {
      Property::attribute("remoteID", Type::String, true),
      Property::attribute("clientID", Type::String, true),
      Property::attribute("createdAt", Type::Date),
      Property::attribute("updatedAt", Type::Date),
      Property::attribute("deletedAt", Type::Date),
      Property::attribute("syncStateInt", Type::Integer16, true),
  };
  if (withChangeSet) out.push_back(Property::attribute("changesData", Type::Transformable));
  return out;
}

std::vector<std::string> splitColumns(const std::string& columns) {
  std::vector<std::string> out;
  std::stringstream in(columns);
  for (std::string column; std::getline(in, column, ',');) out.push_back(column);
  return out;
}

template <class T>
FHRecordFactory factoryFor() {
  return [] { return std::static_pointer_cast<FHStoredObject>(std::make_shared<T>()); };
}

// Open top-level tasks: what the smart lists read.
#define FH_OPEN_TOP_LEVEL_TASKS \
  "Z_ENT = 5 AND completedAt IS NULL AND parentTask IS NULL AND deletedAt IS NULL"

std::vector<FHEntitySpec> entitySpecs() {
  std::vector<FHEntitySpec> entities;
#define FH_ENTITY_TABLE "fhapi/entities/FHResource.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHTask.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHTaskList.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHReminder.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHUser.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHShare.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHService.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHSettings.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHEvent.def"
#include "model/FHModelRows.h"
#define FH_ENTITY_TABLE "fhapi/entities/FHImage.def"
#include "model/FHModelRows.h"
  return entities;
}

}  // namespace

// The current model version. Raise it with every change of entities or stored properties;
// stores of older versions are migrated in place when they open.
static constexpr int kFHModelVersion = 1;

std::shared_ptr<const FHManagedObjectModel> FHEngineModel() {
  static const FHNoDestructor<std::shared_ptr<const FHManagedObjectModel>> model(
      FHManagedObjectModel::modelWithEntities(entitySpecs(), kFHModelVersion));
  return *model;
}
