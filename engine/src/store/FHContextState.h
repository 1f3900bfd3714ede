// The inside of a context, shared by the store's files (context, fetch, save and merge, and
// the record mechanics).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fhapi/FHManagedObjectContext.h"
#include "platform/FHDispatchQueue.h"
#include "store/FHPersistentStoreCoordinator.h"
#include "store/FHSQLite.h"
#include "store/FHStoreSchema.h"

struct FHContextState {
  FHManagedObjectContext* owner = nullptr;
  int concurrencyType = 0;
  std::string name;
  FHDispatchQueuePtr queue;
  std::shared_ptr<FHPersistentStoreCoordinator> coordinator;
  std::unique_ptr<FHSQLiteConnection> db;

  // Snapshot reading: see FHManagedObjectContext.h.
  bool keepsSnapshot = false;
  bool snapshotOpen = false;
  std::uint64_t absorbedSaves = 0;  // own saves and merged saves

  // The identity map of stored records. It holds records weakly: one that is unchanged and
  // that nobody holds any more goes, and comes back from the store when it is asked for again.
  // Changed records are held by the lists below until their save. Records inserted and not
  // saved yet are not in it: `inserted` holds them in the order of their temporary
  // identifiers, which is the order they were made in, and is searched instead (a first sync
  // makes a hundred thousand of them, and the map would take each twice).
  std::unordered_map<FHObjectID, std::weak_ptr<FHStoredObject>> registered;
  size_t registeredAtSweep = 0;
  // The live record registered (or inserted) for the identifier, or nullptr (a gone entry is
  // dropped).
  FHStoredObject::Ptr registeredObject(const FHObjectID& id);
  // The unsaved insert of that temporary identifier, or nullptr.
  FHStoredObject::Ptr insertedObject(const FHObjectID& id) const;
  // Every live record of the context: the registered ones, then the inserted ones.
  template <class Visit>
  void forEachRecord(Visit&& visit) {
    for (auto& [id, weak] : registered)
      if (auto record = weak.lock()) visit(record);
    for (auto& record : inserted) visit(record);
  }
  // Drops the entries of records that went, once the map has doubled since the last time.
  void sweepRegistered();
  std::vector<FHStoredObject::Ptr> inserted;  // in insertion order
  std::vector<FHStoredObject::Ptr> deleted;   // stored records deleted here, in order
  std::vector<FHStoredObject::Ptr> updated;   // records marked kListed; filter by kUpdated
  size_t editedCount = 0;                     // records with kUpdated

  // The unsaved records (inserted, or stored and edited) by the current value of each string
  // attribute the model indexes (identifiers): a lookup by identifier finds them without a
  // scan of every unsaved record. Holds no ownership: the records stay in `inserted` or
  // `updated` while they are in here. Keyed by a hash of the value and of what it belongs to,
  // not by its text: a sync indexes several keys of every record it makes, and building and
  // freeing a text per key cost more than the lookups save. Every fetch checks its candidates
  // against its filter, so a collision costs one comparison, never a wrong answer.
  std::unordered_map<std::size_t, std::vector<FHStoredObject*>> unsavedByKey;
  // Identifiers (indexed string attributes) and the keys of to-one relationships.
  static bool isLookupKey(const FHPropertyDescription& p) {
    if (p.isRelationship()) return p.isStored();
    return p.indexed && p.attributeType == FHAttributeType::String;
  }
  static const std::string* lookupText(const FHValue& value) {
    if (auto text = value.get<std::string>()) return text;
    if (auto uri = value.get<FHURI>()) return &uri->text;
    return nullptr;
  }
  // Keyed by the entity tree too: "owner" of tasks and "owner" of settings are apart, so a
  // lookup of one settings record never walks every unsaved task.
  static std::size_t lookupKey(const FHPropertyDescription& p, std::string_view value) {
    const FHEntityDescription* root = p.declaringEntity ? p.declaringEntity->rootEntity() : nullptr;
    std::size_t h = std::hash<std::string_view>()(value);
    auto mix = [&h](std::size_t part) { h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<const void*>()(root));
    mix(std::hash<std::string_view>()(p.name));
    return h;
  }
  void indexKey(FHStoredObject& object, const FHPropertyDescription& p, const FHValue& value);
  void unindexKey(FHStoredObject& object, const FHPropertyDescription& p, const FHValue& value);
  // Puts every key of the record in (and marks it so), or takes them all out.
  void indexUnsaved(FHStoredObject& object);
  void unindexUnsaved(FHStoredObject& object);
  // Whether the record's keys are in the index: edits of its keys move it there.
  static bool isIndexedByKey(FHStoredObject& object);
  // New records join the index only when a lookup of their entity tree needs it: a first sync
  // inserts a hundred thousand tasks and looks up few, or none, after the last of them. Per
  // root entity, the records of `inserted` before the position are in; a lookup first brings
  // in the tree's records after it.
  std::unordered_map<const FHEntityDescription*, size_t> indexedInserts;
  void indexPendingInserts(const FHEntityDescription& root);

