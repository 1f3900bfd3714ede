// FHEvent: loading.
#include "fhapi/FHEvent.h"

#include "fhapi/FHShare.h"
#include "fhapi/FHUser.h"
#include "model/FHLoaderSupport.h"

namespace {

// The share an event of type "Share" is about, when it is here already (never made).
std::shared_ptr<FHShare> eventShare(const boost::json::object& json, FHManagedObjectContext* moc,
                                    FHLoaderCache* cache) {
  auto id = fh_loader::nonEmptyText(json, "resource_id");
  if (!id) return nullptr;
  return fh_loader::relatedRecord<FHShare>(std::string(*id), moc, cache, false).record;
}

// Who caused the event: a user already known (users are not made from events). One fetched
// here that still lacks a picture address or a name learns them from the event.
std::shared_ptr<FHUser> triggeringUser(const boost::json::object& json, FHManagedObjectContext* moc,
                                       FHLoaderCache* cache) {
  const boost::json::value* embedded = jsonForKey(json, "triggered_by");
  if (!embedded || !embedded->is_object()) return nullptr;
  const boost::json::object& user = embedded->get_object();
  auto id = fh_loader::textOrNothing(user, "id");
  if (!id) return nullptr;
  auto found = fh_loader::relatedRecord<FHUser>(*id, moc, cache, false);
  if (found.record && !found.fromCache && (!found.record->avatar() || !found.record->name()))
    found.record->loadFromDictionary(user, cache);
  return found.record;
}

}  // namespace

bool FHEvent::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  FHManagedObjectContext* moc = managedObjectContext();
  setMessage(fh_loader::textOrNothing(json, "message"));
  if (const boost::json::value* links = jsonForKey(json, "links"); links && links->is_array())
    setLinks(fh_loader::valueFromJSON(*links));
  setOrderIndexDouble(fh_loader::numberOrNothing(json, "position"));
  setTrigger(fh_loader::textOf(fh_loader::rawMember(json, "trigger")));
  setReadBool(fh_loader::flagOrNothing(json, "read"));
  setSystemBool(fh_loader::flagOrNothing(json, "system"));
  setResourceType(fh_loader::textOrNothing(json, "resource_type"));
  if (resourceType() == "Share")
    if (auto share = eventShare(json, moc, cache)) setShare(share);
  setTriggeredBy(triggeringUser(json, moc, cache));
  return FHManagedObject::loadFromDictionary(json, cache);
}
