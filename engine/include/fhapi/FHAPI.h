// FHAPI: the one object through which the application uses the engine.
//
// A process-wide singleton, made on the first call of shared() and kept until the process
// ends. It owns the request queue on which every REST call (FHRequest) runs, the two serial
// dispatch queues of request processing and sync work, the sync manager (made lazily on its
// queue), the hook through which the engine's failure reports reach the application
// (exceptionLogger), and the session, sync and rate-limit state.
//
// Every facade operation that talks to the service builds an FHRequest, gives it the current
// user's token and two blocks wrapped with the default outcome handling
// (wrapSucceededUIBlockWithDefaultBehaviour, wrapFailBlockWithDefaultRequestBehaviour), and
// hands it to enqueueRequest():
//
//   auto& api = FHAPI::shared();
//   auto request = FHRequest::requestWithPath("me");
//   request->setSucceededUIBlock(api.wrapSucceededUIBlockWithDefaultBehaviour(
//       [](const FHRequestPtr& r) { ... }));
//   request->setFailedUIBlock(api.wrapFailBlockWithDefaultRequestBehaviour(
//       [](const std::optional<FHError>& error) { ... }));
//   api.enqueueRequest(request);
//
// Thread confinement: the facade and its state belong to the main thread (fhapi/FHMainQueue.h).
// Operations called elsewhere make an assertion report and carry on; callbacks to the
// application always arrive on the main thread. The exceptions, safe from any thread:
// logException() and the exception logger itself, changeInterceptBlock(), syncManager().
//
// Nothing of the engine throws across this interface.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHDate.h"
#include "fhapi/FHError.h"
#include "fhapi/FHException.h"
#include "fhapi/FHRequest.h"
#include "fhapi/FHValue.h"

class FHChange;
class FHManagedObject;
class FHDispatchQueue;
class FHOperationQueue;
class FHReachability;
class FHSyncManager;
class FHManagedObjectContext;
class FHService;
class FHShare;
class FHTaskList;
class FHUser;
struct FHFacebookCredentials;

// The request queue runs this many requests at once (unless one is started immediately).
constexpr int kFHApplicationMaxConcurrentHTTPRequests = 1;
// For the application; the engine never retries a request by itself.
constexpr int kFHApplicationHTTPRequestRetryCount = 1;

// User-defaults keys of the outdated-client sheet (the key strings are the names).
extern const char* const kFHAPIClientStatusCodeKey;
extern const char* const kFHAPIClientUpdatePreviouslyDismissedKey;
extern const char* const kFHAPIClientUpdatePreviouslyDismissedForSessionKey;
extern const char* const kFHAPIClientLastInstalledVersionKey;  // for the application only
// The sync markers of the collections; dropped when a session times out.
extern const char* const kFHAPIBatchLastOpaqueTimeStampsKey;  // "kFHAPIBatchLastOpaqueTimeStamps"
// The legacy import's marker (a boolean): YES once the previous product's database was imported
// or found to need no import; a logout sets it to NO.
extern const char* const kFHAPIQuilloRorizereMigratedKey;  // "kFHAPIQuilloRorizereMigratedKey"

// The kinds of sync run.
enum FHSyncType : int {
  FHSyncTypeFull = 0,
  FHSyncTypePush = 1,
  FHSyncTypeEssential = 2,
};

// The progress of the sync orchestration (syncProgressState).
enum FHSyncProgressState : int {
  FHSyncProgressIdle = 0,
  FHSyncProgressWaiting = 1,
  FHSyncProgressRunning = 2,
  FHSyncProgressPushRequested = 3,
  FHSyncProgressFullSyncRequested = 4,
};

using FHSyncSuccessBlock = std::function<void()>;
using FHSyncFailureBlock = std::function<void(const std::optional<FHError>& error)>;
// One caller waiting for a sync run. Entries are compared by identity.
struct FHRememberedSyncBlocks {
  FHSyncSuccessBlock success;  // never empty once remembered
  FHSyncFailureBlock failure;  // never empty once remembered
};
using FHRememberedSyncEntry = std::shared_ptr<FHRememberedSyncBlocks>;

