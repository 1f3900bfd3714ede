// FHShare: the record class of the entity "Share" (store mechanics and typed access; the
// behaviour of the record comes with its own class file).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHManagedObjectContext.h"

class FHEvent;
class FHResource;
class FHUser;

// The entity's own attribute, relationship and fetched-property names.
struct FHShareAttributes {
  static constexpr const char* remoteID = "remoteID";
  static constexpr const char* clientID = "clientID";
  static constexpr const char* createdAt = "createdAt";
  static constexpr const char* updatedAt = "updatedAt";
  static constexpr const char* deletedAt = "deletedAt";
  static constexpr const char* syncStateInt = "syncStateInt";
  static constexpr const char* acceptedAt = "acceptedAt";
  static constexpr const char* resourceID = "resourceID";
  static constexpr const char* resourceType = "resourceType";
  static constexpr const char* minisiteURL = "minisiteURL";
};
struct FHShareRelationships {
  static constexpr const char* owner = "owner";
  static constexpr const char* recipient = "recipient";
  static constexpr const char* resource = "resource";
  static constexpr const char* events = "events";
};
struct FHShareFetchedProperties {};

class FHShare : public FHRecordClass<FHShare, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "Share";

  std::optional<FHDate> acceptedAt() const { return dateForKey("acceptedAt"); }
  void setAcceptedAt(const std::optional<FHDate>& v) { setDateForKey(v, "acceptedAt"); }
  std::optional<std::string> resourceID() const { return stringForKey("resourceID"); }
  void setResourceID(const std::optional<std::string>& v) { setStringForKey(v, "resourceID"); }
  std::optional<std::string> resourceType() const { return stringForKey("resourceType"); }
  void setResourceType(const std::optional<std::string>& v) { setStringForKey(v, "resourceType"); }
  std::optional<std::string> minisiteURL() const { return stringForKey("minisiteURL"); }
  void setMinisiteURL(const std::optional<std::string>& v) { setStringForKey(v, "minisiteURL"); }
  std::shared_ptr<FHUser> owner() const;
  void setOwner(const std::shared_ptr<FHUser>& v);
  std::shared_ptr<FHUser> recipient() const;
  void setRecipient(const std::shared_ptr<FHUser>& v);
  std::shared_ptr<FHResource> resource() const;
  void setResource(const std::shared_ptr<FHResource>& v);
  std::vector<std::shared_ptr<FHEvent>> events() const;
  FHMutableRelationship<FHEvent> eventsSet() { return {this, "events"}; }

  static std::optional<std::string> crudPath() { return "me/shares"; }
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
