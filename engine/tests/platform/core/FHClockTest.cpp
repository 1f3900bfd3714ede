/*
 * Checks that FHDate::date() follows whichever clock is installed, and that a manual clock runs
 * scheduled work inside the very call that makes it due. The fixture installs a clock standing at
 * 1000 seconds and takes it out again after each test, because the setting is process-wide and
 * would otherwise leak into later tests. A separate table test pins the text form of FHValue.
 */
#include "fhapi/FHClock.h"

#include <gtest/gtest.h>

#include <vector>

#include "fhapi/FHValue.h"

namespace {

class FHManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { FHClock::setCurrent(clock); }
  void TearDown() override { FHClock::setCurrent(nullptr); }
  std::shared_ptr<FHManualClock> clock =
      std::make_shared<FHManualClock>(FHDate::dateWithTimeIntervalSince1970(1000));
};

TEST_F(FHManualClockTest, InstalledClockIsWhatTheEngineReads) {
  EXPECT_EQ(FHDate::date(), FHDate::dateWithTimeIntervalSince1970(1000));
  clock->advance(90);
  EXPECT_EQ(FHDate::date(), FHDate::dateWithTimeIntervalSince1970(1090));
  FHClock::setCurrent(nullptr);
  EXPECT_GT(FHDate::date().timeIntervalSince1970(), 1.6e9);  // the real clock again
}

TEST_F(FHManualClockTest, WorkRunsInTimeOrderWhenTheClockPassesIt) {
  std::vector<std::pair<int, double>> ran;  // which, clock reading when it ran
  auto at = [&](double t, int which) {
    clock->schedule(FHDate::dateWithTimeIntervalSince1970(t),
                    [&, which] { ran.emplace_back(which, clock->now().timeIntervalSince1970()); });
  };
  at(1030, 3);
  at(1010, 1);
  at(1020, 2);
  at(1050, 4);
  EXPECT_EQ(clock->pendingCount(), 4u);
  clock->advance(9.5);
  EXPECT_TRUE(ran.empty());
  // The clock goes from 1009.5 to 1034.5, so the work due at 1010, 1020 and 1030 runs and 1050
  // stays pending. Each block must read its own due time from now(), not 1034.5: the clock stops
  // at each due time on its way.
  clock->advance(25);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], std::make_pair(1, 1010.0));
  EXPECT_EQ(ran[1], std::make_pair(2, 1020.0));
  EXPECT_EQ(ran[2], std::make_pair(3, 1030.0));
  EXPECT_EQ(clock->now(), FHDate::dateWithTimeIntervalSince1970(1034.5));
  EXPECT_EQ(clock->pendingCount(), 1u);
}

TEST_F(FHManualClockTest, WorkAlreadyDueRunsAtOnce) {
  int ran = 0;
  clock->schedule(clock->now(), [&] { ++ran; });
  clock->schedule(clock->now().dateByAddingTimeInterval(-5), [&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(FHManualClockTest, WorkScheduledByWorkRunsInTheSameMove) {
  std::vector<int> ran;
  clock->schedule(clock->now().dateByAddingTimeInterval(10), [&] {
    ran.push_back(1);
    // This runs while the clock reads 1010, so the inner block is due at 1015, still within the
    // move to 1020.
    clock->schedule(clock->now().dateByAddingTimeInterval(5), [&] { ran.push_back(2); });
  });
  clock->advance(20);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(FHValueTest, DescriptionIsShortAndDeterministic) {
  struct Case {
    FHValue value;
    const char* expected;
  };
  // The dictionary is given b first but prints a first, so the text does not depend on insertion
  // order.
  const Case cases[] = {
      {FHValue(0.1), "0.1"},
      {FHValue(2.5), "2.5"},
      {FHValue(7), "7"},
      {FHValue(true), "YES"},
      {FHValue(), "<null>"},
      {FHValue(static_cast<const char*>(nullptr)), "<null>"},
      {FHValue(FHBytes{1, 2, 3, 4, 5}), "<01020304 05>"},
      {FHValue(FHValue::Array{FHValue(1), FHValue("a")}), "(1, a)"},
      {FHValue(FHValue::Dictionary{{"b", FHValue(1)}, {"a", FHValue(2)}}), "{a = 2; b = 1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.description(), c.expected);
}

}  // namespace
