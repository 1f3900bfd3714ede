// FHAPINotifications: what the engine tells the application through the default notification
// center: logins and logouts, session time-outs, connection changes, changed records, new rate
// limits.
//
// Every notification is made at once on the calling thread and posted later on the main
// queue, never inside the posting call, also when that call runs on the main thread. Any
// thread may post; observers always run on the main thread, in posting order.
//
//   FHAPINotifications::postNotificationUserLoginWithSender(&FHAPI::shared());
//   FHAPINotifications::postConnectionStatusNotificationWithSender(true);
//
// How the object of a notification travels: a sender (the facade, a request) is the
// notification's `object`, compared by identity; a request is also its `payload` (an
// FHRequestPtr), so it stays alive until the observers have run. A value object (the online
// flag, the new soft delay, the service marker string) is the `payload` as an FHValue. The
// modified-objects dictionary is the notification's `userInfo` ("classes", "objectIDs",
// "triggeredOnClient").
#pragma once

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHRequest.h"
#include "fhapi/FHValue.h"

struct FHNotification;

// Notification names. The texts are the ones observers have always matched, typos included.
extern const char* const FHAPINotificationUserDidLogin;     // "FHAPINotificationUserLogin"
extern const char* const FHAPINotificationUserWillLogout;   // "FHNotificationUserWillLogout"
extern const char* const FHAPINotificationUserDidLogout;    // "FHNotificationUserDidLogout"
extern const char* const FHAPINotificationSessionTimedOut;  // "FHNotificationSessionTimout"
extern const char* const FHAPINotificationConnectionStatusChanged;  // "...ConnectionStatusChange"
extern const char* const FHAPINotificationSettingsModified;
extern const char* const FHAPINotificationServiceCreated;
extern const char* const FHAPINotificationCoreDataContextWasReset;
extern const char* const FHAPINotificationSoftRateLimitChanged;
extern const char* const
    FHNotificationAPIRequestEnqueuedKey;  // exported; the engine never posts it
extern const char* const FHNotificationAPIModifiedObjectIDsKey;

// The payload of FHAPINotificationServiceCreated when a service record was inserted.
extern const char* const kFHAPIServiceInsertedIntoMOC;

// The userInfo keys of FHNotificationAPIModifiedObjectIDsKey.
extern const char* const kFHAPIModifiedClassesKey;            // "classes": array of entity names
extern const char* const kFHAPIModifiedObjectIDsKey;          // "objectIDs": array of record URIs
extern const char* const kFHAPIModifiedTriggeredOnClientKey;  // "triggeredOnClient": bool

class FHAPINotifications {
 public:
  // Posts `notification` on the default center, later, on the main queue.
  static void postNotificationOnMainThread(const FHNotification& notification);

  // `sender` may be null (no sender).
  static void postNotificationUserLoginWithSender(const void* sender);
  static void postNotificationUserWillLogoutWithSender(const void* sender);
  static void postNotificationUserDidLogoutWithSender(const void* sender);
  // `request` may be null: the time-out sheet was dismissed.
  static void postNotificationSessionTimoutWithSender(const FHRequestPtr& request);
  // The payload is FHValue(online).
  static void postConnectionStatusNotificationWithSender(bool online);
  static void postAPISettingsModifiedWithSender(const void* sender);
  // The payload is FHValue(marker) when given (kFHAPIServiceInsertedIntoMOC on insertion),
  // none when a service record was deleted.
  static void postAPIServiceCreatedWithSender(const std::optional<std::string>& marker);
  static void postNotificationCoreDataContextWasResetWithSender(const void* sender);
  static void postAPIRequestEnqueuedWithSender(const void* sender);
  // The payload is FHValue(seconds).
  static void postNotificationSoftRateLimitChangedWithNewRateLimit(double seconds);
  // `classes`: entity names of the changed records; `objectIDs`: their URIs; `triggeredOnClient`
  // true when the save ran on the main thread. `payload` may carry the typed identifiers.
  static void postAPIModifiedClasses(const std::vector<std::string>& classes,
                                     const std::vector<FHURI>& objectIDs, bool triggeredOnClient,
                                     std::any payload = {});
};
