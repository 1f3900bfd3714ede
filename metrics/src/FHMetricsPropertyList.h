// The tracker's property lists: arrays of events (the backlog's files) and the small
// user-defaults dictionary that keeps the unregistered identifier.
//
// Event arrays are written as binary property lists: unlike XML, they hold every text as it
// is (control characters included), so any property-list reader takes them. Both forms are
// read. Plain functions of their arguments, except the defaults file, whose callers serialise
// access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fhmetrics/FHMetricsValue.h"

namespace fhmetrics {

struct EventList {
  // The well-formed events, in order.
  std::vector<FHMetricsEvent> events;
  // All items of the root array, malformed ones included.
  size_t itemCount = 0;
};

// The events of a property list (XML or binary) whose root is an array; nullopt for anything
// else.
std::optional<EventList> eventsFromPropertyList(std::string_view bytes);
// A binary property list of the array of events [begin, end) of `events`; nullopt when the
// writer fails.
std::optional<std::string> binaryPropertyList(const std::vector<FHMetricsEvent>& events,
                                              size_t begin, size_t end);
// The items of the array property list `bytes` from index `from` on, as a binary property
// list (what others appended to an array file since it was read); nullopt when `bytes` is no
// array.
std::optional<std::string> binaryPropertyListOfItemsFrom(std::string_view bytes, size_t from);

// `text` as a property list keeps it: well-formed UTF-8 (other bytes become U+FFFD) and no
// U+0000, which libplist cannot hold (it becomes U+FFFD too).
std::string storableText(std::string_view text);

std::optional<std::string> readDefaultsString(const std::string& path, const std::string& key);
bool writeDefaultsString(const std::string& path, const std::string& key, const std::string& value);

}  // namespace fhmetrics
