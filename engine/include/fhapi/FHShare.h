// FHShare: a list (or task) shared by its owner (the sender) with a recipient; pending until
// accepted.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"

class FHShare : public FHRecordClass<FHShare, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHShare.def"
#include "fhapi/FHEntityMembers.h"

  // The sender is the me-user of the share's context.
  bool isMyShare() const;
  // The entity of the shared resource: "TaskList" for "List", "Task" for "Task", else nullptr.
  const char* sharedResourceTypeClass() const;
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
};
using FHShareAttributes = FHShare::Attributes;
using FHShareRelationships = FHShare::Relationships;
using FHShareFetchedProperties = FHShare::FetchedProperties;
