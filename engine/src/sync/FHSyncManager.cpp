// FHSyncManager: its life, its worker context and the sync markers. The outgoing half is in
// FHSyncManagerOutgoing.cpp, the value conversion in FHSyncValueConversion.cpp, applying
// answers in FHSyncManagerApply.cpp.
#include "sync/FHSyncManager.h"

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHReport.h"

FHSyncManager::FHSyncManager(FHDispatchQueuePtr workerQueue)
    : workerQueue_(std::move(workerQueue)) {
  resetUnsyncedObjects();
}

FHSyncManager::~FHSyncManager() = default;

// A null queue counts as the wrong queue; it is tested first so that isCurrent() is not called
// through a null pointer.
void FHSyncManager::checkQueue(const char* signature) const {
  if (!workerQueue_ || !workerQueue_->isCurrent())
    FHReportAssertion("dispatch_get_current_queue() == self.workerQueue",
                      "Method running inside a invalid queue!", signature);
}

// Must succeed before applyChanges() builds its applier, which keeps a raw pointer to this context
// for the whole run.
bool FHSyncManager::makeWorkerContext() {
  context_ = FHCoreDataContext::shared().createWorkerManagedObjectContext();
  return context_ != nullptr;
}

namespace {

// rfind from position 0 can match only at the start, so this is a prefix test: "me/lists" passes,
// "/inbox/tasks" does not.
bool isUserCollectionPath(const std::string& url) {
  return url.rfind("me", 0) == 0 || url.rfind("/me", 0) == 0;
}

}  // namespace

std::string FHSyncManager::fetchLastSyncMarkerForURL(const std::string& url) {
  auto stored = FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey);
  if (!stored || !stored->isDictionary()) {
    // An absent entry, or one of another type, is replaced by an empty dictionary.
    FHAppConfig::setValue(FHValue(FHValue::Dictionary{}), kFHAPIBatchLastOpaqueTimeStampsKey);
    return "";
  }
  const FHValue* marker = stored->find(url);
  return marker ? marker->stringValue().value_or("") : "";
}

void FHSyncManager::writeLastSyncMarkerForURL(const std::string& url, const std::string& marker) {
  writeLastSyncMarkers({{url, marker}});
}

void FHSyncManager::writeLastSyncMarkers(const std::map<std::string, std::string>& markers) {
  auto stored = FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey);
  FHValue::Dictionary kept;
  // Starting from the stored entries keeps the markers of paths not named in this call: {me/lists:
  // a} given {me/settings: b, /12/tasks: c} becomes {me/lists: a, me/settings: b}.
  if (stored && stored->isDictionary()) kept = *stored->get<FHValue::Dictionary>();
  bool changed = false;
  for (const auto& [url, marker] : markers) {
    // Reads of other users' collections (a shared list's) are always read whole.
    if (!isUserCollectionPath(url)) continue;
    kept[url] = FHValue(marker);
    changed = true;
  }
  // When every path was filtered out, the stored entry is left untouched.
  if (changed) FHAppConfig::setValue(FHValue(std::move(kept)), kFHAPIBatchLastOpaqueTimeStampsKey);
}

const std::vector<std::string>& FHSyncManager::syncableEntities() {
  // Built on the first call; later calls return a reference to the same vector.
  static const FHNoDestructor<std::vector<std::string>> entities(
      std::vector<std::string>{"TaskList", "Task", "Reminder", "Settings", "Share", "Event"});
  return *entities;
}
