// FHSyncManager, outgoing half: the start-up repair, the scan for records with unsent edits,
// the sending order, one operation per record, and the collection reads that end a full sync.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "platform/FHReport.h"
#include "store/FHPersistentStoreCoordinator.h"
#include "sync/FHSyncManager.h"
#include "sync/FHSyncRecordClass.h"

namespace {

constexpr const char* kClientIDKey = "clientID";
constexpr const char* kSinceKey = "since";

bool isSettings(const FHManagedObject& record) {
  return dynamic_cast<const FHSettings*>(&record) != nullptr;
}

// The first language the user prefers, as a bare language code ("en" of "en_US.UTF-8"), from
// the locale environment in the order the C library consults it for messages. "C" and "POSIX"
// name no language.
std::string preferredLanguageCode() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* setting = std::getenv(variable);
    if (!setting) continue;
    std::string text(setting);
    text = text.substr(0, text.find(':'));  // LANGUAGE is a list
    text = text.substr(0, text.find_first_of("_.@-"));
    if (text.empty() || text == "C" || text == "POSIX") continue;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }
  return "en";
}

// The description of the entity, whether or not a worker context exists (an invalid store has
// neither, and the reads then go without one).
const FHEntityDescription* entityNamed(const FHManagedObjectContext::Ptr& context,
                                       const char* name) {
  if (context) return FHEntityForName(context.get(), name);
  auto entities = FHCoreDataContext::shared().entities();
  auto found = entities.find(name);
  return found == entities.end() ? nullptr : found->second;
}

FHFetchRequest requestWithPredicate(const std::string& entityName, FHPredicateRef predicate) {
  FHFetchRequest request = FHFetchRequest::fetchRequestWithEntityName(entityName);
  request.predicate = std::move(predicate);
  request.includesSubentities = false;
  return request;
}

std::vector<FHManagedObject::Ptr> recordsOf(const FHFetchResult& result) {
  std::vector<FHManagedObject::Ptr> records;
  records.reserve(result.objects.size());
  for (auto& object : result.objects)
    if (auto record = std::dynamic_pointer_cast<FHManagedObject>(object))
      records.push_back(std::move(record));
  return records;
}

// Parents go before what points to them: lists (and the records that rank with them), then
// top-level tasks, subtasks, reminders.
int sendingRank(const FHManagedObject& record) {
  if (dynamic_cast<const FHTask*>(&record)) {
    // The relationship reads as the parent's URI: no need to load the parent.
    return record.valueForKey("parentTask").isNull() ? 1 : 2;
  }
  if (dynamic_cast<const FHReminder*>(&record)) return 3;
  return 0;
}

}  // namespace

// ---- Start-up repair ----

void FHSyncManager::resetUnsyncedObjects() {
  checkQueue(__PRETTY_FUNCTION__);
  unsyncedObjects_.clear();
  if (!makeWorkerContext()) return;
  auto stuck = FHFetchRequestFactory::shared().dataBaseObjectStuckInSync();
  for (const auto& entityName : syncableEntities()) {
    auto result = context_->executeFetchRequest(requestWithPredicate(entityName, stuck));
    if (!result) {
      FH_ALOG("Unexpected fetch error in resetUnsyncedObjects: " + result.error->description());
      continue;
    }
    for (auto& record : recordsOf(result)) {
      if (record->tracksChanges()) {
        record->resetChangeBuckets();
      } else if (record->syncState() == FHSyncStateSyncing) {
        // A share whose dependency reads were in flight when the engine stopped: it sends
        // nothing of its own, so only the scan asking the loader again brings its list.
        record->setSyncState(FHSyncStateUnsynced);
      }
    }
  }
  context_->saveChanges();
}

// ---- Scan ----

bool FHSyncManager::hasUnsyncedObjects() {
  checkQueue(__PRETTY_FUNCTION__);
  unsyncedObjects_.clear();
  if (!makeWorkerContext()) return false;
  auto unsynced = FHFetchRequestFactory::shared().unsyncedDatabaseObjectsPredicate();
  for (const auto& entityName : syncableEntities()) {
    auto result = context_->executeFetchRequest(requestWithPredicate(entityName, unsynced));
    if (!result) {
      FH_ALOG("Unexpected fetch error in hasUnsyncedObjects: " + result.error->description());
      continue;
    }
    for (auto& record : recordsOf(result)) {
      if (dependencyLoader_.needsToLoadDependenciesForObject(record)) {
        unsyncedObjects_.push_back(std::move(record));
        continue;
      }
      auto changeSet = record->changeSet();
      if (changeSet && changeSet->size() > 1) {
        // An earlier send was never answered: send everything again, as it is now.
        record->resetChangeBuckets();
      } else if (changeSet && changeSet->back().size() <= 1 && isSettings(*record)) {
        continue;  // settings without a changed key are never sent
      }
      unsyncedObjects_.push_back(std::move(record));
    }
  }
  return !unsyncedObjects_.empty();
}

