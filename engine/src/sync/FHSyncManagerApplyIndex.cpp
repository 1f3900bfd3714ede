// FHSyncApplyIndex: batched lookups of the records a batch's answers speak of.
#include "sync/FHSyncManagerApplyIndex.h"

#include <algorithm>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHTask.h"
#include "platform/FHReport.h"

namespace {

bool hasText(const std::optional<std::string>& s) {
  return s && !s->empty();
}

// The members of an answer that name another record by its remote identifier, which the
// record's loader then looks up: parents of subtasks and tasks of reminders can be many
// different ones, so they are read with the answers' own records. (Lists and users are few and
// the loader cache keeps each after its first lookup.)
struct Reference {
  std::string_view answerEntity;
  std::string_view member;
  std::string_view referencedEntity;
};
constexpr Reference kReferences[] = {
    {FHTask::kEntityName, "parent_id", FHTask::kEntityName},
    {FHReminder::kEntityName, "task_id", FHTask::kEntityName},
};

// The identifiers one entity's answers name, viewed in the answers (which outlive the lookup).
struct WantedIdentifiers {
  std::unordered_set<std::string_view> remoteIDs;
  std::unordered_set<std::string_view> clientIDs;
};

void want(std::unordered_set<std::string_view>& set, const std::optional<std::string>& id) {
  if (hasText(id)) set.insert(*id);
}

// Adds the remote identifiers of the tasks the answer names as related records.
void wantReferences(const FHChange& answer, std::unordered_set<std::string_view>& taskIDs) {
  const std::string& entity = answer.entity()->name();
  for (const auto& reference : kReferences) {
    if (entity != reference.answerEntity) continue;
    const boost::json::value* id = answer.changes().if_contains(reference.member);
    if (id && id->is_string() && !id->get_string().empty())
      taskIDs.insert(std::string_view(id->get_string()));
  }
}

std::vector<std::string> texts(const std::unordered_set<std::string_view>& set) {
  return std::vector<std::string>(set.begin(), set.end());
}

// An entity without a single record has nothing to look up: the first full sync into an empty
// store skips its hundreds of lookup queries for one query of one row.
bool hasRecords(const FHEntityDescription* entity, FHManagedObjectContext* context) {
  auto any = FHManagedObject::fetchEntitiesWithPredicate(entity, nullptr, 1, true, {}, context);
  return !any || !any->empty();
}

}  // namespace

bool FHSyncApplyIndex::answerNamesRecord(const FHChange& answer) {
  return answer.isConfirmed() || answer.method() != "GET";
}

void FHSyncApplyIndex::prefetch(const std::vector<FHChange::Ptr>& answers) {
  // Keys view the model's entity names, which live as long as the model.
  std::unordered_map<std::string_view, WantedIdentifiers> wanted;
  // An entity without stored rows (every entity on a first sync) has nothing to look up: its
  // identifiers are not even collected.
  std::unordered_map<const FHEntityDescription*, bool> stored;
  for (const auto& answer : answers) {
    if (!answer || !answer->entity() || !answerNamesRecord(*answer)) continue;
    wantReferences(*answer, referencedTaskIDs_);
    auto [known, added] = stored.try_emplace(answer->entity(), false);
    if (added) known->second = hasRecords(answer->entity(), context_);
    if (!known->second) continue;
    auto& ids = wanted[answer->entity()->name()];
    want(ids.remoteIDs, answer->remoteID());
    want(ids.clientIDs, answer->clientID());
  }
  // Referenced tasks that are stored but not answered are read with the answered ones.
  if (!referencedTaskIDs_.empty()) {
    auto& taskIDs = wanted[FHTask::kEntityName].remoteIDs;
    taskIDs.insert(referencedTaskIDs_.begin(), referencedTaskIDs_.end());
  }
  for (const auto& [entityName, ids] : wanted) {
    std::string name(entityName);
    const FHEntityDescription* entity = FHEntityForName(context_, name.c_str());
    if (!entity || !hasRecords(entity, context_)) continue;
    EntityRecords& records = entities_[name];
    records.byRemoteID =
        FHManagedObject::fetchEntitiesWithRemoteIDs(entity, texts(ids.remoteIDs), context_);
    records.byClientID = FHManagedObject::fetchEntitiesWithIdentifiers(
        entity, "clientID", texts(ids.clientIDs), context_);
    // The loaders look related records up in the cache first: a stored parent, list or task
    // that an answer names is then found without a query of its own.
    if (!cache_) continue;
    const bool tasks = entityName == FHTask::kEntityName;
    for (const auto& [remoteID, record] : records.byRemoteID)
      if (!tasks || isReferencedTask(remoteID)) cache_->setObject(record, remoteID);
  }
}

FHManagedObject::Ptr FHSyncApplyIndex::live(const RecordsByID& records,
                                            const std::string& id) const {
  auto found = records.find(id);
  if (found == records.end()) return nullptr;
  // A record deleted during the run has left its context.
  return found->second->managedObjectContext() == context_ ? found->second : nullptr;
}

FHManagedObject::Ptr FHSyncApplyIndex::cached(const FHEntityDescription& entity,
                                              const std::string& remoteID) const {
  if (!cache_) return nullptr;
  auto record = cache_->objectForKey(remoteID);
  if (!record || record->managedObjectContext() != context_ || !record->entity()) return nullptr;
  return record->entity()->name() == entity.name() ? record : nullptr;
}

FHManagedObject::Ptr FHSyncApplyIndex::byRemoteID(const FHEntityDescription& entity,
                                                  const EntityRecords* records,
                                                  const std::string& remoteID) const {
  if (records)
    if (auto found = live(records->byRemoteID, remoteID)) return found;
  return cached(entity, remoteID);
}

FHManagedObject::Ptr FHSyncApplyIndex::taskForAnswer(const FHChange& answer,
                                                     const EntityRecords* records) const {
  if (records && hasText(answer.clientID()))
    if (auto found = live(records->byClientID, *answer.clientID())) return found;
  if (hasText(answer.remoteID())) return byRemoteID(*answer.entity(), records, *answer.remoteID());
  return nullptr;
}

FHManagedObject::Ptr FHSyncApplyIndex::recordByIdentifiers(const FHChange& answer,
                                                           const EntityRecords* records) const {
  const auto& remoteID = answer.remoteID();
  const auto& clientID = answer.clientID();
  if (!hasText(remoteID) && !hasText(clientID)) {
    // Only the settings record lives without any identifier; it is one record, so the single
    // lookup serves.
    const FHEntityDescription* entity = FHEntityForName(context_, answer.entity()->name().c_str());
    return FHManagedObject::fetchEntityWithRemoteID(entity, std::nullopt, std::nullopt, context_);
  }
  FHManagedObject::Ptr found;
  if (hasText(remoteID)) found = byRemoteID(*answer.entity(), records, *remoteID);
  if (!found && records && hasText(clientID)) found = live(records->byClientID, *clientID);
  if (!found) return nullptr;
  // Created on this device and named by its client identifier: it takes the service's
  // identifier now (an empty one is none).
  FHManagedObject::adoptRemoteID(*found, hasText(remoteID) ? remoteID : std::nullopt);
  return found;
}

FHManagedObject::Ptr FHSyncApplyIndex::recordForAnswer(const FHChange& answer) {
  if (!answer.entity() || !answerNamesRecord(answer)) return nullptr;
  auto found = entities_.find(answer.entity()->name());
  const EntityRecords* records = found == entities_.end() ? nullptr : &found->second;
  if (answer.entity()->name() == FHTask::kEntityName) return taskForAnswer(answer, records);
  return recordByIdentifiers(answer, records);
}
