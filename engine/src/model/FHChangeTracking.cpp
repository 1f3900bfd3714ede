// Change tracking of FHManagedObject: the change set, its buckets and the edit hook that fills
// them. A record keeps its change set in its own changesData slot (an array of bucket
// dictionaries), so the set travels between contexts by the store's save and merge like any
// other attribute.
#include <algorithm>
#include <functional>
#include <utility>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHManagedObjectContext.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHReport.h"
#include "platform/FHUUID.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace {

// Property names as strings once: the edit hook runs for every setter of every record a sync
// loads, and the store looks names up by std::string.
const std::string& changesDataKey() {
  static const FHNoDestructor<std::string> key("changesData");
  return *key;
}
const std::string& syncStateKey() {
  static const FHNoDestructor<std::string> key("syncStateInt");
  return *key;
}
const std::string& markerKey() {
  static const FHNoDestructor<std::string> key(kFHChangeBucketMarkerKey);
  return *key;
}

// The record whose loading records nothing (loadNewRecordFromDictionary), on this thread. One
// record, not a mode of the thread: records its loaders make or edit on the way (a user named
// by a task) record their edits as always.
thread_local const FHManagedObject* tUnrecordedRecord = nullptr;

bool hasMarker(const FHChangeBucket& bucket, const std::string& marker) {
  auto found = bucket.find(markerKey());
  if (found == bucket.end()) return false;
  auto text = found->second.get<std::string>();
  return text && *text == marker;
}

}  // namespace

const std::optional<std::set<std::string>>& FHManagedObject::propertiesForChangeTracking() const {
  static const FHNoDestructor<std::optional<std::set<std::string>>> none;
  return *none;
}

// ---- The stored change set ----

namespace {

const std::string& creationSentKey() {
  static const FHNoDestructor<std::string> key(kFHChangeBucketCreationSentKey);
  return *key;
}

FHChangeBucket openBucketOf(const FHStoredObject& record) {
  FHChangeBucket bucket;
  bucket.emplace(markerKey(), FHValue(record.entity() ? record.entity()->name() : std::string()));
  return bucket;
}

// Takes the buckets out of a stored changesData value; anything that is not a bucket
// dictionary is not a change and is left out.
FHChangeSet bucketsOf(FHValue stored) {
  FHChangeSet buckets;
  if (auto items = stored.get<FHValue::Array>()) {
    buckets.reserve(items->size());
    for (auto& item : *items)
      if (auto bucket = item.get<FHValue::Dictionary>()) buckets.push_back(std::move(*bucket));
  }
  return buckets;
}

}  // namespace

bool FHIsChangeBucketBookkeepingKey(const std::string& key) {
  return key == markerKey() || key == creationSentKey();
}

bool FHManagedObject::creationWasSent() const {
  if (!tracksChanges() || remoteID().value_or("").size() > 0) return false;
  auto buckets = bucketsOf(valueForKey(changesDataKey()));
  return std::any_of(buckets.begin(), buckets.end(), [](const FHChangeBucket& bucket) {
    return bucket.contains(creationSentKey());
  });
}

void FHManagedObject::forgetSentCreation() {
  auto buckets = changeSet();
  if (!buckets) return;
  bool found = false;
  for (auto& bucket : *buckets) found = bucket.erase(creationSentKey()) > 0 || found;
  if (found) replaceChangeSetWith(*buckets);
}

std::optional<FHChangeSet> FHManagedObject::changeSet() const {
  if (!tracksChanges()) return std::nullopt;
  auto buckets = bucketsOf(valueForKey(changesDataKey()));
  if (buckets.empty()) buckets.push_back(openBucketOf(*this));
  return buckets;
}

void FHManagedObject::replaceChangeSetWith(const FHChangeSet& changeSet) {
  if (changeSet.empty()) {
    setValueForKey(FHValue(), changesDataKey());
    return;
  }
  FHValue::Array stored;
  stored.reserve(changeSet.size());
  for (auto& bucket : changeSet) stored.emplace_back(bucket);
  setValueForKey(FHValue(std::move(stored)), changesDataKey());
}

bool FHManagedObject::loadNewRecordFromDictionary(const boost::json::object& json,
                                                  FHLoaderCache* cache) {
  bool unrecorded = tracksChanges() && isInserted() && changesData().isNull();
  const FHManagedObject* outer = tUnrecordedRecord;
  if (unrecorded) tUnrecordedRecord = this;
  struct Restore {
    const FHManagedObject* outer;
    ~Restore() { tUnrecordedRecord = outer; }
  } restore{outer};
  bool loaded = loadFromDictionary(json, cache);
  // Anything recorded past the hook (a loader's own addChangeForKey) goes the same way.
  if (tracksChanges()) discardChangeSet();
  return loaded;
}

void FHManagedObject::discardChangeSet() {
  if (entity() && entity()->propertyNamed(changesDataKey()))
    setValueForKey(FHValue(), changesDataKey());
}

// ---- Recording edits ----

namespace {

// Whether a record URI names a saved record of the record's own store: only those mean the
// same thing to the service later; a record never saved has no identity yet.
bool isPermanentRecordURI(const FHStoredObject& record, const FHURI& uri) {
  auto context = record.managedObjectContext();
  if (!context || !context->persistentStoreCoordinator()) return false;
  return context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(uri).isValid();
}

}  // namespace

std::optional<FHValue> FHManagedObject::transformValueForChangeBucket(const FHValue& value) const {
  if (auto uri = value.get<FHURI>(); uri && !isPermanentRecordURI(*this, *uri)) return std::nullopt;
  return value;
}

