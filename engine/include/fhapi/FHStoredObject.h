// FHStoredObject: the base of every record of the object store, whatever its entity.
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
//
// The store knows no entity of its own: the application's record classes derive from this one
// and name their entities in a model (FHEntityDescription.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHObjectID.h"
#include "fhapi/FHStoreError.h"
#include "fhapi/FHValue.h"

class FHManagedObjectContext;
class FHPredicate;
class FHRecordAccess;

class FHStoredObject : public std::enable_shared_from_this<FHStoredObject> {
 public:
  using Ptr = std::shared_ptr<FHStoredObject>;

  FHStoredObject();
  virtual ~FHStoredObject();
  FHStoredObject(const FHStoredObject&) = delete;
  FHStoredObject& operator=(const FHStoredObject&) = delete;

  // A record of `entity` that belongs to no context and reads `attributes` for good (every
  // edit is ignored, like a detached record's): a stand-in such as the inbox list, which is
  // never stored. Its relationships read as empty.
  static Ptr makeUnattachedObject(const FHEntityDescription& entity,
                                  const FHValue::Dictionary& attributes);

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
  // Whether the record's current values (unsaved edits included) satisfy the predicate, the
  // in-memory side of a fetch.
  bool matchesPredicate(const FHPredicate& predicate) const;
  // Follows to-one relationships: "taskList.orderIndexDouble".
  FHValue valueForKeyPath(const std::string& keyPath) const;
  // The same without the change hook (the record still counts as edited).
  FHValue primitiveValueForKey(const std::string& key) const;
  void setPrimitiveValueForKey(const FHValue& value, const std::string& key);
  // Edits the current value of a stored attribute in place, without the change hook (the
  // record counts as edited, as after setPrimitiveValueForKey): for a large value, such as a
  // list of change buckets, that one edit would otherwise copy whole. False, and `edit` not
  // called, without a context, for a deleted record, or for a key that is no stored attribute.
  bool editPrimitiveValueForKey(const std::string& key, const std::function<void(FHValue&)>& edit);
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
  // setValueForKey with a value the caller gives up (the typed setters): stored without a copy.
  void takeValueForKey(FHValue value, const std::string& key);

  const FHEntityDescription* entity_ = nullptr;
  FHManagedObjectContext* context_ = nullptr;
  FHObjectID objectID_;
  std::vector<FHValue> values_;  // current values by slot
  // The stored values of the edited slots (as the context last knew them from the store); an
  // unedited slot's stored value is its current one, so it is kept once.
  std::vector<std::pair<std::uint16_t, FHValue>> originals_;
  std::vector<bool> edited_;  // slots edited since the last save
  std::uint8_t state_ = 0;
};

// The entity of that name in the context's model; the assertion report "Invalid parameter not
// satisfying: moc_" and nullptr without a context.
const FHEntityDescription* FHEntityForName(FHManagedObjectContext* moc, const char* entityName);

// The members of a to-many relationship of one record, edited in place; each change sets the
// inverse to-one side (and so passes through the members' change hooks).
template <class T>
class FHMutableRelationship {
 public:
  FHMutableRelationship(FHStoredObject* owner, std::string key)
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
  FHStoredObject* owner_;
  std::string key_;
};