// What the facade needs of the current user (the signed-in or unregistered user of the main
// context). The user record supplies it; used on the main thread only.
class FHCurrentUser {
 public:
  virtual ~FHCurrentUser() = default;
  // True when the user has an account session with the service.
  virtual bool isLoggedIn() const = 0;
  virtual std::string authToken() const = 0;
  virtual void setAuthToken(const std::string& token) = 0;
  // Saves the context the user record lives in.
  virtual void saveContext() = 0;
};
using FHCurrentUserProvider = std::function<std::shared_ptr<FHCurrentUser>()>;

// The two process-wide serial queues, made on first use and never released; both run at
// background priority.
// "com.fernhollow.fhapiengine.fhapi.requests.processing": worker queue of batch requests.
std::shared_ptr<FHDispatchQueue> fh_request_processing_queue();
// "com.fernhollow.fhapiegine.fhapi.syncmanager": everything the sync manager does.
std::shared_ptr<FHDispatchQueue> fh_sync_manager_processing_queue();

class FHAPI {
 public:
  using ExceptionLogger = std::function<void(const FHException& exception)>;
  using ChangeInterceptBlock = std::function<void(std::vector<std::shared_ptr<FHChange>>& changes)>;
  using ErrorBlock = std::function<void(const std::optional<FHError>& error)>;

  // The singleton. Reports an assertion when first reached off the main thread, and still
  // answers.
  static FHAPI& shared();

  FHAPI(const FHAPI&) = delete;
  FHAPI& operator=(const FHAPI&) = delete;

  // --- Failure reports ---------------------------------------------------------------------
  // Every assertion and error report of the engine arrives here (from any thread) and is
  // handed to the exception logger when one is set. Never throws, never writes a file.
  void logException(const FHException& exception);
  ExceptionLogger exceptionLogger() const;
  void setExceptionLogger(ExceptionLogger logger);

  // --- The request pipeline ----------------------------------------------------------------
  std::shared_ptr<FHOperationQueue> queue() const;
  // True while requests go to the main thread's operation queue. Switching either way leaves
  // requests already queued where they are; NO makes a new private queue.
  bool runRequestsInMainQueue() const;
  void setRunRequestsInMainQueue(bool value);

  // Queues `request`; false for nullptr or when queuing failed (its blocks then never run).
  // Unless the request is independent it waits for every GET, PUT and DELETE request queued
  // before it (not for POSTs); non-POST requests overtake waiting POSTs; a request to be
  // started immediately gets an extra slot when the queue is full, which the next ordinary
  // enqueue takes back (running requests are never interrupted).
  bool enqueueRequest(const FHRequestPtr& request);
  void cancelRequest(const FHRequestPtr& request);
  // Cancels every queued or running GET request, then blocks the caller for 50 ms, always.
  void cancelAllGetRequests();
  void cancelAllRequests();
  // Runs `block` on the main thread, later, once the request queue has drained (also of
  // requests added meanwhile). Never inside this call.
  void performBlockAfterAllRequestsAreFinished(std::function<void()> block);
  // Queued and running operations.
  size_t pendingRequestsCount() const;
  // One line per queued or running operation, in queue order.
  std::string pendingRequestsDescription() const;
  // The application's hook to show a pending progress indicator; run on the main thread once
  // performBlockAfterAllRequestsAreFinished has seen the queue drain.
  void setSearchQueueForRequestWithProgressHUDAndShow(std::function<void()> hook);

