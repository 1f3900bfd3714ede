// The base step of loading a record from the service's JSON.
#include "fhapi/FHCollections.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHManagedObject.h"
#include "model/FHLoaderSupport.h"

using fh_loader::nonEmptyText;

namespace {

// Stores an identifier unless the record holds it already (a sync creates records with their
// remote identifier set): an equal store only runs the edit hook, whose recording the sync
// undoes (FHLoadedValues.h).
void storeIdentifier(FHManagedObject& record,
                     std::optional<std::string> (FHManagedObject::*get)() const,
                     void (FHManagedObject::*set)(const std::optional<std::string>&),
                     std::string_view loaded) {
  auto current = (record.*get)();
  if (current && *current == loaded) return;
  (record.*set)(std::string(loaded));
}

}  // namespace

bool FHManagedObject::loadFromDictionary(const boost::json::object& json, FHLoaderCache*) {
  if (auto id = nonEmptyText(json, "id"))
    storeIdentifier(*this, &FHManagedObject::remoteID, &FHManagedObject::setRemoteID, *id);
  if (auto id = nonEmptyText(json, "local_identifier"))
    storeIdentifier(*this, &FHManagedObject::clientID, &FHManagedObject::setClientID, *id);
  static constexpr std::pair<const char*, const char*> kStamps[] = {
      {"created_at", "createdAt"}, {"updated_at", "updatedAt"}, {"deleted_at", "deletedAt"}};
  for (auto [jsonKey, attribute] : kStamps)
    // An unreadable stamp clears the attribute; a missing one leaves it.
    if (auto text = nonEmptyText(json, jsonKey))
      setDateForKey(FHDateFormatter::dateFromRFC3339String(*text), attribute);
  // The service deleted it: nothing has to be sent back, so it goes at once.
  if (remoteID() && deletedAt() && managedObjectContext())
    managedObjectContext()->deleteObject(shared_from_this());
  return true;
}
