// FHAPI: the sync runs. When a run may start (the hard rate-limit delay, runs asked for while
// another one goes on), building its changes on the sync-manager queue, sending them as batch
// calls of at most 50 operations, and what a batch's answer does: its records applied, its
// collections' markers stored, the callers answered or the follow-up run started.
//
// The progress state, the remembered callers and the time of the last enqueue are the main
// thread's; the sync manager is reached on its own queue only, and every hand-over between
// the two goes through a queue.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "facade/FHAPIInternal.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHChange.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"

namespace {

// The service takes at most this many operations in one batch call.
constexpr size_t kFHSyncBatchSliceSize = 50;

using Changes = std::vector<std::shared_ptr<FHChange>>;

// The caller's pair, of which only the first outcome is told: a run sent as several slices
// remembers the caller's failure block with every slice, and a slice that fails must not be
// followed by another failure, or by the last slice's success.
std::pair<FHSyncSuccessBlock, FHSyncFailureBlock> answeringOnce(FHSyncSuccessBlock success,
                                                                FHSyncFailureBlock failure) {
  if (!success && !failure) return {};
  auto answered = std::make_shared<std::atomic<bool>>(false);
  FHSyncSuccessBlock once = [answered, success = std::move(success)] {
    if (!answered->exchange(true) && success) success();
  };
  FHSyncFailureBlock onceFailed =
      [answered, failure = std::move(failure)](const std::optional<FHError>& error) {
        if (!answered->exchange(true) && failure) failure(error);
      };
  return {std::move(once), std::move(onceFailed)};
}

std::string funkyStateMessage(int state, int type) {
  char text[96];
  std::snprintf(text, sizeof text, "got into funky sync state: progress-state: %lu, sync-type: %lu",
                static_cast<unsigned long>(state), static_cast<unsigned long>(type));
  return text;
}

// The outgoing changes of a run of `type`; none for a type the engine does not know.
Changes buildChanges(FHSyncManager& manager, FHSyncType type) {
  switch (type) {
    case FHSyncTypeEssential:
      return manager.createChangesForEssentialObjects();
    case FHSyncTypeFull:
      return manager.createChangesWithGetCalls(true);
    case FHSyncTypePush:
      return manager.createChangesWithGetCalls(false);
  }
  return {};
}

// The collections whose records name records of another collection: when the other one's
// read fails, theirs were applied without what they point at (a task read without its new
// list lands in the inbox), so their marker must not move past them either.
bool dependsOnAFailedRead(const std::string& path, const std::map<std::string, FHError>& errors) {
  // Plain constants, nothing to destroy: a batch may still complete on the sync-manager queue
  // while the process runs its exit handlers.
  struct Dependency {
    std::string_view path;
    std::string_view namesRecordsOf;
  };
  static constexpr Dependency kDependencies[] = {
      {"me/tasks", "me/lists"},
      {"me/reminders", "me/tasks"},
      {"me/reminders", "me/lists"},
      {"me/shares", "me/lists"},
  };
  for (const auto& dependency : kDependencies)
    if (dependency.path == path && errors.contains(std::string(dependency.namesRecordsOf)))
      return true;
  return false;
}

// Stores the markers of the collections the batch read without error (and without a failed
// read of what they point at).
void storeSyncMarkers(FHSyncManager& manager, FHRequest& request) {
  const auto& errors = request.batchErrors();
  std::map<std::string, std::string> markers;
  for (const auto& [path, marker] : request.syncMarkers())
    if (!errors.contains(path) && !dependsOnAFailedRead(path, errors))
      markers.emplace(path, marker);
  manager.writeLastSyncMarkers(markers);
}

// Applies a successful batch's answers and then stores its markers; whether another run is
// needed, or nullopt when applying raised (reported; no marker is stored then).
std::optional<bool> applyAnswers(FHSyncManager* manager, FHRequest& request) {
  constexpr const char* kApplyFailed =
      "Encountered error during applying changes on successful request";
  try {
    if (!manager) return false;
    bool moreToSync = manager->applyChanges(request.changes());
    // Only once the answers are applied and saved: a marker stored before would make the next
    // run skip what this answer brought if the process ended in between. Applying the same
    // answer twice is harmless.
    storeSyncMarkers(*manager, request);
    return moreToSync;
  } catch (const std::exception& e) {
    FH_ELOG(kApplyFailed, e.what(), "(null)");
  } catch (...) {
    FH_ELOG(kApplyFailed, "(unknown)", "(null)");
  }
  return std::nullopt;
}

}  // namespace

// --- Entry points --------------------------------------------------------------------------

void FHAPI::syncObjects() {
  syncWithType(FHSyncTypeFull, false, nullptr, nullptr);
}

