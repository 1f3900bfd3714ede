// FHCoreDataContext: the owner of the engine's store.
//
// One process-wide instance (shared()) owns the object model "FHModel", the coordinator over
// the store file (FHModel.sqlite in the application folder) and the main context, which
// belongs to the main thread. Worker contexts are handed out on request; each is owned and
// confined by its caller. Every save of any context is announced (the changed record classes
// and object identifiers); a save of any other context is merged into the main context on the
// main thread, by property, the main context's unsaved values winning.
//
// Opening never deletes the store. A file that is no database, or fails its integrity check
// (run when the open meets a damaged page, or when a save of an earlier run left a damage
// marker), is moved aside under a time-stamped name ("FHModel.sqlite.corrupt-<UTC time>",
// with its log files) and a new store is made. Any other failure (another process holds the
// file, permissions, a full disk, a store of a newer model) leaves the file exactly as it is:
// the store is invalid for this run and no context can be had. Each of these is an error
// report. A current store opens with reads only, so another process's write lock does not
// stop it; creating or migrating takes the write lock and gives up quickly when it is held.
// reset() wipes and reopens the store under the instance's lock; records of the old main
// context then read as empty.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHObjectID.h"

class FHPersistentStoreCoordinator;
struct FHNotification;

// The model's and the store file's name.
inline constexpr const char* kFHApplicationDatabaseModelFileName = "FHModel";
// Exported for the application; the engine itself does not read it.
inline constexpr int kFHApplicationDatabaseBatchSaveCount = 100;
// Where the remembered sync markers live (cleared when the store is new or was migrated).
inline constexpr const char* kFHAPIBatchLastOpaqueTimeStampsKey = "kFHAPIBatchLastOpaqueTimeStamps";

class FHCoreDataContext {
 public:
  // Receives the announcement of a save: the record classes ("FHTask", ...), the object
  // identifiers, and whether the save ran on the main thread. Called on the saving thread.
  using ModifiedObjectsAnnouncer =
      std::function<void(const std::set<std::string>& classes,
                         const std::vector<FHObjectID>& objectIDs, bool triggeredOnClient)>;

  static FHCoreDataContext& shared();

  // The main context; nullptr when the store is invalid. Main thread only.
  FHManagedObjectContext* managedObjectContext();
  FHManagedObjectContext::Ptr mainContextPtr();
  // A new worker (private-queue) context; nullptr when the store is invalid. Any thread.
  FHManagedObjectContext::Ptr createWorkerManagedObjectContext();
  // Saves the main context (failures are not reported). Main thread only.
  void saveChanges();
  // Removes a record of the main context at once (a hard delete). Main thread only.
  void deleteObject(const FHManagedObject::Ptr& object);
  // Wipes the store and opens a fresh one.
  void reset();
  // Merges a save into the main context (on the main context's queue).
  void mergeContextChanges(std::shared_ptr<const FHContextDidSaveNotice> notice);
  // The observer of every context's did-save notice; runs on the saving thread.
  void contextDidSave(const FHNotification& notification);
  bool isPersistentStoreValid() const;
  std::map<std::string, const FHEntityDescription*> entities() const;
  FHObjectID objectIDForURI(const FHURI& uri) const;

  // FHModel.sqlite in the application folder; nullopt when there is no application folder.
  static std::optional<std::filesystem::path> persistentStoreURL();
  // The user's cache folder + "Metadata/CoreData/com.fernhollow.Quillo" (the temporary
  // folder when there is no cache folder).
  static std::string externalRecordsDirectory();
  static void initialiseManagedObjectModel();
  static void initialisePersistentStoreCoordinator();
  // Removes the store file (with its log files and damage marker) unless the store is an
  // in-memory one: the explicit wipe of a logout.
  static void deleteDatabase();

  // Replaces the announcement (the default posts "FHNotificationAPIModifiedObjectIDsKey" on the
  // main thread). The facade installs its own.
  static void setModifiedObjectsAnnouncer(ModifiedObjectsAnnouncer announcer);
  // The coordinator (for the store's tests and benchmarks).
  std::shared_ptr<FHPersistentStoreCoordinator> persistentStoreCoordinator() const;

  FHCoreDataContext(const FHCoreDataContext&) = delete;
  FHCoreDataContext& operator=(const FHCoreDataContext&) = delete;

 private:
  FHCoreDataContext();
  ~FHCoreDataContext();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