  FHManagedObjectContext::UserInfo userInfo;
  // Per root table: "fhstore://<uuid>/<Root>/p".
  std::unordered_map<const FHEntityDescription*, std::string> uriPrefixes;

  // The column lists of the tables as fetches write them ("t.Z_PK, t.Z_ENT, ..."), made once:
  // lookups by identifier run thousands of fetches a second.
  std::unordered_map<const FHTableSchema*, std::string> selectLists;
  const std::string& selectList(const FHTableSchema& table) {
    auto& list = selectLists[&table];
    if (list.empty()) list = table.selectList("t");
    return list;
  }

  const FHManagedObjectModel* model() const {
    return coordinator ? &coordinator->model() : nullptr;
  }
  // The connection, opened on first use; nullptr and the error without a store.
  FHSQLiteConnection* connection(std::optional<FHStoreError>* error);
  // Before reading: opens the snapshot of a snapshot-keeping context.
  void beginRead();
  // Begins the read transaction at once: beginRead() through the coordinator's overlap
  // check, or a save right after its commit, under its own write lock.
  void openSnapshotLocked();
  // Ends the snapshot (before a write, after a merge).
  void endRead();
  // After absorbing a save: moves the snapshot on when no other save awaits its merge.
  void advanceSnapshot();

  // Record bookkeeping.
  void registerObject(const FHStoredObject::Ptr& object);  // a stored record
  void noteEdited(FHStoredObject& object, bool edited);
  void forget(FHStoredObject& object);  // out of the map and the lists, detached

  // The record a URI names: registered, or loaded from the store; nullptr when none.
  FHStoredObject::Ptr objectForURI(const FHURI& uri);
  FHObjectID objectIDForURI(const FHURI& uri) const;
  FHStoredObject::Ptr objectWithID(const FHObjectID& id, std::optional<FHStoreError>* error);
  const std::string& uriPrefix(const FHEntityDescription& root);
  // The row the statement stands on, as a record: the registered one, or a new one.
  FHStoredObject::Ptr materialize(const FHTableSchema& table, FHSQLiteStatement& row, int first);
  FHValue columnValue(FHSQLiteStatement& row, int column, const FHPropertyDescription& p);
  // The row key a to-one value names; 0 for none; -1 for a record that has no row yet.
  std::int64_t keyForReference(const FHValue& value, const FHEntityDescription& destination);

  // Counts the changes that can change what a to-many relationship holds (to-one edits,
  // deletes, merges, saves, rollbacks); with the store's save count it tells whether a
  // remembered to-many read still holds.
  std::uint64_t relationshipGeneration = 0;
  struct RememberedMembers {
    std::uint64_t generation = 0;
    std::uint64_t saves = 0;
    std::vector<FHObjectID> members;
  };
  std::unordered_map<std::string, RememberedMembers> toManyReads;
  // The members of a to-many relationship (or the record of a keyless to-one) of `owner`.
  std::vector<FHStoredObject::Ptr> relatedObjects(const FHStoredObject& owner,
                                                  const FHPropertyDescription& p);

  // Deletion: every record whose to-one points at `object`, clearing those keys.
  void nullifyReferencesTo(FHStoredObject& object);
  // Records of `entity` (and sub-entities) whose `key` names `uri` (unsaved state included).
  std::vector<FHStoredObject::Ptr> objectsReferencing(const FHEntityDescription& entity,
                                                      const FHPropertyDescription& key,
                                                      const FHURI& uri);
};

// Compares values as the store orders them: no value first, then numbers (booleans, dates),
// strings by code points, data; records by URI text.
int FHCompareStoreValues(const FHValue& a, const FHValue& b);
// Normalises a value for an attribute type (integers for doubles, 0/1 for booleans, ...);
// values of another kind stay as they are and fail validation.
FHValue FHNormalizeAttributeValue(const FHValue& value, FHAttributeType type);
bool FHValueFitsAttribute(const FHValue& value, FHAttributeType type);
