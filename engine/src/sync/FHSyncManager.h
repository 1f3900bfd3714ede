// FHSyncManager: the sync worker. It lives on the sync-manager queue
// (fh_sync_manager_processing_queue()) and does all its work there: it builds the outgoing
// changes of a run and writes the service's answers onto the store.
//
// The facade makes it lazily on that queue and drops it when a session ends.
#pragma once

#include <memory>
#include <vector>

#include "platform/FHDispatchQueue.h"

class FHChange;

class FHSyncManager {
 public:
  // Made on `workerQueue`, which every later call must run on.
  explicit FHSyncManager(FHDispatchQueuePtr workerQueue);
  ~FHSyncManager();
  FHSyncManager(const FHSyncManager&) = delete;
  FHSyncManager& operator=(const FHSyncManager&) = delete;

  const FHDispatchQueuePtr& workerQueue() const { return workerQueue_; }

  // Writes the answered change records of one batch onto the store; true when another sync is
  // needed. Changes not confirmed return their edits to the unsynced state.
  bool applyChanges(const std::vector<std::shared_ptr<FHChange>>& changes);

 private:
  // Reports an assertion when the caller is not on the worker queue.
  void checkQueue(const char* signature) const;
  FHDispatchQueuePtr workerQueue_;
};
