// FHService: the record class of the entity "Service" (store mechanics and typed access; the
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

class FHUser;

// The entity's own attribute, relationship and fetched-property names.
struct FHServiceAttributes {
  static constexpr const char* remoteID = "remoteID";
  static constexpr const char* clientID = "clientID";
  static constexpr const char* createdAt = "createdAt";
  static constexpr const char* updatedAt = "updatedAt";
  static constexpr const char* deletedAt = "deletedAt";
  static constexpr const char* syncStateInt = "syncStateInt";
  static constexpr const char* providerID = "providerID";
  static constexpr const char* providerType = "providerType";
  static constexpr const char* userName = "userName";
  static constexpr const char* userID = "userID";
  static constexpr const char* accessToken = "accessToken";
};
struct FHServiceRelationships {
  static constexpr const char* owner = "owner";
};
struct FHServiceFetchedProperties {};

class FHService : public FHRecordClass<FHService, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "Service";

  std::optional<std::string> providerID() const { return stringForKey("providerID"); }
  void setProviderID(const std::optional<std::string>& v) { setStringForKey(v, "providerID"); }
  std::optional<std::string> providerType() const { return stringForKey("providerType"); }
  void setProviderType(const std::optional<std::string>& v) { setStringForKey(v, "providerType"); }
  std::optional<std::string> userName() const { return stringForKey("userName"); }
  void setUserName(const std::optional<std::string>& v) { setStringForKey(v, "userName"); }
  std::optional<std::string> userID() const { return stringForKey("userID"); }
  void setUserID(const std::optional<std::string>& v) { setStringForKey(v, "userID"); }
  std::optional<std::string> accessToken() const { return stringForKey("accessToken"); }
  void setAccessToken(const std::optional<std::string>& v) { setStringForKey(v, "accessToken"); }
  std::shared_ptr<FHUser> owner() const;
  void setOwner(const std::shared_ptr<FHUser>& v);

  static std::optional<std::string> crudPath() { return "me/services"; }
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
