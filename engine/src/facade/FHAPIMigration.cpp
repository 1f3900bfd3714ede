// FHAPI: carrying the records an unregistered user made into the account that user logs into
// or signs up for. They get client identifiers of the account and the unsynced state, so the
// next sync sends them; starter lists the user never used can be dropped on the way.
#include <memory>
#include <string>
#include <vector>

#include "facade/FHAPIInternal.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHResource.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "platform/FHNoDestructor.h"

namespace {

// Records without a client identifier of the current scheme.
std::shared_ptr<const FHPredicate> withoutCurrentClientID() {
  static const FHNoDestructor<FHPredicateRef> predicate(
      FHPredicate::predicateWithFormat("clientID == NULL OR NOT (clientID BEGINSWITH 'localId:')"));
  return *predicate;
}

// The one position every carried list (or task) takes: they go above the account's own ones,
// and the next reordering spreads them out. For n records, -50000 + 50000 / n.
double carriedOrderIndex(size_t count) {
  return -50000.0 + 50000.0 / static_cast<double>(count);
}

// A starter list with no live task, or whose tasks could not be counted.
bool isUnusedStarterList(FHManagedObjectContext* moc, const FHManagedObject::Ptr& record) {
  auto list = std::dynamic_pointer_cast<FHTaskList>(record);
  if (!list || !list->isPrePopulated()) return false;
  auto request =
      FHFetchRequestFactory::shared().tasksRequestMatchingPredicate("predicateForTaskList:", list);
  if (!request) return true;
  auto count = moc->countForFetchRequest(*request);
  return !count || *count == 0;
}

}  // namespace

std::vector<std::string> FHAPI::migratableObjectClasses() const {
  return {FHTaskList::kEntityName, FHTask::kEntityName, FHReminder::kEntityName};
}

void FHAPI::migrateUnsyncedObjectsInManagedObjectContext(FHManagedObjectContext* moc,
                                                         bool deleteUnusedPrePopulatedLists) {
  if (!moc) return;
  for (const auto& entityName : migratableObjectClasses()) {
    const FHEntityDescription* entity = FHEntityForName(moc, entityName.c_str());
    if (!entity) continue;
    auto records = FHManagedObject::fetchEntitiesWithPredicate(entity, withoutCurrentClientID(), 0,
                                                               true, {}, moc);
    if (!records || records->empty()) continue;
    const double orderIndex = carriedOrderIndex(records->size());
    for (const auto& record : *records) {
      if (deleteUnusedPrePopulatedLists && isUnusedStarterList(moc, record)) {
        moc->deleteObject(record);
        continue;
      }
      // Reminders have no position.
      if (auto resource = std::dynamic_pointer_cast<FHResource>(record))
        resource->setOrderIndex(orderIndex);
      record->setClientID(record->generateClientIDForObject());
      record->setSyncState(FHSyncStateUnsynced);
    }
  }
}
