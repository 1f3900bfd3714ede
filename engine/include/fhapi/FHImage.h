// FHImage: a user's picture, stored as PNG data. Written by the user record only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"

class FHImage : public FHRecordClass<FHImage, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHImage.def"
#include "fhapi/FHEntityMembers.h"

  bool hasImageData() const { return imageData().has_value(); }
  // Kept for the application; the engine does not read it. In memory only.
  bool ignorePostingModifiedObjectNotification() const { return ignorePostingModified_; }
  void setIgnorePostingModifiedObjectNotification(bool ignore) { ignorePostingModified_ = ignore; }

 private:
  bool ignorePostingModified_ = false;
};
using FHImageAttributes = FHImage::Attributes;
using FHImageRelationships = FHImage::Relationships;
using FHImageFetchedProperties = FHImage::FetchedProperties;
