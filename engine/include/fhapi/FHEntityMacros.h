// The pieces that fhapi/FHEntityMembers.h builds record-class members from: one accessor set
// per attribute kind, the common attribute names, and the helpers for paths, maps and
// tracked sets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "fhapi/FHValue.h"

#define FH_IS_Tracked true
#define FH_IS_Untracked false

#define FH_COMMON_NAMES_WithoutChangeSet                \
  static constexpr const char* remoteID = "remoteID";   \
  static constexpr const char* clientID = "clientID";   \
  static constexpr const char* createdAt = "createdAt"; \
  static constexpr const char* updatedAt = "updatedAt"; \
  static constexpr const char* deletedAt = "deletedAt"; \
  static constexpr const char* syncStateInt = "syncStateInt";
#define FH_COMMON_NAMES_WithChangeSet \
  FH_COMMON_NAMES_WithoutChangeSet static constexpr const char* changesData = "changesData";

// A value that may be absent: strings, dates, binary data.
#define FH_OPTIONAL_ACCESSORS(name, Name, Type, getter, setter) \
  std::optional<Type> name() const {                            \
    return getter(#name);                                       \
  }                                                             \
  void set##Name(const std::optional<Type>& v) {                \
    setter(v, #name);                                           \
  }

// A number or flag, with the scalar view (absent reads as zero or NO) and its raw variant
// that bypasses the change hook.
#define FH_SCALAR_ACCESSORS(name, Name, Type, Scalar, getter, setter, read) \
  FH_OPTIONAL_ACCESSORS(name, Name, Type, getter, setter)                   \
  Scalar name##Value() const {                                              \
    return static_cast<Scalar>(name().value_or(Type{}));                    \
  }                                                                         \
  void set##Name##Value(Scalar v) {                                         \
    set##Name(static_cast<Type>(v));                                        \
  }                                                                         \
  Scalar primitive##Name##Value() const {                                   \
    return static_cast<Scalar>(primitiveValueForKey(#name).read());         \
  }                                                                         \
  void setPrimitive##Name##Value(Scalar v) {                                \
    setPrimitiveValueForKey(FHValue(static_cast<Type>(v)), #name);          \
  }

#define FH_ACCESSORS_String(name, Name) \
  FH_OPTIONAL_ACCESSORS(name, Name, std::string, stringForKey, setStringForKey)
#define FH_ACCESSORS_Secret(name, Name) \
  FH_OPTIONAL_ACCESSORS(name, Name, std::string, secretForKey, setSecretForKey)
#define FH_ACCESSORS_Date(name, Name) \
  FH_OPTIONAL_ACCESSORS(name, Name, FHDate, dateForKey, setDateForKey)
#define FH_ACCESSORS_Binary(name, Name) \
  FH_OPTIONAL_ACCESSORS(name, Name, FHBytes, dataForKey, setDataForKey)
#define FH_ACCESSORS_Boolean(name, Name) \
  FH_SCALAR_ACCESSORS(name, Name, bool, bool, boolForKey, setBoolForKey, boolValue)
#define FH_ACCESSORS_Integer16(name, Name)                                                     \
  FH_SCALAR_ACCESSORS(name, Name, std::int64_t, std::int16_t, integerForKey, setIntegerForKey, \
                      integerValue)
#define FH_ACCESSORS_Double(name, Name) \
  FH_SCALAR_ACCESSORS(name, Name, double, double, doubleForKey, setDoubleForKey, doubleValue)
#define FH_ACCESSORS_Transformable(name, Name) \
  FHValue name() const {                       \
    return FHStoredObject::valueForKey(#name); \
  }                                            \
  void set##Name(const FHValue& v) {           \
    FHStoredObject::setValueForKey(v, #name);  \
  }

#define FH_ACCESSORS_Plain(Kind, name, Name) FH_ACCESSORS_##Kind(name, Name)
#define FH_ACCESSORS_Indexed(Kind, name, Name) FH_ACCESSORS_##Kind(name, Name)
#define FH_ACCESSORS_OwnAccessors(Kind, name, Name)

// The REST path of an entity; one without a path answers as the base class does.
std::optional<std::string> FHEntityCrudPath(const char* path);
// A JSON map from its rows; nullopt for an entity without rows.
std::optional<std::map<std::string, std::string>> FHEntityJSONMap(
    std::initializer_list<std::pair<const char*, const char*>> rows);
// The tracked set of an entity; nullopt for an entity that keeps no change set.
std::optional<std::set<std::string>> FHEntityTrackedSet(bool tracksChanges,
                                                        std::initializer_list<const char*> rows);
