// The service's hard rate limit kept across runs of quillo: what one run leaves in the folder's
// user defaults holds the next run back, on the engine's clock.
#include "RateLimit.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHClock.h"
#include "store/FHStoreTestSupport.h"

namespace {

class QuilloRateLimitTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHClock::setCurrent(clock);
    FHStoreTest::SetUp();
    forget();
  }
  void TearDown() override {
    FHStoreTest::TearDown();
    FHClock::setCurrent(nullptr);
  }
  // What a new process starts with.
  static void forget() {
    FHAPI::shared().setHardRateLimitDelay(0);
    FHAPI::shared().setLastSyncEnqueuedTime(FHDate::distantPast());
  }
  std::shared_ptr<FHManualClock> clock = std::make_shared<FHManualClock>();
};

TEST_F(QuilloRateLimitTest, TheNextRunWaitsForWhatTheServiceAskedLastTime) {
  auto& api = FHAPI::shared();
  EXPECT_FALSE(quillo::rateLimitedStart());
  api.setHardRateLimitDelay(30);
  api.setLastSyncEnqueuedTime(clock->now());
  quillo::keepRateLimit();
  forget();
  clock->advance(10);

  quillo::restoreRateLimit();
  EXPECT_EQ(api.hardRateLimitDelay(), 30);
  auto start = quillo::rateLimitedStart();
  ASSERT_TRUE(start);
  EXPECT_DOUBLE_EQ(start->timeIntervalSinceDate(clock->now()), 20);
  clock->advance(20);
  EXPECT_FALSE(quillo::rateLimitedStart());
}

TEST_F(QuilloRateLimitTest, NothingKeptOrALastCallInTheFutureHoldsNothingBack) {
  quillo::restoreRateLimit();
  EXPECT_EQ(FHAPI::shared().hardRateLimitDelay(), 0);
  EXPECT_FALSE(quillo::rateLimitedStart());
  // The clock was set back after the last call.
  FHAPI::shared().setHardRateLimitDelay(30);
  FHAPI::shared().setLastSyncEnqueuedTime(clock->now().dateByAddingTimeInterval(3600));
  quillo::keepRateLimit();
  forget();
  quillo::restoreRateLimit();
  EXPECT_FALSE(quillo::rateLimitedStart());
  // A value that is no delay is not taken.
  FHAppConfig::setValue(FHValue("soon"), quillo::kHardRateLimitDelayKey);
  forget();
  quillo::restoreRateLimit();
  EXPECT_EQ(FHAPI::shared().hardRateLimitDelay(), 0);
}

}  // namespace
