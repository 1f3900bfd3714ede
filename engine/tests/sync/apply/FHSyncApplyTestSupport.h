// Shared pieces of the tests of applying answers: a fresh store in a temporary home with a
// logged-in me-user, records seeded in the main context, a sync manager made and called on the
// sync-manager queue as the facade does, outgoing changes built by the manager itself, and the
// service's answers fed through the batch answer parser, so the answered changes are exactly
// what a real batch hands over.
#pragma once

#include <boost/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHAPI.h"
#include "fhapi/FHChange.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHRequest.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHUser.h"
#include "sync/FHSyncTestSupport.h"

namespace json = boost::json;

// The model's entity of that name.
inline const FHEntityDescription* FHEntityNamed(const char* name) {
  auto entities = FHCoreDataContext::shared().entities();
  auto found = entities.find(name);
  return found == entities.end() ? nullptr : found->second;
}

// What the store holds of one record, read on the sync-manager queue in a fresh context.
struct FHStoredState {
  bool exists = false;
  std::optional<std::string> remoteID, clientID;
  int syncState = -1;
  bool deleted = false;  // deletedAt is set
  std::optional<FHChangeSet> changeSet;
  FHValue::Dictionary values;  // the keys asked for
  // The open bucket's keys, marker left out.
  std::vector<std::string> pendingKeys() const {
    std::vector<std::string> keys;
    if (!changeSet || changeSet->empty()) return keys;
    for (auto& [key, value] : changeSet->back())
      if (key != kFHChangeBucketMarkerKey) keys.push_back(key);
    return keys;
  }
  FHValue value(const std::string& key) const {
    auto found = values.find(key);
    return found == values.end() ? FHValue("(not read)") : found->second;
  }
};

class FHSyncApplyTest : public FHSyncTest {
 protected:
  // Runs the main queue until the merges of the worker context's saves into the main context
  // have run, as the application's run loop would. A merge takes two turns of the queue (the
  // save's notice hands it to the main queue, which hands it to the main context's queue).
  static void drainMainQueue() {
    for (int turn = 0; turn < 2; ++turn) {
      bool reached = false;
      FHDispatchAsyncMain([&reached] { reached = true; });
      EXPECT_TRUE(FHRunLoop::runUntil([&] { return reached; }, 10)) << "the main queue is stuck";
    }
  }

  // ---- Records in the main context ----

  std::shared_ptr<FHTask> syncedTask(const std::string& remoteID, const std::string& title) {
    auto task = FHTask::insertInManagedObjectContext(main_);
    task->setRemoteID(remoteID);
    task->setTitle(title);
    task->discardChangeSet();
    task->setSyncState(FHSyncStateSynced);
    saveMain();
    return task;
  }
  // A task made on this device, never sent (it takes a client identifier at the save).
  std::shared_ptr<FHTask> offlineTask(const std::string& title) {
    auto task = FHTask::insertInManagedObjectContext(main_);
    task->setTitle(title);
    saveMain();
    return task;
  }

  // ---- The manager's calls ----

  // The outgoing changes of a push (no reads) or of a full sync.
  FHSyncManager::Changes outgoing(bool withReads = false) {
    auto& sync = manager();
    FHSyncManager::Changes changes;
    onQueue([&] { changes = sync.createChangesWithGetCalls(withReads); });
    drainMainQueue();
    return changes;
  }
  bool apply(const FHSyncManager::Changes& answers) {
    auto& sync = manager();
    bool more = false;
    onQueue([&] { more = sync.applyChanges(answers); });
    drainMainQueue();
    return more;
  }
  // The sent changes of a batch that failed as a whole, as the failure path hands them over.
  static FHSyncManager::Changes failedBatch(const FHSyncManager::Changes& sent) {
    for (auto& change : sent) change->setConfirmed(false);
    return sent;
  }

  // The service's answer to `sent`, one result per change, through the batch answer parser.
  static FHSyncManager::Changes answered(const FHSyncManager::Changes& sent,
                                         const json::array& results) {
    auto request = FHRequest::requestBatchSyncChanges(sent);
    EXPECT_TRUE(request);
    if (!request) return {};
    request->setJsonResponseObject(json::value(json::object{{"results", results}}));
    FHRequest::parseBatchAnswer(request);
    return request->changes();
  }
  static json::object result(int status, json::value body) {
    return {{"status", status}, {"body", std::move(body)}};
  }
  // A read of `url` (entity of `T`) answered with `records`, without anything sent before it.
  template <class T>
  FHSyncManager::Changes readAnswered(const std::string& url, const json::array& records) {
    auto read = FHChange::changeWithRemoteID(std::nullopt, std::nullopt, "GET", url, false, {},
                                             entity(T::kEntityName), std::nullopt);
    return answered({read}, {result(200, records)});
  }
  static const FHEntityDescription* entity(const char* name) { return FHEntityNamed(name); }

