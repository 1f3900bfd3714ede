/*
 * Carries the engine's hard delay and last call time from one process to the next through the app
 * config, and works out from both when the next run may start.
 */
#include "RateLimit.h"

#include <cmath>

#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"

namespace quillo {

void restoreRateLimit() {
  auto& api = FHAPI::shared();
  if (auto delay = FHAppConfig::valueForKey(kHardRateLimitDelayKey); delay && delay->isNumber()) {
    const double seconds = delay->doubleValue();
    if (std::isfinite(seconds) && seconds > 0) api.setHardRateLimitDelay(seconds);
  }
  // A stored value of another type is skipped, and the engine keeps its own time.
  if (auto last = FHAppConfig::valueForKey(kLastSyncEnqueuedTimeKey))
    if (auto* date = last->get<FHDate>()) api.setLastSyncEnqueuedTime(*date);
}

void keepRateLimit() {
  auto& api = FHAPI::shared();
  FHAppConfig::setValue(FHValue(api.hardRateLimitDelay()), kHardRateLimitDelayKey);
  FHAppConfig::setValue(FHValue(api.lastSyncEnqueuedTime()), kLastSyncEnqueuedTimeKey);
}

std::optional<FHDate> rateLimitedStart() {
  auto& api = FHAPI::shared();
  const FHDate start =
      api.lastSyncEnqueuedTime().dateByAddingTimeInterval(api.hardRateLimitDelay());
  const FHDate now = FHDate::date();
  // A last call "in the future" (the clock was set back) does not hold a run up.
  if (api.lastSyncEnqueuedTime().timeIntervalSinceDate(now) > 0) return std::nullopt;
  // With a last call at 12:00:00 and a delay of 30 seconds, a run at 12:00:10 gets 12:00:30, and
  // one at 12:00:30 gets nothing.
  if (start.timeIntervalSinceDate(now) <= 0) return std::nullopt;
  return start;
}

}  // namespace quillo
