// FHImage: the record class of the entity "Image" (store mechanics and typed access; the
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
struct FHImageAttributes {
  static constexpr const char* imageData = "imageData";
  static constexpr const char* imageURL = "imageURL";
  static constexpr const char* syncStateInt = "syncStateInt";
};
struct FHImageRelationships {
  static constexpr const char* pictureOf = "pictureOf";
};
struct FHImageFetchedProperties {};

class FHImage : public FHRecordClass<FHImage, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "Image";

  std::optional<FHBytes> imageData() const { return dataForKey("imageData"); }
  void setImageData(const std::optional<FHBytes>& v) { setDataForKey(v, "imageData"); }
  std::optional<std::string> imageURL() const { return stringForKey("imageURL"); }
  void setImageURL(const std::optional<std::string>& v) { setStringForKey(v, "imageURL"); }
  std::optional<std::int64_t> syncStateInt() const { return integerForKey("syncStateInt"); }
  void setSyncStateInt(const std::optional<std::int64_t>& v) {
    setIntegerForKey(v, "syncStateInt");
  }
  std::int16_t syncStateIntValue() const {
    return static_cast<std::int16_t>(syncStateInt().value_or(0));
  }
  void setSyncStateIntValue(std::int16_t v) { setSyncStateInt(static_cast<std::int64_t>(v)); }
  std::int16_t primitiveSyncStateIntValue() const {
    return static_cast<std::int16_t>(primitiveValueForKey("syncStateInt").integerValue());
  }
  void setPrimitiveSyncStateIntValue(std::int16_t v) {
    setPrimitiveValueForKey(FHValue(static_cast<int>(v)), "syncStateInt");
  }
  std::shared_ptr<FHUser> pictureOf() const;
  void setPictureOf(const std::shared_ptr<FHUser>& v);
};
