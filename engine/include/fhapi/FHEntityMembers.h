// The members a record class takes from its entity's table.
//
// Every entity is declared once, in fhapi/entities/FH<Entity>.def, as rows of these macros:
//
//   FH_ENTITY(Name, number, Parent, crudPath, Abstract|Concrete, Tracked|Untracked)
//       number marks the entity's rows in the store and never changes; Parent is Resource or
//       ManagedObject; crudPath is the REST collection path or nullptr; a Tracked entity keeps
//       a change set and records edits of the FH_TRACKED properties.
//   FH_COMMON_ATTRIBUTES(WithChangeSet|WithoutChangeSet)
//       remoteID, clientID, createdAt, updatedAt, deletedAt, syncStateInt (and changesData).
//   FH_ATTRIBUTE(name, Name, Kind, Plain|Indexed|OwnAccessors)
//       Kind is String, Secret (a string kept in the credential store, the store holding only
//       a handle), Date, Boolean, Integer16, Double, Binary or Transformable. OwnAccessors: the
//       record class writes the accessors itself (a rule on top of the stored value).
//   FH_TO_ONE(name, Name, Destination, inverse, Plain|Indexed|KeyOnOtherSide)
//   FH_TO_MANY(name, Name, Destination, inverse)
//   FH_JSON("json_key", localName)      one entry of the JSON map (none: the entity has no map)
//   FH_TRACKED(localName)               one tracked property
//   FH_INDEX(name, "column,column", where)   a further index of the root entity's table
//
// The same table gives the model description (model/FHEngineModel.cpp), the relationship
// accessors (model/FHEntityAccessors.cpp) and, through this file, the class members: the
// entity name, the name tables (Attributes, Relationships, FetchedProperties; each holding the
// parent entity's names too), typed accessors
// with scalar views for numbers and booleans, mutable-set views of to-many relationships, the
// REST path, the JSON map and the tracked properties.
//
// Include it inside the public part of the record class, with FH_ENTITY_TABLE naming the table:
//
//   class FHTask : public FHRecordClass<FHTask, FHResource> {
//    public:
//   #define FH_ENTITY_TABLE "fhapi/entities/FHTask.def"
//   #include "fhapi/FHEntityMembers.h"
//     ... behaviour ...
//   };
//
// No include guard: it is meant to be included once per record class.

#ifndef FH_ENTITY_TABLE
#error "FH_ENTITY_TABLE must name the entity's table"
#endif

// (FHEntityMacros.h, included at namespace scope by FHManagedObject.h, gives the pieces.)

// Each pass defines the rows it needs and includes FHEntityRows.h, which gives the other rows
// no expansion, reads the table and undefines every row again.

// ---- Entity name, REST path, tracking ----
#define FH_ENTITY(Name, number, Parent, path, abstractness, tracking)                    \
  static constexpr const char* kEntityName = #Name;                                      \
  static std::optional<std::string> crudPath() { return FHEntityCrudPath(path); }         \
  const std::optional<std::set<std::string>>& propertiesForChangeTracking() const override { \
    return trackedProperties();                                                          \
  }                                                                                      \
  static constexpr bool kTracksChanges = FH_IS_##tracking;
#include "fhapi/FHEntityRows.h"

// ---- Name tables ----
struct Attributes : Parent::Attributes {
#define FH_COMMON_ATTRIBUTES(changeSet) FH_COMMON_NAMES_##changeSet
#define FH_ATTRIBUTE(name, Name, Kind, options) static constexpr const char* name = #name;
#include "fhapi/FHEntityRows.h"
};
struct Relationships : Parent::Relationships {
#define FH_TO_ONE(name, Name, Destination, inverse, options) \
  static constexpr const char* name = #name;
#define FH_TO_MANY(name, Name, Destination, inverse) static constexpr const char* name = #name;
#include "fhapi/FHEntityRows.h"
};
struct FetchedProperties : Parent::FetchedProperties {};

// ---- Typed accessors ----
#define FH_ATTRIBUTE(name, Name, Kind, options) FH_ACCESSORS_##options(Kind, name, Name)
#define FH_TO_ONE(name, Name, Destination, inverse, options) \
  std::shared_ptr<class FH##Destination> name() const;      \
  void set##Name(const std::shared_ptr<class FH##Destination>& v);
#define FH_TO_MANY(name, Name, Destination, inverse)               \
  std::vector<std::shared_ptr<class FH##Destination>> name() const; \
  FHMutableRelationship<class FH##Destination> name##Set() { return {this, #name}; }
#include "fhapi/FHEntityRows.h"

// ---- JSON map and tracked properties ----
static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map = FHEntityJSONMap({
#define FH_JSON(key, local) {key, #local},
#include "fhapi/FHEntityRows.h"
  });
  // An entity without a map answers as the base class does.
  if (!map) return FHManagedObject::remoteToLocalAttributeMapping();
  return map;
}
static const std::optional<std::set<std::string>>& trackedProperties() {
  static const std::optional<std::set<std::string>> set =
      FHEntityTrackedSet(kTracksChanges, {
#define FH_TRACKED(local) #local,
#include "fhapi/FHEntityRows.h"
                                         });
  return set;
}

#undef FH_ENTITY_TABLE
