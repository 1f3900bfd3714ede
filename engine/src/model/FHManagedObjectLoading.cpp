// The base step of loading a record from the service's JSON.
#include "fhapi/FHCollections.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHManagedObject.h"

namespace {

std::optional<std::string_view> nonEmptyString(const boost::json::object& json,
                                               std::string_view key) {
  auto value = jsonForKey(json, key);
  if (!value || !value->is_string() || value->get_string().empty()) return std::nullopt;
  return std::string_view(value->get_string());
}

}  // namespace

bool FHManagedObject::loadFromDictionary(const boost::json::object& json, FHLoaderCache*) {
  if (auto id = nonEmptyString(json, "id")) setRemoteID(std::string(*id));
  if (auto id = nonEmptyString(json, "local_identifier")) setClientID(std::string(*id));
  static constexpr std::pair<const char*, const char*> kStamps[] = {
      {"created_at", "createdAt"}, {"updated_at", "updatedAt"}, {"deleted_at", "deletedAt"}};
  for (auto [jsonKey, attribute] : kStamps)
    // An unreadable stamp clears the attribute; a missing one leaves it.
    if (auto text = nonEmptyString(json, jsonKey))
      setDateForKey(FHDateFormatter::dateFromRFC3339String(*text), attribute);
  // The service deleted it: nothing has to be sent back, so it goes at once.
  if (remoteID() && deletedAt() && managedObjectContext())
    managedObjectContext()->deleteObject(shared_from_this());
  return true;
}
