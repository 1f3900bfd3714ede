/*
 * Turns engine events into notifications that observers receive on the main thread. Most posting
 * methods go through one local helper, which packs a name, a sender and an optional payload for an
 * asynchronous block, so a call made on the main thread returns before its observers run. The
 * report of modified objects fills the info dictionary instead and leaves delivery to the
 * notification center.
 */
#include "fhapi/FHAPINotifications.h"

#include "fhapi/FHNotificationCenter.h"
#include "platform/FHDispatchQueue.h"

// Several texts differ from their constant's name, as here without "Did", so code that matches by
// literal text must use the value.
const char* const FHAPINotificationUserDidLogin = "FHAPINotificationUserLogin";
const char* const FHAPINotificationUserWillLogout = "FHNotificationUserWillLogout";
const char* const FHAPINotificationUserDidLogout = "FHNotificationUserDidLogout";
const char* const FHAPINotificationSessionTimedOut = "FHNotificationSessionTimout";
const char* const FHAPINotificationConnectionStatusChanged =
    "FHAPINotificationConnectionStatusChange";
const char* const FHAPINotificationSettingsModified = "FHAPINotificationSettingsModified";
const char* const FHAPINotificationServiceCreated = "FHAPINotificationServiceCreated";
const char* const FHAPINotificationCoreDataContextWasReset =
    "FHAPINotificationCoreDataContextWasReset";
const char* const FHAPINotificationSoftRateLimitChanged = "FHAPINotificationSoftRateLimitChanged";
// Despite the ending, this constant and the next are posted as notification names, not used as
// dictionary keys.
const char* const FHNotificationAPIRequestEnqueuedKey = "FHNotificationAPIRequestEnqueuedKey";
const char* const FHNotificationAPIModifiedObjectIDsKey = "FHNotificationAPIModifiedObjectIDsKey";

const char* const kFHAPIServiceInsertedIntoMOC = "kFHAPIServiceInsertedIntoMOC";

const char* const kFHAPIModifiedClassesKey = "classes";
const char* const kFHAPIModifiedObjectIDsKey = "objectIDs";
const char* const kFHAPIModifiedTriggeredOnClientKey = "triggeredOnClient";

namespace {

// The info dictionary stays empty on this path; whatever else an observer needs travels in the
// payload.
void post(const char* name, const void* sender, std::any payload = {}) {
  FHAPINotifications::postNotificationOnMainThread(
      FHNotification(name, sender, {}, std::move(payload)));
}

}  // namespace

void FHAPINotifications::postNotificationOnMainThread(const FHNotification& notification) {
  // The block holds its own copy because the caller's reference may be gone by the time it runs.
  FHDispatchAsyncMain([notification] { FHNotificationCenter::defaultCenter().post(notification); });
}

void FHAPINotifications::postNotificationUserLoginWithSender(const void* sender) {
  post(FHAPINotificationUserDidLogin, sender);
}

void FHAPINotifications::postNotificationUserWillLogoutWithSender(const void* sender) {
  post(FHAPINotificationUserWillLogout, sender);
}

void FHAPINotifications::postNotificationUserDidLogoutWithSender(const void* sender) {
  post(FHAPINotificationUserDidLogout, sender);
}

void FHAPINotifications::postNotificationSessionTimoutWithSender(const FHRequestPtr& request) {
  // The payload shares ownership of the request, so the bare sender pointer stays valid while the
  // notification waits. A null request, as the time-out sheet's button sends, gives a null sender
  // and an empty payload.
  post(FHAPINotificationSessionTimedOut, request.get(), request ? std::any(request) : std::any());
}

void FHAPINotifications::postConnectionStatusNotificationWithSender(bool online) {
  // Observers have to take an FHValue out of the payload, not a bool.
  post(FHAPINotificationConnectionStatusChanged, nullptr, FHValue(online));
}

void FHAPINotifications::postAPISettingsModifiedWithSender(const void* sender) {
  post(FHAPINotificationSettingsModified, sender);
}

void FHAPINotifications::postAPIServiceCreatedWithSender(const std::optional<std::string>& marker) {
  // No marker gives an empty payload, while an empty string still arrives as a value.
  post(FHAPINotificationServiceCreated, nullptr, marker ? std::any(FHValue(*marker)) : std::any());
}

void FHAPINotifications::postNotificationCoreDataContextWasResetWithSender(const void* sender) {
  post(FHAPINotificationCoreDataContextWasReset, sender);
}

void FHAPINotifications::postAPIRequestEnqueuedWithSender(const void* sender) {
  post(FHNotificationAPIRequestEnqueuedKey, sender);
}

void FHAPINotifications::postNotificationSoftRateLimitChangedWithNewRateLimit(double seconds) {
  post(FHAPINotificationSoftRateLimitChanged, nullptr, FHValue(seconds));
}

void FHAPINotifications::postAPIModifiedClasses(const std::vector<std::string>& classes,
                                                const std::vector<FHURI>& objectIDs,
                                                bool triggeredOnClient, std::any payload) {
  // Both arrays keep the caller's order and any duplicates.
  FHValue::Array classList(classes.begin(), classes.end());
  FHValue::Array uris(objectIDs.begin(), objectIDs.end());
  FHValue::Dictionary info{{kFHAPIModifiedClassesKey, FHValue(std::move(classList))},
                           {kFHAPIModifiedObjectIDsKey, FHValue(std::move(uris))},
                           {kFHAPIModifiedTriggeredOnClientKey, FHValue(triggeredOnClient)}};
  FHNotificationCenter::defaultCenter().postOnMainThread(FHNotification(
      FHNotificationAPIModifiedObjectIDsKey, nullptr, std::move(info), std::move(payload)));
}
