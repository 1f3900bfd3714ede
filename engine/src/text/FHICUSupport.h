// Conversions between the engine's values and ICU's, for the date helpers.
#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>

#include "fhapi/FHDate.h"
#include "fhapi/FHTimeZone.h"

// The zone is held const, so code that needs an ICU zone of its own takes a copy through
// cloneZone.
struct FHTimeZone::Impl {
  std::unique_ptr<const icu::TimeZone> zone;
};

namespace fh_text {

inline icu::UnicodeString unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

inline std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// UDate counts milliseconds since 1970 as a double, so 1.5 seconds becomes 1500; fromUDate is the
// inverse.
inline UDate udate(FHDate date) {
  return date.timeIntervalSince1970() * 1000.0;
}
inline FHDate fromUDate(UDate millis) {
  return FHDate::dateWithTimeIntervalSince1970(millis / 1000.0);
}

// The caller owns the returned copy and must delete it or hand it to an ICU object that adopts it.
// The zone inside must not be null.
inline icu::TimeZone* cloneZone(const FHTimeZone& zone) {
  return zone.impl().zone->clone();
}

inline icu::Locale locale(const std::string& identifier) {
  return icu::Locale::createCanonical(identifier.c_str());
}

}  // namespace fh_text
