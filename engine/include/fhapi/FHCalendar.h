// FHCalendar: calendar arithmetic for the date helpers, through ICU.
//
// An FHCalendar object is a calendar of the desktop platform's kind (a calendar system, a
// locale and a time zone); it is not safe for concurrent use by itself. The static functions
// are the engine's calendar operations and may be called from any thread: with no identifier
// they use the user's current calendar (a fresh object in the local time zone), with
// kFHGregorianCalendarIdentifier the one shared Gregorian calendar in UTC, holding its lock
// for the call. Missing arguments give missing results.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fhapi/FHDate.h"
#include "fhapi/FHTimeZone.h"

inline constexpr std::string_view kFHGregorianCalendarIdentifier = "gregorian";

// Calendar units, combined as a bit set.
enum FHCalendarUnit : unsigned {
  FHCalendarUnitEra = 1u << 1,
  FHCalendarUnitYear = 1u << 2,
  FHCalendarUnitMonth = 1u << 3,
  FHCalendarUnitDay = 1u << 4,
  FHCalendarUnitHour = 1u << 5,
  FHCalendarUnitMinute = 1u << 6,
  FHCalendarUnitSecond = 1u << 7,
  FHCalendarUnitWeek = 1u << 8,             // week of the year
  FHCalendarUnitWeekday = 1u << 9,          // 1 is Sunday
  FHCalendarUnitWeekdayOrdinal = 1u << 10,  // which such weekday of the month
};

// The units the helpers take of a date: everything but the era.
inline constexpr unsigned kFHDateComponentUnits =
    FHCalendarUnitYear | FHCalendarUnitMonth | FHCalendarUnitDay | FHCalendarUnitHour |
    FHCalendarUnitMinute | FHCalendarUnitSecond | FHCalendarUnitWeek | FHCalendarUnitWeekday |
    FHCalendarUnitWeekdayOrdinal;

// Calendar fields; a field not set is empty. Months count from 1.
struct FHDateComponents {
  std::optional<int> era, year, month, day, hour, minute, second, week, weekday, weekdayOrdinal;
  bool operator==(const FHDateComponents&) const = default;
};

class FHCalendar {
 public:
  ~FHCalendar();
  FHCalendar(const FHCalendar&) = delete;
  FHCalendar& operator=(const FHCalendar&) = delete;

  // The user's calendar (the calendar system of the user's locale) in the local time zone.
  static std::shared_ptr<FHCalendar> currentCalendar();
  // A new Gregorian calendar in the local time zone and the user's locale.
  static std::shared_ptr<FHCalendar> gregorianCalendar();

  std::string calendarIdentifier() const;  // "gregorian", "buddhist", ...
  void setTimeZone(const FHTimeZone& zone);
  FHTimeZone timeZone() const;
  void setLocale(const std::string& identifier);

  // The platform operations; the caller holds mutex() for a shared calendar.
  FHDateComponents componentsOfDate(unsigned units, FHDate date);
  std::optional<FHDate> dateOfComponents(const FHDateComponents& components);
  FHDateComponents componentsBetween(unsigned units, FHDate start, FHDate end);
  std::optional<FHDate> dateByAdding(const FHDateComponents& components, FHDate date);

  std::mutex& mutex() const { return mutex_; }

  // ---- the engine's calendar operations ----

  // No identifier: a fresh current calendar; Gregorian: the shared Gregorian UTC calendar
  // ("en_US_POSIX"); anything else: the assertion report and nothing.
  static std::shared_ptr<FHCalendar> sharedWithIdentifier(
      std::optional<std::string_view> identifier);
  // The start of the date's day in that calendar (Gregorian: midnight UTC of its UTC day).
  static std::optional<FHDate> resetDateToMidnight(std::optional<FHDate> date,
                                                   std::optional<std::string_view> identifier);
  static std::optional<FHDate> dateFromComponents(std::optional<FHDateComponents> components,
                                                  std::optional<std::string_view> identifier);
  static std::optional<FHDateComponents> components(unsigned units, std::optional<FHDate> date,
                                                    std::optional<std::string_view> identifier);
  // The difference between two dates in the given units, larger units first.
  static std::optional<FHDateComponents> components(unsigned units, std::optional<FHDate> start,
                                                    std::optional<FHDate> end,
                                                    std::optional<std::string_view> identifier);
  static std::optional<FHDate> dateByAddingComponents(std::optional<FHDateComponents> components,
                                                      std::optional<FHDate> date,
                                                      std::optional<std::string_view> identifier);
  // True when the user's locale writes the time of day without an AM or PM symbol.
  static bool userPrefers24HourFormat();

  struct Impl;

 private:
  explicit FHCalendar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;
};
