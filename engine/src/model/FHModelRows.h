// One reading of an entity table into the model description: appends the entity named by
// FH_ENTITY_TABLE to `entities` (a std::vector<FHEntitySpec> in scope). The names this uses
// (Property, Kind, kType*, kIndexed*, kKeepsKey*, commonAttributes, splitColumns, factoryFor)
// come from model/FHEngineModel.cpp. No include guard: included once per entity.

#define FH_ENTITY(Name, number_, Parent, path, abstractness, tracking)                \
  entities.emplace_back();                                                           \
  entities.back().name = #Name;                                                      \
  entities.back().number = number_;                                                  \
  entities.back().superentity = std::string(#Parent) == "ManagedObject" ? "" : #Parent; \
  entities.back().abstract = std::string(#abstractness) == "Abstract";               \
  if (!entities.back().abstract) entities.back().factory = factoryFor<FH##Name>();
#define FH_COMMON_ATTRIBUTES(changeSet) \
  for (auto& p : commonAttributes(k##changeSet)) entities.back().properties.push_back(p);
#define FH_ATTRIBUTE(name, Name, Kind_, options) \
  entities.back().properties.push_back(Property::attribute(#name, kType##Kind_, kIndexed##options));
#define FH_TO_ONE(name, Name, Destination, inverse, options)                          \
  entities.back().properties.push_back(Property::relationship(                        \
      #name, Kind::ToOne, #Destination, #inverse, kIndexed##options, kKeepsKey##options));
#define FH_TO_MANY(name, Name, Destination, inverse) \
  entities.back().properties.push_back(              \
      Property::relationship(#name, Kind::ToMany, #Destination, #inverse));
#define FH_INDEX(name, columns, where) \
  entities.back().indexes.push_back({#name, splitColumns(columns), where});

#include "fhapi/FHEntityRows.h"
#undef FH_ENTITY_TABLE
