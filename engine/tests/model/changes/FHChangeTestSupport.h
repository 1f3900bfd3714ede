// Shared pieces of the change-tracking tests: readable values in failure messages and a store
// with saved, synced records to edit.
#pragma once

#include <ostream>
#include <string>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHUser.h"
#include "store/FHStoreTestSupport.h"

inline void PrintTo(const FHValue& value, std::ostream* os) {
  *os << value.description();
}

class FHChangeTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    store_ = openStore();
    context_ = contextOn(store_);
  }

  void save() {
    auto error = context_->save();
    ASSERT_FALSE(error) << error->description();
  }

  // A record as the service confirmed it: saved, with a remote identifier, synced and
  // without a change set.
  template <class T>
  std::shared_ptr<T> synced(const std::string& remoteID) {
    auto record = T::insertInManagedObjectContext(context_.get());
    record->setRemoteID(remoteID);
    record->discardChangeSet();
    record->setSyncState(FHSyncStateSynced);
    save();
    return record;
  }

  static FHValue uriOf(const FHManagedObject::Ptr& record) {
    return FHValue(record->objectID().URIRepresentation());
  }
  // The change set of a record that tracks changes.
  static FHChangeSet changesOf(const FHManagedObject& record) {
    auto set = record.changeSet();
    EXPECT_TRUE(set) << record.description();
    return set.value_or(FHChangeSet{});
  }
  static FHValue markerOf(const FHChangeBucket& bucket) {
    auto found = bucket.find(kFHChangeBucketMarkerKey);
    return found == bucket.end() ? FHValue() : found->second;
  }
  static FHValue valueIn(const FHChangeBucket& bucket, const std::string& key) {
    auto found = bucket.find(key);
    return found == bucket.end() ? FHValue("(absent)") : found->second;
  }

  std::shared_ptr<FHPersistentStoreCoordinator> store_;
  FHManagedObjectContext::Ptr context_;
};