void FHAPI::syncObjectsWithSuccessBlock(FHSyncSuccessBlock success, FHSyncFailureBlock failure) {
  syncWithType(FHSyncTypeFull, false, std::move(success), std::move(failure));
}

void FHAPI::pushObjectsWithSuccessBlock(FHSyncSuccessBlock success, FHSyncFailureBlock failure) {
  syncWithType(FHSyncTypePush, false, std::move(success), std::move(failure));
}

void FHAPI::syncEssentialObjectsWithSuccessBlock(FHSyncSuccessBlock success,
                                                 FHSyncFailureBlock failure) {
  syncWithType(FHSyncTypeEssential, false, std::move(success), std::move(failure));
}

void FHAPI::syncObjectsIgnoreRateLimit(bool ignore, FHSyncSuccessBlock success,
                                       FHSyncFailureBlock failure) {
  syncWithType(FHSyncTypeFull, ignore, std::move(success), std::move(failure));
}

void FHAPI::pushObjectsIgnoreRateLimit(bool ignore, FHSyncSuccessBlock success,
                                       FHSyncFailureBlock failure) {
  syncWithType(FHSyncTypePush, ignore, std::move(success), std::move(failure));
}

void FHAPI::syncEssentialObjectsIgnoreRateLimit(bool ignore, FHSyncSuccessBlock success,
                                                FHSyncFailureBlock failure) {
  syncWithType(FHSyncTypeEssential, ignore, std::move(success), std::move(failure));
}

size_t FHAPI::unsyncedObjectsCount() {
  auto* context = FHCoreDataContext::shared().managedObjectContext();
  if (!context) return 0;
  // Counted in the store: no record is built, whatever the number of tasks.
  auto request = FHFetchRequestFactory::shared().tasksRequestMatchingPredicate(
      "unsyncedDatabaseObjectsPredicate");
  if (!request) return 0;
  return context->countForFetchRequest(*request).value_or(0);
}

// --- Starting a run ------------------------------------------------------------------------

bool FHAPI::currentUserIsRegistered() {
  // The me-user of the main context; without one there is no account to sync. (Looking it up
  // also makes currentUser() answer from it when the host installed no user of its own.)
  auto record = currentUserRecord();
  return record && record->isRegistered();
}

void FHAPI::syncWithType(FHSyncType type, bool ignoreRateLimit, FHSyncSuccessBlock success,
                         FHSyncFailureBlock failure) {
  FH_ASSERT(FHIsMainThread(), "[NSThread isMainThread]",
            "syncObjects has to be called from the main thread!");
  if (!currentUserIsRegistered()) {
    if (failure) failure(std::nullopt);
    return;
  }
  std::tie(success, failure) = answeringOnce(std::move(success), std::move(failure));
  if (ignoreRateLimit) impl_->lastSyncEnqueuedTime = FHDate::distantPast();

  int& state = impl_->syncProgressState;
  if (state != FHSyncProgressIdle) {
    rememberSyncSuccessBlock(std::move(success), std::move(failure));
    // The scheduled run answers these callers too.
    if (state == FHSyncProgressWaiting) return;
    switch (type) {
      case FHSyncTypePush:
        if (state < FHSyncProgressPushRequested) state = FHSyncProgressPushRequested;
        break;
      case FHSyncTypeFull:
      case FHSyncTypeEssential:
        state = FHSyncProgressFullSyncRequested;
        break;
      default:
        FH_ALOG(funkyStateMessage(state, type));
        break;
    }
    checkSyncProgressStateAndMaybeTriggerAnotherPushObjects();
    return;
  }

  state = FHSyncProgressRunning;
  FHTimeInterval delay = 0;
  FHTimeInterval sinceNow = impl_->lastSyncEnqueuedTime.timeIntervalSinceDate(FHDate::date());
  if (sinceNow > 0) {
    // A moment in the future (the clock was set back) must not hold runs off.
    impl_->lastSyncEnqueuedTime = FHDate::distantPast();
  } else if (sinceNow > -impl_->hardRateLimitDelay) {
    delay = std::max(0.0, impl_->hardRateLimitDelay + sinceNow);
    if (type == FHSyncTypeFull) state = FHSyncProgressWaiting;
  }
  scheduleSyncStep(type, delay, std::move(success), std::move(failure));
}

void FHAPI::scheduleSyncStep(FHSyncType type, FHTimeInterval delay, FHSyncSuccessBlock success,
                             FHSyncFailureBlock failure) {
  auto step = [this, type, success = std::move(success), failure = std::move(failure)] {
    runSyncStep(type, success, failure);
  };
  auto queue = fh_sync_manager_processing_queue();
  if (delay > 0) {
    queue->after(delay, std::move(step));
  } else {
    queue->async(std::move(step));
  }
}

