// The service's hard rate limit across runs of quillo.
//
// The engine spaces its runs by the hard delay the service last announced, counted from the
// last batch call, and keeps both in memory. Every quillo command is a process of its own, so
// without keeping them a script that syncs in a loop would start each run at once, whatever
// the service asked for. Both live in the data folder's user defaults: restored before a run,
// kept after it. Main thread only.
#pragma once

#include <optional>

#include "fhapi/FHDate.h"

namespace quillo {

inline constexpr const char* kHardRateLimitDelayKey = "QuilloHardRateLimitDelay";
inline constexpr const char* kLastSyncEnqueuedTimeKey = "QuilloLastSyncEnqueuedTime";

// Gives the engine the kept delay and time of the last batch call (when there are any).
void restoreRateLimit();
// Keeps the engine's current delay and time of the last batch call.
void keepRateLimit();
// Restores the kept values now and keeps the engine's when it goes, however the command ends.
class RateLimitKept {
 public:
  RateLimitKept() { restoreRateLimit(); }
  ~RateLimitKept() { keepRateLimit(); }
  RateLimitKept(const RateLimitKept&) = delete;
  RateLimitKept& operator=(const RateLimitKept&) = delete;
};

// When a run asked for now would start, if it has to wait for the hard delay; nothing when it
// starts at once.
std::optional<FHDate> rateLimitedStart();

}  // namespace quillo
