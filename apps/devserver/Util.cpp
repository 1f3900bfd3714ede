/*
 * Converts times and text, makes random identifiers and digests, and checks addresses and numbers
 * for the rest of the service. The functions keep no state between calls. formatTime writes a
 * single form, UTC in whole seconds, while parseTime also accepts fractions and offsets. ICU does
 * the character counting and libsodium the random and hashing work; libsodium needs sodium_init()
 * to have run first.
 */
#include "Util.h"

#include <sodium.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

namespace devserver {

// The fixed width makes texts with four-digit years sort in order of time.
std::string formatTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

namespace {

// Sets out only on success. The length test lets callers pass a position beyond the end.
bool digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<std::int64_t> parseTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size test has to stand before the first s[4], since the later index accesses rely on at
  // least 19 characters.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 admits leap seconds; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    // A fraction needs at least one digit and is then dropped, not rounded.
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
    size_t m = pos + 3;
    if (m < s.size() && s[m] == ':') ++m;
    if (!digits(s, m, 2, om) || oh > 23 || om > 59) return std::nullopt;
    // "+02:30" gives 9000 seconds, subtracted at the end because local time runs ahead of UTC:
    // 12:00:00+02:30 is 09:30:00Z.
    offset = sign * (oh * 3600 + om * 60);
    pos = m + 2;
  } else {
    // A time without a zone is refused, as it would not name one moment.
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

std::int64_t graphemeCount(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the count falls back to code points, so an "e" with a separate accent
  // counts as 2 instead of 1.
  if (U_FAILURE(status) || !it) return text.countChar32();
  it->setText(text);
  std::int64_t count = 0;
  // Each boundary after the start closes one character, so an empty text gives 0.
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing NUL, hence the extra byte that pop_back removes.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  hex.pop_back();
  return hex;
}

// Unkeyed, so the same token gives the same 64 digits each time and can be found by equality.
std::string tokenDigest(std::string_view token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool secretsEqual(std::string_view a, std::string_view b) {
  // sodium_memcmp takes a single length, so sizes must match first. Its running time does not
  // depend on where the contents differ.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool looksLikeEmail(std::string_view a) {
  auto at = a.find('@');
  if (at == std::string_view::npos || at == 0 || a.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  auto domain = a.substr(at + 1);
  auto dot = domain.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= domain.size()) return false;
  return std::none_of(a.begin(), a.end(),
                      [](unsigned char c) { return std::isspace(c) || c < 32; });
}

bool isExampleAddress(std::string_view address) {
  std::string a = lowercase(address);
  auto at = a.rfind('@');
  if (at == std::string::npos) return false;
  std::string domain = a.substr(at + 1);
  auto endsWith = [&](std::string_view suffix) {
    return domain.size() >= suffix.size() &&
           domain.compare(domain.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // The leading dot keeps "notexample.com" out while "mail.example.com" and "shop.example" match.
  return domain == "example.com" || domain == "example.net" || domain == "example.org" ||
         endsWith(".example.com") || endsWith(".example.net") || endsWith(".example.org") ||
         endsWith(".example");
}

// 18 digits always fit in 64 bits, and refusing a leading zero leaves each id one spelling.
bool isDecimalId(std::string_view text) {
  return !text.empty() && text.size() <= 18 && text[0] != '0' &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace devserver
