/*
 * Wraps ICU time zones in shared, read-only handles and keeps two process-wide overrides, one for
 * the zone and one for the locale. A lookup by abbreviation first resolves a canonical ID and then
 * goes through the lookup by name, which refuses an ID that ICU does not give back unchanged. The
 * current zone or locale is the override if one is set, otherwise ICU's own default; one mutex
 * guards both overrides.
 */
#include "fhapi/FHTimeZone.h"

#include <unicode/simpletz.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "text/FHICUSupport.h"

namespace {

// Takes ownership of `zone`, which the handle's shared Impl then deletes.
std::shared_ptr<const FHTimeZone::Impl> wrap(icu::TimeZone* zone) {
  auto impl = std::make_shared<FHTimeZone::Impl>();
  impl->zone.reset(zone);
  return impl;
}

std::mutex settingsMutex;
std::optional<FHTimeZone> chosenZone;     // guarded by settingsMutex
std::optional<std::string> chosenLocale;  // guarded by settingsMutex

}  // namespace

// The ID shows whole minutes while the offset keeps the seconds: -12600 is 210 minutes, so
// "GMT-0330" with an offset of -12600000 ms. Zero stays plain "GMT".
FHTimeZone FHTimeZone::timeZoneForSecondsFromGMT(int seconds) {
  int minutes = std::abs(seconds) / 60;
  std::string id = "GMT";
  if (seconds != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d%02d", seconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    id += text;
  }
  return FHTimeZone(wrap(new icu::SimpleTimeZone(seconds * 1000, fh_text::unicode(id))));
}

std::optional<FHTimeZone> FHTimeZone::timeZoneWithName(std::string_view name) {
  icu::UnicodeString id = fh_text::unicode(name);
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  // ICU rewrites custom IDs, so "GMT+1" comes back as "GMT+01:00" and is refused by the comparison
  // below.
  icu::UnicodeString made;
  zone->getID(made);
  // An unknown name comes back as the "unknown" zone, whose offset is GMT's.
  if (*zone == icu::TimeZone::getUnknown() || made != id) return std::nullopt;
  return FHTimeZone(wrap(zone.release()));
}

std::optional<FHTimeZone> FHTimeZone::timeZoneWithAbbreviation(std::string_view abbreviation) {
  if (abbreviation == "UTC" || abbreviation == "GMT") return timeZoneWithName(abbreviation);
  // ICU maps the common abbreviations through its metazone names for a region-less locale.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id = fh_text::unicode(abbreviation);
  icu::UnicodeString canonical;
  icu::TimeZone::getCanonicalID(id, canonical, status);
  if (U_FAILURE(status)) return std::nullopt;
  return timeZoneWithName(fh_text::utf8(canonical));
}

FHTimeZone FHTimeZone::UTC() {
  return *timeZoneWithName("UTC");
}

FHTimeZone FHTimeZone::systemTimeZone() {
  {
    // Held only while the override is copied, so detecting the host zone does not block other
    // callers.
    std::lock_guard lock(settingsMutex);
    if (chosenZone) return *chosenZone;
  }
  // The machine's zone is read once, as the desktop platform caches its system zone.
  static const FHTimeZone host(wrap(icu::TimeZone::detectHostTimeZone()));
  return host;
}

void FHTimeZone::setDefaultTimeZone(std::optional<FHTimeZone> zone) {
  std::lock_guard lock(settingsMutex);
  chosenZone = std::move(zone);
}

std::string FHTimeZone::name() const {
  icu::UnicodeString id;
  impl_->zone->getID(id);
  return fh_text::utf8(id);
}

// ICU gives the standard offset and the daylight part apart, in milliseconds: -18000000 + 3600000
// gives -14400 seconds. A failure reads as 0.
int FHTimeZone::secondsFromGMTForDate(FHDate date) const {
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  impl_->zone->getOffset(fh_text::udate(date), false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  return (raw + dst) / 1000;
}

bool FHTimeZone::operator==(const FHTimeZone& other) const {
  return impl_ == other.impl_ || *impl_->zone == *other.impl_->zone;
}

std::string FHLocale::currentLocaleIdentifier() {
  {
    std::lock_guard lock(settingsMutex);
    if (chosenLocale) return *chosenLocale;
  }
  return icu::Locale::getDefault().getName();
}

void FHLocale::setCurrentLocaleIdentifier(std::optional<std::string> identifier) {
  std::lock_guard lock(settingsMutex);
  chosenLocale = std::move(identifier);
}