  // --- Default request outcomes --------------------------------------------------------------
  // The block to set as a request's succeededUIBlock: takes over announced rate limits, then
  // calls `block` (when given).
  FHRequest::Block wrapSucceededUIBlockWithDefaultBehaviour(FHRequest::Block block);
  // The block to set as a request's failedUIBlock: ends the session on a 401 while logged in,
  // shows the access-denied, not-found and outdated-client sheets, hands a failed batch back
  // to the sync manager, and finally tells `block` (nullopt when a sheet told the user).
  FHRequest::Block wrapFailBlockWithDefaultRequestBehaviour(ErrorBlock block);
  // Ends the session: cancels every request, drops the sync manager and the sync markers,
  // empties the user's token and tells the user.
  void sessionTimedOut();
  // Shows the update sheet the request's client status asks for; true when one was shown.
  bool showUIForOutdatedAPIClientStatusFromRequest(const FHRequestPtr& request);

  // The record an answer describes: the record of that entity with the answer's "id" in the
  // main context (made when there is none) is loaded from the answer and the context saved;
  // then `success` runs. Without an answer object that names its record (a non-empty "id"),
  // `failure` gets code 26 (code 25 when errors are simulated in an odd minute, before anything is
  // touched) and the result is nullptr. Main thread only.
  std::shared_ptr<FHManagedObject> parseAPIRequest(const FHRequestPtr& request,
                                                   const char* entityName,
                                                   std::function<void()> success,
                                                   ErrorBlock failure);
  // The same for a record class: parseAPIRequest<FHUser>(request, success, failure).
  template <class Record>
  std::shared_ptr<Record> parseAPIRequest(const FHRequestPtr& request,
                                          std::function<void()> success, ErrorBlock failure) {
    return std::dynamic_pointer_cast<Record>(
        parseAPIRequest(request, Record::kEntityName, std::move(success), std::move(failure)));
  }

  // --- Reachability --------------------------------------------------------------------------
  // While on, a monitor watches the host of the current environment's base URL and keeps
  // hasOnlineConnection() current, posting FHAPINotificationConnectionStatusChanged on every
  // change. The monitor keeps the host it was made with.
  bool monitorsReachability() const;
  void setMonitorsReachability(bool on);
  FHReachability* reachabilityHTTPClient() const;
  bool hasOnlineConnection() const;
  void setHasOnlineConnection(bool value);
  // How often the monitor checks the host (seconds, default 5); taken when it is made.
  double reachabilityCheckInterval() const;
  void setReachabilityCheckInterval(double seconds);

  // --- Sync ----------------------------------------------------------------------------------
  // Starts a run of `type` (or answers the blocks with the next run when one is going on). Runs
  // are spaced by hardRateLimitDelay() after the last batch was enqueued unless
  // `ignoreRateLimit`. Exactly one of the blocks is called, once, on the main thread (for an
  // unregistered user the failure block at once, without error). Main thread only.
  void syncWithType(FHSyncType type, bool ignoreRateLimit, FHSyncSuccessBlock success,
                    FHSyncFailureBlock failure);
  void syncObjects();
  void syncObjectsWithSuccessBlock(FHSyncSuccessBlock success, FHSyncFailureBlock failure);
  void pushObjectsWithSuccessBlock(FHSyncSuccessBlock success, FHSyncFailureBlock failure);
  void syncEssentialObjectsWithSuccessBlock(FHSyncSuccessBlock success, FHSyncFailureBlock failure);
  void syncObjectsIgnoreRateLimit(bool ignore, FHSyncSuccessBlock success,
                                  FHSyncFailureBlock failure);
  void pushObjectsIgnoreRateLimit(bool ignore, FHSyncSuccessBlock success,
                                  FHSyncFailureBlock failure);
  void syncEssentialObjectsIgnoreRateLimit(bool ignore, FHSyncSuccessBlock success,
                                           FHSyncFailureBlock failure);
  // Tasks of the main context with unsent edits.
  size_t unsyncedObjectsCount();
  // Sends one batch call with `changes` (none: the run ends and `success` runs later).
  void enqueueBatchRequestWithChanges(std::vector<std::shared_ptr<FHChange>> changes,
                                      FHSyncSuccessBlock success, FHSyncFailureBlock failure);

