/*
 * Runs eight writer threads against one store while a reader thread keeps parsing the file from
 * disk. Writers use separate keys, so each can check its own value at once. After the joins a
 * second store opened on the same file must hold all 320 keys, and no failure report may have
 * arrived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "FHTemporaryHome.h"
#include "platform/FHUserDefaults.h"

namespace {

TEST(FHUserDefaultsConcurrencyTest, EightWritersLoseNoKeyAndTheFileAlwaysParses) {
  FHTemporaryHome home;
  FHReportCollector reports;
  auto file = home.root() / "store" / "UserDefaults.plist";
  FHUserDefaults store(file);
  constexpr int kThreads = 8;
  constexpr int kKeys = 40;

  std::atomic<int> writersLeft{kThreads};
  std::atomic<int> unparsable{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    // The second condition keeps the reader going until it has read the file once, even if the
    // writers finish first; the cap ends the loop if the file never appears.
    for (int i = 0; i < 100000 && (writersLeft > 0 || reads == 0); ++i) {
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;  // not written yet
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      auto value = FHValueFromPropertyListData(text);
      // A half-written file would fail to parse here, so the count shows whether readers ever see
      // a partial write.
      if (!value || !value->isDictionary()) ++unparsable;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "t" + std::to_string(t) + ".k" + std::to_string(k);
        // The value encodes its key: thread 3, key 7 stores 3007 under "t3.k7", so a mix-up
        // between threads shows.
        store.setObject(FHValue(t * 1000 + k), key);
        if (store.integerForKey(key) != t * 1000 + k) ADD_FAILURE() << key;
      }
      --writersLeft;
    });
  }
  for (auto& w : writers) w.join();
  reader.join();

  EXPECT_EQ(unparsable.load(), 0);
  EXPECT_GT(reads.load(), 0);
  FHUserDefaults reopened(file);
  auto all = reopened.dictionaryRepresentation();
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kKeys));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "t" + std::to_string(t) + ".k" + std::to_string(k);
      EXPECT_EQ(reopened.integerForKey(key), t * 1000 + k) << key;
    }
  }
  EXPECT_TRUE(reports.reports().empty());
}

}  // namespace
