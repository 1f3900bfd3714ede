// FHSyncManager, incoming half: writing a batch's answers onto the store.
//
// Every answer either confirms one of this device's writes, brings a record from a collection
// read, reports a deletion, or reports a failure whose edits must be sent again. Values the
// service sends are loaded, except for attributes with a pending local edit in the record's
// open change bucket: those keep the local value and stay queued. A record deleted on this
// device stays as it is until the service confirms its DELETE, whatever else arrives for it.
//
// The records the answers name are looked up in a few batched queries up front
// (FHSyncApplyIndex); one loader cache serves the whole run; the worker context is saved once,
// after the last answer, so an exception leaves the store untouched.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/json/serialize.hpp>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "platform/FHReport.h"
#include "sync/FHSyncManager.h"
#include "sync/FHSyncManagerApplyIndex.h"
#include "sync/FHSyncRecordClass.h"

namespace {

constexpr std::string_view kDeletedAtKey = "deleted_at";
constexpr std::string_view kParentIDKey = "parent_id";

bool hasText(const std::optional<std::string>& s) {
  return s && !s->empty();
}

bool isWriteMethod(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// A refusal the service made without carrying the operation out: a later one may differ, but
// nothing was created. (A time-out, a conflict or a rate limit says nothing of that.)
bool refusesForGood(long status) {
  return status >= 400 && status < 500 && status != 408 && status != 409 && status != 429;
}

bool isUpdateOfARecordGoneFromService(const FHChange& answer) {
  return !answer.isConfirmed() && answer.statusCode() == 404 &&
         (answer.method() == "PUT" || answer.method() == "PATCH");
}

// The service answered it: the batch parser links every answer to the change it answers. A
// batch that failed as a whole hands back the sent changes themselves, unconfirmed; what they
// carry is what this device asked for, which the service never heard.
bool isServiceAnswer(const FHChange& change) {
  return change.sentChange() != nullptr;
}

bool reportsDeletion(const boost::json::object& json) {
  const boost::json::value* deletedAt = json.if_contains(kDeletedAtKey);
  return deletedAt && !deletedAt->is_null();
}

bool isSettings(const FHManagedObject& record) {
  return dynamic_cast<const FHSettings*>(&record) != nullptr;
}

// ---- The order answers are applied in ----

// Users first (everything names them), lists before their tasks, tasks before what hangs on
// them.
int rankOfEntity(const FHEntityDescription* entity) {
  static constexpr std::pair<std::string_view, int> kRanks[] = {
      {"User", 0},  {"TaskList", 1}, {"Task", 2},     {"Reminder", 3},
      {"Share", 4}, {"Event", 5},    {"Settings", 6},
  };
  if (!entity) return 0;
  for (auto [name, rank] : kRanks)
    if (entity->name() == name) return rank;
  return 0;
}

// A task answer whose "parent_id" is anything but JSON null (absent included) is a subtask's.
// An answer that confirms nothing loads nothing, so it needs no parent; it keeps its place
// before the reads of the same batch (an error object has no "parent_id" at all), and its edits
// are merged back before a read's copy of the record is loaded under them.
bool isSubtaskAnswer(const FHChange& change) {
  if (!change.isConfirmed()) return false;
  if (!change.entity() || change.entity()->name() != FHTask::kEntityName) return false;
  const boost::json::value* parent = change.changes().if_contains(kParentIDKey);
  return !parent || !parent->is_null();
}

int orderKeyOf(const FHChange::Ptr& change) {
  if (!change) return 0;
  return rankOfEntity(change->entity()) * 2 + (isSubtaskAnswer(*change) ? 1 : 0);
}

// The "id" or "parent_id" of a task answer as text; "" when absent or null.
std::string idTextOf(const FHChange& change, std::string_view key) {
  const boost::json::value* id = change.changes().if_contains(key);
  if (!id || id->is_null()) return std::string();
  return id->is_string() ? std::string(id->get_string()) : boost::json::serialize(*id);
}

// Subtasks are loaded after top-level tasks, but a subtask of a subtask may come before its
// own parent in the answer: it would find no parent to hang under. Within the subtask answers,
// each one follows its parent when the parent is among them (answer order kept otherwise).
void putParentsBeforeTheirSubtasks(std::vector<FHChange::Ptr>& sorted) {
  auto first = std::find_if(sorted.begin(), sorted.end(),
                            [](const auto& c) { return c && isSubtaskAnswer(*c); });
  auto last =
      std::find_if(first, sorted.end(), [](const auto& c) { return !c || !isSubtaskAnswer(*c); });
  if (last - first < 2) return;
  std::vector<FHChange::Ptr> block(first, last);
  std::unordered_map<std::string, size_t> byID;
  for (size_t i = 0; i < block.size(); ++i) {
    std::string id = idTextOf(*block[i], "id");
    if (!id.empty()) byID.emplace(std::move(id), i);
  }
  std::vector<char> placed(block.size(), 0);
  std::vector<FHChange::Ptr> ordered;
  ordered.reserve(block.size());
  for (size_t start = 0; start < block.size(); ++start) {
    // The chain of parents not placed yet, nearest first; a cycle ends where it repeats.
    std::vector<size_t> chain;
    for (size_t at = start; !placed[at];) {
      placed[at] = 1;
      chain.push_back(at);
      auto parent = byID.find(idTextOf(*block[at], kParentIDKey));
      if (parent == byID.end()) break;
      at = parent->second;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) ordered.push_back(block[*it]);
  }
  std::move(ordered.begin(), ordered.end(), first);
}

// ---- Pending local edits ----

// The change set of a record whose open bucket holds edits still to be sent; nothing when the
// record's values may wholly become the service's.
std::optional<FHChangeSet> pendingChangeSet(const FHManagedObject& record) {
  if (!record.tracksChanges() || record.changesData().isNull()) return std::nullopt;
  auto changeSet = record.changeSet();
  if (!changeSet || changeSet->empty()) return std::nullopt;
  const auto& open = changeSet->back();
  bool edited = std::any_of(open.begin(), open.end(), [](const auto& entry) {
    return !FHIsChangeBucketBookkeepingKey(entry.first);
  });
  return edited ? changeSet : std::nullopt;
}

// Loading ran the edit hook, which recorded the loaded values: the change set goes back to
// what it was, and the record stays unsynced while edits are pending.
void settleChangeSet(FHManagedObject& record, const std::optional<FHChangeSet>& pending) {
  if (pending) {
    record.replaceChangeSetWith(*pending);
    record.setSyncState(FHSyncStateUnsynced);
  } else {
    record.discardChangeSet();
    record.setSyncState(FHSyncStateSynced);
  }
}

}  // namespace

// ---- Ordering and duplicates ----

FHSyncManager::Changes FHSyncManager::sortRemoteChangeForSubtaskParsing(const Changes& changes) {
  std::vector<std::pair<int, FHChange::Ptr>> keyed;
  keyed.reserve(changes.size());
  for (const auto& change : changes) keyed.emplace_back(orderKeyOf(change), change);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Changes sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, change] : keyed) sorted.push_back(std::move(change));
  putParentsBeforeTheirSubtasks(sorted);
  return sorted;
}

