// FHService: insertion and deletion announced, loading.
#include "fhapi/FHService.h"

#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHUser.h"
#include "model/FHLoaderSupport.h"

// The announcement goes out before the record is made, so receiving it does not mean the insertion
// succeeded.
std::shared_ptr<FHService> FHService::insertInManagedObjectContext(FHManagedObjectContext* moc) {
  FHAPINotifications::postAPIServiceCreatedWithSender(std::string(kFHAPIServiceInsertedIntoMOC));
  return FHRecordClass::insertInManagedObjectContext(moc);
}

void FHService::softDelete() {
  // Linking and unlinking go through their own calls; the record itself is never sent.
  FHManagedObjectContext* moc = managedObjectContext();
  if (!moc) return;
  moc->deleteObject(shared_from_this());
  // Deletion posts the same notification as insertion; only the sender tells them apart, a fixed
  // text there and nothing here.
  FHAPINotifications::postAPIServiceCreatedWithSender(std::nullopt);
}

// A member that is absent or empty leaves the stored value alone, so a partial answer erases none
// of these fields.
bool FHService::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  if (auto v = fh_loader::nonEmptyText(json, "provider_id")) setProviderID(std::string(*v));
  if (auto v = fh_loader::nonEmptyText(json, "provider_type")) setProviderType(std::string(*v));
  if (auto v = fh_loader::nonEmptyText(json, "username")) setUserName(std::string(*v));
  if (auto v = fh_loader::nonEmptyText(json, "user_id")) setUserID(std::string(*v));
  if (auto v = fh_loader::nonEmptyText(json, "oauth_access_token")) setAccessToken(std::string(*v));
  // The identifier stored as text above also links the owner; passing true makes that user when it
  // is not stored yet.
  if (auto id = fh_loader::nonEmptyText(json, "user_id"))
    setOwner(fh_loader::relatedRecord<FHUser>(std::string(*id), managedObjectContext(), cache, true)
                 .record);
  return FHManagedObject::loadFromDictionary(json, cache);
}
