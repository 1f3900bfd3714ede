// FHDate: an instant, seconds since 1970-01-01 00:00:00 UTC with sub-second precision.
//
// A floating day (a calendar day without a time) is the FHDate of midnight UTC of that date.
// FHDate is a plain value: copy it freely, compare it, use it from any thread.
//
// The date operations below the core read "now" from the injectable clock (FHClock), the local
// time zone and the user's locale from their process-wide settings (FHTimeZone.h), and may be
// called from any thread. "The user's current calendar" is the calendar of the user's locale
// in the local time zone.
#pragma once

#include <compare>
#include <string>

using FHTimeInterval = double;  // seconds

template <typename V>
class FHCache;

class FHDate {
 public:
  constexpr FHDate() = default;  // the reference instant, 1970-01-01 00:00:00 UTC
  static constexpr FHDate dateWithTimeIntervalSince1970(FHTimeInterval seconds) {
    FHDate d;
    d.seconds_ = seconds;
    return d;
  }
  // The current instant of the injectable clock (FHClock::current()).
  static FHDate date();
  // Far before and after any instant the engine handles (year 0001 and year 4001).
  static constexpr FHDate distantPast() { return dateWithTimeIntervalSince1970(-62135769600.0); }
  static constexpr FHDate distantFuture() { return dateWithTimeIntervalSince1970(64092211200.0); }

  constexpr FHTimeInterval timeIntervalSince1970() const { return seconds_; }
  constexpr FHTimeInterval timeIntervalSinceDate(FHDate other) const {
    return seconds_ - other.seconds_;
  }
  constexpr FHDate dateByAddingTimeInterval(FHTimeInterval seconds) const {
    return dateWithTimeIntervalSince1970(seconds_ + seconds);
  }

  constexpr auto operator<=>(const FHDate&) const = default;
  constexpr bool operator==(const FHDate&) const = default;

  // ---- floating days and the date cache ----

  // The floating day `days` days from the user's today (the day of now in the user's current
  // calendar, as midnight UTC). Not cached.
  static FHDate dateWithDaysFromNow(long days);
  // dateWithDaysFromNow 0, 1 and -1, kept in the date cache.
  static FHDate dateToday();
  static FHDate dateTomorrow();
  static FHDate dateYesterday();
  // Midnight UTC of today, tomorrow and the day after, kept in the date cache.
  static FHDate todayMidnight();
  static FHDate tomorrowMidnight();
  static FHDate dayAfterTomorrowMidnight();
  // Now minus `minutes` minutes.
  static FHDate dateWithMinutesBeforeNow(unsigned long minutes);
  // The process-wide cache "com.fernhollow.fhapiengine.nsdate-cache". Nothing rolls it over
  // at midnight: the host calls invalidateCachedDates when the day changes.
  static FHCache<FHDate>& dateCache();
  static void invalidateCachedDates();

  // ---- between floating days and real instants ----

  // The receiver minus the local time zone's offset at the receiver: the local midnight of a
  // floating day's date.
  FHDate convertToUTC() const;
  // The receiver plus the local offset at the receiver: the floating day of a local midnight.
  FHDate convertToLocalTimeZone() const;

  // ---- comparisons ----

  // Same year, month and day in the user's current calendar.
  bool isEqualToDateIgnoringTime(FHDate other) const;
  // For floating days.
  bool isToday() const;
  bool isTomorrow() const;
  bool isYesterday() const;
  // For real instants.
  bool isTodayInUTCTimeZone() const;
  bool isTomorrowInUTCTimeZone() const;
  bool isYesterdayInUTCTimeZone() const;
  // Same year as now in the user's current calendar.
  bool isThisYear() const;
  // Equal dates count as both earlier and later.
  bool isEarlierThanDate(FHDate other) const { return seconds_ <= other.seconds_; }
  bool isLaterThanDate(FHDate other) const { return seconds_ >= other.seconds_; }
  // The whole days from start to end in the Gregorian UTC calendar (negative when end is
  // earlier).
  static long daysBetweenDates(FHDate start, FHDate end);

  // ---- texts ----

  // How long ago the receiver was, from the host's string table ("settings_just_synced",
  // "label_relative_time_minute_ago", ...). Style 1 counts in days up to a year.
  std::string relativeTimestampFromUTCWithStyle(int style) const;
  // How long until the receiver, in fixed English ("2 minutes", "an hour"); "" when past.
  std::string countdownToTimestampInUTC() const;
  // "label_relative_date_today" / "..._yesterday" / "..._tomorrow", else the date in the user's
  // locale: style 0 the medium date, 1 "EEE, MMM d", 2 "EEE, MMMM d" (with the year when it is
  // not this year). zoneMode 1 treats the receiver as a real instant, others as a floating day.
  std::string relativeDayDescriptionForTimeZone(int zoneMode, int style) const;

  // "2013-05-07 10:20:30 +0000".
  std::string description() const;

 private:
  FHTimeInterval seconds_ = 0.0;
};