FHSyncManager::Changes FHSyncManager::removeDuplicateChanges(const Changes& changes) {
  // Writes come before reads, so a record's own answer wins over its copy in a collection read
  // of the same batch. Views into the answers, which outlive the set.
  std::unordered_set<std::string_view> confirmed;
  confirmed.reserve(changes.size());
  Changes kept;
  kept.reserve(changes.size());
  for (const auto& change : changes) {
    if (change && hasText(change->remoteID())) {
      std::string_view remoteID = *change->remoteID();
      if (change->method() == "GET" && confirmed.count(remoteID)) continue;
      if (change->isConfirmed()) confirmed.insert(remoteID);
    }
    kept.push_back(change);
  }
  return kept;
}

// ---- Loading under pending edits ----

namespace {

// The answer's values of keys that have a pending local edit become the local values, in the
// service's JSON form. A value that has no JSON form (a related record that is gone) leaves
// the service's value.
void patchAnsweredKeys(boost::json::object& dictionary, const FHChangeBucket& openBucket,
                       const FHSyncRecordClass* recordClass, const FHManagedObject::Ptr& record,
                       FHSyncManager& manager) {
  if (!recordClass) return;
  for (const auto& [localKey, value] : openBucket) {
    if (FHIsChangeBucketBookkeepingKey(localKey)) continue;
    const std::string* remoteKey = recordClass->remoteKeyForLocalName(localKey);
    if (!remoteKey) continue;
    auto member = dictionary.find(*remoteKey);
    if (member == dictionary.end()) continue;
    if (auto converted = manager.transformValue(value, record, localKey))
      member->value() = std::move(*converted);
  }
}

}  // namespace

