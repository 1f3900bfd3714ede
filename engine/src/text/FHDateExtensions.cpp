// The date operations of FHDate: floating days, the date cache, conversions, comparisons and
// the relative texts.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "fhapi/FHCache.h"
#include "fhapi/FHCalendar.h"
#include "fhapi/FHDate.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHTimeZone.h"
#include "text/FHDatePatterns.h"
#include "text/FHTextFormat.h"

namespace {

constexpr unsigned kDayUnits = FHCalendarUnitYear | FHCalendarUnitMonth | FHCalendarUnitDay;

// Hands out the cached date for the key, with make as its source. It takes a plain function
// pointer, so the lambdas passed in cannot capture. Each key must belong to one maker, or two
// dates would share a slot.
FHDate cached(const char* key, FHDate (*make)()) {
  return FHDate::dateCache().objectForKey(key, make);
}

// round(value) as a whole number, held within the range of long.
long roundedCount(double value) {
  double rounded = std::round(value);
  // Infinity is brought into range here, but NaN passes through clamp, so callers rule it out
  // first. Half of the range is used because LONG_MAX itself can round up as a double and overflow
  // the cast.
  rounded =
      std::clamp(rounded, static_cast<double>(LONG_MIN / 2), static_cast<double>(LONG_MAX / 2));
  return static_cast<long>(rounded);
}

FHDateComponents dayOf(FHCalendar& calendar, FHDate date) {
  return calendar.componentsOfDate(kDayUnits, date);
}

bool sameDay(const FHDateComponents& a, const FHDateComponents& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

// Takes the calendar day of now, sets its time to zero and adds the days. A failing step falls
// back to the last date known: now until midnight is found, midnight after that.
FHDate FHDate::dateWithDaysFromNow(long days) {
  const FHDate now = FHDate::date();
  auto today = FHCalendar::components(kDayUnits, now, std::nullopt);
  if (!today) return now;
  today->hour = today->minute = today->second = 0;
  auto midnight = FHCalendar::dateFromComponents(today, kFHGregorianCalendarIdentifier);
  if (!midnight) return now;
  // Whole days in the UTC calendar are n x 24 hours; counting days keeps large n in range.
  FHDateComponents offset;
  // day takes an int, so a count beyond its range is held at the limit instead of wrapping.
  offset.day = static_cast<int>(std::clamp<long>(days, INT_MIN, INT_MAX));
  return FHCalendar::dateByAddingComponents(offset, midnight, kFHGregorianCalendarIdentifier)
      .value_or(*midnight);
}

FHDate FHDate::dateToday() {
  return cached("today", [] { return dateWithDaysFromNow(0); });
}
FHDate FHDate::dateTomorrow() {
  return cached("tomorrow", [] { return dateWithDaysFromNow(1); });
}
FHDate FHDate::dateYesterday() {
  return cached("yesterday", [] { return dateWithDaysFromNow(-1); });
}

// The maker calls dateToday(), which enters the same cache again, so the cache has to allow a
// nested objectForKey.
FHDate FHDate::todayMidnight() {
  return cached("todayMidnight", [] {
    return FHCalendar::resetDateToMidnight(dateToday(), kFHGregorianCalendarIdentifier)
        .value_or(dateToday());
  });
}
FHDate FHDate::tomorrowMidnight() {
  return cached("tomorrowMidnight", [] {
    return FHCalendar::resetDateToMidnight(dateTomorrow(), kFHGregorianCalendarIdentifier)
        .value_or(dateTomorrow());
  });
}
FHDate FHDate::dayAfterTomorrowMidnight() {
  return cached("dayAfterTomorrowMidnight", [] {
    FHDate dayAfter = dateWithDaysFromNow(2);
    return FHCalendar::resetDateToMidnight(dayAfter, kFHGregorianCalendarIdentifier)
        .value_or(dayAfter);
  });
}

FHDate FHDate::dateWithMinutesBeforeNow(unsigned long minutes) {
  return FHDate::date().dateByAddingTimeInterval(-60.0 * static_cast<double>(minutes));
}

FHCache<FHDate>& FHDate::dateCache() {
  static FHCache<FHDate> cache("com.fernhollow.fhapiengine.nsdate-cache");
  return cache;
}

// The cached days are counted from the time they were made, not read. isToday(), isTomorrow() and
// isYesterday() compare against them, so clearing here makes those follow a new day.
void FHDate::invalidateCachedDates() {
  dateCache().removeAllObjects();
}

// Moves the instant itself by the offset in force at this date: two hours east of GMT, 12:00
// becomes 10:00. Applying it twice therefore shifts twice.
FHDate FHDate::convertToUTC() const {
  return dateByAddingTimeInterval(0 - FHTimeZone::localTimeZone().secondsFromGMTForDate(*this));
}

FHDate FHDate::convertToLocalTimeZone() const {
  return dateByAddingTimeInterval(FHTimeZone::defaultTimeZone().secondsFromGMTForDate(*this));
}

bool FHDate::isEqualToDateIgnoringTime(FHDate other) const {
  // One calendar object splits both dates, so they are cut at the same day boundary.
  auto calendar = FHCalendar::currentCalendar();
  return sameDay(dayOf(*calendar, *this), dayOf(*calendar, other));
}

bool FHDate::isToday() const {
  return isEqualToDateIgnoringTime(dateToday());
}
bool FHDate::isTomorrow() const {
  return isEqualToDateIgnoringTime(dateTomorrow());
}
bool FHDate::isYesterday() const {
  return isEqualToDateIgnoringTime(dateYesterday());
}

bool FHDate::isTodayInUTCTimeZone() const {
  return isEqualToDateIgnoringTime(dateToday().convertToUTC());
}
bool FHDate::isTomorrowInUTCTimeZone() const {
  return isEqualToDateIgnoringTime(dateTomorrow().convertToUTC());
}
bool FHDate::isYesterdayInUTCTimeZone() const {
  return isEqualToDateIgnoringTime(dateYesterday().convertToUTC());
}

bool FHDate::isThisYear() const {
  auto calendar = FHCalendar::currentCalendar();
  return calendar->componentsOfDate(FHCalendarUnitYear, *this).year ==
         calendar->componentsOfDate(FHCalendarUnitYear, FHDate::date()).year;
}

// A result of 0 also stands for a difference that could not be computed.
long FHDate::daysBetweenDates(FHDate start, FHDate end) {
  auto difference =
      FHCalendar::components(FHCalendarUnitDay, start, end, kFHGregorianCalendarIdentifier);
  return difference ? difference->day.value_or(0) : 0;
}

// ---- texts ----

namespace {

// In seconds. kYear is a mean year of about 365.24 days and kMonth a twelfth of it.
constexpr double kMinute = 60, kHour = 3600, kDay = 86400, kWeek = 604800, kMonth = 2629743,
                 kYear = 31556926;

// "n units ago" with the singular text for n < 2 (no number in it) and the plural otherwise.
std::string agoInUnits(double elapsed, double unit, const char* singular, const char* plural) {
  // Rounds instead of truncating: 80 s is 1.33 minutes and takes the singular, 90 s is 1.5 and
  // becomes 2. Near the end of a band the count can reach the next unit, as 3590 s gives 60
  // minutes.
  long n = roundedCount(elapsed / unit);
  if (n < 2) return FHLocalizedString(singular);
  return fh_text::formatWithArguments(FHLocalizedString(plural), {std::to_string(n)});
}

// "label_relative_time_ago" with the number and the unit's word (singular for n <= 1).
std::string agoInWords(double elapsed, double unit, const char* singular, const char* plural) {
  long n = roundedCount(elapsed / unit);
  return fh_text::formatWithArguments(
      FHLocalizedString("label_relative_time_ago"),
      {std::to_string(n), FHLocalizedString(n <= 1 ? singular : plural)});
}

}  // namespace

std::string FHDate::relativeTimestampFromUTCWithStyle(int style) const {
  const double d = FHDate::date().timeIntervalSinceDate(*this);
  // Style 1 counts days up to a year, so an age of 40 days stays in days and the week and month
  // branches are not reached. Other styles leave days after a week, and 40 days round to 1 month.
  const double daysUpTo = style == 1 ? kYear : kWeek;
  // Written as a negated >= so that NaN lands here too and does not reach roundedCount.
  if (!(d >= kMinute)) return FHLocalizedString("settings_just_synced");  // also the future
  if (d < kHour) {
    return agoInUnits(d, kMinute, "label_relative_time_minute_ago",
                      "label_relative_time_minute_ago_plural");
  }
  if (d < kDay) {
    return agoInUnits(d, kHour, "label_relative_time_hour_ago",
                      "label_relative_time_hour_ago_plural");
  }
  if (d < daysUpTo) {
    return agoInUnits(d, kDay, "label_relative_time_day_ago", "label_relative_time_day_ago_plural");
  }
  if (d < kMonth) return agoInWords(d, kWeek, "label_time_week", "label_time_week_plural");
  if (d < kYear) return agoInWords(d, kMonth, "label_time_month", "label_time_month_plural");
  return agoInWords(d, kYear, "label_time_year", "label_time_year_plural");
}

std::string FHDate::countdownToTimestampInUTC() const {
  const double x = timeIntervalSinceDate(FHDate::date());
  if (!(x > 0)) return "";
  struct Band {
    double below;
    double unit;
    const char* one;
    const char* name;
  };
  static constexpr Band kBands[] = {
      {kMinute, 1, "a", "second"},
      {kHour, kMinute, "around a", "minute"},
      {kDay, kHour, "an", "hour"},
      {INFINITY, kDay, "a", "day"},
  };
  // The first band whose limit lies above x applies: 5400 s is below kDay, makes 1.5 hours and
  // reads "2 hours", while 3600 s reads "an hour". Infinity fits no band and ends at the empty
  // text after the loop.
  for (const Band& band : kBands) {
    if (x >= band.below) continue;
    long n = roundedCount(x / band.unit);
    std::string text = n == 1 ? band.one : std::to_string(n);
    text += ' ';
    text += band.name;
    if (n >= 2) text += 's';
    return text;
  }
  return "";
}

// Today, yesterday and tomorrow get fixed texts. Other days are written by a shared formatter that
// is borrowed for the purpose: lock it, switch to the user's locale, format, put the old locale
// back.
std::string FHDate::relativeDayDescriptionForTimeZone(int zoneMode, int style) const {
  const bool instant = zoneMode == 1;
  if (instant ? isTodayInUTCTimeZone() : isToday()) {
    return FHLocalizedString("label_relative_date_today");
  }
  if (instant ? isYesterdayInUTCTimeZone() : isYesterday()) {
    return FHLocalizedString("label_relative_date_yesterday");
  }
  if (instant ? isTomorrowInUTCTimeZone() : isTomorrow()) {
    return FHLocalizedString("label_relative_date_tomorrow");
  }
  const bool thisYear = isThisYear();
  const std::string userLocale = FHLocale::currentLocaleIdentifier();
  auto formatter = instant ? FHDateFormatter::sharedLocalDateFormatter()
                           : FHDateFormatter::sharedDateFormatter();
  // Held to the end, since other threads use the same formatter and could change its locale or
  // pattern before the text is made.
  std::lock_guard lock(formatter->mutex());
  std::string remembered = formatter->locale();
  formatter->setLocale(userLocale);
  switch (style) {
    case 0:
      formatter->setDateStyle(FHDateFormatterMediumStyle);
      // A time style left by an earlier style-based text must not add a time to a day.
      formatter->setTimeStyle(FHDateFormatterNoStyle);
      break;
    case 1:
      // bestPattern fits the field order to the user's locale; the year is left out when the date
      // falls in the current one.
      formatter->setDateFormat(
          fh_text::bestPattern(thisYear ? "EEE, MMM d" : "EEE, MMM d, yyyy", userLocale));
      break;
    case 2:
      formatter->setDateFormat(
          fh_text::bestPattern(thisYear ? "EEE, MMMM d" : "EEE, MMMM d, yyyy", userLocale));
      break;
    default:
      break;  // the formatter's last pattern
  }
  std::string text = formatter->format(*this).value_or("");
  // Only the locale is put back. The pattern or styles stay as set, and the default case above
  // relies on what was left.
  formatter->setLocale(std::move(remembered));
  return text;
}

std::string FHDate::description() const {
  // Rounds down so that dates before 1970 land in the second they belong to: -0.5 becomes -1,
  // which is 23:59:59 of the day before.
  const double seconds = std::floor(seconds_);
  // Far beyond any calendar the engine shows; written as a plain number instead.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) {
    char text[64];
    std::snprintf(text, sizeof text, "%g seconds since 1970 +0000", seconds_);
    return text;
  }
  long long total = static_cast<long long>(seconds);
  long long days = total / 86400;
  long long rest = total % 86400;
  // Division truncates toward zero, so -1 s gives day 0 and rest -1; the correction makes it day
  // -1 and rest 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date of a day count (proleptic Gregorian).
  days += 719468;
  // Day 0 now lies at 0000-03-01, so a leap day comes last in its year. The day before 1970 is
  // 719467: era 4, doe 135079, yoe 369, doy 305, mp 9, hence day 31, month 12 and year 369 + 1600
  // = 1969.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  // Years run from March here, so January and February belong to the next calendar year.
  const long long year = yoe + era * 400 + (month <= 2);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld +0000", year, month,
                day, rest / 3600, rest / 60 % 60, rest % 60);
  return text;
}
