// The JSON writer behind fhm_toJSON, appending to one buffer so a whole post is built without
// copies.
#pragma once

#include <string>
#include <vector>

#include "fhmetrics/FHMetricsValue.h"

namespace fhmetrics {

void appendJSON(std::string& out, const FHMetricsValue& value);
void appendJSON(std::string& out, const FHMetricsDictionary& dictionary);
void appendJSON(std::string& out, const FHMetricsEvent& event);

// The body of a post: [defaults, event, event, ...].
std::string payloadJSON(const FHMetricsDictionary& defaults,
                        const std::vector<FHMetricsEvent>& events);

}  // namespace fhmetrics
