// FHSyncDependencyLoader: a list shared with this user by someone else is not part of the
// user's own collections, so once its share is accepted the list, its tasks and its shares are
// read by the list's remote identifier; the list's flags remember which of them came.
#include "sync/FHSyncDependencyLoader.h"

#include <cstring>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHReport.h"

namespace {

// The type is compared by its text, and a share with no type counts as not being a list share.
bool isListShare(const FHShare& share) {
  const char* type = share.sharedResourceTypeClass();
  return type && std::strcmp(type, FHTaskList::kEntityName) == 0;
}

// Null has two meanings here: the share has no resource yet, or its resource is not a list.
// Callers treat both as a list still to be read.
std::shared_ptr<FHTaskList> sharedListOf(const FHShare& share) {
  return std::dynamic_pointer_cast<FHTaskList>(share.resource());
}

// A change built without a context has no entity; it matches no name, so its answer sets no flag.
bool hasEntityNamed(const FHChange& change, const char* name) {
  return change.entity() && change.entity()->name() == name;
}

}  // namespace

bool FHSyncDependencyLoader::needsToLoadDependenciesForObject(
    const FHManagedObject::Ptr& record) const {
  auto share = std::dynamic_pointer_cast<FHShare>(record);
  if (!share || !isListShare(*share)) return false;
  // Without the list's identifier there is nothing to read it by.
  auto listID = share->resourceID();
  if (!listID || listID->empty()) return false;
  // An identifier stays here until resetRequestedDependencies, whether or not its reads succeeded,
  // so a list is asked for at most once in between.
  if (requested_.count(*listID)) return false;
  if (!share->acceptedAt()) return false;
  auto list = sharedListOf(*share);
  // A missing list has no flags to look at and counts as not loaded at all.
  return !list || !list->hasSyncedTasksValue() || !list->hasSyncedSharesValue();
}

// Call it after needsToLoadDependenciesForObject said yes: that call has turned away shares
// without an identifier, and the paths are built from it. For list 42, already stored with its
// tasks flag set and its shares flag unset, the one read is "/42/shares"; with no stored list all
// three reads are built.
std::vector<FHChange::Ptr> FHSyncDependencyLoader::createChangesForDependenciesOfObject(
    const FHManagedObject::Ptr& record) {
  std::vector<FHChange::Ptr> reads;
  auto share = std::dynamic_pointer_cast<FHShare>(record);
  if (!share) return reads;
  FH_ASSERT(isListShare(*share), "share.sharedResourceTypeClass == [FHTaskList class]",
            "Check needsToSyncDependenciesForObject:, we should never reach this code.");
  auto* context = share->managedObjectContext();
  const std::string listID = share->resourceID().value_or("");
  auto list = sharedListOf(*share);
  auto read = [&](const std::string& url, const char* entityName) {
    const FHEntityDescription* entity = context ? FHEntityForName(context, entityName) : nullptr;
    reads.push_back(FHChange::dependencyRequestChangeWithURL(url, entity, share->objectID()));
  };
  if (!list) read("/" + listID, FHTaskList::kEntityName);
  if (!list || !list->hasSyncedTasksValue()) read("/" + listID + "/tasks", "Task");
  if (!list || !list->hasSyncedSharesValue()) read("/" + listID + "/shares", FHShare::kEntityName);
  // Noted when the reads are built, not when they are answered, so a second share of the same list
  // in this run adds no further reads.
  requested_.insert(listID);
  return reads;
}

std::shared_ptr<FHShare> FHSyncDependencyLoader::confirmFetchedDependencies(
    const FHChange& change, FHManagedObjectContext* context) {
  FH_ASSERT(change.isConfirmed(), "change.isConfirmed",
            "Only confirmed changes must be passed to this method.");
  FH_ASSERT(change.method() == "GET", "[change.method isEqualToString:@\"GET\"]",
            "Only get changes must be passed here");
  if (!context || !change.triggerObjectID().isValid()) return nullptr;
  // Looked up by object ID in the caller's context, because the worker context may have been
  // replaced since the read was built.
  auto share =
      std::dynamic_pointer_cast<FHShare>(context->existingObjectWithID(change.triggerObjectID()));
  if (!share || !isListShare(*share)) return nullptr;
  // Every fetched element of a collection comes here; the first one sets the flag.
  if (auto list = sharedListOf(*share)) {
    // An answer carrying the list itself matches neither name and sets no flag, yet the share is
    // still returned.
    if (hasEntityNamed(change, FHShare::kEntityName)) {
      if (!list->hasSyncedSharesValue()) list->setHasSyncedSharesValue(true);
    } else if (hasEntityNamed(change, "Task")) {
      if (!list->hasSyncedTasksValue()) list->setHasSyncedTasksValue(true);
    }
  }
  return share;
}

bool FHSyncDependencyLoader::needsToDeleteDependenciesForObject(const FHManagedObject::Ptr& record,
                                                                const FHChange& change) const {
  auto share = std::dynamic_pointer_cast<FHShare>(record);
  if (!share) return false;
  auto deletedAt = change.changes().find("deleted_at");
  // A "deleted_at" of JSON null means the record is not deleted, the same as an absent key.
  if (deletedAt == change.changes().end() || deletedAt->value().is_null()) return false;
  auto me = FHUser::meUserInManagedObjectContext(share->managedObjectContext());
  // Users are compared by pointer, which is why the current user is fetched from the share's own
  // context. A share this user owns fails here, so its list is kept.
  return me && share->owner() != me && share->recipient() == me;
}

void FHSyncDependencyLoader::deleteDependenciesOfObject(const FHManagedObject::Ptr& record) {
  auto share = std::dynamic_pointer_cast<FHShare>(record);
  if (!share) return;
  FH_ASSERT(isListShare(*share), "share.sharedResourceTypeClass == [FHTaskList class]",
            "Can only handle list shares");
  // Taken before anything is deleted, since a record may have left its context by the time it is
  // needed below.
  auto* context = share->managedObjectContext();
  if (!context) return;
  if (auto resource = share->resource()) {
    resource->softDelete();
    // The context is asked for again after the soft deletion, and below for the share, so a record
    // that is already detached is not deleted a second time.
    if (resource->managedObjectContext()) context->deleteObject(resource);
  }
  if (share->managedObjectContext()) context->deleteObject(share);
}