  // --- Sync and session state ----------------------------------------------------------------
  // Made on first use on the sync-manager queue; safe from any thread.
  std::shared_ptr<FHSyncManager> syncManager();
  // The current user, or nullptr.
  std::shared_ptr<FHCurrentUser> currentUser() const;
  void setCurrentUserProvider(FHCurrentUserProvider provider);

  ChangeInterceptBlock changeInterceptBlock() const;
  void setChangeInterceptBlock(ChangeInterceptBlock block);

  double softRateLimitDelay() const;
  void setSoftRateLimitDelay(double seconds);
  double hardRateLimitDelay() const;
  void setHardRateLimitDelay(double seconds);

  int syncProgressState() const;
  void setSyncProgressState(int state);
  bool isSyncing() const;
  std::optional<FHDate> lastSyncTimestamp() const;
  FHDate lastSyncEnqueuedTime() const;
  void setLastSyncEnqueuedTime(FHDate date);

  std::vector<FHRememberedSyncEntry>& rememberedSyncBlocks();
  // Appends the pair (empty blocks become blocks that do nothing) and returns it.
  FHRememberedSyncEntry rememberSyncSuccessBlock(FHSyncSuccessBlock success,
                                                 FHSyncFailureBlock failure);
  // Calls the remembered blocks in order up to and including `entry`, removing them; when
  // `entry` is not remembered (or null) every remembered pair is called.
  void callAllRememberedSyncSuccessBlocksTill(const FHRememberedSyncEntry& entry);
  void callAllRememberedSyncFailureBlocksTill(const FHRememberedSyncEntry& entry,
                                              const std::optional<FHError>& error);
  // Ends a run: back to idle, or the follow-up run that was asked for meanwhile.
  void checkSyncProgressStateAndMaybeTriggerAnotherPushObjects();

  bool createsPrePopulatedLists() const;
  void setCreatesPrePopulatedLists(bool value);
  bool wantsToMigrateOfflineData() const;
  void setWantsToMigrateOfflineData(bool value);
  bool userSignedUp() const;
  void setUserSignedUp(bool value);

  // --- Session: unregistered mode ---
  // The facade's current user as a record: the me-user of the main context, looked up once
  // and kept while it stays that context's me-user (nothing found is looked up again on the
  // next call). The first call also makes currentUser() answer from this record, unless the
  // application installed a provider of its own. Main thread only (an assertion report
  // elsewhere, then the answer all the same).
  std::shared_ptr<FHUser> currentUserRecord();
  // True without a current user; false for an unregistered one; for a registered one, true
  // exactly when it is not logged in.
  bool shouldShowLoginDialog();
  // False for a registered current user. Otherwise true when the main context holds lists
  // that are not starter lists, or top-level tasks (deleted records not counted), and both
  // counts succeeded.
  bool hasLocalDataFromUnregisteredUser();
  // Makes the unregistered me-user in the main context (remote id "", no avatar, not
  // registered, a settings record of its own), the starter lists when
  // createsPrePopulatedLists(), and saves. With a current user already there: an assertion
  // report, and nothing is made.
  void createUserForUnregisteredMode();

  // False outside Production; otherwise false exactly when the current user has a non-empty
  // remote id and is not logged in.
  bool shouldShowTryQuilloButton();

  // --- Session: login, sign-up, logout, account deletion (main thread) ---
  using VoidBlock = std::function<void()>;
  using LoginSuccessBlock = std::function<void(const std::shared_ptr<FHUser>& user)>;
  using ShareSuccessBlock = std::function<void(const std::shared_ptr<FHShare>& share)>;

