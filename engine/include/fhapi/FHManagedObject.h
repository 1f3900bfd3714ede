// FHManagedObject: the base of every record of the engine.
//
// On top of the store's generic record it carries what every synchronised record shares: the
// service's identifier and the engine's own client identifier, the three time stamps, the
// soft-delete mark and the sync state, the class-level lookups by identifier and by
// predicate that the loaders and the sync use, and the rules that make client identifiers.
// Like every record it belongs to its context's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/object.hpp>

#include "fhapi/FHEntityMacros.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHStoredObject.h"

// The sync state of a record (stored in syncStateInt).
enum FHSyncState : int {
  FHSyncStateUnsynced = 0,
  FHSyncStateSyncing = 1,
  FHSyncStateSynced = 2,
};

// The platform name in client identifiers and request headers ("Mac").
extern const char* const kFHAPIPlatformName;

class FHManagedObject;

// A memo of remote identifier -> record made by the caller for one batch of loading (one
// answer): loaders look related records up here before they fetch, and store what they
// fetched or made. Remote identifiers are unique across entities. Used on one thread.
class FHLoaderCache {
 public:
  std::shared_ptr<FHManagedObject> objectForKey(const std::string& remoteID) const {
    auto found = entries_.find(remoteID);
    return found == entries_.end() ? nullptr : found->second;
  }
  void setObject(std::shared_ptr<FHManagedObject> object, const std::string& remoteID) {
    entries_.insert_or_assign(remoteID, std::move(object));
  }
  void removeAllObjects() { entries_.clear(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<FHManagedObject>> entries_;
};

// A change bucket: local attribute name -> recorded value, plus kFHChangeBucketMarkerKey naming
// the bucket. A change set is a list of buckets, the last one open for new edits.
using FHChangeBucket = FHValue::Dictionary;
using FHChangeSet = std::vector<FHChangeBucket>;
inline constexpr const char* kFHChangeBucketMarkerKey = "__marker__";
// Set in the bucket of a creation when it is sent, and kept through merges and collapses while
// the record has no remote identifier: the service may hold the record even though no answer
// came (lost answer, time-out, the process ended), so deleting it must reach the service.
inline constexpr const char* kFHChangeBucketCreationSentKey = "__creation_sent__";
// Whether a bucket key is the engine's own bookkeeping rather than a recorded edit.
bool FHIsChangeBucketBookkeepingKey(const std::string& key);

class FHManagedObject : public FHStoredObject {
 public:
  using Ptr = std::shared_ptr<FHManagedObject>;
  // The name tables every record class extends (fhapi/FHEntityMembers.h).
  struct Attributes {};
  struct Relationships {};
  struct FetchedProperties {};

  // ---- Common attributes and their derived values ----
  std::optional<std::string> remoteID() const { return stringForKey("remoteID"); }
  void setRemoteID(const std::optional<std::string>& v) { setStringForKey(v, "remoteID"); }
  std::optional<std::string> clientID() const { return stringForKey("clientID"); }
  void setClientID(const std::optional<std::string>& v) { setStringForKey(v, "clientID"); }
  std::optional<FHDate> createdAt() const { return dateForKey("createdAt"); }
  void setCreatedAt(const std::optional<FHDate>& v) { setDateForKey(v, "createdAt"); }
  std::optional<FHDate> updatedAt() const { return dateForKey("updatedAt"); }
  void setUpdatedAt(const std::optional<FHDate>& v) { setDateForKey(v, "updatedAt"); }
  std::optional<FHDate> deletedAt() const { return dateForKey("deletedAt"); }
  void setDeletedAt(const std::optional<FHDate>& v) { setDateForKey(v, "deletedAt"); }
  FHValue changesData() const { return valueForKey("changesData"); }
  void setChangesData(const FHValue& v) { setValueForKey(v, "changesData"); }
  int syncState() const;
  void setSyncState(int state);

  // ---- Store mechanics of the base class ----
  // Soft delete: marks the record deleted (deletedAt) and unsynced, or removes it at once
  // when the service has never seen it.
  virtual void softDelete();
  // YES when deleted in its context, detached, or marked by deletedAt.
  bool wasDeletedFromContext() const;
  // YES for a record without remote identifier whose creation was sent at least once: the
  // service may hold it although it never answered.
  bool creationWasSent() const;
  // The service refused the creation: it does not hold the record after all.
  void forgetSentCreation();
  // "localId:<platform>:<me-user remote id>:<entity>:<UUID>".
  virtual std::string generateClientIDForObject() const;

  // ---- Loading from the service's JSON ----
  // Fills the record from one JSON object of the service. Record classes load their own keys
  // and end with this base step: "id", "local_identifier", the time stamps, and the removal of
  // a record the service reports deleted. Always true.
  virtual bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache);
  // Loads the service's copy into a record just inserted for it: the same as loadFromDictionary
  // followed by discardChangeSet, without recording every loaded value in the change set first
  // (the edit hook still marks the record unsynced). A record that is not newly inserted, or
  // already holds a change set, is loaded and recorded as by loadFromDictionary, then its
  // change set discarded.
  bool loadNewRecordFromDictionary(const boost::json::object& json, FHLoaderCache* cache);

  // ---- Change tracking ----
  // The tracked attributes and relationships (built once per class); nullopt for a record
  // that keeps no change set.
  virtual const std::optional<std::set<std::string>>& propertiesForChangeTracking() const;
  virtual bool tracksChanges() const { return propertiesForChangeTracking().has_value(); }
  // The current value a bucket key stands for; the settings record answers setting keys.
  virtual FHValue valueForChangeKey(const std::string& key) const { return valueForKey(key); }
  // nullopt when the record does not track changes; else the stored buckets, or one empty
  // open bucket (which is not stored).
  std::optional<FHChangeSet> changeSet() const;
  // Stores the list unchanged; an empty list clears changesData.
  void replaceChangeSetWith(const FHChangeSet& changeSet);
  void discardChangeSet();
  // The value a bucket records for `value`: a related record's URI when its identity is
  // permanent, nothing for a record never saved, the null marker for nothing, else the value.
  // (Related records are read as their URIs, as valueForKey gives them.)
  std::optional<FHValue> transformValueForChangeBucket(const FHValue& value) const;
  // Records one edit in the open bucket.
  void addChangeForKey(const std::string& key, const FHValue& value);
  // Freezes the open bucket under a new UUID marker, opens a new one, returns the marker.
  std::string createNewChangeBucketAndReturnMarkerForChange();
  // Drops the bucket with that marker; false when there is none.
  bool deleteChangeBucketForMarker(const std::string& marker);
  // Folds a frozen bucket back into the open one; newer edits win.
  void mergeBackBucketWithMarker(const std::string& marker);
  // Collapses all buckets into one, refreshed from the record's current values.
  void resetChangeBuckets();

  // Hooks: edits of tracked properties are recorded; a save gives the record its client
  // identifier once the me-user is logged in.
  void didChangeValueForKey(const std::string& key) override;
  void willSave() override;

  // ---- Manual ordering ----
  // Users order children by hand: the me-user its lists, a list (the inbox too) its open
  // top-level tasks, a task its subtasks. Every record offers the moves; called on the parent,
  // on its context's thread. A move gives new indices to the moved children only, spread
  // evenly over the gap between their new neighbours; when that gap has no room left for
  // distinct values, the parent's live children are numbered afresh (1, 2, 3 ...) in their
  // new order instead, so the order the user made is never lost. New indices go through the
  // normal setters (tracked edits, sent with the next sync); saving is the caller's task.

  // The orderable records are lists and tasks: their FHResource part holds the index
  // (orderIndexDouble; orderIndex() reads a missing one as 0).
  using FHOrderable = class FHResource;
  using FHOrderableChildren = std::vector<std::shared_ptr<FHOrderable>>;
  struct FHOrderablePseudoChild {
    const char* marker;
  };
  // The top anchor is the absent value.
  static constexpr std::nullptr_t kFHOrderablePseudoChildTop = nullptr;
  // The bottom anchor, recognised by identity: a copy, even with the same text, is no anchor
  // (it is a child that is never found, which places the group at the bottom all the same).
  static const FHOrderablePseudoChild kFHOrderablePseudoChildBottom;
  // What a group is moved after: a child, the top (nullptr) or the bottom.
  class FHOrderableAnchor {
   public:
    FHOrderableAnchor(std::nullptr_t = kFHOrderablePseudoChildTop) {}
    template <class T>
    FHOrderableAnchor(std::shared_ptr<T> child) : child_(std::move(child)), isChild_(child_) {}
    FHOrderableAnchor(const FHOrderablePseudoChild& pseudoChild)
        : isBottom_(&pseudoChild == &kFHOrderablePseudoChildBottom), isChild_(!isBottom_) {}
    bool isTop() const { return !isChild_ && !isBottom_; }
    bool isBottom() const { return isBottom_; }
    // The anchor child; nullptr for the pseudo-children.
    const std::shared_ptr<FHOrderable>& child() const { return child_; }

   private:
    std::shared_ptr<FHOrderable> child_;
    bool isBottom_ = false;
    bool isChild_ = false;
  };

  // The single-child moves do nothing for a missing child, one without a context, or one
  // deleted (wasDeletedFromContext).
  void moveChildToTop(const std::shared_ptr<FHOrderable>& child);
  void moveChildToBottom(const std::shared_ptr<FHOrderable>& child);
  void moveChild(const std::shared_ptr<FHOrderable>& child, const FHOrderableAnchor& afterChild);
  // Moves the group, in the order given, after the anchor. Members are not checked against
  // the parent's children; missing ones are passed over.
  void moveChildren(const FHOrderableChildren& children, const FHOrderableAnchor& afterChild);
  template <class T>
  void moveChildren(const std::vector<std::shared_ptr<T>>& children,
                    const FHOrderableAnchor& afterChild) {
    moveChildren(FHOrderableChildren(children.begin(), children.end()), afterChild);
  }
  // The children in their manual order. FHUser, FHTaskList and FHTask answer typed lists of
  // their own; any other record makes the assertion report "Unimplemented abstract method."
  // and has none.
  FHOrderableChildren orderableChildrenInSortedOrder() const {
    return orderableChildrenForReordering();
  }
  // What the moves walk: record classes with children override it.
  virtual FHOrderableChildren orderableChildrenForReordering() const;

  // ---- Class operations by entity; record classes wrap them (FHRecordClass) ----
  static Ptr fetchEntityWithRemoteID(const FHEntityDescription* entity,
                                     const std::optional<std::string>& remoteID,
                                     const std::optional<std::string>& clientID,
                                     FHManagedObjectContext* context);
  // A record found for `remoteID` by another identifier takes it (when it has none); one with
  // a different remote identifier is reported.
  static void adoptRemoteID(FHManagedObject& found, const std::optional<std::string>& remoteID);
  static Ptr fetchOrCreateEntityWithRemoteID(const FHEntityDescription* entity,
                                             const std::optional<std::string>& remoteID,
                                             const std::optional<std::string>& clientID,
                                             FHManagedObjectContext* context);
  static Ptr createEntityRemoteID(const FHEntityDescription* entity,
                                  const std::optional<std::string>& remoteID,
                                  FHManagedObjectContext* context);
  // The records of the entity (sub-entities included) whose remoteID is one of `remoteIDs`,
  // by remote id, unsaved ones included: one query per chunk of identifiers, for loaders that
  // look up a whole answer at once. Identifiers without a record are missing from the map.
  static std::unordered_map<std::string, Ptr> fetchEntitiesWithRemoteIDs(
      const FHEntityDescription* entity, const std::vector<std::string>& remoteIDs,
      FHManagedObjectContext* context);
  // The same by any identifier attribute (`key`: "remoteID", "clientID").
  static std::unordered_map<std::string, Ptr> fetchEntitiesWithIdentifiers(
      const FHEntityDescription* entity, const char* key, const std::vector<std::string>& ids,
      FHManagedObjectContext* context);
  // nullopt after the "Fetching failed" report.
  static std::optional<std::vector<Ptr>> fetchEntitiesWithPredicate(
      const FHEntityDescription* entity, std::shared_ptr<const FHPredicate> predicate, size_t limit,
      bool includesSubentities, const std::vector<FHSortDescriptor>& sort,
      FHManagedObjectContext* context);
  static Ptr fetchEntityWithPredicate(const FHEntityDescription* entity,
                                      std::shared_ptr<const FHPredicate> predicate,
                                      FHManagedObjectContext* context);
  // Throws FHException ("Error: <description>") when the fetch fails; an unknown entity name
  // fails so too.
  static std::vector<Ptr> fetchObjectsForEntityName(const std::string& entityName,
                                                    std::shared_ptr<const FHPredicate> predicate,
                                                    FHManagedObjectContext* context);
  // The same in the main context of FHCoreDataContext.
  static std::vector<Ptr> fetchObjectsForEntityName(const std::string& entityName,
                                                    std::shared_ptr<const FHPredicate> predicate);
  // The inverted map of a class, built once per class name and kept; safe from any thread.
  static std::map<std::string, std::string> localToRemoteAttributeMapping(
      const std::string& className,
      const std::optional<std::map<std::string, std::string>>& (*remoteToLocal)());
  // The identity cache in the context's user info: [remoteID] = record (a record without a
  // remote identifier is refused with the error report).
  static void storeDatabaseObject(FHManagedObjectContext* context, const Ptr& object);
  static Ptr readDatabaseObjectWithID(FHManagedObjectContext* context, const std::string& remoteID);
  // The base class has neither a path nor a map: both report and give nothing.
  static std::optional<std::string> crudPath();
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();

 protected:
  Ptr self() { return std::static_pointer_cast<FHManagedObject>(shared_from_this()); }
  // No remote identifier and no sync in flight: the service has never heard of the record.
  // Decide it before any tracked edit, since every tracked edit makes a record unsynced (a
  // record whose creation is in flight would otherwise look unknown and be dropped, and come
  // back with the service's answer).
  bool isUnknownToService() const;
  // The base step of a soft delete, with that decision taken beforehand: sets deletedAt, then
  // removes a record unknown to the service at once or marks it unsynced.
  void markDeleted(bool unknownToService);
  // A secret attribute: the store keeps an opaque handle, the secret itself lives in the
  // credential store of the application folder.
  std::optional<std::string> secretForKey(const std::string& key) const;
  void setSecretForKey(const std::optional<std::string>& secret, const std::string& key);
};

// Typed class operations for a record class T whose parent class is Base. T names its entity
// with `static constexpr const char* kEntityName`.
template <class T, class Base>
class FHRecordClass : public Base {
 public:
  using Ptr = std::shared_ptr<T>;
  using IDType = FHObjectID;
  // The record class this one extends; its name tables are part of this one's.
  using Parent = Base;

