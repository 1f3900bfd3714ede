// FHAPI: the default outcome handling every request shares: rate limits, session time-out,
// the standard sheets and the hand-back of failed batches.
#include "facade/FHAPIInternal.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHChange.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUIFactory.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"
#include "platform/FHUserDefaults.h"

namespace {

bool hasValue(const char* key) {
  return FHUserDefaults::standard().objectForKey(key).has_value();
}

// The later button of the update sheets: remembers the dismissal for the status the
// application last stored.
void rememberUpdateDismissal() {
  auto& defaults = FHUserDefaults::standard();
  switch (defaults.integerForKey(kFHAPIClientStatusCodeKey)) {
    case FHAPIClientStatusUpdateAvailable:
      defaults.setObject(FHValue(true), kFHAPIClientUpdatePreviouslyDismissedKey);
      break;
    case FHAPIClientStatusUpdateRequired:
      defaults.setObject(FHValue(true), kFHAPIClientUpdatePreviouslyDismissedForSessionKey);
      break;
    default:
      return;
  }
  defaults.synchronize();
}

// The error a caller hears of: the one the answer describes, not the request's own.
FHError errorFromAnswer(const FHRequest& request) {
  return FHError::localizedErrorForResponseDictionary(
      request.responseDictionary() ? request.jsonResponseObject() : nullptr);
}

}  // namespace

FHRequest::Block FHAPI::wrapSucceededUIBlockWithDefaultBehaviour(FHRequest::Block block) {
  return [this, block = std::move(block)](const FHRequestPtr& request) {
    if (request) {
      double soft = request->softRateLimit();
      if (soft != kFHRequestUnknownRateLimit) {
        if (soft != impl_->softRateLimitDelay)
          FHAPINotifications::postNotificationSoftRateLimitChangedWithNewRateLimit(soft);
        impl_->softRateLimitDelay = soft;
      }
      double hard = request->hardRateLimit();
      if (hard != kFHRequestUnknownRateLimit) impl_->hardRateLimitDelay = hard;
    }
    if (block) block(request);
  };
}

FHRequest::Block FHAPI::wrapFailBlockWithDefaultRequestBehaviour(ErrorBlock block) {
  FHRememberedSyncEntry tillMarker =
      impl_->rememberedSyncBlocks.empty() ? nullptr : impl_->rememberedSyncBlocks.back();
  return [this, block = std::move(block), tillMarker](const FHRequestPtr& request) {
    FH_ASSERT(FHIsMainThread(), "[NSThread isMainThread]",
              "The failBlockWrapper has to run in the main thread!");
    if (!request) {
      if (block) block(FHError::localizedErrorForResponseDictionary(nullptr));
      return;
    }
    bool isBatch = !request->changes().empty();
    if (isBatch) {
      auto changes = request->changes();
      // The service took none of them: their edits go back to the unsynced state.
      for (const auto& change : changes)
        if (change && change->isConfirmed()) change->setConfirmed(false);
      fh_sync_manager_processing_queue()->async([this, changes] {
        try {
          if (auto manager = syncManager()) manager->applyChanges(changes);
        } catch (const std::exception& e) {
          FH_ELOG("Encountered error during applying changes.", e.what(), "(null)");
        }
      });
    }

    bool handled = false;
    auto user = currentUser();
    // A 401 to a request that carried no token (a password reset, a device unregistering
    // with its push token as proof) says nothing about the session.
    if (request->statusCode() == kFHHTTPResponseUnauthorized && !request->authToken().empty() &&
        user && user->isLoggedIn()) {
      cancelAllRequests();
      sessionTimedOut();
      FHAPINotifications::postNotificationSessionTimoutWithSender(request);
    } else if (!request->allowsSilentFailure() && !block && user) {
      if (request->statusCode() == kFHHTTPResponseAccessDenied) {
        FHUIFactory::shared().showActionSheetWithTitle(
            FHLocalizedString("api_error_access_denied"));
      } else if (request->statusCode() == kFHHTTPResponseNotFound) {
        FHUIFactory::shared().showActionSheetWithTitle(FHLocalizedString("api_error_not_found"));
      }
    }

    if (request->apiClientStatusCode() >= FHAPIClientStatusUpdateAvailable)
      handled = showUIForOutdatedAPIClientStatusFromRequest(request);

    if (block) {
      block(handled ? std::nullopt : std::optional<FHError>(errorFromAnswer(*request)));
    } else if (isBatch) {
      callAllRememberedSyncFailureBlocksTill(tillMarker, errorFromAnswer(*request));
    }
    if (isBatch) checkSyncProgressStateAndMaybeTriggerAnotherPushObjects();
  };
}

void FHAPI::sessionTimedOut() {
  cancelAllRequests();
  std::shared_ptr<FHSyncManager> dropped;
  {
    std::lock_guard lock(impl_->sharedMutex);
    dropped = std::move(impl_->syncManager);
  }
  // Its records and worker context belong to the sync-manager queue: they go there, after
  // whatever that queue is still doing with them, and never under the facade's lock.
  if (dropped) fh_sync_manager_processing_queue()->async([gone = std::move(dropped)] {});
  // The next sync starts from scratch.
  FHAppConfig::setValue(std::nullopt, kFHAPIBatchLastOpaqueTimeStampsKey);
  if (auto user = currentUser()) {
    user->setAuthToken("");
    user->saveContext();
  }
  FHUIFactory::shared().showActionSheetWithTitle(
      FHLocalizedString("api_error_session_timeout"),
      [] { FHAPINotifications::postNotificationSessionTimoutWithSender(nullptr); });
}

bool FHAPI::showUIForOutdatedAPIClientStatusFromRequest(const FHRequestPtr& request) {
  if (!request) return false;
  const char* titleKey = nullptr;
  bool offersLater = true;
  switch (request->apiClientStatusCode()) {
    case FHAPIClientStatusUpdateAvailable:
      if (!hasValue(kFHAPIClientUpdatePreviouslyDismissedKey))
        titleKey = "label_update_available_mac";
      break;
    case FHAPIClientStatusUpdateRequired:
      if (!hasValue(kFHAPIClientUpdatePreviouslyDismissedForSessionKey))
        titleKey = "label_update_required_mac";
      break;
    case FHAPIClientStatusDeprecated:
      titleKey = "label_update_deprecated_mac";
      offersLater = false;
      break;
    default:
      break;
  }
  if (!titleKey) return false;
  // Without a sheet nothing told the user, so the caller must still hear of the failure.
  auto sheet = FHUIFactory::shared().actionSheet();
  if (!sheet) return false;
  sheet->setTitle(FHLocalizedString(titleKey));
  sheet->setConfirmTitle(FHLocalizedString("button_update_now"), [] {
    if (auto url = FHAppConfig::appStoreURL()) FHUIFactory::shared().openURL(*url);
  });
  if (offersLater)
    sheet->setCancelTitle(FHLocalizedString("button_later"), rememberUpdateDismissal);
  sheet->show();
  return true;
}