  // The success block receives the current user after the login; the failure block the
  // service's error, or nullopt when a sheet already told the user.
  void loginWithEmail(const std::string& email, const std::string& password,
                      LoginSuccessBlock success, ErrorBlock failure);
  void loginWithFacebookCredentials(const FHFacebookCredentials& credentials,
                                    LoginSuccessBlock success, ErrorBlock failure);
  void signupWithEmail(const std::string& email, const std::string& password,
                       const std::string& passwordConfirmation, const std::string& userName,
                       LoginSuccessBlock success, ErrorBlock failure);
  // The common completion of the three: decides whether the store is another user's, loads the
  // answer into the me-user, carries unregistered data into the account, saves, writes
  // "account_locale", and tells the caller, then posts the login notification. An answer
  // without the account's "id" or a token gives code 27 and touches no record.
  void loginOrSignUpSucceededWithEmail(const std::optional<std::string>& email,
                                       const FHRequestPtr& request, LoginSuccessBlock success,
                                       ErrorBlock failure);
  // Drops the sync markers; logs out when the store belongs to someone else (another address,
  // or an unregistered user whose data are not wanted). True when the store is fresh.
  bool resetCoreDataContextOnLoginOrSignupIfUserHasNewEMail(
      const std::optional<std::string>& email);
  // Entity names of the records carried into an account, in order: lists, tasks, reminders.
  std::vector<std::string> migratableObjectClasses() const;
  // Gives every record of those entities without a current-scheme client id a new client id and
  // the unsynced state (lists and tasks one shared order value), dropping unused starter lists
  // when asked.
  void migrateUnsyncedObjectsInManagedObjectContext(FHManagedObjectContext* moc,
                                                    bool deleteUnusedPrePopulatedLists);
  // Logout after a final push of unsynced records; the sheet asks when a sync runs, the push
  // fails, or the machine is offline with unsynced records: "retry" keeps the session and ends
  // in `failure` (code 28, or the push's error), "log out" logs out. A call made while another
  // one still checks or pushes joins it (one logout, every caller answered once). Without a
  // sheet factory nobody can be asked: `failure`, and the session stays.
  void logoutWithSuccessBlock(VoidBlock success, ErrorBlock failure);
  // Logout at once: cancels every request, drops the sync state and the me-user, resets the store.
  void logout();
  void deleteAccountWithPassword(const std::string& password, VoidBlock success,
                                 ErrorBlock failure);

  // --- Profile (main thread) ---
  // Operations with a precondition (a registered or logged-in current user) send nothing and
  // call no block when it does not hold.
  void removeAvatarWithSuccessBlock(VoidBlock success, ErrorBlock failure);
  void uploadAvatarWithData(const FHBytes& pngData, VoidBlock success, ErrorBlock failure);
  void changeUsernameTo(const std::string& name, VoidBlock success, ErrorBlock failure);
  void changeOldPassword(const std::string& oldPassword, const std::string& newPassword,
                         VoidBlock success, ErrorBlock failure);
  // Without a success block the answer is not loaded into the user record.
  void changeMailTo(const std::string& address, const std::string& password, VoidBlock success,
                    ErrorBlock failure);
  void forgotPasswordWithEmail(const std::string& email, VoidBlock success, ErrorBlock failure);
  void requestResendingOfConfirmationEmailWithSuccessBlock(VoidBlock success, ErrorBlock failure);
  void subscribeToNewsletter();
  // The application's text of "smart_list_inbox".
  std::string inboxTitle() const;