void FHSyncManager::loadPatchedRemoteDictionary(boost::json::object& dictionary,
                                                const FHManagedObject::Ptr& record,
                                                FHLoaderCache* cache) {
  if (!record) return;
  auto pending = pendingChangeSet(*record);
  if (pending)
    patchAnsweredKeys(dictionary, pending->back(), FHSyncRecordClassForEntity(record->entity()),
                      record, *this);
  record->loadFromDictionary(dictionary, cache);
  settleChangeSet(*record, pending);
}

// ---- Applying one batch ----

namespace {

// One run of applyChanges: the worker context, the index of the records the answers name, the
// loader cache, and whether another sync is needed.
class FHSyncAnswerApplier {
 public:
  FHSyncAnswerApplier(FHSyncManager& manager, FHManagedObjectContext* context,
                      std::map<std::string, FHChange::Ptr>& garbageCollectedChanges)
      : manager_(manager),
        loader_(manager.dependencyLoader()),
        context_(context),
        index_(context, &cache_),
        garbage_(garbageCollectedChanges) {}

  void applyAll(const FHSyncManager::Changes& answers) {
    index_.prefetch(answers);
    for (const auto& answer : answers)
      if (answer) apply(answer);
  }
  bool moreToSync() const { return moreToSync_; }

 private:
  // What the run needs of an answer's entity: its record class and its description in the
  // run's context. Answers come sorted by entity, so the last one found nearly always serves.
  struct Kind {
    const FHSyncRecordClass* recordClass = nullptr;
    const FHEntityDescription* entity = nullptr;
  };
  const Kind* kindOf(const FHEntityDescription* answerEntity) {
    if (!answerEntity) return nullptr;
    if (answerEntity != lastAnswerEntity_) {
      lastAnswerEntity_ = answerEntity;
      lastKind_.recordClass = FHSyncRecordClassForEntity(answerEntity);
      lastKind_.entity = FHEntityForName(context_, answerEntity->name().c_str());
    }
    return lastKind_.recordClass && lastKind_.entity ? &lastKind_ : nullptr;
  }

  void apply(const FHChange::Ptr& answerPointer) {
    const FHChange& answer = *answerPointer;
    FHManagedObject::Ptr trigger;
    if (answer.isDependencyRequest()) trigger = noteDependencyRead(answer);
    applyRecord(answerPointer);
    // Settled after the answer itself: the share may be the record of its own list's share
    // read, and it must end unsynced all the same, so later scans test it again.
    if (trigger) trigger->setSyncState(FHSyncStateUnsynced);
  }

  void applyRecord(const FHChange::Ptr& answerPointer) {
    const FHChange& answer = *answerPointer;
    const Kind* kind = kindOf(answer.entity());
    // Reads made without a store carry no entity: there is nothing to apply them to.
    if (!kind) return;
    auto record = index_.recordForAnswer(answer);
    const std::string& method = answer.method();
    if (!record && method == "POST" && !answer.error() && isServiceAnswer(answer)) {
      rememberOrphanedCreation(answerPointer);
      return;
    }
    if (answer.isConfirmed() && method == "DELETE") {
      if (record) context_->deleteObject(record);
      return;
    }
    if (isServiceAnswer(answer) && reportsDeletion(answer.changes())) {
      removeDeletedOnService(record, answer);
      return;
    }
    if (isUpdateOfARecordGoneFromService(answer) && !(record && isSettings(*record))) {
      // Deleted there, or out of this user's sight (its list no longer shared): no read
      // will name it again, and the update would be refused at every run.
      if (record) context_->deleteObject(record);
      return;
    }
    if (!answer.isConfirmed()) {
      returnToUnsynced(record, answer);
      return;
    }
    applyConfirmed(record, answer, *kind);
  }

  // A dependency read marks its shared list's collection loaded; once nothing is missing the
  // share goes back to unsynced, so later scans test it again. A read that failed leaves the
  // share unsynced as well, so the next full sync asks for the reads again. Answers the share
  // to set unsynced, or nullptr.
  FHManagedObject::Ptr noteDependencyRead(const FHChange& answer) {
    if (answer.isConfirmed()) {
      auto trigger = loader_.confirmFetchedDependencies(answer, context_);
      if (!trigger || loader_.needsToLoadDependenciesForObject(trigger)) return nullptr;
      return trigger;
    }
    std::optional<FHStoreError> missing;
    return std::dynamic_pointer_cast<FHShare>(
        context_->existingObjectWithID(answer.triggerObjectID(), &missing));
  }

