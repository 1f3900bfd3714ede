// The main thread and a sync queue share one store: their calls must neither lose a secret nor
// tear the sealed file.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FHCredentialTestSupport.h"

namespace {

using namespace fhcredtest;

// Each thread writes, reads back and sometimes removes keys of its own, so the expected end state
// does not depend on how the threads interleave.
TEST(FHCredentialStoreConcurrencyTest, ThreadsWritingAndReadingLoseNothing) {
  FHCredentialEnvironment env;
  FHReportCollector reports;
  FHCredentialStore::Options options;
  // Leaves the Secret Service out, so the test does not depend on a session bus.
  options.allowSecretService = false;
  FHCredentialStore store(env.folder("app"), options);

  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 20;
  auto keyOf = [](int thread, int i) {
    return "Thread/" + std::to_string(thread) + "/" + std::to_string(i);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeysPerThread; ++i) {
        std::string key = keyOf(t, i);
        EXPECT_TRUE(store.setSecret("secret-" + key, key));
        EXPECT_EQ(store.secretForKey(key), "secret-" + key);
        // Removes the key written one step earlier: at i = 4 it removes 3, at i = 9 it removes 8.
        if (i % 5 == 4) store.removeSecretForKey(keyOf(t, i - 1));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // A second store on the same folder must find what the threads left, without help from the first
  // object's memory.
  FHCredentialStore reopened(env.folder("app"), options);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      std::string key = keyOf(t, i);
      std::optional<std::string> expected;
      // Keys 3, 8, 13 and 18 of each thread were removed and must read as absent; the other 16
      // keep their secret.
      if (i % 5 != 3) expected = "secret-" + key;
      EXPECT_EQ(reopened.secretForKey(key), expected) << key;
    }
  }
  EXPECT_TRUE(reports.reports().empty());
}

}  // namespace
