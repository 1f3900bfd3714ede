// FHAPI: ending a session. The plain logout drops everything of the account at once; the logout
// with a final push first tries to send what is unsynced, and asks the user (the logout sheet)
// when it cannot: a sync still running, no connection, or a failed push. Account deletion ends
// in the plain logout.
#include <memory>
#include <utility>
#include <vector>

#include "facade/FHAPIInternal.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUIFactory.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"

// The callers of one logout. It is answered once: the first outcome ends it, and whatever
// arrives later (a second button press, a late push answer) finds it ended.
struct FHLogoutAttempt {
  std::vector<FHAPI::VoidBlock> successes;
  std::vector<FHAPI::ErrorBlock> failures;
  // The logouts run before this one began: another one since has ended its session already.
  unsigned long long logoutsBefore = 0;
  bool ended = false;

  void succeed() {
    if (ended) return;
    ended = true;
    for (auto& success : successes)
      if (success) success();
  }
  void fail(const FHError& error) {
    if (ended) return;
    ended = true;
    for (auto& failure : failures)
      if (failure) failure(error);
  }
};

void FHAPI::Impl::dropSyncManager() {
  std::shared_ptr<FHSyncManager> dropped;
  {
    std::lock_guard lock(sharedMutex);
    dropped = std::move(syncManager);
  }
  if (dropped) fh_sync_manager_processing_queue()->async([gone = std::move(dropped)] {});
}

// --- Plain logout --------------------------------------------------------------------------

void FHAPI::logout() {
  checkMainThread(__PRETTY_FUNCTION__);
  // A later session may import the old data again (into an account that has not got them).
  FHAppConfig::setValue(FHValue(false), kFHAPIQuilloRorizereMigratedKey);
  // Cancelled requests still reach their failure handling, later on this thread: by then the
  // user below is forgotten, so none of them writes into the old account's record.
  cancelAllRequests();
  FHAppConfig::setValue(std::nullopt, kFHAPIBatchLastOpaqueTimeStampsKey);
  FHAppConfig::setLastSuccessfulSyncDate(std::nullopt);
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  auto& user = impl_->cachedCurrentUser;
  if (user && moc && user->managedObjectContext() == moc) moc->deleteObject(user);
  user.reset();
  impl_->dropSyncManager();
  ++impl_->logoutCount;
  FHCoreDataContext::shared().reset();
  FHAPINotifications::postNotificationCoreDataContextWasResetWithSender(this);
}

// --- Logout with a final push --------------------------------------------------------------

void FHAPI::logoutWithSuccessBlock(VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (auto pending = impl_->pendingLogout) {
    // A second call while the first one still checks or pushes: one logout, both answered.
    pending->successes.push_back(std::move(success));
    pending->failures.push_back(std::move(failure));
    return;
  }
  auto attempt = std::make_shared<FHLogoutAttempt>();
  attempt->successes.push_back(std::move(success));
  attempt->failures.push_back(std::move(failure));
  attempt->logoutsBefore = impl_->logoutCount;
  if (syncProgressState() != FHSyncProgressIdle) {
    // Nothing is pushed behind a running sync's back.
    impl_->askBeforeLogout(*this, attempt, FHError::localizedErrorForUserAbortedLogoutSync());
    return;
  }
  impl_->pendingLogout = attempt;
  FHAPINotifications::postNotificationUserWillLogoutWithSender(nullptr);
  // The blocks that travel through the queues hold the attempt weakly (pendingLogout holds it):
  // the application's blocks in it are let go of on the main thread only.
  std::weak_ptr<FHLogoutAttempt> weak = attempt;
  fh_sync_manager_processing_queue()->async([this, weak] {
    bool unsynced = true;
    try {
      auto manager = syncManager();
      unsynced = !manager || manager->hasUnsyncedObjects();
    } catch (const std::exception& e) {
      // Unknown counts as unsynced: the user is asked rather than the edits dropped unseen.
      FH_ELOG("Checking for unsynced records failed", e.what(), "(null)");
    }
    FHDispatchAsyncMain([this, weak, unsynced] {
      if (auto pending = weak.lock()) impl_->continueLogout(*this, pending, unsynced);
    });
  });
}

