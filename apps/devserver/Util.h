// Small helpers of the service: time stamps, text measures, secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// Seconds since 1970 UTC as "yyyy-MM-ddTHH:mm:ssZ".
std::string formatTime(std::int64_t seconds);
// Reads RFC 3339 text ("2013-05-07T00:00:00Z", "...+0000", "...+02:00", fractions allowed);
// nothing when the text is not such a time stamp.
std::optional<std::int64_t> parseTime(std::string_view text);

// Number of user-perceived characters (grapheme clusters) of UTF-8 text.
std::int64_t graphemeCount(std::string_view utf8);

// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(size_t bytes);
// A one-way digest of a bearer token; only digests are stored.
std::string tokenDigest(std::string_view token);
// Compares secrets in constant time.
bool secretsEqual(std::string_view a, std::string_view b);

std::string lowercase(std::string_view text);
// A plausible address: one "@", something before it, a dot in the domain, no spaces.
bool looksLikeEmail(std::string_view address);
// Addresses in the domains reserved for examples mark test accounts.
bool isExampleAddress(std::string_view address);
bool isDecimalId(std::string_view text);

}  // namespace devserver
