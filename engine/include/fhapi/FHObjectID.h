// FHObjectID: the identity of one record in the store.
//
// A record inserted into a context has a temporary identifier until its first successful
// save; the save gives it a permanent one (record.objectID() then answers the new one; the old
// value stays temporary). Permanent identifiers are stable for the life of the store file and
// have a URI form ("fhstore://<store uuid>/<Entity>/p<key>") that
// FHCoreDataContext::objectIDForURI turns back into an identifier. Identifiers are plain
// values: copy and compare them on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fhapi/FHValue.h"

class FHEntityDescription;

class FHObjectID {
 public:
  FHObjectID() = default;  // no identifier
  FHObjectID(const FHEntityDescription* entity, std::int64_t key, bool temporary,
             std::shared_ptr<const std::string> storeIdentifier);

  bool isValid() const { return entity_ != nullptr; }
  explicit operator bool() const { return isValid(); }
  const FHEntityDescription* entity() const { return entity_; }
  const std::string& entityName() const;
  bool isTemporaryID() const { return temporary_; }
  // The row key of a permanent identifier, the process-wide number of a temporary one.
  std::int64_t referenceKey() const { return key_; }
  const std::string& storeIdentifier() const;
  FHURI URIRepresentation() const;

  // Equal when both name the same row (an entity and its parent entity share rows).
  bool operator==(const FHObjectID& other) const;
  bool operator!=(const FHObjectID& other) const { return !(*this == other); }
  size_t hash() const;

 private:
  const FHEntityDescription* entity_ = nullptr;
  std::int64_t key_ = 0;
  bool temporary_ = false;
  std::shared_ptr<const std::string> store_;
};

template <>
struct std::hash<FHObjectID> {
  size_t operator()(const FHObjectID& id) const { return id.hash(); }
};

// Record classes name their identifiers by entity (FHTaskID, ...); they are the same value.
using FHTaskID = FHObjectID;
using FHTaskListID = FHObjectID;
using FHResourceID = FHObjectID;
using FHReminderID = FHObjectID;
using FHUserID = FHObjectID;
using FHShareID = FHObjectID;
using FHServiceID = FHObjectID;
using FHSettingsID = FHObjectID;
using FHEventID = FHObjectID;
using FHImageID = FHObjectID;
