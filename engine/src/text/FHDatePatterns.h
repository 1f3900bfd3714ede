// Locale-dependent patterns for the date helpers, cached per locale for the process.
#pragma once

#include <string>

namespace fh_text {

// The locale's best pattern for a skeleton template such as "EEE, MMM d".
std::string bestPattern(const std::string& skeleton, const std::string& localeIdentifier);
// The locale's pattern for the named styles (FHDateFormatterStyle values).
std::string stylePattern(int dateStyle, int timeStyle, const std::string& localeIdentifier);
// The locale's AM and PM symbols.
std::pair<std::string, std::string> amPmSymbols(const std::string& localeIdentifier);

}  // namespace fh_text