void FHSyncManager::sortUnsyncedObjectsByClass() {
  std::vector<std::pair<int, FHManagedObject::Ptr>> ranked;
  ranked.reserve(unsyncedObjects_.size());
  for (auto& record : unsyncedObjects_) ranked.emplace_back(sendingRank(*record), record);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < ranked.size(); ++i) unsyncedObjects_[i] = std::move(ranked[i].second);
}

bool FHSyncManager::needToGenerateClientIDForObject(const FHManagedObject& record) {
  auto clientID = record.clientID();
  return !clientID || clientID->rfind("localId:", 0) != 0;
}

void FHSyncManager::destroyDeletedObject(const FHManagedObject::Ptr& record) {
  checkQueue(__PRETTY_FUNCTION__);
  auto* context = record ? record->managedObjectContext() : nullptr;
  if (!context) return;
  context->deleteObject(record);
  context->saveChanges();
}

// ---- Building the outgoing changes ----

namespace {

// The operation a record's change set becomes, before its values are converted.
struct FHOutgoingOperation {
  std::string method;
  std::string url;
  FHChangeBucket parameters;
};

FHOutgoingOperation operationFor(const FHManagedObject::Ptr& record,
                                 const FHSyncRecordClass* recordClass) {
  FHOutgoingOperation operation;
  if (auto remoteID = record->remoteID()) {
    operation.method = record->wasDeletedFromContext() ? "DELETE" : "PUT";
    operation.url = *remoteID;
  } else {
    operation.method = "POST";
    operation.url = recordClass ? recordClass->crudPath().value_or("") : "";
    if (FHSyncManager::needToGenerateClientIDForObject(*record))
      record->setClientID(record->generateClientIDForObject());
    operation.parameters.emplace(kClientIDKey, FHValue(record->clientID().value_or("")));
  }
  // The service keeps one settings record per account and takes it only as an update.
  if (isSettings(*record)) operation.method = "PUT";
  return operation;
}

void addBuckets(const FHChangeSet& changeSet, FHChangeBucket& parameters) {
  FH_ASSERT(changeSet.size() <= 1, "[managedObject.changeSet count] <= 1",
            "Only one unprocessed change set can be present at a time to "
            "createChangesWithGetCalls");
  for (const auto& bucket : changeSet)
    for (const auto& [key, value] : bucket) parameters.insert_or_assign(key, value);
}

// The service's JSON parameters of the local ones; keys without a remote name are left out
// (reported, except for settings keys the engine does not know).
boost::json::object remoteParameters(FHSyncManager& manager, const FHManagedObject::Ptr& record,
                                     const FHSyncRecordClass* recordClass,
                                     const FHChangeBucket& parameters) {
  boost::json::object json;
  const bool settings = isSettings(*record);
  for (const auto& [localKey, value] : parameters) {
    if (FHIsChangeBucketBookkeepingKey(localKey)) continue;
    const std::string* remoteKey =
        recordClass ? recordClass->remoteKeyForLocalName(localKey) : nullptr;
    if (!remoteKey) {
      if (!settings)
        FHReportAssertion("remoteKey != nil",
                          "Could not map from local key " + localKey + " to remote key.",
                          __PRETTY_FUNCTION__);
      continue;
    }
    if (auto converted = manager.transformValue(value, record, localKey))
      json.insert_or_assign(*remoteKey, std::move(*converted));
  }
  return json;
}

// One create, update or deletion of the record, its edits frozen under the change's marker;
// nullptr when nothing of it can be sent (its frozen bucket is collapsed by the next scan).
FHChange::Ptr changeForRecord(FHSyncManager& manager, const FHManagedObject::Ptr& record) {
  const FHSyncRecordClass* recordClass = FHSyncRecordClassForEntity(record->entity());
  FHOutgoingOperation operation = operationFor(record, recordClass);
  addBuckets(record->changeSet().value_or(FHChangeSet{}), operation.parameters);
  if (isSettings(*record)) operation.parameters.erase(kClientIDKey);
  if (operation.method == "POST") {
    // Deleted here, but the service may hold it: the creation goes again so that the service
    // names the record, and its deletion follows once it has an identifier.
    if (record->wasDeletedFromContext()) operation.parameters.erase("deletedAt");
    // Recorded in the bucket that is frozen now, before anything is sent.
    record->addChangeForKey(kFHChangeBucketCreationSentKey, FHValue(true));
  }
  std::string marker = record->createNewChangeBucketAndReturnMarkerForChange();
  auto json = remoteParameters(manager, record, recordClass, operation.parameters);
  if (json.empty() && operation.method != "DELETE") return nullptr;
  record->setSyncState(FHSyncStateSyncing);
  return FHChange::changeWithRemoteID(record->remoteID(), record->clientID(), operation.method,
                                      operation.url, false, std::move(json), record->entity(),
                                      std::move(marker));
}

// The records the edits point to (lists, parent tasks, assignees), each resolved once and held
// while the operations are built: the context's identity map keeps only records somebody
// holds, so a list that a thousand edited tasks name would otherwise be read a thousand times.
std::vector<FHStoredObject::Ptr> holdRelatedRecords(
    const std::vector<FHManagedObject::Ptr>& records, FHManagedObjectContext* context) {
  std::vector<FHStoredObject::Ptr> held;
  if (!context || !context->persistentStoreCoordinator()) return held;
  std::unordered_set<std::string> seen;
  for (const auto& record : records) {
    auto changeSet = record->changeSet();
    if (!changeSet) continue;
    for (const auto& bucket : *changeSet)
      for (const auto& entry : bucket) {
        auto uri = entry.second.get<FHURI>();
        if (!uri || !seen.insert(uri->text).second) continue;
        auto objectID =
            context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(*uri);
        if (!objectID.isValid()) continue;
        if (auto related = context->existingObjectWithID(objectID))
          held.push_back(std::move(related));
      }
  }
  return held;
}

FHChange::Ptr collectionRead(const FHManagedObjectContext::Ptr& context, const char* entityName,
                             std::string url, boost::json::object parameters) {
  return FHChange::changeWithRemoteID(std::nullopt, std::nullopt, "GET", std::move(url), false,
                                      std::move(parameters), entityNamed(context, entityName),
                                      std::nullopt);
}

// Every collection of the account, read since its last marker so a routine sync transfers
// only what changed. Services are always read whole.
void appendCollectionReads(FHSyncManager& manager, FHSyncManager::Changes& changes) {
  struct Read {
    const char* entityName;
    const char* url;
    bool incremental;
  };
  static constexpr Read kReads[] = {
      {"User", "me", true},
      {"User", "me/friends", true},
      {"Settings", "me/settings", true},
      {"TaskList", "me/lists", true},
      {"Task", "me/tasks", true},
      {"Reminder", "me/reminders", true},
      {"Share", "me/shares", true},
      {"Service", "me/services", false},
      {"Event", "me/events", true},
  };
  for (const auto& read : kReads) {
    boost::json::object parameters;
    if (std::string(read.url) == "me/events") parameters["locale"] = preferredLanguageCode();
    if (read.incremental) {
      std::string marker = manager.fetchLastSyncMarkerForURL(read.url);
      if (!marker.empty()) parameters[kSinceKey] = marker;
    }
    changes.push_back(collectionRead(manager.managedObjectContext(), read.entityName, read.url,
                                     std::move(parameters)));
  }
}

}  // namespace

