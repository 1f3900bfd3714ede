// Days and times as quillo reads and shows them.
#include <gtest/gtest.h>

#include "Dates.h"
#include "StringTable.h"
#include "fhapi/FHCalendar.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHTimeZone.h"

namespace {

using quillo::parseDay;
using quillo::parseLocalDateTime;

// Gives each test the installed string table, which the wording of days draws on, and clears the
// default time zone afterwards. That zone is shared by the whole process, so one set by a test
// would otherwise shift the days and times of the tests after it.
class QuilloDates : public ::testing::Test {
 protected:
  void SetUp() override { quillo::installStringTable(); }
  void TearDown() override { FHTimeZone::setDefaultTimeZone(std::nullopt); }
};

TEST_F(QuilloDates, CalendarDatesAreCheckedStrictly) {
  struct Case {
    const char* text;
    const char* day;  // nullptr: refused
  };
  // A century is a leap year only when 400 divides it, so February 29 exists in 2000 but not in
  // 1900. Fields have a fixed width, which is why `2024-1-01` is refused, and nothing may follow
  // the date.
  const Case cases[] = {
      {"2024-02-29", "2024-02-29"}, {"2023-02-28", "2023-02-28"}, {"2000-02-29", "2000-02-29"},
      {"2023-02-29", nullptr},      {"1900-02-29", nullptr},      {"2024-04-31", nullptr},
      {"2024-13-01", nullptr},      {"2024-00-10", nullptr},      {"2024-1-01", nullptr},
      {"2024-01-01x", nullptr},     {"2024/01/01", nullptr},      {"", nullptr},
      {"someday", nullptr},
  };
  for (const auto& c : cases) {
    auto day = parseDay(c.text);
    if (!c.day) {
      EXPECT_FALSE(day) << c.text;
      continue;
    }
    // Has to stop the test on failure, because the next lines read the value.
    ASSERT_TRUE(day) << c.text;
    EXPECT_EQ(quillo::dayText(*day), c.day);
    // A floating day: midnight UTC of its date.
    EXPECT_EQ(static_cast<long>(day->timeIntervalSince1970()) % 86400, 0) << c.text;
  }
}

TEST_F(QuilloDates, WordsNameDaysFromTheLocalToday) {
  // The three words are tried in different cases, since case must not matter.
  EXPECT_EQ(parseDay("today"), FHDate::dateWithDaysFromNow(0));
  EXPECT_EQ(parseDay("Tomorrow"), FHDate::dateWithDaysFromNow(1));
  EXPECT_EQ(parseDay("YESTERDAY"), FHDate::dateWithDaysFromNow(-1));
  const char* const names[] = {"sunday",   "monday", "tuesday", "wednesday",
                               "thursday", "friday", "saturday"};
  // The calendar counts weekdays from 1 for Sunday to 7 for Saturday, one more than the index into
  // `names`.
  for (int weekday = 1; weekday <= 7; ++weekday) {
    // Each day is tried by its full name and by its first three letters, such as `sunday` and
    // `sun`.
    for (std::string name : {std::string(names[weekday - 1]), std::string(names[weekday - 1], 3)}) {
      auto day = parseDay(name);
      ASSERT_TRUE(day) << name;
      long ahead = quillo::daysFromToday(*day);
      // A weekday never means today: on a Monday, `monday` is 7 days ahead and not 0.
      EXPECT_GE(ahead, 1) << name;
      EXPECT_LE(ahead, 7) << name;
      auto parts =
          FHCalendar::components(FHCalendarUnitWeekday, *day, kFHGregorianCalendarIdentifier);
      EXPECT_EQ(parts->weekday, weekday) << name;
    }
  }
}

TEST_F(QuilloDates, ALocalTimeIsTheInstantOfTheLocalZone) {
  FHTimeZone::setDefaultTimeZone(FHTimeZone::timeZoneWithName("Asia/Kolkata"));  // UTC+5:30
  // The zone is 5 hours 30 minutes ahead of UTC, so 09:30 there is the instant 04:00 UTC. The text
  // shown for people turns it back into 09:30.
  auto at = parseLocalDateTime("2032-07-01 09:30");
  ASSERT_TRUE(at);
  EXPECT_EQ(quillo::instantText(*at), "2032-07-01T04:00:00Z");
  EXPECT_EQ(quillo::localDateTimeText(*at), "2032-07-01 09:30");
  EXPECT_EQ(parseLocalDateTime("2032-07-01T09:30"), at);
  // The day alone, a time alone, and nonsense.
  EXPECT_FALSE(parseLocalDateTime("2032-07-01"));
  // A time without a day is taken as today's.
  auto today = parseLocalDateTime("23:59");
  ASSERT_TRUE(today);
  // The instant is first shifted to local wall time and then cut to midnight, which gives the
  // floating day that `daysFromToday` counts with.
  EXPECT_EQ(quillo::daysFromToday(FHCalendar::resetDateToMidnight(today->convertToLocalTimeZone(),
                                                                  kFHGregorianCalendarIdentifier)
                                      .value()),
            0);
  // The hour ends at 23 and the minute at 59, and a day in words is refused, with or without a
  // time after it.
  for (const char* wrong : {"24:00", "9:60", "tomorrow", "tomorrow 9", "at noon", ""})
    EXPECT_FALSE(parseLocalDateTime(wrong)) << wrong;
}

TEST_F(QuilloDates, DaysInWordsForPeople) {
  EXPECT_EQ(quillo::dayInWords(FHDate::dateWithDaysFromNow(0)), "today");
  EXPECT_EQ(quillo::dayInWords(FHDate::dateWithDaysFromNow(1)), "tomorrow");
  EXPECT_EQ(quillo::dayInWords(FHDate::dateWithDaysFromNow(-1)), "yesterday");
  // Within the coming week: the weekday's name; further: the short date.
  FHDate inThreeDays = FHDate::dateWithDaysFromNow(3);
  // The expected name is worked out because it depends on the day the test runs. The formatter is
  // set to UTC since a floating day is midnight UTC, which in a zone west of it would still be the
  // day before.
  FHDateFormatter weekday;
  weekday.setTimeZone(FHTimeZone::UTC());
  weekday.setLocale("en_US");
  weekday.setDateFormat("EEEE");
  EXPECT_EQ(quillo::dayInWords(inThreeDays), weekday.format(inThreeDays).value());
  auto far = parseDay("2041-06-03");
  EXPECT_EQ(quillo::dayInWords(*far), "Mon, Jun 3, 2041");
}

}  // namespace
