// The facade's state, shared by the files that define FHAPI's member functions.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "fhapi/FHAPI.h"
#include "platform/FHOperationQueue.h"
#include "platform/FHReachability.h"
#include "sync/FHSyncManager.h"

// The callers of a logout that is still deciding whether it may go ahead (FHAPILogout.cpp).
struct FHLogoutAttempt;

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
  // The me-user record of the main context, as currentUserRecord() found it; forgotten by
  // logout.
  std::shared_ptr<FHUser> cachedCurrentUser;
  // The logout waiting for the unsynced-records check or the final push; later callers join it.
  std::shared_ptr<FHLogoutAttempt> pendingLogout;
  // Counts the logouts: a decision made for an earlier session must not end a later one.
  unsigned long long logoutCount = 0;

  // Reached from any thread: reports arrive from every queue, the sync manager is made on its
  // own queue and the intercept block is read there.
  mutable std::mutex sharedMutex;
  ExceptionLogger exceptionLogger;
  ChangeInterceptBlock changeInterceptBlock;
  std::shared_ptr<FHSyncManager> syncManager;

  // Takes the sync manager out of its slot and hands it to the sync-manager queue to be freed
  // there, after whatever that queue still does with it: its records and worker context belong
  // to that queue, and it is never destroyed under sharedMutex.
  void dropSyncManager();

  // The steps of a logout with a final push (FHAPILogout.cpp), on the main thread.
  // After the check for unsynced records: log out, push first, or ask.
  void continueLogout(FHAPI& api, const std::shared_ptr<FHLogoutAttempt>& attempt, bool unsynced);
  // The logout sheet: "retry" keeps the session and fails with `retryError`, "log out" ends it.
  void askBeforeLogout(FHAPI& api, const std::shared_ptr<FHLogoutAttempt>& attempt,
                       const FHError& retryError);
  // Logs out (unless another logout has ended the session meanwhile) and tells the callers.
  void finishLogout(FHAPI& api, const std::shared_ptr<FHLogoutAttempt>& attempt);
};

// Makes a private request queue with the pipeline's concurrency.
FHOperationQueuePtr FHMakeRequestQueue();
