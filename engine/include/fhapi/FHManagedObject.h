// FHManagedObject: the base of every stored record.
//
// A record belongs to the context that inserted or fetched it: the context's identity map owns
// it and every use of it happens on the context's thread (the main thread for the main
// context, the worker's queue for a worker context). Records refer to each other by object
// identifier and are resolved through their context, so relationships never keep a record
// alive and never form reference cycles. When its context deletes it, merges its deletion or
// goes away (a reset, a logout), a record is detached: it answers that it has no context and
// reads as empty, and any edit of it is ignored. Holding a detached record is always safe.
//
// Values are FHValue: attributes hold their kind (strings, 16-bit integers as integers,
// doubles, booleans, dates, data, any value for transformables) or FHNull for no value; a
// to-one relationship reads as the related record's URI (FHURI) or FHNull. Every edit made
// through setValueForKey or the relationship setters passes through didChangeValueForKey;
// values a fetch loads or a merge brings in do not.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHObjectID.h"
#include "fhapi/FHStoreError.h"
#include "fhapi/FHValue.h"

class FHManagedObjectContext;
class FHRecordAccess;

// The sync state of a record (stored in syncStateInt).
enum FHSyncState : int {
  FHSyncStateUnsynced = 0,
  FHSyncStateSyncing = 1,
  FHSyncStateSynced = 2,
};

// The platform name in client identifiers.
inline constexpr const char* kFHAPIPlatformName = "Mac";

class FHManagedObject : public std::enable_shared_from_this<FHManagedObject> {
 public:
  using Ptr = std::shared_ptr<FHManagedObject>;

  FHManagedObject();
  virtual ~FHManagedObject();
  FHManagedObject(const FHManagedObject&) = delete;
  FHManagedObject& operator=(const FHManagedObject&) = delete;

  // Identity and state. entity() is null only for a record made outside any model.
  const FHEntityDescription* entity() const { return entity_; }
  FHManagedObjectContext* managedObjectContext() const { return context_; }
  const FHObjectID& objectID() const { return objectID_; }
  bool isInserted() const;  // inserted and not yet saved
  bool isUpdated() const;   // has unsaved edits of stored values
  bool isDeleted() const;   // deleted in its context, not yet saved
  bool hasChanges() const { return isInserted() || isUpdated() || isDeleted(); }
  bool isFault() const { return false; }  // records are always fully loaded

  // Key-value access by property name. A to-many relationship reads as an array of URIs.
  // Unknown keys read as FHNull and are refused for writing (assertion report).
  FHValue valueForKey(const std::string& key) const;
  void setValueForKey(const FHValue& value, const std::string& key);
  // Follows to-one relationships: "taskList.orderIndexDouble".
  FHValue valueForKeyPath(const std::string& keyPath) const;
  // The same without the change hook (the record still counts as edited).
  FHValue primitiveValueForKey(const std::string& key) const;
  void setPrimitiveValueForKey(const FHValue& value, const std::string& key);
  // The value as last read from the store, saved or merged.
  FHValue committedValueForKey(const std::string& key) const;
  // The unsaved edits: key -> new value.
  FHValue::Dictionary changedValues() const;

  // Relationships as records, resolved in the record's context.
  Ptr relatedObjectForKey(const std::string& key) const;
  void setRelatedObjectForKey(const Ptr& object, const std::string& key);
  std::vector<Ptr> relatedObjectsForKey(const std::string& key) const;
  // Membership of a to-many relationship; sets (or clears) the inverse to-one side.
  void addRelatedObject(const Ptr& object, const std::string& key);
  void removeRelatedObject(const Ptr& object, const std::string& key);

  // Hooks. didChangeValueForKey runs after every edit of this record made in its context;
  // willSave before each save that writes the record (inserted or updated), didSave after
  // each successful save that wrote or deleted it; awakeFromInsert once on insertion.
  virtual void didChangeValueForKey(const std::string& key);
  virtual void willSave();
  virtual void didSave();
  virtual void awakeFromInsert();
  // Adds the record's own validation failures; the base checks value kinds.
  virtual void validateForSave(std::vector<FHStoreError>& errors) const;

