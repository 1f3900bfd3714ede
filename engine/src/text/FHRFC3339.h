// Reading service time stamps: the text normalisation and the fast reader of the usual forms.
//
// dateFromRFC3339String normalises the text (upper case, "Z" as "-0000", no ":" from index 20
// on) and tries four patterns in order. Nearly every time stamp the service sends has one of
// four fixed shapes; readRFC3339Fast reads those directly and gives exactly what the patterns
// give, and declines (nullopt) everything else, which then goes to the patterns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fhapi/FHDate.h"

namespace fh_text {

// Room for the normalised form of an ASCII text of up to kMaxFastInput characters, each "Z"
// growing to five.
inline constexpr std::size_t kMaxFastInput = 40;
struct NormalizedStamp {
  char text[kMaxFastInput * 5];
  std::size_t length = 0;
  std::string_view view() const { return {text, length}; }
};

// The normalised form of an ASCII text of at most kMaxFastInput characters; false for longer
// or non-ASCII texts (normalizeRFC3339 handles those).
bool normalizeRFC3339ASCII(std::string_view text, NormalizedStamp& out);
// The normalised form of any text (UTF-8 in; upper case by Unicode's rules).
std::string normalizeRFC3339(std::string_view text);

// The instant of a normalised text of one of the usual shapes, or nullopt.
std::optional<FHDate> readRFC3339Fast(std::string_view normalized);
// The patterns alone on a normalised text, without a report.
std::optional<FHDate> readRFC3339WithPatterns(std::string_view normalized);

}  // namespace fh_text