  static std::string entityName() { return T::kEntityName; }
  static const FHEntityDescription* entityInManagedObjectContext(FHManagedObjectContext* moc);
  static Ptr insertInManagedObjectContext(FHManagedObjectContext* moc);

  static Ptr fetchEntityWithRemoteID(const std::optional<std::string>& remoteID,
                                     const std::optional<std::string>& clientID,
                                     FHManagedObjectContext* moc) {
    return cast(FHManagedObject::fetchEntityWithRemoteID(entityInManagedObjectContext(moc),
                                                         remoteID, clientID, moc));
  }
  static Ptr fetchEntityWithRemoteID(const std::optional<std::string>& remoteID,
                                     FHManagedObjectContext* moc) {
    return fetchEntityWithRemoteID(remoteID, std::nullopt, moc);
  }
  static Ptr fetchOrCreateEntityWithRemoteID(const std::optional<std::string>& remoteID,
                                             const std::optional<std::string>& clientID,
                                             FHManagedObjectContext* moc) {
    return cast(FHManagedObject::fetchOrCreateEntityWithRemoteID(entityInManagedObjectContext(moc),
                                                                 remoteID, clientID, moc));
  }
  static Ptr fetchOrCreateEntityWithRemoteID(const std::optional<std::string>& remoteID,
                                             FHManagedObjectContext* moc) {
    return fetchOrCreateEntityWithRemoteID(remoteID, std::nullopt, moc);
  }
  static Ptr createEntityRemoteID(const std::optional<std::string>& remoteID,
                                  FHManagedObjectContext* moc) {
    return cast(
        FHManagedObject::createEntityRemoteID(entityInManagedObjectContext(moc), remoteID, moc));
  }
  static std::unordered_map<std::string, Ptr> fetchEntitiesWithRemoteIDs(
      const std::vector<std::string>& remoteIDs, FHManagedObjectContext* moc) {
    std::unordered_map<std::string, Ptr> out;
    for (auto& [id, r] : FHManagedObject::fetchEntitiesWithRemoteIDs(
             entityInManagedObjectContext(moc), remoteIDs, moc))
      if (auto t = cast(r)) out.emplace(id, std::move(t));
    return out;
  }
  static std::optional<std::vector<Ptr>> fetchEntitiesWithPredicate(
      std::shared_ptr<const FHPredicate> predicate, size_t limit, bool includesSubentities,
      const std::vector<FHSortDescriptor>& sort, FHManagedObjectContext* moc) {
    auto found = FHManagedObject::fetchEntitiesWithPredicate(entityInManagedObjectContext(moc),
                                                             std::move(predicate), limit,
                                                             includesSubentities, sort, moc);
    if (!found) return std::nullopt;
    std::vector<Ptr> out;
    out.reserve(found->size());
    for (auto& r : *found)
      if (auto t = cast(r)) out.push_back(std::move(t));
    return out;
  }
  static std::vector<Ptr> fetchEntitiesWithPredicate(std::shared_ptr<const FHPredicate> predicate,
                                                     const std::vector<FHSortDescriptor>& sort,
                                                     FHManagedObjectContext* moc) {
    return fetchEntitiesWithPredicate(std::move(predicate), 0, true, sort, moc)
        .value_or(std::vector<Ptr>{});
  }
  static std::vector<Ptr> fetchEntitiesWithPredicate(std::shared_ptr<const FHPredicate> predicate,
                                                     FHManagedObjectContext* moc) {
    return fetchEntitiesWithPredicate(std::move(predicate), {}, moc);
  }
  static Ptr fetchEntityWithPredicate(std::shared_ptr<const FHPredicate> predicate,
                                      FHManagedObjectContext* moc) {
    return cast(FHManagedObject::fetchEntityWithPredicate(entityInManagedObjectContext(moc),
                                                          std::move(predicate), moc));
  }
  static std::map<std::string, std::string> localToRemoteAttributeMapping() {
    return FHManagedObject::localToRemoteAttributeMapping(T::kEntityName,
                                                          &T::remoteToLocalAttributeMapping);
  }

  FHObjectID objectID() const { return FHManagedObject::objectID(); }

 private:
  static Ptr cast(const FHManagedObject::Ptr& r) { return std::dynamic_pointer_cast<T>(r); }
};

template <class T, class Base>
const FHEntityDescription* FHRecordClass<T, Base>::entityInManagedObjectContext(
    FHManagedObjectContext* moc) {
  return FHEntityForName(moc, T::kEntityName);
}

template <class T, class Base>
std::shared_ptr<T> FHRecordClass<T, Base>::insertInManagedObjectContext(
    FHManagedObjectContext* moc) {
  auto entity = FHEntityForName(moc, T::kEntityName);
  if (!entity) return nullptr;
  return std::dynamic_pointer_cast<T>(moc->insertNewObject(*entity));
}