void FHAPI::Impl::continueLogout(FHAPI& api, const std::shared_ptr<FHLogoutAttempt>& attempt,
                                 bool unsynced) {
  // When another logout ended the session meanwhile, nothing of it is left to push either.
  if (!unsynced || logoutCount != attempt->logoutsBefore) {
    finishLogout(api, attempt);
    return;
  }
  if (!api.hasOnlineConnection()) {
    askBeforeLogout(api, attempt, FHError::localizedErrorForUserAbortedLogoutSync());
    return;
  }
  std::weak_ptr<FHLogoutAttempt> weak = attempt;
  api.pushObjectsIgnoreRateLimit(
      true,
      [this, &api, weak] {
        if (auto pending = weak.lock()) finishLogout(api, pending);
      },
      [this, &api, weak](const std::optional<FHError>& error) {
        // A push refused without an error (no account to push for) still needs the user's word.
        if (auto pending = weak.lock())
          askBeforeLogout(api, pending,
                          error.value_or(FHError::localizedErrorForUserAbortedLogoutSync()));
      });
}

void FHAPI::Impl::askBeforeLogout(FHAPI& api, const std::shared_ptr<FHLogoutAttempt>& attempt,
                                  const FHError& retryError) {
  // From here the user decides; a new logout call starts a logout of its own.
  if (pendingLogout == attempt) pendingLogout.reset();
  if (attempt->ended) return;
  if (logoutCount != attempt->logoutsBefore) {
    // The session the callers wanted ended is gone already.
    attempt->succeed();
    return;
  }
  auto sheet = FHUIFactory::shared().actionSheet();
  if (!sheet) {
    // Nobody can be asked: the unsynced edits are kept and the session with them.
    attempt->fail(retryError);
    return;
  }
  sheet->setTitle(FHLocalizedString("logout_timeout_text"));
  sheet->setConfirmTitle(FHLocalizedString("button_retry"),
                         [attempt, retryError] { attempt->fail(retryError); });
  sheet->setCancelTitle(FHLocalizedString("button_log_out"),
                        [this, &api, attempt] { finishLogout(api, attempt); });
  sheet->show();
}

void FHAPI::Impl::finishLogout(FHAPI& api, const std::shared_ptr<FHLogoutAttempt>& attempt) {
  if (pendingLogout == attempt) pendingLogout.reset();
  if (attempt->ended) return;
  // A sheet answered after another logout (and maybe a new login) must not end that session.
  if (logoutCount == attempt->logoutsBefore) {
    api.logout();
    FHAPINotifications::postNotificationUserDidLogoutWithSender(nullptr);
  }
  attempt->succeed();
}

// --- Account deletion ----------------------------------------------------------------------

void FHAPI::deleteAccountWithPassword(const std::string& password, VoidBlock success,
                                      ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto request = FHRequest::requestDeleteAccountWithPassword(password);
  if (!request) {
    if (failure) failure(FHError::localizedErrorForResponseDictionary(nullptr));
    return;
  }
  // Looking the record up first makes currentUser() answer from it.
  currentUserRecord();
  if (auto user = currentUser()) request->setAuthToken(user->authToken());
  request->setSucceededUIBlock(
      wrapSucceededUIBlockWithDefaultBehaviour([this, success](const FHRequestPtr&) {
        logout();
        FHAPINotifications::postNotificationUserDidLogoutWithSender(nullptr);
        if (success) success();
      }));
  request->setFailedUIBlock(wrapFailBlockWithDefaultRequestBehaviour(failure));
  if (!enqueueRequest(request) && failure)
    failure(FHError::localizedErrorForResponseDictionary(nullptr));
}
