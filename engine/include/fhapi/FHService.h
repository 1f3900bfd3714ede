// FHService: an outside account linked to the me-user. Its provider's access token is a secret
// kept in the credential store. Inserting and deleting one is announced to the application.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"

class FHService : public FHRecordClass<FHService, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHService.def"
#include "fhapi/FHEntityMembers.h"

  // Posts the service notification (sender "kFHAPIServiceInsertedIntoMOC"), then inserts.
  static std::shared_ptr<FHService> insertInManagedObjectContext(FHManagedObjectContext* moc);
  // A hard delete (nothing is sent), then the service notification without sender.
  void softDelete() override;
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
};
using FHServiceAttributes = FHService::Attributes;
using FHServiceRelationships = FHService::Relationships;
using FHServiceFetchedProperties = FHService::FetchedProperties;
