// Puts a date test anywhere on the globe at any instant: a manual clock, a local time zone,
// the en_US locale, fresh caches, and captured reports.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "../platform/core/FHTemporaryHome.h"  // FHReportCollector
#include "fhapi/FHClock.h"
#include "fhapi/FHDate.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHTimeZone.h"

// The instant of a UTC wall-clock time, made without the code under test.
inline FHDate utcDate(int year, int month, int day, int hour = 0, int minute = 0,
                      double second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return FHDate::dateWithTimeIntervalSince1970(static_cast<double>(timegm(&t)) + second);
}

inline FHTimeZone zoneNamed(const char* name) {
  auto zone = FHTimeZone::timeZoneWithName(name);
  EXPECT_TRUE(zone.has_value()) << name;
  return zone ? *zone : FHTimeZone::UTC();
}

class FHDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHClock::setCurrent(clock_);
    FHLocale::setCurrentLocaleIdentifier("en_US");
    placeIn("UTC", utcDate(2013, 5, 7, 10, 20, 30));
  }
  void TearDown() override {
    FHSetStringLookup(nullptr);
    FHTimeZone::setDefaultTimeZone(std::nullopt);
    FHLocale::setCurrentLocaleIdentifier(std::nullopt);
    FHClock::setCurrent(nullptr);
    resetCaches();
  }

  // Moves the machine into `zone` at the instant `now`, as a host would after the user
  // travelled: the caches are invalidated.
  void placeIn(const char* zone, FHDate now) {
    FHTimeZone::setDefaultTimeZone(zoneNamed(zone));
    clock_->setNow(now);
    resetCaches();
  }
  void placeIn(const FHTimeZone& zone, FHDate now) {
    FHTimeZone::setDefaultTimeZone(zone);
    clock_->setNow(now);
    resetCaches();
  }
  static void resetCaches() {
    FHDate::invalidateCachedDates();
    FHDateFormatter::invalidateCachedDateFormatters();
  }

  std::shared_ptr<FHManualClock> clock_ = std::make_shared<FHManualClock>();
  FHReportCollector reports_;
};

// Dates in failure messages.
inline void PrintTo(const FHDate& date, std::ostream* out) {
  *out << date.description();
}
