// FHResource: the record class of the entity "Resource" (store mechanics and typed access; the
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

class FHShare;
class FHUser;

// The entity's own attribute, relationship and fetched-property names.
struct FHResourceAttributes {
  static constexpr const char* remoteID = "remoteID";
  static constexpr const char* clientID = "clientID";
  static constexpr const char* createdAt = "createdAt";
  static constexpr const char* updatedAt = "updatedAt";
  static constexpr const char* deletedAt = "deletedAt";
  static constexpr const char* syncStateInt = "syncStateInt";
  static constexpr const char* changesData = "changesData";
  static constexpr const char* title = "title";
  static constexpr const char* orderIndexDouble = "orderIndexDouble";
  static constexpr const char* createdBy = "createdBy";
};
struct FHResourceRelationships {
  static constexpr const char* creator = "creator";
  static constexpr const char* shares = "shares";
};
struct FHResourceFetchedProperties {};

class FHResource : public FHRecordClass<FHResource, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "Resource";

  std::optional<std::string> title() const { return stringForKey("title"); }
  void setTitle(const std::optional<std::string>& v) { setStringForKey(v, "title"); }
  std::optional<double> orderIndexDouble() const { return doubleForKey("orderIndexDouble"); }
  void setOrderIndexDouble(const std::optional<double>& v) {
    setDoubleForKey(v, "orderIndexDouble");
  }
  double orderIndexDoubleValue() const { return orderIndexDouble().value_or(0.0); }
  void setOrderIndexDoubleValue(double v) { setOrderIndexDouble(v); }
  double primitiveOrderIndexDoubleValue() const {
    return primitiveValueForKey("orderIndexDouble").doubleValue();
  }
  void setPrimitiveOrderIndexDoubleValue(double v) {
    setPrimitiveValueForKey(FHValue(v), "orderIndexDouble");
  }
  std::optional<std::string> createdBy() const { return stringForKey("createdBy"); }
  void setCreatedBy(const std::optional<std::string>& v) { setStringForKey(v, "createdBy"); }
  std::shared_ptr<FHUser> creator() const;
  void setCreator(const std::shared_ptr<FHUser>& v);
  std::vector<std::shared_ptr<FHShare>> shares() const;
  FHMutableRelationship<FHShare> sharesSet() { return {this, "shares"}; }

  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