  // The service created a record that is gone here: when a read brings it, it is deleted
  // again.
  void rememberOrphanedCreation(const FHChange::Ptr& answer) {
    const auto& key = hasText(answer->remoteID()) ? answer->remoteID() : answer->clientID();
    if (hasText(key)) garbage_.insert_or_assign(*key, answer);
  }

  bool wasGarbageCollected(const FHChange& answer) const {
    if (garbage_.empty()) return false;
    const auto& key = hasText(answer.remoteID()) ? answer.remoteID() : answer.clientID();
    return hasText(key) && garbage_.count(*key);
  }

  void removeDeletedOnService(const FHManagedObject::Ptr& record, const FHChange& answer) {
    if (!record) return;
    if (loader_.needsToDeleteDependenciesForObject(record, answer))
      loader_.deleteDependenciesOfObject(record);
    else
      context_->deleteObject(record);
  }

  // Not confirmed: the frozen edits of a write go back into the open bucket (newer edits win)
  // and are sent again.
  void returnToUnsynced(const FHManagedObject::Ptr& record, const FHChange& answer) {
    if (!record) return;
    const auto& marker = answer.changeSetReferenceMarker();
    if (isWriteMethod(answer.method()) && marker) record->mergeBackBucketWithMarker(*marker);
    if (answer.method() == "POST" && refusesForGood(answer.statusCode()))
      record->forgetSentCreation();
    record->setSyncState(FHSyncStateUnsynced);
  }

  void applyConfirmed(FHManagedObject::Ptr record, const FHChange& answer, const Kind& kind) {
    if (!record) {
      record = createRecord(answer, kind);
      if (!record) return;
    } else if (!record->tracksChanges()) {
      record->loadFromDictionary(answer.changes(), &cache_);
      record->setSyncState(FHSyncStateSynced);
    } else if (isWriteMethod(answer.method())) {
      applyOwnWrite(record, answer);
    } else {
      applyRead(record, answer, kind);
    }
    if (record->managedObjectContext() != context_) return;
    remember(record, kind);
    if (loader_.needsToLoadDependenciesForObject(record)) {
      record->setSyncState(FHSyncStateUnsynced);
      moreToSync_ = true;
    }
  }

  // Later answers name records by their remote identifiers: the loaders find them in the
  // cache. Of the tasks, only those an answer names (parents, tasks of reminders) are kept: a
  // full sync's hundred thousand others would only fill it.
  void remember(const FHManagedObject::Ptr& record, const Kind& kind) {
    auto remoteID = record->remoteID();
    if (!hasText(remoteID)) return;
    if (kind.recordClass->entityName == FHTask::kEntityName && !index_.isReferencedTask(*remoteID))
      return;
    cache_.setObject(record, *remoteID);
  }

  // New on this device. A record whose creation on this device was answered after it was
  // removed here becomes a pending deletion, so the next run deletes it on the service.
  FHManagedObject::Ptr createRecord(const FHChange& answer, const Kind& kind) {
    auto record = FHManagedObject::createEntityRemoteID(kind.entity, answer.remoteID(), context_);
    if (!record) {
      FHReportAssertion("managedObject != nil", "Failed to create object", __PRETTY_FUNCTION__);
      return nullptr;
    }
    record->loadNewRecordFromDictionary(answer.changes(), &cache_);
    if (wasGarbageCollected(answer))
      record->softDelete();
    else
      record->setSyncState(FHSyncStateSynced);
    return record;
  }

  // The answer to this device's own write: its frozen bucket is done with. When the change set
  // was collapsed meanwhile the bucket is gone and the answer is not loaded.
  void applyOwnWrite(const FHManagedObject::Ptr& record, const FHChange& answer) {
    const auto& marker = answer.changeSetReferenceMarker();
    if (!marker || !record->deleteChangeBucketForMarker(*marker)) return;
    if (record->deletedAt()) {
      keepPendingDeletion(record, answer);
      return;
    }
    loadUnderPendingEdits(answer.changes(), record);
  }

