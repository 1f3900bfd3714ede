// FHResource: the loading step tasks and lists share.
#include "fhapi/FHResource.h"

#include "model/FHLoadedValues.h"
#include "model/FHLoaderSupport.h"

bool FHResource::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  // A missing position or title clears the value: the service always sends both, so their
  // absence means the value was removed.
  using fh_loader::storeIfChanged;
  storeIfChanged(*this, &FHResource::orderIndexDouble, &FHResource::setOrderIndexDouble,
                 fh_loader::numberOrNothing(json, "position"));
  storeIfChanged(*this, &FHResource::title, &FHResource::setTitle,
                 fh_loader::textOrNothing(json, "title"));
  return FHManagedObject::loadFromDictionary(json, cache);
}
