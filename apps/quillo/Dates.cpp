/*
 * Converts both ways between what the user types or reads and FHDate. Parsing goes from the text
 * to small strict checks (number, weekdayNamed, parseTime, parseCalendarDate), and the date engine
 * is asked only once the parts make sense; whatever fails a check comes back as nullopt. Floating
 * days and instants share the type FHDate, so the caller must know which one it holds: floating
 * days are formatted in UTC and instants in the local zone. The wordings count days from the
 * current today, so the same date can read differently tomorrow.
 */
#include "Dates.h"

#include <array>
#include <cctype>
#include <charconv>

#include "fhapi/FHCalendar.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHTimeZone.h"

namespace quillo {

namespace {

constexpr unsigned kDayUnits = FHCalendarUnitYear | FHCalendarUnitMonth | FHCalendarUnitDay;

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Digits only, so a sign or a space gives nullopt, as empty text does. The result of from_chars is
// not looked at, which relies on short input: the callers pass at most four digits.
std::optional<int> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; parseCalendarDate tests the month before it
// calls this.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD", checked strictly before the engine reads it (the engine reports what it
// cannot read, which is no way to tell a user about a typing error).
std::optional<FHDate> parseCalendarDate(std::string_view text) {
  // The fixed length and dash positions keep the substr calls below in range and demand leading
  // zeros: "2013-5-7" is refused. "2013-02-29" passes here but fails the day test, since 2013 has
  // 28 days in February.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = number(text.substr(0, 4));
  auto month = number(text.substr(5, 2));
  auto day = number(text.substr(8, 2));
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
      *day > daysInMonth(*year, *month))
    return std::nullopt;
  return FHDateFormatter::dateFromString(text);
}

// Weekday numbers as the calendar counts them: 1 is Sunday.
std::optional<int> weekdayNamed(const std::string& name) {
  static constexpr std::array<const char*, 7> kNames = {
      "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  // Takes the full name or exactly its first three letters, in lower case: "fri" matches at index
  // 5 and gives 6, while "frid" gives nothing.
  for (size_t i = 0; i < kNames.size(); ++i) {
    std::string_view full = kNames[i];
    if (name == full || (name.size() == 3 && full.substr(0, 3) == name))
      return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// Starts at tomorrow and tries seven days, so each weekday comes up once and today's own name
// means a week from now: "friday" typed on a Friday is 7 days ahead.
std::optional<FHDate> nextWeekday(int weekday) {
  for (long days = 1; days <= 7; ++days) {
    FHDate candidate = FHDate::dateWithDaysFromNow(days);
    auto parts =
        FHCalendar::components(FHCalendarUnitWeekday, candidate, kFHGregorianCalendarIdentifier);
    if (parts && parts->weekday == weekday) return candidate;
  }
  return std::nullopt;
}

// "HH:MM" as hour and minute.
std::optional<std::pair<int, int>> parseTime(std::string_view text) {
  auto colon = text.find(':');
  // One or two digits before the colon and exactly two after it. "9:30" has its colon at 1 and 4 -
  // 1 = 3, so it passes; "9:5" does not.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3)
    return std::nullopt;
  auto hour = number(text.substr(0, colon));
  auto minute = number(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return std::make_pair(*hour, *minute);
}

std::string formatted(FHDate date, const char* pattern, const FHTimeZone& zone) {
  FHDateFormatter formatter;
  formatter.setLocale(FHLocale::currentLocaleIdentifier());
  formatter.setTimeZone(zone);
  formatter.setDateFormat(pattern);
  return formatter.format(date).value_or("");
}

// The floating day of the local date an instant falls on.
FHDate localDayOf(FHDate instant) {
  // Shifts to local time before cutting to midnight, otherwise the UTC date would be used: 22:30
  // UTC on May 7 belongs to May 8 in a zone two hours ahead.
  return FHCalendar::resetDateToMidnight(instant.convertToLocalTimeZone(),
                                         kFHGregorianCalendarIdentifier)
      .value_or(instant);
}

}  // namespace

// Words are matched without regard to case; anything else must be a calendar date.
std::optional<FHDate> parseDay(std::string_view text) {
  const std::string word = lowered(text);
  if (word == "today") return FHDate::dateWithDaysFromNow(0);
  if (word == "tomorrow") return FHDate::dateWithDaysFromNow(1);
  if (word == "yesterday") return FHDate::dateWithDaysFromNow(-1);
  if (auto weekday = weekdayNamed(word)) return nextWeekday(*weekday);
  return parseCalendarDate(text);
}

std::optional<FHDate> parseLocalDateTime(std::string_view text) {
  std::string_view dayPart = "today";
  std::string_view timePart = text;
  // Splits at the last space or capital T, so "fri 09:30" and "2013-05-07T09:30" both work. With
  // neither present the whole text is the time and the day stays "today".
  if (auto split = text.find_last_of(" T"); split != std::string_view::npos) {
    dayPart = text.substr(0, split);
    timePart = text.substr(split + 1);
  }
  auto day = parseDay(dayPart);
  auto time = parseTime(timePart);
  if (!day || !time) return std::nullopt;
  auto date = FHCalendar::components(kDayUnits, *day, kFHGregorianCalendarIdentifier);
  if (!date) return std::nullopt;
  date->hour = time->first;
  date->minute = time->second;
  date->second = 0;
  // The Gregorian calendar in the local zone: the user's calendar system may count years
  // otherwise, but the date typed is a Gregorian one.
  return FHCalendar::gregorianCalendar()->dateOfComponents(*date);
}

// Today goes first, so tomorrow gives 1 and yesterday -1.
long daysFromToday(FHDate floatingDay) {
  return FHDate::daysBetweenDates(FHDate::dateWithDaysFromNow(0), floatingDay);
}

std::string dayText(FHDate floatingDay) {
  return FHDateFormatter::stringFromDate(floatingDay).value_or("");
}

std::string dayInWords(FHDate floatingDay) {
  const long days = daysFromToday(floatingDay);
  // Only 2 to 6 days ahead get a bare weekday name; at 7 it would be today's own weekday and
  // ambiguous. UTC is needed because a floating day is midnight UTC, which is still the day before
  // in zones west of it.
  if (days >= 2 && days <= 6) return formatted(floatingDay, "EEEE", FHTimeZone::UTC());
  return floatingDay.relativeDayDescriptionForTimeZone(0, 1);
}

std::string localDateTimeText(FHDate instant) {
  return formatted(instant, "yyyy-MM-dd HH:mm", FHTimeZone::localTimeZone());
}

std::string instantInWords(FHDate instant) {
  // The day words come from the floating local day and the clock time from the instant itself,
  // hence the two different zones below.
  const FHDate day = localDayOf(instant);
  const long days = daysFromToday(day);
  std::string when = days >= 2 && days <= 6 ? formatted(day, "EEE", FHTimeZone::UTC())
                                            : day.relativeDayDescriptionForTimeZone(0, 1);
  return when + " " + formatted(instant, "HH:mm", FHTimeZone::localTimeZone());
}

std::string instantText(FHDate instant) {
  return FHDateFormatter::ISO8601StringFromUTCDate(instant).value_or("");
}

}  // namespace quillo
