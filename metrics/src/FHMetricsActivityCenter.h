// The listeners of FHMetricsPostApplicationActivity(). Thread-safe; a listener runs on the
// posting thread, outside the center's lock, and may still run once just after it was removed.
#pragma once

#include <cstdint>
#include <functional>

#include "fhmetrics/FHMetricsActivity.h"

namespace fhmetrics {

using ActivityListener = std::function<void(FHMetricsApplicationActivity)>;

uint64_t addActivityListener(ActivityListener listener);
void removeActivityListener(uint64_t token);

}  // namespace fhmetrics
