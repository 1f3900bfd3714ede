// FHSyncManager: the sync worker. It lives on the sync-manager queue
// (fh_sync_manager_processing_queue()) and does all its work there, in a private worker
// context of the store that it replaces at every scan and every apply:
//
// - outgoing: the start-up repair of records stuck in a sync, the scan for records with unsent
//   edits, the sending order, one FHChange per record (method, path, JSON parameters), the
//   reads of every collection with their sync markers, the four essential reads;
// - incoming: applyChanges() writes the answered changes of one batch onto the store, keeping
//   the edits the user made while the batch was in flight.
//
// The facade makes it (outside its own locks) and drops it when a session ends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "fhapi/FHChange.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHValue.h"
#include "platform/FHDispatchQueue.h"
#include "sync/FHSyncDependencyLoader.h"

// The user-defaults entry of the sync markers: path -> opaque marker of its last read.
// (Declared with the store, which drops it when a store is made anew.)
// kFHAPIBatchLastOpaqueTimeStampsKey = "kFHAPIBatchLastOpaqueTimeStamps"

class FHSyncManager {
 public:
  using Changes = std::vector<FHChange::Ptr>;

  // Made on `workerQueue`, which every later call must run on; runs the start-up repair.
  explicit FHSyncManager(FHDispatchQueuePtr workerQueue);
  ~FHSyncManager();
  FHSyncManager(const FHSyncManager&) = delete;
  FHSyncManager& operator=(const FHSyncManager&) = delete;

  const FHDispatchQueuePtr& workerQueue() const { return workerQueue_; }
  // The current worker context (nullptr before the first scan or with an invalid store).
  const FHManagedObjectContext::Ptr& managedObjectContext() const { return context_; }
  const std::vector<FHManagedObject::Ptr>& unsyncedObjects() const { return unsyncedObjects_; }
  // Remote (or client) identifier -> answer of a creation whose record was gone when the
  // answer came. Kept as long as the manager lives.
  const std::map<std::string, FHChange::Ptr>& garbageCollectedChanges() const {
    return garbageCollectedChanges_;
  }
  FHSyncDependencyLoader& dependencyLoader() { return dependencyLoader_; }

  // ---- Sync markers (user defaults) ----
  // "" when none is stored for `url`.
  std::string fetchLastSyncMarkerForURL(const std::string& url);
  // Stores only markers of the user's own collections (paths beginning with "me" or "/me").
  void writeLastSyncMarkerForURL(const std::string& url, const std::string& marker);
  // The same for every path -> marker of `markers`, with one write of the user defaults.
  void writeLastSyncMarkers(const std::map<std::string, std::string>& markers);

  // ---- Outgoing changes ----
  // TaskList, Task, Reminder, Settings, Share, Event.
  static const std::vector<std::string>& syncableEntities();
  // Returns tracked records stuck Syncing, or without remote id, to Unsynced.
  void resetUnsyncedObjects();
  // Scans the store for records to send; fills unsyncedObjects().
  bool hasUnsyncedObjects();
  // Lists, settings, shares, events, top-level tasks, subtasks, reminders (stable).
  void sortUnsyncedObjectsByClass();
  static bool needToGenerateClientIDForObject(const FHManagedObject& record);
  void destroyDeletedObject(const FHManagedObject::Ptr& record);
  // The outgoing changes of a full sync (withGetCalls) or of a push, deletions last.
  Changes createChangesWithGetCalls(bool withGetCalls);
  // The reads of "me", "me/settings", "me/lists" and "/inbox/tasks".
  Changes createChangesForEssentialObjects();
  // A recorded bucket value (or nothing) in the service's JSON form for the local key; nullopt
  // when nothing is to be sent.
  std::optional<boost::json::value> transformValue(const std::optional<FHValue>& value,
                                                   const FHManagedObject::Ptr& record,
                                                   const std::string& localKey);

  // ---- Applying answers ----
  // Writes the answered changes of one batch onto the store and saves once; true when another
  // sync is needed (a shared list still has collections to load). Changes not confirmed return
  // their edits to the unsynced state. Throws when applying fails; nothing is saved then.
  bool applyChanges(const Changes& changes);
  // Users, lists, tasks (top-level first), reminders, shares, events, settings (stable).
  static Changes sortRemoteChangeForSubtaskParsing(const Changes& changes);
  // Drops reads of records an earlier answer of the list confirmed.
  static Changes removeDuplicateChanges(const Changes& changes);
  // Loads `dictionary` onto `record`, keeping the values of its pending local edits.
  void loadPatchedRemoteDictionary(boost::json::object& dictionary,
                                   const FHManagedObject::Ptr& record, FHLoaderCache* cache);

 private:
  // Reports an assertion when the caller is not on the worker queue.
  void checkQueue(const char* signature) const;
  // Replaces the worker context; false with an invalid store.
  bool makeWorkerContext();

  FHDispatchQueuePtr workerQueue_;
  FHManagedObjectContext::Ptr context_;
  std::vector<FHManagedObject::Ptr> unsyncedObjects_;
  std::map<std::string, FHChange::Ptr> garbageCollectedChanges_;
  FHSyncDependencyLoader dependencyLoader_;
};
