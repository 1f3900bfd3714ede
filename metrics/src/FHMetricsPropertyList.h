// The tracker's files, as property lists: the backlog (an array of events) and the small
// user-defaults dictionary that keeps the unregistered identifier.
//
// Not synchronised: callers serialise access to each file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FHMetricsSystem.h"
#include "fhmetrics/FHMetricsValue.h"

namespace fhmetrics {

struct BacklogSnapshot {
  // The well-formed events of the file, in file order.
  std::vector<FHMetricsEvent> events;
  // All items of the root array, malformed ones included: what a clear after a post removes.
  size_t itemCount = 0;
  // The file as it was read.
  std::optional<FileStamp> stamp;
};

// A missing or unreadable file reads as an empty backlog.
BacklogSnapshot readBacklog(const std::string& path);
// Adds `events` at the end, keeping every item already there.
bool appendToBacklog(const std::string& path, const std::vector<FHMetricsEvent>& events);
// Removes the items `read` holds, keeping those appended since.
bool removeReadBacklogItems(const std::string& path, const BacklogSnapshot& read);

std::optional<std::string> readDefaultsString(const std::string& path, const std::string& key);
bool writeDefaultsString(const std::string& path, const std::string& key, const std::string& value);

}  // namespace fhmetrics
