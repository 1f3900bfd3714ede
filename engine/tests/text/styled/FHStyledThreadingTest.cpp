// Archives are read and written on any thread (records load on the sync queue) while the main
// thread lays out text: fonts, fontconfig and Pango are shared underneath and must take it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fhapi/FHAttributedStringCoderHelper.h"
#include "fhapi/FHEventMessage.h"

namespace {

FHValue link(long long first, long long count) {
  return FHValue(
      FHValue::Dictionary{{"substring", FHValue(FHValue::Array{FHValue(first), FHValue(count)})},
                          {"type", FHValue("user")},
                          {"id", FHValue("1")}});
}

TEST(FHStyledThreading, ArchivesAndHeightsOnSeveralThreadsAgreeWithOneThread) {
  const char* messages[] = {"Anna shared the list Groceries with you",
                            "דנה שיתפה איתך את הרשימה קניות", "😀 Ben completed Buy milk"};
  struct Result {
    FHBytes archive;
    long height;
  };
  auto work = [&](int salt) {
    std::vector<Result> results;
    for (int round = 0; round < 10; ++round) {
      for (const char* message : messages) {
        // A font of its own per thread and round, so fonts are resolved concurrently too.
        const double size = 10 + (salt + round) % 7;
        FHEventMessage event(std::string(message), FHValue(FHValue::Array{link(0, 4)}));
        const long height =
            event.heightForEventMessageAttributedStringWithWidth(200, "DejaVuSans", "", size);
        auto archive = FHAttributedStringCoderHelper::encodeAttributedString(
            event.attributedStringForEventMessageWithFontName("DejaVuSans", "", size));
        auto decoded = FHAttributedStringCoderHelper::decodeAttributedStringFromData(*archive);
        EXPECT_TRUE(decoded);
        results.push_back({*archive, height});
      }
    }
    return results;
  };
  std::vector<std::vector<Result>> perThread(4);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { perThread[i] = work(i); });
    for (auto& thread : threads) thread.join();
  }
  for (int i = 0; i < 4; ++i) {
    const std::vector<Result> alone = work(i);
    ASSERT_EQ(perThread[i].size(), alone.size());
    for (std::size_t k = 0; k < alone.size(); ++k) {
      EXPECT_EQ(perThread[i][k].archive, alone[k].archive) << i << " " << k;
      EXPECT_EQ(perThread[i][k].height, alone[k].height) << i << " " << k;
    }
  }
}

}  // namespace
