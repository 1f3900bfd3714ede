// FHFetchRequest: what to fetch from a context: an entity, a filter, a sort order and a limit.
//
// The filter is a predicate of the store's filter language (fhapi/FHPredicate.h); a fetch
// runs it in SQLite where it can and sees the context's unsaved inserts, edits and deletes. Sort
// keys may be key paths through to-one relationships
// ("taskList.orderIndexDouble"); a missing value sorts before every other value. Records
// always come back fully loaded. A plain value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fhapi/FHPredicate.h"

struct FHSortDescriptor {
  std::string key;  // an attribute name or key path
  bool ascending = true;

  static FHSortDescriptor sortDescriptorWithKey(std::string key, bool ascending) {
    return FHSortDescriptor{std::move(key), ascending};
  }
};

struct FHFetchRequest {
  std::string entityName;
  std::shared_ptr<const FHPredicate> predicate;  // null: every record
  std::vector<FHSortDescriptor> sortDescriptors;
  size_t fetchLimit = 0;            // 0: no limit
  bool includesSubentities = true;  // records of child entities (Task under Resource) too
  // Kept for callers written against the platform; records are never placeholders here.
  bool returnsObjectsAsFaults = false;

  static FHFetchRequest fetchRequestWithEntityName(std::string name) {
    FHFetchRequest request;
    request.entityName = std::move(name);
    return request;
  }
};
