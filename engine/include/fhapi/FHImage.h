// FHImage: a user's picture, stored as PNG data. Written by the user record only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHBitmapImage.h"
#include "fhapi/FHManagedObject.h"

class FHImage : public FHRecordClass<FHImage, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHImage.def"
#include "fhapi/FHEntityMembers.h"

  // The picture as PNG data. New data drops the decoded image of the old, so a changed
  // avatar shows.
  std::optional<FHBytes> imageData() const {
    return dataForKey("imageData");
  }
  void setImageData(const std::optional<FHBytes>& png) {
    setDataForKey(png, "imageData");
    scaledImageCache_.reset();
  }
  bool hasImageData() const {
    return imageData().has_value();
  }
  // The picture decoded (nullptr without data), made on first use and kept.
  std::shared_ptr<const FHBitmapImage> scaledImage() const {
    if (!scaledImageCache_)
      if (auto data = imageData()) scaledImageCache_ = FHBitmapImage::imageWithScaledData(*data);
    return scaledImageCache_;
  }
  std::shared_ptr<const FHBitmapImage> scaledImageCache() const {
    return scaledImageCache_;
  }
  void setScaledImageCache(std::shared_ptr<const FHBitmapImage> image) {
    scaledImageCache_ = std::move(image);
  }
  // Kept for the application; the engine does not read it. In memory only.
  bool ignorePostingModifiedObjectNotification() const {
    return ignorePostingModified_;
  }
  void setIgnorePostingModifiedObjectNotification(bool ignore) {
    ignorePostingModified_ = ignore;
  }

 private:
  bool ignorePostingModified_ = false;
  mutable std::shared_ptr<const FHBitmapImage> scaledImageCache_;
};
using FHImageAttributes = FHImage::Attributes;
using FHImageRelationships = FHImage::Relationships;
using FHImageFetchedProperties = FHImage::FetchedProperties;
