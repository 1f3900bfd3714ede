// The process-wide cache of inverted maps is filled from several threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "fhapi/FHEvent.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHTask.h"

namespace {

// Eight threads each fetch the task and event maps fifty times, writing only to their own slot, so
// the test itself shares no element between threads. After the joins every slot must equal slot 0,
// and one known entry of each map is checked.
TEST(FHInvertedMapThreadingTest, ManyThreadsGetTheSameMaps) {
  std::vector<std::thread> threads;
  std::vector<std::map<std::string, std::string>> tasks(8), events(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &tasks, &events] {
      for (int n = 0; n < 50; ++n) {
        tasks[i] = FHTask::localToRemoteAttributeMapping();
        events[i] = FHEvent::localToRemoteAttributeMapping();
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(tasks[i], tasks[0]);
    EXPECT_EQ(events[i], events[0]);
  }
  EXPECT_EQ(tasks[0].at("parentTask"), "parent_id");
  EXPECT_EQ(events[0].at("share"), "resource_id");
}

}  // namespace
