// FHTimeZone and FHLocale: the zone and the locale the engine presents dates in.
//
// The process has one local time zone and one user locale. Both default to the machine's (the
// host zone ICU detects, the locale of the environment) and can be replaced for the whole
// process, so a host can follow the user's choice and tests can run anywhere on the globe.
// Both are safe to read and set from any thread; values already handed out keep their zone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fhapi/FHDate.h"

class FHTimeZone {
 public:
  // A fixed offset east of GMT, in seconds ("GMT" for 0).
  static FHTimeZone timeZoneForSecondsFromGMT(int seconds);
  // An IANA zone such as "Europe/Berlin", or nothing when the name is unknown.
  static std::optional<FHTimeZone> timeZoneWithName(std::string_view name);
  // "UTC", "GMT" and the abbreviations ICU knows ("EST", "CET", ...), or nothing.
  static std::optional<FHTimeZone> timeZoneWithAbbreviation(std::string_view abbreviation);
  static FHTimeZone UTC();

  // The process's local time zone: the one set with setDefaultTimeZone, else the machine's.
  // The desktop platform's system, local and default zones are all this zone here.
  static FHTimeZone systemTimeZone();
  static FHTimeZone localTimeZone() { return systemTimeZone(); }
  static FHTimeZone defaultTimeZone() { return systemTimeZone(); }
  // Replaces the local time zone for the whole process; nullopt goes back to the machine's.
  static void setDefaultTimeZone(std::optional<FHTimeZone> zone);

  std::string name() const;
  // Offset from GMT in effect at `date`, daylight-saving time included.
  int secondsFromGMTForDate(FHDate date) const;
  bool operator==(const FHTimeZone& other) const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit FHTimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

class FHLocale {
 public:
  FHLocale() = delete;
  // The user's locale identifier ("en_US", "de_DE"): the one set, else the environment's.
  static std::string currentLocaleIdentifier();
  // Replaces the user's locale for the whole process; nullopt goes back to the environment's.
  static void setCurrentLocaleIdentifier(std::optional<std::string> identifier);
};