  // --- Sharing, services, devices and settings (main thread) ---
  // A list that was never synced cannot be shared: `failure` at once, without error.
  void shareResource(const std::shared_ptr<FHTaskList>& list, const std::string& email,
                     ShareSuccessBlock success, ErrorBlock failure);
  void shareResourceWithFacebookID(const std::shared_ptr<FHTaskList>& list,
                                   const std::string& facebookID, ShareSuccessBlock success,
                                   ErrorBlock failure);
  // The success block runs only after the following full sync succeeded.
  void acceptShare(const std::shared_ptr<FHShare>& share, VoidBlock success, ErrorBlock failure);
  // The local share record goes only after the service confirmed.
  void deleteShare(const std::shared_ptr<FHShare>& share, VoidBlock success, ErrorBlock failure);
  void createServiceWithFacebookCredentials(const FHFacebookCredentials& credentials,
                                            VoidBlock success, ErrorBlock failure);
  void deleteService(const std::shared_ptr<FHService>& service, VoidBlock success,
                     ErrorBlock failure);
  void registerDeviceForPushWithUrbanAirshipAppKey(const std::string& appKey,
                                                   const std::string& pushToken, VoidBlock success,
                                                   ErrorBlock failure);
  // Carries no token (the push token is the proof) and fails silently (no sheet).
  void unregisterDeviceForPushWithUrbanAirshipAppKey(const std::string& appKey,
                                                     const std::string& pushToken,
                                                     VoidBlock success, ErrorBlock failure);
  // The current user's settings value (nothing without a current user); setting one marks it
  // for the next sync and saves.
  void setSettingsValue(const FHValue& value, const std::string& key);
  FHValue settingsValueForKey(const std::string& key);

  // --- The one-time import of the previous product's database (main thread) ---
  // "<home of the process's user>/Library/Quillo/quillo.db" (the home from the user database,
  // not from $HOME).
  static std::string pathToQuilloOneDatabase();
  // Whether an import of the file at pathToQuilloOneDatabase() is due; may reset the marker
  // (kFHAPIQuilloRorizereMigratedKey) when an earlier import left nothing in the store.
  bool hasMigratableQuilloOneData();
  // Runs the import of pathToQuilloOneDatabase() when it is due.
  void migrateQuilloDatabase();

  enum class FHLegacyImportStatus {
    Imported,        // the file's live lists and tasks are in the store (maybe none)
    NotDue,          // no file, or imported already (into this account)
    LoggedInBefore,  // the previous product was logged in: its data arrive by sync
    Unreadable,      // the file could not be opened as a database: nothing imported
    NoContext,       // no store: nothing imported, the marker left as it was
    StoreRefused,    // the store refused the save (a full disk): nothing imported, the marker
                     // left as it was, so a later call tries again
  };
  struct FHLegacyImportOutcome {
    FHLegacyImportStatus status = FHLegacyImportStatus::NotDue;
    size_t lists = 0;  // lists made
    size_t tasks = 0;  // tasks made
  };
  // Called now and then during a long import with the rows read so far (lists and tasks).
  using FHLegacyImportProgressBlock = std::function<void(size_t rowsRead)>;
  // The import of the database at `path` (the same rules as migrateQuilloDatabase, which calls
  // it with pathToQuilloOneDatabase()).
  FHLegacyImportOutcome migrateQuilloDatabaseAtPath(const std::string& path,
                                                    FHLegacyImportProgressBlock progress);
  bool hasMigratableQuilloOneDataAtPath(const std::string& path);

 private:
  FHAPI();
  ~FHAPI();
  struct Impl;
  std::unique_ptr<Impl> impl_;

  void checkMainThread(const char* signature) const;
  void startFollowUpSync(FHSyncType type);

  std::shared_ptr<FHSyncManager> publishedSyncManager() const;
  // The steps of a sync run (FHAPISync.cpp).
  bool currentUserIsRegistered();
  void scheduleSyncStep(FHSyncType type, FHTimeInterval delay, FHSyncSuccessBlock success,
                        FHSyncFailureBlock failure);
  // On the sync-manager queue: builds the run's changes and hands them to the main thread.
  void runSyncStep(FHSyncType type, FHSyncSuccessBlock success, FHSyncFailureBlock failure);
  void sendChangesInSlices(std::vector<std::shared_ptr<FHChange>> changes,
                           FHSyncSuccessBlock success, FHSyncFailureBlock failure);
  // On the sync-manager queue: applies a successful batch's answers, then stores its markers.
  void completeBatch(const FHRequestPtr& request, const FHRememberedSyncEntry& entry);
  void finishCompletedBatch(bool moreToSync, const FHRememberedSyncEntry& entry);
  void failAppliedBatch(const FHRememberedSyncEntry& entry);
};
