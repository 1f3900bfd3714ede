// Shared pieces of the outgoing-sync tests: a fresh store in a temporary home with a logged-in
// me-user, records seeded in the main context, and a sync manager made and called on the
// sync-manager queue, as the facade does.
#pragma once

#include <boost/json/serialize.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fhapi/FHAPI.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHUser.h"
#include "sync/FHSyncTestSupport.h"

class FHSyncOutgoingTest : public FHSyncTest {
 protected:
  FHSyncManager::Changes build(bool withGetCalls) {
    auto& sync = manager();
    FHSyncManager::Changes changes;
    onQueue([&] { changes = sync.createChangesWithGetCalls(withGetCalls); });
    return changes;
  }

  // The record as the manager's current worker context holds it (call on the queue).
  template <class T>
  std::shared_ptr<T> inManager(const FHManagedObject::Ptr& record) {
    auto context = manager_ ? manager_->managedObjectContext() : nullptr;
    if (!context) return nullptr;
    return std::dynamic_pointer_cast<T>(context->existingObjectWithID(record->objectID()));
  }

  // The record as the store holds it now, read in a fresh worker context on the queue; calls
  // `check` with it (nullptr when the row is gone).
  template <class T>
  void inStore(const FHManagedObject::Ptr& record,
               const std::function<void(std::shared_ptr<T>)>& check) {
    onQueue([&] {
      auto context = FHCoreDataContext::shared().createWorkerManagedObjectContext();
      ASSERT_TRUE(context);
      check(std::dynamic_pointer_cast<T>(context->existingObjectWithID(record->objectID())));
    });
  }

  static std::vector<std::string> summary(const FHSyncManager::Changes& changes) {
    std::vector<std::string> out;
    for (auto& change : changes) out.push_back(change->method() + " " + change->url());
    return out;
  }
  static std::string json(const boost::json::object& object) {
    return boost::json::serialize(object);
  }
  static std::string stringAt(const boost::json::object& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return "(absent)";
    if (!found->value().is_string())
      return "(not a string: " + boost::json::serialize(found->value()) + ")";
    return std::string(found->value().get_string());
  }
  static FHSyncManager::Changes withMethod(const FHSyncManager::Changes& changes,
                                           const std::string& method) {
    FHSyncManager::Changes out;
    for (auto& change : changes)
      if (change->method() == method) out.push_back(change);
    return out;
  }
  static FHChange::Ptr changeTo(const FHSyncManager::Changes& changes, const std::string& url) {
    for (auto& change : changes)
      if (change->url() == url) return change;
    return nullptr;
  }
};
