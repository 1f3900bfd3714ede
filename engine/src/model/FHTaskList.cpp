// FHTaskList: loading, the client identifiers of starter lists, and deletion (own lists versus
// lists shared with the user). The inbox and starter lists are in FHTaskListInbox.cpp, the
// sharing queries in FHTaskListSharing.cpp.
#include "fhapi/FHTaskList.h"

#include "fhapi/FHPredicate.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHUser.h"
#include "model/FHLoadedValues.h"
#include "model/FHLoaderSupport.h"
#include "platform/FHReport.h"

namespace {

constexpr std::string_view kPrePopulatedPrefix = "prepopulated:";

// Removes a record from its context at once; one already gone (a subtask that is also one of
// the list's tasks) is left alone.
void removeAtOnce(const std::shared_ptr<FHManagedObject>& record, FHManagedObjectContext* moc) {
  if (record && record->managedObjectContext() == moc && !record->isDeleted())
    moc->deleteObject(record);
}

}  // namespace

bool FHTaskList::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  auto moc = managedObjectContext();
  // A record outside any context holds nothing.
  if (!moc) return true;

  // Without an identifier the lookup would match any user that has none.
  if (auto ownerID = fh_loader::textOrNothing(json, "owner_id"))
    fh_loader::storeIfChanged(*this, &FHTaskList::owner, &FHTaskList::setOwner,
                              fh_loader::relatedRecord<FHUser>(*ownerID, moc, cache, true).record);
  if (auto prePopulated = fh_loader::flagOrNothing(json, "prepopulated"))
    fh_loader::storeIfChanged(*this, &FHTaskList::prePopulated, &FHTaskList::setPrePopulated,
                              std::optional<bool>(*prePopulated));

  // Shares may arrive before their list; they wait with the list's identifier and are linked
  // now. A list without an identifier has no shares waiting (the filter would match every
  // share without one).
  if (auto id = remoteID(); id && !id->empty()) {
    auto waiting = FHShare::fetchEntitiesWithPredicate(
        FHPredicate::predicateWithFormat("(resourceID == %@)", {FHValue(*id)}), moc);
    auto self = std::static_pointer_cast<FHTaskList>(shared_from_this());
    for (auto& share : waiting)
      if (share->resource() != self) sharesSet().add(share);
  }

  return FHResource::loadFromDictionary(json, cache);
}

std::string FHTaskList::generateClientIDForObject() const {
  auto current = clientID();
  if (!current || !current->starts_with(kPrePopulatedPrefix))
    return FHManagedObject::generateClientIDForObject();
  auto me = FHUser::meUserInManagedObjectContext(managedObjectContext());
  auto meID = me ? me->remoteID() : std::nullopt;
  FH_ASSERT(meID && !meID->empty(), "[currentUser.remoteID length] > 0",
            "Need a user with a remoteID for valid client IDs");
  // The same starter list of the same account keeps the same identifier on every device.
  return "localId:prepopulated:" + meID.value_or("") +
         ":List:" + current->substr(kPrePopulatedPrefix.size());
}

void FHTaskList::softDelete() {
  auto moc = managedObjectContext();
  if (!moc || wasDeletedFromContext()) return;
  auto me = FHUser::meUserInManagedObjectContext(moc);
  auto listOwner = owner();
  // A list without a known owner cannot be someone else's: it is treated as the user's own,
  // so nothing of it is dropped without telling the service.
  bool own = !listOwner || listOwner == me;
  if (own) {
    for (auto& task : tasks()) task->softDelete();
    for (auto& share : shares()) share->softDelete();
  } else {
    // Leaving a shared list: the owner keeps the tasks, only the local copies go. The user's
    // own share is deleted through the service, which is how the service learns of the leave.
    auto myShare = me ? shareForUser(me) : nullptr;
    for (auto& task : tasks()) {
      for (auto& subtask : task->subTasks()) removeAtOnce(subtask, moc);
      for (auto& reminder : task->reminders()) reminder->softDelete();
      removeAtOnce(task, moc);
    }
    for (auto& share : shares()) {
      if (share == myShare)
        share->softDelete();
      else
        removeAtOnce(share, moc);
    }
  }
  FHResource::softDelete();
}
