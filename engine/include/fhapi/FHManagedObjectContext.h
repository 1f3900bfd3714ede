// FHManagedObjectContext: a scratch pad of records over the persistent store.
//
// A context keeps an identity map (one record object per stored row), the unsaved inserts,
// edits and deletes, and a connection of its own to the store file. Fetches run in SQLite and
// then apply the context's unsaved changes in memory; a save writes all of them in one
// transaction and announces them with a did-save notice (kFHContextDidSaveNotification on the
// default notification center, on the saving thread). Another context takes a save over with
// mergeChangesFromContextDidSaveNotice: by property, its own unsaved values winning.
//
// Thread confinement: a context and its records are used on one thread at a time: a main
// context (kind 2) on the main thread, a private context (kind 1) inside performBlock /
// performBlockAndWait or on the one queue that owns it, a confinement context (kind 0) on the
// thread that made it. Nothing here locks; TSan checks the rule in CI.
//
// A context that merges other contexts' saves keeps reading one snapshot of the store between
// merges, so another context's save shows in it only once the merge ran.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHObjectID.h"
#include "fhapi/FHStoreError.h"
#include "fhapi/FHStoredObject.h"

class FHPersistentStoreCoordinator;
class FHDispatchQueue;
struct FHContextState;

// The concurrency kinds (the platform's numbering).
enum FHManagedObjectContextConcurrencyType : int {
  FHConfinementConcurrencyType = 0,
  FHPrivateQueueConcurrencyType = 1,
  FHMainQueueConcurrencyType = 2,
};

// Name of the did-save notification; its payload is a
// std::shared_ptr<const FHContextDidSaveNotice>, its object the saving context.
inline constexpr const char* kFHContextDidSaveNotification =
    "FHManagedObjectContextDidSaveNotification";

// What one save changed, as plain values any thread may read.
struct FHSavedObjectChange {
  FHObjectID objectID;
  FHValue::Dictionary changedValues;  // updated records: the saved properties' new values
};

// The did-save notice. The record lists belong to the saving context's thread; the rest is
// plain data for any thread.
struct FHContextDidSaveNotice {
  const FHManagedObjectContext* context = nullptr;  // identity only
  std::vector<FHStoredObject::Ptr> insertedObjects, updatedObjects, deletedObjects;
  std::vector<FHSavedObjectChange> inserted, updated, deleted;
};

// A fetch's answer: the records, or the error that stopped it.
struct FHFetchResult {
  std::vector<FHStoredObject::Ptr> objects;
  std::optional<FHStoreError> error;
  explicit operator bool() const { return !error; }
};

class FHManagedObjectContext : public std::enable_shared_from_this<FHManagedObjectContext> {
 public:
  using Ptr = std::shared_ptr<FHManagedObjectContext>;
  using UserInfo = std::map<std::string, std::any>;

  // A new context of the kind, attached to no store yet. Kind 1 gets a serial queue of its
  // own, kind 2 runs its blocks on the main queue.
  static Ptr fh_contextWithConcurrencyType(int concurrencyType);
  ~FHManagedObjectContext();
  FHManagedObjectContext(const FHManagedObjectContext&) = delete;
  FHManagedObjectContext& operator=(const FHManagedObjectContext&) = delete;

  int concurrencyType() const;
  void setPersistentStoreCoordinator(std::shared_ptr<FHPersistentStoreCoordinator> coordinator);
  const std::shared_ptr<FHPersistentStoreCoordinator>& persistentStoreCoordinator() const;
  // Whether the context keeps one store snapshot between merges (the main context does).
  void setKeepsSnapshotBetweenMerges(bool keep);
  // A name for reports.
  void setName(std::string name);
  const std::string& name() const;

  // Blocks on the context's queue: performBlock returns at once; performBlockAndWait waits
  // (and runs the block at once when called on that queue already). A kind-0 context runs
  // neither (assertion report).
  void performBlock(std::function<void()> block);
  void performBlockAndWait(const std::function<void()>& block);
  const std::shared_ptr<FHDispatchQueue>& operationQueue() const;

  // Records.
  FHStoredObject::Ptr insertNewObjectForEntityForName(const std::string& entityName);
  FHStoredObject::Ptr insertNewObject(const FHEntityDescription& entity);
  // Hard delete: the record leaves every relationship at once (related records' keys are
  // cleared) and the row goes at the next save.
  void deleteObject(const FHStoredObject::Ptr& object);
  FHStoredObject::Ptr objectRegisteredForID(const FHObjectID& objectID) const;
  // The record with the identifier, loaded from the store when not registered; nullptr and
  // an error when no such row exists (or it was deleted here).
  FHStoredObject::Ptr existingObjectWithID(const FHObjectID& objectID,
                                           std::optional<FHStoreError>* error = nullptr);
  FHFetchResult executeFetchRequest(const FHFetchRequest& request);
  // The number of records the request would give.
  std::optional<size_t> countForFetchRequest(const FHFetchRequest& request);

  bool hasChanges() const;
  std::vector<FHStoredObject::Ptr> insertedObjects() const;
  std::vector<FHStoredObject::Ptr> updatedObjects() const;
  std::vector<FHStoredObject::Ptr> deletedObjects() const;
  std::vector<FHStoredObject::Ptr> registeredObjects() const;
  // Writes every unsaved change in one transaction; the error leaves them all in place.
  std::optional<FHStoreError> save();
  // Drops every unsaved change: inserted records leave, edited ones take their committed
  // values back, deleted ones come back.
  void rollback();
  // Forgets every record (they are detached).
  void reset();
  // Takes another context's save over (by property; this context's unsaved values win).
  void mergeChangesFromContextDidSaveNotice(const FHContextDidSaveNotice& notice);

  // ---- The engine's context toolkit ----
  // Saves when there are changes; a failure makes the error report with the diagnostics and
  // leaves the changes in place.
  void saveChanges();
  void discardChanges();
  UserInfo& contextUserInfo();
  void setContextUserInfo(UserInfo info);
  // nullptr for an invalid identifier; otherwise existingObjectWithID.
  FHStoredObject::Ptr existingDatabaseObjectWithValidID(const FHObjectID& objectID,
                                                        std::optional<FHStoreError>* error);
  // Empties the user info but keeps "THREAD_ID".
  void removeCaches();

  // The diagnostics of a failed save: the reason text and the dictionary of the report.
  static std::pair<std::string, FHValue::Dictionary> saveDiagnostics(const FHStoreError& error);

  // Internal state, for the store's own files.
  FHContextState& state() { return *state_; }
  const FHContextState& state() const { return *state_; }

 private:
  explicit FHManagedObjectContext(int concurrencyType);
  // A fetch; with `count`, a count that SQLite can give alone is set there instead.
  FHFetchResult runFetch(const FHFetchRequest& request, std::optional<size_t>* count);
  std::unique_ptr<FHContextState> state_;
};