  std::string description() const;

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
  // "localId:<platform>:<me-user remote id>:<entity>:<UUID>".
  virtual std::string generateClientIDForObject() const;
  // The tracked attributes; none here.
  virtual std::optional<std::set<std::string>> propertiesForChangeTracking() const {
    return std::nullopt;
  }

  // ---- Class operations by entity; record classes wrap them (FHRecordClass) ----
  static Ptr fetchEntityWithRemoteID(const FHEntityDescription* entity,
                                     const std::optional<std::string>& remoteID,
                                     const std::optional<std::string>& clientID,
                                     FHManagedObjectContext* context);
  static Ptr fetchOrCreateEntityWithRemoteID(const FHEntityDescription* entity,
                                             const std::optional<std::string>& remoteID,
                                             const std::optional<std::string>& clientID,
                                             FHManagedObjectContext* context);
  static Ptr createEntityRemoteID(const FHEntityDescription* entity,
                                  const std::optional<std::string>& remoteID,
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
  // The base class has neither a path nor a map: both report and give nothing.
  static std::optional<std::string> crudPath();
  static const std::optional<std::map<std::string, std::string>>& remoteToLocalAttributeMapping();

 protected:
  // Typed access for record classes.
  std::optional<std::string> stringForKey(const std::string& key) const;
  void setStringForKey(const std::optional<std::string>& v, const std::string& key);
  std::optional<FHDate> dateForKey(const std::string& key) const;
  void setDateForKey(const std::optional<FHDate>& v, const std::string& key);
  std::optional<double> doubleForKey(const std::string& key) const;
  void setDoubleForKey(const std::optional<double>& v, const std::string& key);
  std::optional<std::int64_t> integerForKey(const std::string& key) const;
  void setIntegerForKey(const std::optional<std::int64_t>& v, const std::string& key);
  std::optional<bool> boolForKey(const std::string& key) const;
  void setBoolForKey(const std::optional<bool>& v, const std::string& key);
  std::optional<FHBytes> dataForKey(const std::string& key) const;
  void setDataForKey(const std::optional<FHBytes>& v, const std::string& key);

 private:
  friend class FHRecordAccess;
  enum StateFlag : std::uint8_t { kInserted = 1, kDeleted = 2, kUpdated = 4 };

  const FHPropertyDescription* storedProperty(const std::string& key, const char* caller) const;
  void assignSlot(const FHPropertyDescription& property, FHValue value, bool notify);

  const FHEntityDescription* entity_ = nullptr;
  FHManagedObjectContext* context_ = nullptr;
  FHObjectID objectID_;
  std::vector<FHValue> values_;     // current values by slot
  std::vector<FHValue> committed_;  // as the context last knew them from the store
  std::vector<bool> edited_;        // slots edited since the last save
  std::uint8_t state_ = 0;
};

// The entity of that name in the context's model; the assertion report "Invalid parameter not
// satisfying: moc_" and nullptr without a context.
const FHEntityDescription* FHEntityForName(FHManagedObjectContext* moc, const char* entityName);

// Typed class operations for a record class T whose parent class is Base. T names its entity
// with `static constexpr const char* kEntityName`.
template <class T, class Base>
class FHRecordClass : public Base {
 public:
  using Ptr = std::shared_ptr<T>;
  using IDType = FHObjectID;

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

// The members of a to-many relationship of one record, edited in place; each change sets the
// inverse to-one side (and so passes through the members' change hooks).
template <class T>
class FHMutableRelationship {
 public:
  FHMutableRelationship(FHManagedObject* owner, std::string key)
      : owner_(owner), key_(std::move(key)) {}
  void add(const std::shared_ptr<T>& object) { owner_->addRelatedObject(object, key_); }
  void remove(const std::shared_ptr<T>& object) { owner_->removeRelatedObject(object, key_); }
  std::vector<std::shared_ptr<T>> items() const {
    std::vector<std::shared_ptr<T>> out;
    for (auto& r : owner_->relatedObjectsForKey(key_))
      if (auto t = std::dynamic_pointer_cast<T>(r)) out.push_back(std::move(t));
    return out;
  }
  size_t size() const { return owner_->relatedObjectsForKey(key_).size(); }
  bool contains(const std::shared_ptr<T>& object) const {
    for (auto& r : owner_->relatedObjectsForKey(key_))
      if (r == object) return true;
    return false;
  }

 private:
  FHManagedObject* owner_;
  std::string key_;
};