void FHAPI::runSyncStep(FHSyncType type, FHSyncSuccessBlock success, FHSyncFailureBlock failure) {
  Changes changes;
  try {
    if (auto manager = syncManager()) changes = buildChanges(*manager, type);
  } catch (const std::exception& e) {
    // A run that cannot be built must still end: left Running, every later sync would only
    // remember its callers and wait for a batch that never comes.
    FH_ELOG("Encountered error during creating changes", e.what(), "(null)");
    FHDispatchAsyncMain([this, failure = std::move(failure)] {
      checkSyncProgressStateAndMaybeTriggerAnotherPushObjects();
      if (failure) failure(std::nullopt);
    });
    return;
  }
  if (auto intercept = changeInterceptBlock()) intercept(changes);
  FHDispatchAsyncMain([this, changes = std::move(changes), success = std::move(success),
                       failure = std::move(failure)]() mutable {
    impl_->syncProgressState = FHSyncProgressRunning;
    sendChangesInSlices(std::move(changes), std::move(success), std::move(failure));
  });
}

void FHAPI::sendChangesInSlices(Changes changes, FHSyncSuccessBlock success,
                                FHSyncFailureBlock failure) {
  auto next = changes.begin();
  while (static_cast<size_t>(changes.end() - next) > kFHSyncBatchSliceSize) {
    auto end = next + kFHSyncBatchSliceSize;
    enqueueBatchRequestWithChanges(Changes(next, end), nullptr, failure);
    next = end;
  }
  // Only the last slice answers the caller's success: the run is done when it is.
  enqueueBatchRequestWithChanges(Changes(next, changes.end()), std::move(success),
                                 std::move(failure));
}

// --- One batch call ------------------------------------------------------------------------

void FHAPI::enqueueBatchRequestWithChanges(Changes changes, FHSyncSuccessBlock success,
                                           FHSyncFailureBlock failure) {
  if (changes.empty()) {
    FHDispatchAsyncMain([this, success = std::move(success)] {
      checkSyncProgressStateAndMaybeTriggerAnotherPushObjects();
      FHDispatchAsyncMain([success] {
        if (success) success();
      });
    });
    return;
  }
  FHRememberedSyncEntry entry = rememberSyncSuccessBlock(std::move(success), std::move(failure));
  FHRequestPtr request = FHRequest::requestBatchSyncChanges(std::move(changes));
  if (auto user = currentUser()) request->setAuthToken(user->authToken());
  request->setWorkerDispatchQueue(fh_request_processing_queue());
  request->setSucceededUIBlock(
      wrapSucceededUIBlockWithDefaultBehaviour([this, entry](const FHRequestPtr& answered) {
        if (!currentUser()) return;
        fh_sync_manager_processing_queue()->async(
            [this, answered, entry] { completeBatch(answered, entry); });
      }));
  // Made after the entry was remembered: the failure wrapper answers the callers up to it.
  request->setFailedUIBlock(wrapFailBlockWithDefaultRequestBehaviour(nullptr));
  impl_->lastSyncEnqueuedTime = FHDate::date();
  enqueueRequest(request);
}

void FHAPI::completeBatch(const FHRequestPtr& request, const FHRememberedSyncEntry& entry) {
  std::optional<bool> moreToSync = applyAnswers(syncManager().get(), *request);
  FHDispatchAsyncMain([this, moreToSync, entry] {
    if (moreToSync) {
      finishCompletedBatch(*moreToSync, entry);
    } else {
      failAppliedBatch(entry);
    }
  });
}

void FHAPI::finishCompletedBatch(bool moreToSync, const FHRememberedSyncEntry& entry) {
  int& state = impl_->syncProgressState;
  if (moreToSync) {
    state = FHSyncProgressFullSyncRequested;
  } else if (state <= FHSyncProgressRunning) {
    FHDispatchAsyncMain([this, entry] {
      FHAppConfig::setLastSuccessfulSyncDate(FHDate::date());
      callAllRememberedSyncSuccessBlocksTill(entry);
    });
  }
  // A follow-up run that was asked for answers the callers still waiting.
  checkSyncProgressStateAndMaybeTriggerAnotherPushObjects();
}

void FHAPI::failAppliedBatch(const FHRememberedSyncEntry& entry) {
  // On the main thread, like every other answer: the remembered callers and the state are
  // the main thread's.
  impl_->syncProgressState = FHSyncProgressIdle;
  callAllRememberedSyncFailureBlocksTill(entry, std::nullopt);
}