  // A task object as the service writes it.
  static json::object taskJSON(const std::string& id, const std::string& title,
                               json::object extra = {}) {
    json::object task{{"id", id},
                      {"title", title},
                      {"list_id", "inbox"},
                      {"parent_id", nullptr},
                      {"user_id", "u-1"},
                      {"created_by_id", "u-1"},
                      {"starred", false},
                      {"note", nullptr},
                      {"created_at", "2024-03-01T10:00:00Z"},
                      {"updated_at", "2024-03-02T10:00:00Z"},
                      {"deleted_at", nullptr}};
    for (auto& member : extra) task[member.key()] = member.value();
    return task;
  }

  // ---- What the store holds ----

  FHStoredState stored(const FHObjectID& objectID, const std::vector<std::string>& keys = {}) {
    FHStoredState state;
    onQueue([&] {
      auto context = FHCoreDataContext::shared().createWorkerManagedObjectContext();
      ASSERT_TRUE(context);
      auto record =
          std::dynamic_pointer_cast<FHManagedObject>(context->existingObjectWithID(objectID));
      if (record) state = describe(*record, keys);
    });
    return state;
  }
  // The one record of the entity with that remote identifier (exists NO when there is none).
  FHStoredState storedByRemoteID(const char* entityName, const std::string& remoteID,
                                 const std::vector<std::string>& keys = {}) {
    FHStoredState state;
    onQueue([&] {
      auto context = FHCoreDataContext::shared().createWorkerManagedObjectContext();
      ASSERT_TRUE(context);
      auto found = fetch(*context, entityName, pred("remoteID == %@", {FHValue(remoteID)}));
      ASSERT_LE(found.size(), 1u) << "one record per remote identifier";
      if (!found.empty())
        state = describe(*std::dynamic_pointer_cast<FHManagedObject>(found.front()), keys);
    });
    return state;
  }
  size_t storedCount(const char* entityName, FHPredicateRef predicate = nullptr) {
    size_t count = 0;
    onQueue([&] {
      auto context = FHCoreDataContext::shared().createWorkerManagedObjectContext();
      ASSERT_TRUE(context);
      count = fetch(*context, entityName, std::move(predicate)).size();
    });
    return count;
  }

  static FHStoredState describe(const FHManagedObject& record,
                                const std::vector<std::string>& keys) {
    FHStoredState state;
    state.exists = true;
    state.remoteID = record.remoteID();
    state.clientID = record.clientID();
    state.syncState = record.syncState();
    state.deleted = record.deletedAt().has_value();
    state.changeSet = record.changeSet();
    for (auto& key : keys) {
      FHValue value = record.valueForKey(key);
      // Related records read as the remote identifier they carry.
      if (value.isURI())
        if (auto related =
                std::dynamic_pointer_cast<FHManagedObject>(record.relatedObjectForKey(key)))
          value = related->remoteID() ? FHValue(*related->remoteID()) : FHValue("(no remote id)");
      state.values[key] = value;
    }
    return state;
  }

  // The outgoing changes that concern the record (by remote or client identifier).
  static FHSyncManager::Changes changesFor(const FHSyncManager::Changes& changes,
                                           const FHStoredState& record) {
    FHSyncManager::Changes out;
    for (auto& change : changes)
      if ((record.remoteID && change->remoteID() == record.remoteID) ||
          (record.clientID && change->clientID() == record.clientID))
        out.push_back(change);
    return out;
  }
};

// Counts the saves of any context over the shared store while it lives.
class FHSaveCounter {
 public:
  FHSaveCounter() {
    token_ = FHNotificationCenter::defaultCenter().addObserver(
        kFHContextDidSaveNotification, nullptr, [this](const FHNotification&) { ++saves_; });
  }
  ~FHSaveCounter() { FHNotificationCenter::defaultCenter().removeObserver(token_); }
  int saves() const { return saves_; }

 private:
  FHNotificationCenter::Token token_ = 0;
  std::atomic<int> saves_{0};
};