namespace {

// Edits the stored changesData value of a record in place: the hook runs for every tracked
// setter, and a copy of the whole change set per edit would dominate loading.
void editStoredChangeSet(FHManagedObject& record, const std::function<void(FHValue&)>& edit) {
  record.editPrimitiveValueForKey(changesDataKey(), edit);
}

// Writes key = value into the open (last) bucket of the record's stored change set.
void recordInOpenBucket(FHManagedObject& record, const std::string& key, FHValue value) {
  struct Edit {
    FHManagedObject& record;
    const std::string& key;
    FHValue& value;
  } change{record, key, value};
  // One captured reference: the callable stays inside std::function's own storage.
  editStoredChangeSet(record, [&change](FHValue& stored) {
    auto buckets = stored.get<FHValue::Array>();
    if (!buckets) {
      stored = FHValue(FHValue::Array{});
      buckets = stored.get<FHValue::Array>();
    }
    if (buckets->empty() || !buckets->back().isDictionary())
      buckets->emplace_back(openBucketOf(change.record));
    buckets->back().get<FHValue::Dictionary>()->insert_or_assign(change.key,
                                                                 std::move(change.value));
  });
}

}  // namespace

void FHManagedObject::addChangeForKey(const std::string& key, const FHValue& value) {
  if (!tracksChanges()) return;
  // A related record without a permanent identity records nothing.
  auto recorded = transformValueForChangeBucket(value);
  if (!recorded) return;
  recordInOpenBucket(*this, key, std::move(*recorded));
}

void FHManagedObject::didChangeValueForKey(const std::string& key) {
  FHStoredObject::didChangeValueForKey(key);
  // Setting the sync state below passes through here again.
  if (key == syncStateKey()) return;
  const auto& tracked = propertiesForChangeTracking();
  if (!tracked || tracked->find(key) == tracked->end() || !tracksChanges()) return;
  if (tUnrecordedRecord == this) {
    // What the recording path decides from the value, decided from the model: no copy of it.
    auto property = entity() ? entity()->propertyNamed(key) : nullptr;
    if (property && property->isToMany()) return;
    if (!(primitiveValueForKey(syncStateKey()) == FHValue(FHSyncStateUnsynced)))
      setSyncState(FHSyncStateUnsynced);
    return;
  }
  FHValue current = valueForKey(key);
  // Membership of a to-many relationship travels on its to-one side. A to-many reads as an
  // array, so only an array value needs the model asked.
  if (current.isArray())
    if (auto property = entity() ? entity()->propertyNamed(key) : nullptr;
        property && property->isToMany())
      return;
  // The stored value matters, not just how it reads: queries compare syncStateInt with 0.
  if (!(primitiveValueForKey(syncStateKey()) == FHValue(FHSyncStateUnsynced)))
    setSyncState(FHSyncStateUnsynced);
  // A related record without a permanent identity records nothing.
  if (auto uri = current.get<FHURI>(); uri && !isPermanentRecordURI(*this, *uri)) return;
  recordInOpenBucket(*this, key, std::move(current));
}

// ---- Freezing, dropping, merging and collapsing buckets ----

std::string FHManagedObject::createNewChangeBucketAndReturnMarkerForChange() {
  std::string marker = FHNewUUIDString();
  auto buckets = changeSet();
  if (!buckets) return marker;
  buckets->back().insert_or_assign(markerKey(), FHValue(marker));
  buckets->push_back(openBucketOf(*this));
  replaceChangeSetWith(*buckets);
  return marker;
}

bool FHManagedObject::deleteChangeBucketForMarker(const std::string& marker) {
  auto buckets = changeSet();
  if (!buckets) return false;
  for (auto it = buckets->begin(); it != buckets->end(); ++it) {
    if (!hasMarker(*it, marker)) continue;
    buckets->erase(it);
    replaceChangeSetWith(*buckets);
    return true;
  }
  return false;
}

void FHManagedObject::mergeBackBucketWithMarker(const std::string& marker) {
  auto buckets = changeSet();
  if (!buckets) return;
  if (buckets->size() != 2) {
    resetChangeBuckets();
    return;
  }
  FHChangeBucket newest = buckets->back();
  const FHChangeBucket* sent = nullptr;
  for (auto& bucket : *buckets)
    if (hasMarker(bucket, marker)) {
      sent = &bucket;
      break;
    }
  if (!sent) {
    FHReportAssertion("changeBucket != nil", "The bucket has to exist to do a merge!",
                      __PRETTY_FUNCTION__);
  } else {
    // An edit made while the operation was in flight wins over the value that was sent.
    for (auto& [key, value] : *sent)
      if (key != markerKey()) newest.try_emplace(key, value);
  }
  replaceChangeSetWith({std::move(newest)});
}

void FHManagedObject::resetChangeBuckets() {
  auto buckets = changeSet();
  if (!buckets) return;
  setSyncState(FHSyncStateUnsynced);
  FHChangeBucket collapsed = openBucketOf(*this);
  for (auto& bucket : *buckets)
    for (auto& [key, value] : bucket) collapsed.insert_or_assign(key, std::move(value));
  for (auto it = collapsed.begin(); it != collapsed.end();) {
    if (FHIsChangeBucketBookkeepingKey(it->first)) {
      ++it;
      continue;
    }
    auto recorded = transformValueForChangeBucket(valueForChangeKey(it->first));
    if (!recorded) {
      it = collapsed.erase(it);
      continue;
    }
    it->second = std::move(*recorded);
    ++it;
  }
  replaceChangeSetWith({std::move(collapsed)});
}
