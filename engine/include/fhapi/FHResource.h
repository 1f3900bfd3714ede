// FHResource: what tasks and task lists share (title, manual position, creator, shares).
// The engine never makes a Resource of its own; its rows are tasks and lists.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"

class FHResource : public FHRecordClass<FHResource, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHResource.def"
#include "fhapi/FHEntityMembers.h"

  // The manual position as a plain number; absent reads as 0.
  double orderIndex() const { return orderIndexDoubleValue(); }
  void setOrderIndex(double index) { setOrderIndexDoubleValue(index); }

  // "position" and "title", then the base step.
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
};
using FHResourceAttributes = FHResource::Attributes;
using FHResourceRelationships = FHResource::Relationships;
using FHResourceFetchedProperties = FHResource::FetchedProperties;
