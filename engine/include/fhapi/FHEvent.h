// FHEvent: the record class of the entity "Event" (store mechanics and typed access; the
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
struct FHEventAttributes {
  static constexpr const char* remoteID = "remoteID";
  static constexpr const char* clientID = "clientID";
  static constexpr const char* createdAt = "createdAt";
  static constexpr const char* updatedAt = "updatedAt";
  static constexpr const char* deletedAt = "deletedAt";
  static constexpr const char* syncStateInt = "syncStateInt";
  static constexpr const char* changesData = "changesData";
  static constexpr const char* message = "message";
  static constexpr const char* links = "links";
  static constexpr const char* trigger = "trigger";
  static constexpr const char* resourceType = "resourceType";
  static constexpr const char* dataData = "dataData";
  static constexpr const char* readBool = "readBool";
  static constexpr const char* notifyBool = "notifyBool";
  static constexpr const char* systemBool = "systemBool";
  static constexpr const char* orderIndexDouble = "orderIndexDouble";
  static constexpr const char* attributedStringCache = "attributedStringCache";
  static constexpr const char* attributedStringHeightCache = "attributedStringHeightCache";
};
struct FHEventRelationships {
  static constexpr const char* share = "share";
  static constexpr const char* triggeredBy = "triggeredBy";
};
struct FHEventFetchedProperties {};

class FHEvent : public FHRecordClass<FHEvent, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "Event";

  std::optional<std::string> message() const { return stringForKey("message"); }
  void setMessage(const std::optional<std::string>& v) { setStringForKey(v, "message"); }
  FHValue links() const { return valueForKey("links"); }
  void setLinks(const FHValue& v) { setValueForKey(v, "links"); }
  std::optional<std::string> trigger() const { return stringForKey("trigger"); }
  void setTrigger(const std::optional<std::string>& v) { setStringForKey(v, "trigger"); }
  std::optional<std::string> resourceType() const { return stringForKey("resourceType"); }
  void setResourceType(const std::optional<std::string>& v) { setStringForKey(v, "resourceType"); }
  FHValue dataData() const { return valueForKey("dataData"); }
  void setDataData(const FHValue& v) { setValueForKey(v, "dataData"); }
  std::optional<bool> readBool() const { return boolForKey("readBool"); }
  void setReadBool(const std::optional<bool>& v) { setBoolForKey(v, "readBool"); }
  bool readBoolValue() const { return readBool().value_or(false); }
  void setReadBoolValue(bool v) { setReadBool(v); }
  bool primitiveReadBoolValue() const { return primitiveValueForKey("readBool").boolValue(); }
  void setPrimitiveReadBoolValue(bool v) { setPrimitiveValueForKey(FHValue(v), "readBool"); }
  std::optional<bool> notifyBool() const { return boolForKey("notifyBool"); }
  void setNotifyBool(const std::optional<bool>& v) { setBoolForKey(v, "notifyBool"); }
  bool notifyBoolValue() const { return notifyBool().value_or(false); }
  void setNotifyBoolValue(bool v) { setNotifyBool(v); }
  bool primitiveNotifyBoolValue() const { return primitiveValueForKey("notifyBool").boolValue(); }
  void setPrimitiveNotifyBoolValue(bool v) { setPrimitiveValueForKey(FHValue(v), "notifyBool"); }
  std::optional<bool> systemBool() const { return boolForKey("systemBool"); }
  void setSystemBool(const std::optional<bool>& v) { setBoolForKey(v, "systemBool"); }
  bool systemBoolValue() const { return systemBool().value_or(false); }
  void setSystemBoolValue(bool v) { setSystemBool(v); }
  bool primitiveSystemBoolValue() const { return primitiveValueForKey("systemBool").boolValue(); }
  void setPrimitiveSystemBoolValue(bool v) { setPrimitiveValueForKey(FHValue(v), "systemBool"); }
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
  FHValue attributedStringCache() const { return valueForKey("attributedStringCache"); }
  void setAttributedStringCache(const FHValue& v) { setValueForKey(v, "attributedStringCache"); }
  FHValue attributedStringHeightCache() const { return valueForKey("attributedStringHeightCache"); }
  void setAttributedStringHeightCache(const FHValue& v) {
    setValueForKey(v, "attributedStringHeightCache");
  }
  std::shared_ptr<FHShare> share() const;
  void setShare(const std::shared_ptr<FHShare>& v);
  std::shared_ptr<FHUser> triggeredBy() const;
  void setTriggeredBy(const std::shared_ptr<FHUser>& v);

  static std::optional<std::string> crudPath() { return "me/events"; }
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();
};
