/*
 * Brings a time stamp into one spelling and reads its usual shapes digit by digit. The two
 * normalisers follow the same steps, one in a fixed buffer and the other through ICU for texts the
 * first turns down. readRFC3339Fast needs their output: a bare "Z" or a zone with a colon fits
 * none of the shapes it accepts.
 */
#include "text/FHRFC3339.h"

#include <cstdint>
#include <cstring>

#include "text/FHICUSupport.h"

namespace fh_text {

bool normalizeRFC3339ASCII(std::string_view text, NormalizedStamp& out) {
  if (text.size() > kMaxFastInput) return false;
  std::size_t n = 0;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    // Upper-casing comes before the test for "Z", so a lower-case "z" is expanded as well.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'Z') {
      std::memcpy(out.text + n, "-0000", 5);
      n += 5;
    } else {
      out.text[n++] = c;
    }
  }
  // Closes the gaps left by dropped colons in place. "2024-05-01T12:00:00+02:00" has 25 characters
  // and loses the one at index 22, giving 24; the colons of the time lie before index 20 and stay.
  if (n >= 21) {
    std::size_t kept = 20;
    for (std::size_t i = 20; i < n; ++i) {
      if (out.text[i] != ':') out.text[kept++] = out.text[i];
    }
    n = kept;
  }
  out.length = n;
  return true;
}

std::string normalizeRFC3339(std::string_view text) {
  icu::UnicodeString normalized = unicode(text);
  normalized.toUpper(icu::Locale::getRoot());
  normalized.findAndReplace(icu::UnicodeString(u"Z"), icu::UnicodeString(u"-0000"));
  if (normalized.length() >= 21) {
    icu::UnicodeString tail(normalized, 20);
    tail.findAndReplace(icu::UnicodeString(u":"), icu::UnicodeString());
    normalized.truncate(20);
    normalized.append(tail);
  }
  return utf8(normalized);
}

namespace {

// Does no bounds check: the caller must know that s holds Count characters from index at.
template <std::size_t Count>
inline bool readDigits(std::string_view s, std::size_t at, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + Count; ++i) {
    // Unsigned arithmetic wraps characters below '0' to huge values, so the one comparison with 9
    // rejects both sides.
    const unsigned digit = static_cast<unsigned char>(s[i]) - unsigned{'0'};
    if (digit > 9) return false;
    value = value * 10 + static_cast<int>(digit);
  }
  return true;
}

bool isLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs m in 1 to 12, as it indexes the table; the caller tests the month first.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last.
  y -= m <= 2;
  const std::int64_t era = y / 400;  // y >= 0 here
  const std::int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March: 1 March gives 0, 1 January gives 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<FHDate> readRFC3339Fast(std::string_view s) {
  const std::size_t n = s.size();
  // The lengths are date only, date and time, the same with a zone, and with milliseconds and a
  // zone. They also bound every index used below.
  if (n != 10 && n != 19 && n != 24 && n != 28) return std::nullopt;
  int year, month, day, hour = 0, minute = 0, second = 0, millis = 0, offset = 0;
  if (!readDigits<4>(s, 0, year) || s[4] != '-' || !readDigits<2>(s, 5, month) || s[7] != '-' ||
      !readDigits<2>(s, 8, day)) {
    return std::nullopt;
  }
  // Before 1600 the pattern engine's calendar is Julian; leave such dates to it.
  if (year < 1600 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return std::nullopt;
  }
  if (n > 10) {
    if (s[10] != 'T' || !readDigits<2>(s, 11, hour) || s[13] != ':' ||
        !readDigits<2>(s, 14, minute) || s[16] != ':' || !readDigits<2>(s, 17, second)) {
      return std::nullopt;
    }
    // A leap second, ":60", is declined here.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  if (n == 24 || n == 28) {
    std::size_t zoneAt = 19;
    if (n == 28) {
      if (s[19] != '.' || !readDigits<3>(s, 20, millis)) return std::nullopt;
      zoneAt = 23;
    }
    const char sign = s[zoneAt];
    int zoneHours, zoneMinutes;
    if ((sign != '+' && sign != '-') || !readDigits<2>(s, zoneAt + 1, zoneHours) ||
        !readDigits<2>(s, zoneAt + 3, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59) {
      return std::nullopt;
    }
    // "-0530" gives -19800 seconds. Without a zone the offset stays 0, so the text reads as UTC.
    offset = (zoneHours * 3600 + zoneMinutes * 60) * (sign == '-' ? -1 : 1);
  }
  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00 at +0200 is 10:00 UTC.
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return fromUDate(static_cast<double>(seconds * 1000 + millis));
}

}  // namespace fh_text
