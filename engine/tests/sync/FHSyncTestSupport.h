// What the sync manager's tests share: a fresh store in a temporary home with a logged-in
// me-user, records seeded in the main context, and a sync manager made and called on the
// sync-manager queue, as the facade does.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "fhapi/FHAPI.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHUser.h"
#include "store/FHStoreTestSupport.h"
#include "sync/FHSyncManager.h"

inline void PrintTo(const FHValue& value, std::ostream* os) {
  *os << value.description();
}

class FHSyncTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    // A store in this test's home, also when every test runs in one process.
    FHCoreDataContext::shared().reset();
    main_ = FHCoreDataContext::shared().managedObjectContext();
    ASSERT_TRUE(main_);
    me_ = FHUser::insertInManagedObjectContext(main_);
    me_->setIsMe(true);
    me_->setRemoteID(std::string("u-1"));
    me_->setAuthToken(std::string("token"));
    saveMain();
  }

  void TearDown() override {
    // The manager and its records belong to the sync-manager queue.
    onQueue([&] { manager_.reset(); });
    FHStoreTest::TearDown();
  }

  static void onQueue(const std::function<void()>& work) {
    fh_sync_manager_processing_queue()->sync(work);
  }

  void saveMain() {
    auto error = main_->save();
    ASSERT_FALSE(error) << error->description();
  }

  // Made on the sync-manager queue (which runs the start-up repair there).
  FHSyncManager& manager() {
    if (!manager_)
      onQueue(
          [&] { manager_ = std::make_unique<FHSyncManager>(fh_sync_manager_processing_queue()); });
    return *manager_;
  }

  // A record as the service confirmed it, saved in the main context.
  template <class T>
  std::shared_ptr<T> synced(const std::string& remoteID) {
    auto record = T::insertInManagedObjectContext(main_);
    record->setRemoteID(remoteID);
    record->discardChangeSet();
    record->setSyncState(FHSyncStateSynced);
    saveMain();
    return record;
  }

  FHManagedObjectContext* main_ = nullptr;
  std::shared_ptr<FHUser> me_;
  std::unique_ptr<FHSyncManager> manager_;
};
