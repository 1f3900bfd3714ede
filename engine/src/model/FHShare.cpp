// FHShare: loading and the derived flags.
#include "fhapi/FHShare.h"

#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "model/FHLoaderSupport.h"

bool FHShare::isMyShare() const {
  auto me = FHUser::meUserInManagedObjectContext(managedObjectContext());
  auto sender = owner();
  return me && sender && me->remoteID() && sender->remoteID() == me->remoteID();
}

const char* FHShare::sharedResourceTypeClass() const {
  auto type = resourceType();
  if (type == "List") return FHTaskList::kEntityName;
  if (type == "Task") return FHTask::kEntityName;
  return nullptr;
}

namespace {

// A share partner, embedded in the share: made when new, and loaded from what the share says
// of them, so names, addresses and pictures stay current.
std::shared_ptr<FHUser> partner(const boost::json::object& json, std::string_view key,
                                FHManagedObjectContext* moc, FHLoaderCache* cache) {
  const boost::json::value* embedded = jsonForKey(json, key);
  if (!embedded || !embedded->is_object()) return nullptr;
  const boost::json::object& user = embedded->get_object();
  auto id = fh_loader::nonEmptyText(user, "id");
  if (!id) return nullptr;
  auto found = fh_loader::relatedRecord<FHUser>(std::string(*id), moc, cache, true).record;
  if (found) found->loadFromDictionary(user, cache);
  return found;
}

}  // namespace

bool FHShare::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  FHManagedObjectContext* moc = managedObjectContext();
  setAcceptedAt(
      FHDateFormatter::dateFromRFC3339String(fh_loader::nonEmptyText(json, "accepted_at")));
  auto sender = partner(json, "sender", moc, cache);
  auto receiver = partner(json, "recipient", moc, cache);
  setMinisiteURL(fh_loader::textOrNothing(json, "minisite_url"));
  setOwner(sender);
  setRecipient(receiver);
  setResourceID(fh_loader::textOrNothing(json, "resource_id"));
  setResourceType(fh_loader::textOf(fh_loader::rawMember(json, "resource_type")));

  if (resourceType() == "List" && resourceID()) {
    // Only a list already here takes the share; one that arrives later collects its shares.
    auto list = fh_loader::relatedRecord<FHTaskList>(*resourceID(), moc, cache, false).record;
    if (list) {
      list->sharesSet().add(std::static_pointer_cast<FHShare>(shared_from_this()));
      if (sender) list->setOwner(sender);
    }
  }
  return FHManagedObject::loadFromDictionary(json, cache);
}