  // A record deleted here whose write was confirmed meanwhile: loading any answer onto it
  // would remove it before its DELETE went out. It only takes the service's identifier, which
  // its DELETE needs, and stays pending.
  void keepPendingDeletion(const FHManagedObject::Ptr& record, const FHChange& answer) {
    if (!hasText(record->remoteID()) && hasText(answer.remoteID()))
      record->setRemoteID(answer.remoteID());
    record->setSyncState(FHSyncStateUnsynced);
    moreToSync_ = true;  // its DELETE goes out in this run
  }

  // A record's copy in a collection read.
  void applyRead(const FHManagedObject::Ptr& record, const FHChange& answer, const Kind& kind) {
    // A pending local deletion keeps its change set, and its DELETE goes out next run.
    if (record->deletedAt()) {
      record->setSyncState(FHSyncStateUnsynced);
      return;
    }
    auto pending = pendingChangeSet(*record);
    if (!pending) {
      loadAsAnswered(answer.changes(), record);
      return;
    }
    boost::json::object patched(answer.changes(), answer.changes().storage());
    if (hasMappedKey(answer.changes(), *kind.recordClass))
      addPendingKeys(patched, pending->back(), *kind.recordClass, record);
    manager_.loadPatchedRemoteDictionary(patched, record, &cache_);
  }

  // The pending values also stand in for keys the read's copy lacks.
  void addPendingKeys(boost::json::object& patched, const FHChangeBucket& openBucket,
                      const FHSyncRecordClass& recordClass, const FHManagedObject::Ptr& record) {
    for (const auto& [localKey, value] : openBucket) {
      if (FHIsChangeBucketBookkeepingKey(localKey)) continue;
      const std::string* remoteKey = recordClass.remoteKeyForLocalName(localKey);
      if (!remoteKey) {
        // Settings keys the service does not know stay local.
        if (!isSettings(*record))
          FHReportAssertion("remoteKey != nil",
                            "Could not map from local key " + localKey + " to remote key.",
                            __PRETTY_FUNCTION__);
        continue;
      }
      if (auto converted = manager_.transformValue(value, record, localKey))
        patched[*remoteKey] = std::move(*converted);
    }
  }

  static bool hasMappedKey(const boost::json::object& json, const FHSyncRecordClass& recordClass) {
    for (const auto& member : json)
      if (const std::string* local = recordClass.localNameForRemoteKey(member.key());
          local && !local->empty())
        return true;
    return false;
  }

  // Loads an answer under the record's pending edits; without any, the answer's object is
  // loaded as it is, without a copy.
  void loadUnderPendingEdits(const boost::json::object& json, const FHManagedObject::Ptr& record) {
    if (!pendingChangeSet(*record)) {
      loadAsAnswered(json, record);
      return;
    }
    boost::json::object patched(json, json.storage());
    manager_.loadPatchedRemoteDictionary(patched, record, &cache_);
  }

  void loadAsAnswered(const boost::json::object& json, const FHManagedObject::Ptr& record) {
    record->loadFromDictionary(json, &cache_);
    settleChangeSet(*record, std::nullopt);
  }

  FHSyncManager& manager_;
  FHSyncDependencyLoader& loader_;
  FHManagedObjectContext* context_;
  FHLoaderCache cache_;
  FHSyncApplyIndex index_;
  std::map<std::string, FHChange::Ptr>& garbage_;
  bool moreToSync_ = false;
  const FHEntityDescription* lastAnswerEntity_ = nullptr;
  Kind lastKind_;
};

// One save for the whole batch. A failed save is an error of the run: the caller must not take
// the batch as applied (its sync markers would skip these answers for good).
void saveAppliedAnswers(FHManagedObjectContext& context) {
  if (!context.hasChanges()) return;
  if (auto error = context.save())
    throw std::runtime_error("Saving the applied answers failed: " + error->description());
}

}  // namespace

bool FHSyncManager::applyChanges(const Changes& changes) {
  checkQueue(__PRETTY_FUNCTION__);
  Changes answers = removeDuplicateChanges(sortRemoteChangeForSubtaskParsing(changes));
  if (!makeWorkerContext()) return false;
  FHSyncAnswerApplier applier(*this, context_.get(), garbageCollectedChanges_);
  applier.applyAll(answers);
  saveAppliedAnswers(*context_);
  return applier.moreToSync();
}
