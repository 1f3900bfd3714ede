// FHEvent: an entry of the activity stream: a message with links, who caused it and the share
// it concerns. Locally an event only changes by being read or deleted.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"

class FHEvent : public FHRecordClass<FHEvent, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHEvent.def"
#include "fhapi/FHEntityMembers.h"

  // The extra data of the event (a dictionary), or the null marker.
  FHValue data() const { return dataData(); }
  bool isRead() const { return readBoolValue(); }
  void setRead(bool read) { setReadBoolValue(read); }
  bool isSystem() const { return systemBoolValue(); }
  bool notify() const { return notifyBoolValue(); }
  bool hasShare() const { return share() != nullptr; }
  bool isTriggerSystemRegistered() const { return trigger() == "system:registered"; }
  bool isTriggerSystemEmailUnconfirmed() const { return trigger() == "system:unconfirmed"; }
  bool isTriggerShareDeleted() const { return trigger() == "share:deleted"; }
  std::optional<std::string> localizedMessage() const { return message(); }

  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
};
using FHEventAttributes = FHEvent::Attributes;
using FHEventRelationships = FHEvent::Relationships;
using FHEventFetchedProperties = FHEvent::FetchedProperties;
