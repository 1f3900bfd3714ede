// The facade's state, shared by the files that define FHAPI's member functions.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "fhapi/FHAPI.h"
#include "platform/FHOperationQueue.h"
#include "platform/FHReachability.h"
#include "sync/FHSyncManager.h"

struct FHAPI::Impl {
  // Main thread only.
  FHOperationQueuePtr queue;
  std::function<void()> searchQueueHook;
  FHCurrentUserProvider currentUserProvider;
  double softRateLimitDelay = 0.0;
  double hardRateLimitDelay = 0.0;
  int syncProgressState = FHSyncProgressIdle;
  std::vector<FHRememberedSyncEntry> rememberedSyncBlocks;
  FHDate lastSyncEnqueuedTime = FHDate::distantPast();
  std::unique_ptr<FHReachability> reachability;
  double reachabilityCheckInterval = 5.0;
  bool hasOnlineConnection = false;
  bool createsPrePopulatedLists = false;
  bool wantsToMigrateOfflineData = false;
  bool userSignedUp = false;

  // Reached from any thread: reports arrive from every queue, the sync manager is made on its
  // own queue and the intercept block is read there.
  mutable std::mutex sharedMutex;
  ExceptionLogger exceptionLogger;
  ChangeInterceptBlock changeInterceptBlock;
  std::shared_ptr<FHSyncManager> syncManager;
};

// Makes a private request queue with the pipeline's concurrency.
FHOperationQueuePtr FHMakeRequestQueue();