FHSyncManager::Changes FHSyncManager::createChangesWithGetCalls(bool withGetCalls) {
  checkQueue(__PRETTY_FUNCTION__);
  Changes changes;
  dependencyLoader_.resetRequestedDependencies();
  if (hasUnsyncedObjects()) {
    sortUnsyncedObjectsByClass();
    auto related = holdRelatedRecords(unsyncedObjects_, context_.get());
    for (const auto& record : unsyncedObjects_) {
      if (record->wasDeletedFromContext() && !record->remoteID() && record->clientID() &&
          !record->creationWasSent()) {
        destroyDeletedObject(record);  // the service never saw it
        continue;
      }
      if (dependencyLoader_.needsToLoadDependenciesForObject(record)) {
        if (withGetCalls) {
          for (auto& read : dependencyLoader_.createChangesForDependenciesOfObject(record))
            changes.push_back(std::move(read));
          record->setSyncState(FHSyncStateSyncing);
        }
        continue;
      }
      if (!record->tracksChanges()) continue;
      if (auto change = changeForRecord(*this, record)) changes.push_back(std::move(change));
    }
  }
  if (withGetCalls) appendCollectionReads(*this, changes);
  if (context_) context_->saveChanges();
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
    return a->method() != "DELETE" && b->method() == "DELETE";
  });
  return changes;
}

FHSyncManager::Changes FHSyncManager::createChangesForEssentialObjects() {
  checkQueue(__PRETTY_FUNCTION__);
  return {
      collectionRead(context_, "User", "me", {}),
      collectionRead(context_, "Settings", "me/settings", {}),
      collectionRead(context_, "TaskList", "me/lists", {}),
      collectionRead(context_, "Task", "/inbox/tasks", {}),
  };
}
