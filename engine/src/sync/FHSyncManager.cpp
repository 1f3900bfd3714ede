#include "sync/FHSyncManager.h"

#include "platform/FHReport.h"

FHSyncManager::FHSyncManager(FHDispatchQueuePtr workerQueue)
    : workerQueue_(std::move(workerQueue)) {
  checkQueue(__PRETTY_FUNCTION__);
}

FHSyncManager::~FHSyncManager() = default;

void FHSyncManager::checkQueue(const char* signature) const {
  if (!workerQueue_ || !workerQueue_->isCurrent())
    FHReportAssertion("dispatch_get_current_queue() == self.workerQueue",
                      "Method running inside a invalid queue!", signature);
}

bool FHSyncManager::applyChanges(const std::vector<std::shared_ptr<FHChange>>& changes) {
  checkQueue(__PRETTY_FUNCTION__);
  // Writing answers onto records comes with the change records; until then there is nothing
  // to apply and never anything more to sync.
  (void)changes;
  return false;
}
