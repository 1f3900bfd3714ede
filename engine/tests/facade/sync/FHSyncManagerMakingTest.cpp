// Making the sync manager: its constructor repairs the store, and whatever it reports on the
// way must reach the application's exception logger; two threads asking for it first at the
// same moment must end with the same one.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "facade/sync/FHSyncTestSupport.h"
#include "sync/FHSyncManager.h"

namespace {

class FHSyncManagerMakingTest : public FHSyncTest {};

TEST_F(FHSyncManagerMakingTest, AReportWhileMakingItReachesTheLoggerAndRacingCallersShareOne) {
  // A store file that is no database: opening it, which the start-up repair does first, moves
  // it aside with an error report.
  auto storeFile = FHCoreDataContext::persistentStoreURL();
  ASSERT_TRUE(storeFile);
  std::filesystem::create_directories(storeFile->parent_path());
  std::ofstream(*storeFile, std::ios::binary) << std::string(8192, 'x');

  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  std::shared_ptr<FHSyncManager> made[2];
  auto ask = [&](int i) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    made[i] = api().syncManager();
    ++done;
  };
  std::thread first(ask, 0), second(ask, 1);
  if (!FHRunLoop::runUntil([&] { return done == 2; }, 30)) {
    // The makers hang on the facade's lock: nothing but ending the process frees them.
    std::fprintf(stderr, "making the sync manager deadlocked\n");
    std::fflush(stderr);
    _exit(1);
  }
  first.join();
  second.join();

  ASSERT_NE(made[0], nullptr);
  EXPECT_EQ(made[0], made[1]);
  EXPECT_EQ(api().syncManager(), made[0]);
  EXPECT_TRUE(made[0]->workerQueue() == fh_sync_manager_processing_queue());
  size_t heard = 0;
  for (const auto& name : reportNames())
    if (name.find("The damaged store was moved aside") != std::string::npos) ++heard;
  EXPECT_EQ(heard, 1u);
}

TEST_F(FHSyncManagerMakingTest, AskingOnItsOwnQueueMakesItThereWithoutWaiting) {
  std::shared_ptr<FHSyncManager> made;
  fh_sync_manager_processing_queue()->sync([&] { made = api().syncManager(); });
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(api().syncManager(), made);
}

}  // namespace
