/*
 * These tests pin how the engine names, compares and counts days when the user's zone is far from
 * UTC. A day travels in two forms: a floating day, which is midnight UTC of a calendar date, and a
 * real instant, which must be read through the local zone first. The fixture supplies a manual
 * clock, a default zone, a locale and empty caches, and each test moves them with placeIn before
 * asking. Expected dates come from utcDate, so they do not depend on the formatters or calendar
 * being tested. Later tests cover the wording of ages, countdowns and day names, then calendar
 * arithmetic and extreme values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "FHDateTestSupport.h"
#include "fhapi/FHCache.h"
#include "fhapi/FHCalendar.h"

// Each row gives a real instant and the floating day it falls on locally. Kiritimati is 14 hours
// ahead, so 10:30 UTC on the 7th is 00:30 on the 8th and today is midnight UTC of the 8th. Pago
// Pago is 11 hours behind, so the same instant is 23:30 on the 6th.
TEST_F(FHDateTest, TodayIsTheLocalDayAsAFloatingDayAroundTheGlobe) {
  struct Case {
    const char* zone;
    FHDate now;
    FHDate today;
  } cases[] = {
      {"Europe/Berlin", utcDate(2013, 5, 7, 21, 30), utcDate(2013, 5, 7)},       // 23:30 local
      {"America/New_York", utcDate(2013, 5, 8, 0, 0), utcDate(2013, 5, 7)},      // 20:00 local
      {"Pacific/Kiritimati", utcDate(2013, 5, 7, 10, 30), utcDate(2013, 5, 8)},  // 00:30 next day
      {"Pacific/Kiritimati", utcDate(2013, 5, 7, 9, 59), utcDate(2013, 5, 7)},
      {"Pacific/Pago_Pago", utcDate(2013, 5, 7, 10, 30), utcDate(2013, 5, 6)},  // 23:30 before
      {"Pacific/Pago_Pago", utcDate(2013, 5, 7, 11, 0), utcDate(2013, 5, 7)},
      // New York springs forward at 07:00 UTC on 2013-03-10.
      {"America/New_York", utcDate(2013, 3, 10, 4, 59), utcDate(2013, 3, 9)},
      {"America/New_York", utcDate(2013, 3, 10, 5, 0), utcDate(2013, 3, 10)},
      {"America/New_York", utcDate(2013, 3, 11, 3, 59), utcDate(2013, 3, 10)},  // 23:59 EDT
      {"America/New_York", utcDate(2013, 3, 11, 4, 0), utcDate(2013, 3, 11)},
      // Berlin falls back at 01:00 UTC on 2013-10-27.
      {"Europe/Berlin", utcDate(2013, 10, 26, 21, 59), utcDate(2013, 10, 26)},
      {"Europe/Berlin", utcDate(2013, 10, 26, 22, 0), utcDate(2013, 10, 27)},
      {"Europe/Berlin", utcDate(2013, 10, 27, 22, 59), utcDate(2013, 10, 27)},  // 23:59 CET
      {"Europe/Berlin", utcDate(2013, 10, 27, 23, 0), utcDate(2013, 10, 28)},
  };
  // A fixed 86400 seconds is right even next to a clock change, because floating days sit on UTC
  // midnights. New York's 10 March lasts only 23 hours, yet its floating day and the next are
  // still 86400 seconds apart.
  const double day = 86400;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + c.now.description());
    // This must come before the checks: it also clears the cached days, which would otherwise
    // carry the previous row's answer into this one.
    placeIn(c.zone, c.now);
    EXPECT_EQ(FHDate::dateWithDaysFromNow(0), c.today);
    EXPECT_EQ(FHDate::dateWithDaysFromNow(-1), c.today.dateByAddingTimeInterval(-day));
    EXPECT_EQ(FHDate::dateWithDaysFromNow(400), c.today.dateByAddingTimeInterval(400 * day));
    EXPECT_EQ(FHDate::dateToday(), c.today);
    EXPECT_EQ(FHDate::dateTomorrow(), c.today.dateByAddingTimeInterval(day));
    EXPECT_EQ(FHDate::dateYesterday(), c.today.dateByAddingTimeInterval(-day));
    // The midnight methods give the floating day too, not the instant at which local midnight
    // happens.
    EXPECT_EQ(FHDate::todayMidnight(), c.today);
    EXPECT_EQ(FHDate::tomorrowMidnight(), c.today.dateByAddingTimeInterval(day));
    EXPECT_EQ(FHDate::dayAfterTomorrowMidnight(), c.today.dateByAddingTimeInterval(2 * day));
    // The floating day goes to the plain method and the real instant to the UTC one. In the first
    // Kiritimati row the two lie on different UTC dates, the 8th and the 7th, and both still count
    // as today.
    EXPECT_TRUE(c.today.isToday());
    EXPECT_TRUE(c.now.isTodayInUTCTimeZone());
  }
}

// A cached day does not expire with the clock. The host has to invalidate the cache when the day
// or the zone changes, and this test shows what is returned until it does.
TEST_F(FHDateTest, CachedDaysStayUntilTheHostInvalidatesThem) {
  placeIn("Pacific/Kiritimati", utcDate(2013, 5, 7, 9, 0));  // 23:00 local
  EXPECT_EQ(FHDate::dateToday(), utcDate(2013, 5, 7));
  EXPECT_EQ(FHDate::dateCache().name(), "com.fernhollow.fhapiengine.nsdate-cache");
  // The call to dateToday above has filled this entry; the key is part of what is checked here.
  EXPECT_EQ(FHDate::dateCache().objectForKey("today"), utcDate(2013, 5, 7));
  // Two hours on it is 11:00 UTC, which is 01:00 on the 8th in Kiritimati.
  clock_->advance(2 * 3600);  // past local midnight
  EXPECT_EQ(FHDate::dateToday(), utcDate(2013, 5, 7));
  // Counting days from now reads the clock afresh, so it already gives the 8th while dateToday
  // still gives the cached 7th.
  EXPECT_EQ(FHDate::dateWithDaysFromNow(0), utcDate(2013, 5, 8));
  FHDate::invalidateCachedDates();
  EXPECT_EQ(FHDate::dateCache().count(), 0u);
  EXPECT_EQ(FHDate::dateToday(), utcDate(2013, 5, 8));
  EXPECT_EQ(FHDate::tomorrowMidnight(), utcDate(2013, 5, 9));
}

// Converting to the local zone adds the zone's offset and converting to UTC takes it away, so the
// two must undo each other. Midnight of 7 May in Kiritimati is 10:00 UTC on the 6th; adding 14
// hours gives midnight UTC of the 7th.
TEST_F(FHDateTest, ConversionsMoveBetweenLocalMidnightsAndFloatingDays) {
  struct Case {
    FHTimeZone zone;
    FHDate localMidnight;  // as a real instant
    FHDate floatingDay;
  } cases[] = {
      {FHTimeZone::timeZoneForSecondsFromGMT(2 * 3600), utcDate(2013, 5, 6, 22),
       utcDate(2013, 5, 7)},
      {zoneNamed("Pacific/Kiritimati"), utcDate(2013, 5, 6, 10), utcDate(2013, 5, 7)},
      {zoneNamed("Pacific/Pago_Pago"), utcDate(2013, 5, 7, 11), utcDate(2013, 5, 7)},
      // The first days of summer time: midnight is still in winter time.
      {zoneNamed("Europe/Berlin"), utcDate(2013, 3, 30, 23), utcDate(2013, 3, 31)},
      {zoneNamed("Europe/Berlin"), utcDate(2013, 3, 31, 22), utcDate(2013, 4, 1)},
      {zoneNamed("America/New_York"), utcDate(2013, 3, 10, 5), utcDate(2013, 3, 10)},
      {zoneNamed("America/New_York"), utcDate(2013, 11, 3, 4), utcDate(2013, 11, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone.name() + " " + c.floatingDay.description());
    // The clock stays in May for every row, so the offset has to come from the converted date and
    // not from now. Berlin is two hours ahead in May, but midnight of 31 March needs one hour:
    // 23:00 UTC on the 30th.
    placeIn(c.zone, utcDate(2013, 5, 7, 12));
    EXPECT_EQ(c.localMidnight.convertToLocalTimeZone(), c.floatingDay);
    EXPECT_EQ(c.floatingDay.convertToUTC(), c.localMidnight);
  }
}

TEST_F(FHDateTest, DayComparisonsForFloatingDaysAndRealInstants) {
  // 00:30 on 2013-05-08 in Kiritimati.
  placeIn("Pacific/Kiritimati", utcDate(2013, 5, 7, 10, 30));
  // Both groups of flags hold the same values in every row, since midnight UTC is 14:00 on the
  // same date here. The row at 09:59 UTC on the 6th is 23:59 on the 6th locally, two days before
  // today, so no flag is set.
  struct Case {
    FHDate date;
    bool today, tomorrow, yesterday;           // as a floating day
    bool todayUTC, tomorrowUTC, yesterdayUTC;  // as a real instant
  } cases[] = {
      // Floating days; as real instants they are 14:00 local on the same date.
      {utcDate(2013, 5, 8), true, false, false, true, false, false},
      {utcDate(2013, 5, 9), false, true, false, false, true, false},
      {utcDate(2013, 5, 7), false, false, true, false, false, true},
      // Real instants: local midnight and the minute before it.
      {utcDate(2013, 5, 7, 10, 0), true, false, false, true, false, false},
      {utcDate(2013, 5, 6, 9, 59), false, false, false, false, false, false},
      {utcDate(2013, 5, 8, 10, 0), false, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.description());
    EXPECT_EQ(c.date.isToday(), c.today);
    EXPECT_EQ(c.date.isTomorrow(), c.tomorrow);
    EXPECT_EQ(c.date.isYesterday(), c.yesterday);
    EXPECT_EQ(c.date.isTodayInUTCTimeZone(), c.todayUTC);
    EXPECT_EQ(c.date.isTomorrowInUTCTimeZone(), c.tomorrowUTC);
    EXPECT_EQ(c.date.isYesterdayInUTCTimeZone(), c.yesterdayUTC);
  }
  // The dates compared are local ones. From 10:00 UTC on the 7th to 09:59 UTC on the 8th is 00:00
  // to 23:59 of one Kiritimati day, although the UTC dates differ.
  EXPECT_TRUE(utcDate(2013, 5, 7, 10).isEqualToDateIgnoringTime(utcDate(2013, 5, 8, 9, 59)));
  // One minute apart, but local midnight lies between them.
  EXPECT_FALSE(utcDate(2013, 5, 7, 9, 59).isEqualToDateIgnoringTime(utcDate(2013, 5, 7, 10)));
  EXPECT_TRUE(utcDate(2013, 1, 1).isThisYear());
  EXPECT_FALSE(utcDate(2012, 12, 31, 9, 59).isThisYear());  // 23:59 on New Year's Eve
  // 10:00 UTC on 31 December is already midnight of 1 January 2013 here, so the year is judged
  // locally as well.
  EXPECT_TRUE(utcDate(2012, 12, 31, 10).isThisYear());

  // Both order tests include equality, so a caller that needs a strict order has to rule out equal
  // dates itself.
  const FHDate a = utcDate(2013, 5, 7), b = utcDate(2013, 5, 8);
  EXPECT_TRUE(a.isEarlierThanDate(b));
  EXPECT_FALSE(b.isEarlierThanDate(a));
  EXPECT_TRUE(b.isLaterThanDate(a));
  EXPECT_TRUE(a.isEarlierThanDate(a));  // equal dates are both
  EXPECT_TRUE(a.isLaterThanDate(a));
}

// The result is signed, and a part of a day is dropped: from noon to 11:59 the next day is one
// minute short of 24 hours and counts as 0. The span over 2012 gives 366 because that is a leap
// year.
TEST_F(FHDateTest, DaysBetweenDatesCountsWholeUTCDays) {
  placeIn("America/New_York", utcDate(2013, 3, 10, 12));
  struct Case {
    FHDate start, end;
    long days;
  } cases[] = {
      {utcDate(2013, 5, 7), utcDate(2013, 5, 8), 1},
      {utcDate(2013, 5, 8), utcDate(2013, 5, 7), -1},
      {utcDate(2013, 5, 7), utcDate(2013, 5, 8, 23, 59), 1},
      {utcDate(2013, 5, 7, 12), utcDate(2013, 5, 8, 11, 59), 0},
      {utcDate(2013, 3, 9), utcDate(2013, 3, 12), 3},  // across New York's change: UTC days
      {utcDate(2012, 1, 1), utcDate(2013, 1, 1), 366},
      {utcDate(2013, 5, 7), utcDate(2013, 5, 7), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FHDate::daysBetweenDates(c.start, c.end), c.days)
        << c.start.description() << " .. " << c.end.description();
  }
}

TEST_F(FHDateTest, HowLongAgoUsesTheBandsAndTheHostsTexts) {
  // The map is static so that the lookup below can use it without a capture and it outlives the
  // test body; TearDown removes the lookup afterwards.
  static const std::map<std::string, std::string> texts = {
      {"settings_just_synced", "just now"},
      {"label_relative_time_minute_ago", "a minute ago"},
      {"label_relative_time_minute_ago_plural", "%@ minutes ago"},
      {"label_relative_time_hour_ago", "an hour ago"},
      {"label_relative_time_hour_ago_plural", "%@ hours ago"},
      {"label_relative_time_day_ago", "a day ago"},
      {"label_relative_time_day_ago_plural", "%@ days ago"},
      {"label_relative_time_ago", "%1$@ %2$@ ago"},
      {"label_time_week", "week"},
      {"label_time_week_plural", "weeks"},
      {"label_time_month", "month"},
      {"label_time_month_plural", "months"},
      {"label_time_year", "year"},
      {"label_time_year_plural", "years"},
  };
  // A key that is not in the map yields no text, which lets the engine fall back to its own
  // answer.
  FHSetStringLookup([](const std::string& key) -> std::optional<std::string> {
    auto found = texts.find(key);
    if (found == texts.end()) return std::nullopt;
    return found->second;
  });
  const double day = 86400;
  // Counts are rounded to the nearest unit: 89 s is 1.48 minutes and gives one, 91 s is 1.52 and
  // gives two, and 5400 s is exactly 1.5 hours and gives two. The band is chosen before rounding,
  // so 3599 s reads as 60 minutes, not an hour. Style 0 moves on to weeks at 7 days, while style 1
  // keeps counting days until a year has passed. A time in the future counts as just now.
  struct Case {
    double secondsAgo;
    int style;
    const char* expected;
  } cases[] = {
      {-3600, 0, "just now"},         {0, 0, "just now"},           {59, 0, "just now"},
      {60, 0, "a minute ago"},        {89, 0, "a minute ago"},      {91, 0, "2 minutes ago"},
      {3599, 0, "60 minutes ago"},    {3600, 0, "an hour ago"},     {5399, 0, "an hour ago"},
      {5400, 0, "2 hours ago"},       {day, 0, "a day ago"},        {6 * day, 0, "6 days ago"},
      {7 * day, 0, "1 week ago"},     {10 * day, 0, "1 week ago"},  {11 * day, 0, "2 weeks ago"},
      {40 * day, 0, "1 month ago"},   {40 * day, 1, "40 days ago"}, {10 * day, 1, "10 days ago"},
      {364 * day, 1, "364 days ago"}, {366 * day, 1, "1 year ago"}, {800 * day, 0, "2 years ago"},
      {200 * day, 2, "7 months ago"},
  };
  // This repeats the instant that SetUp gives the clock. The two must stay equal, or every age in
  // the table shifts.
  const FHDate now = utcDate(2013, 5, 7, 10, 20, 30);
  for (const Case& c : cases) {
    EXPECT_EQ(
        now.dateByAddingTimeInterval(-c.secondsAgo).relativeTimestampFromUTCWithStyle(c.style),
        c.expected)
        << c.secondsAgo << " s, style " << c.style;
  }
}

// With no lookup installed the key itself is the text. An age of 300 s is five minutes, so the
// plural key is chosen, and as it has no placeholder the number does not appear.
TEST_F(FHDateTest, HowLongAgoWithoutHostTextsShowsTheKeys) {
  const FHDate now = utcDate(2013, 5, 7, 10, 20, 30);
  EXPECT_EQ(now.relativeTimestampFromUTCWithStyle(0), "settings_just_synced");
  EXPECT_EQ(now.dateByAddingTimeInterval(-300).relativeTimestampFromUTCWithStyle(0),
            "label_relative_time_minute_ago_plural");
}

TEST_F(FHDateTest, CountdownWordsTheTimeLeft) {
  // No lookup is installed here either, yet the phrases are English and not keys. The unit is
  // chosen before rounding: 59.6 s is still in the seconds band and reads as 60 seconds, while 60
  // s is around a minute. Halves go up, so 90 s gives 2 minutes and 9000 s, or 2.5 hours, gives 3.
  // Once no time is left the text is empty.
  struct Case {
    double secondsAhead;
    const char* expected;
  } cases[] = {
      {-10, ""},
      {0, ""},
      {0.3, "0 second"},
      {1, "a second"},
      {30, "30 seconds"},
      {59.6, "60 seconds"},
      {60, "around a minute"},
      {90, "2 minutes"},
      {3600, "an hour"},
      {9000, "3 hours"},
      {86400, "a day"},
      {3 * 86400, "3 days"},
  };
  const FHDate now = utcDate(2013, 5, 7, 10, 20, 30);
  for (const Case& c : cases) {
    EXPECT_EQ(now.dateByAddingTimeInterval(c.secondsAhead).countdownToTimestampInUTC(), c.expected)
        << c.secondsAhead;
  }
}

TEST_F(FHDateTest, DayDescriptionNamesNearDaysAndWritesOthersInTheUserLocale) {
  // 00:30 on Wednesday 2013-05-08 in Kiritimati.
  placeIn("Pacific/Kiritimati", utcDate(2013, 5, 7, 10, 30));
  // Zone mode 0 takes the date as a floating day and mode 1 as a real instant. That is why 10:30
  // UTC on the 7th is today in mode 1, while midnight UTC of the 7th is yesterday in mode 0.
  // Styles 1 and 2 add the weekday and show the year only when it is not the current one, as the
  // 2012 row does. May looks the same short or in full, so the September rows show that style 2
  // writes the whole month name.
  struct Case {
    FHDate date;
    int zoneMode;
    int style;
    const char* locale;
    const char* expected;
  } cases[] = {
      {utcDate(2013, 5, 8), 0, 0, "en_US", "label_relative_date_today"},
      {utcDate(2013, 5, 7), 0, 1, "en_US", "label_relative_date_yesterday"},
      {utcDate(2013, 5, 9), 0, 2, "en_US", "label_relative_date_tomorrow"},
      {utcDate(2013, 5, 7, 10, 30), 1, 0, "en_US", "label_relative_date_today"},
      {utcDate(2013, 5, 8, 10, 30), 1, 0, "en_US", "label_relative_date_tomorrow"},
      {utcDate(2013, 5, 10), 0, 0, "en_US", "May 10, 2013"},
      {utcDate(2013, 5, 10), 0, 1, "en_US", "Fri, May 10"},
      {utcDate(2013, 5, 10), 0, 2, "en_US", "Fri, May 10"},
      {utcDate(2012, 5, 10), 0, 1, "en_US", "Thu, May 10, 2012"},
      {utcDate(2013, 9, 10), 0, 2, "en_US", "Tue, September 10"},
      {utcDate(2013, 9, 10), 0, 1, "de_DE", "Di., 10. Sept."},
      // A real instant is shown in the local zone: 22:00 UTC on the 9th is the 10th here.
      {utcDate(2013, 5, 9, 22), 1, 1, "en_US", "Fri, May 10"},
      {utcDate(2013, 5, 9, 22), 0, 1, "en_US", "Thu, May 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.description());
    FHLocale::setCurrentLocaleIdentifier(c.locale);
    EXPECT_EQ(c.date.relativeDayDescriptionForTimeZone(c.zoneMode, c.style), c.expected);
    // The text is written in the user's locale, but both shared formatters must be back on the
    // fixed one afterwards, because other readers and writers use the same objects.
    EXPECT_EQ(FHDateFormatter::sharedDateFormatter()->locale(), "en_US_POSIX");
    EXPECT_EQ(FHDateFormatter::sharedLocalDateFormatter()->locale(), "en_US_POSIX");
  }
  // A time style left by a style-based text does not add a time to a day.
  FHLocale::setCurrentLocaleIdentifier("en_US");
  // The call is made for the styles it leaves behind; its text is dropped.
  FHDateFormatter::stringFromDate(utcDate(2013, 5, 10), FHDateFormatterShortStyle,
                                  FHDateFormatterShortStyle);
  EXPECT_EQ(utcDate(2013, 5, 10).relativeDayDescriptionForTimeZone(0, 0), "May 10, 2013");
}

TEST_F(FHDateTest, CalendarOperationsUseTheSharedUTCCalendarOrTheUsersCalendar) {
  // The instant tested below is 23:30 on the 6th in Pago Pago, so the UTC calendar and the user's
  // calendar disagree about the date and cannot be confused.
  placeIn("Pacific/Pago_Pago", utcDate(2013, 5, 7, 10, 30));
  const auto gregorian = std::optional<std::string_view>(kFHGregorianCalendarIdentifier);
  const FHDate instant = utcDate(2013, 5, 7, 10, 30, 15);
  EXPECT_EQ(FHCalendar::resetDateToMidnight(instant, gregorian), utcDate(2013, 5, 7));
  // Without an identifier the user's calendar is used, in the local zone: midnight of the 6th
  // there is 11:00 UTC.
  EXPECT_EQ(FHCalendar::resetDateToMidnight(instant, std::nullopt), utcDate(2013, 5, 6, 11));

  auto parts = FHCalendar::components(kFHDateComponentUnits, instant, gregorian);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->year, 2013);
  EXPECT_EQ(parts->month, 5);
  EXPECT_EQ(parts->day, 7);
  EXPECT_EQ(parts->hour, 10);
  EXPECT_EQ(parts->minute, 30);
  EXPECT_EQ(parts->second, 15);
  // Weekdays count from Sunday as 1.
  EXPECT_EQ(parts->weekday, 3);  // Tuesday
  // The 7th is the first Tuesday of the month.
  EXPECT_EQ(parts->weekdayOrdinal, 1);
  // A unit that was not asked for stays unset instead of becoming zero.
  EXPECT_FALSE(parts->era);
  EXPECT_EQ(FHCalendar::dateFromComponents(parts, gregorian), instant);
  auto local =
      FHCalendar::components(FHCalendarUnitDay | FHCalendarUnitHour, instant, std::nullopt);
  EXPECT_EQ(local->day, 6);
  EXPECT_EQ(local->hour, 23);

  FHDateComponents month;
  month.month = 1;
  // February has no 31st, so the day is cut back to the last one, the 28th, and the time of day is
  // kept.
  EXPECT_EQ(FHCalendar::dateByAddingComponents(month, utcDate(2013, 1, 31, 8), gregorian),
            utcDate(2013, 2, 28, 8));
  // The larger units are taken first: one month from 31 January is 28 February, two days more is 2
  // March, and 5 hours remain.
  auto between =
      FHCalendar::components(FHCalendarUnitMonth | FHCalendarUnitDay | FHCalendarUnitHour,
                             utcDate(2013, 1, 31), utcDate(2013, 3, 2, 5), gregorian);
  EXPECT_EQ(between->month, 1);
  EXPECT_EQ(between->day, 2);
  EXPECT_EQ(between->hour, 5);

  // A missing date or missing components give nothing, and the report count below shows that this
  // is not treated as an error.
  EXPECT_FALSE(FHCalendar::resetDateToMidnight(std::nullopt, gregorian));
  EXPECT_FALSE(FHCalendar::dateByAddingComponents(std::nullopt, instant, gregorian));
  EXPECT_FALSE(FHCalendar::components(FHCalendarUnitDay, instant, std::nullopt, gregorian));
  EXPECT_EQ(reports_.reports().size(), 0u);
  // Repeated requests must return the same object, since the calendar is shared.
  EXPECT_EQ(FHCalendar::sharedWithIdentifier(gregorian),
            FHCalendar::sharedWithIdentifier(gregorian));
  EXPECT_EQ(FHCalendar::sharedWithIdentifier(gregorian)->calendarIdentifier(), "gregorian");
}

TEST_F(FHDateTest, UnsupportedCalendarIdentifierReportsAndGivesNothing) {
  EXPECT_EQ(FHCalendar::sharedWithIdentifier("buddhist"), nullptr);
  // The operation looks its calendar up by the same identifier and so reports too, which makes two
  // reports in all.
  EXPECT_FALSE(FHCalendar::resetDateToMidnight(utcDate(2013, 5, 7), "hebrew"));
  auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].name, "ALog: Unsupported calendar identifier");
  EXPECT_EQ(reports[0].reason, "+[NSCalendar(Extensions) sharedWithIdentifier:]");
}

TEST_F(FHDateTest, TwentyFourHourPreferenceFollowsTheUserLocale) {
  // The language alone does not decide: en_US and en_GB differ.
  struct Case {
    const char* locale;
    bool prefers24;
  } cases[] = {
      {"en_US", false}, {"de_DE", true}, {"en_GB", true}, {"ja_JP", true}, {"ko_KR", false}};
  for (const Case& c : cases) {
    FHLocale::setCurrentLocaleIdentifier(c.locale);
    EXPECT_EQ(FHCalendar::userPrefers24HourFormat(), c.prefers24) << c.locale;
  }
}

TEST_F(FHDateTest, ExtremeDatesGiveTextsWithoutCrashing) {
  const FHDate extremes[] = {
      FHDate::distantPast(),
      FHDate::distantFuture(),
      FHDate::dateWithTimeIntervalSince1970(1e300),
      FHDate::dateWithTimeIntervalSince1970(-1e300),
      FHDate::dateWithTimeIntervalSince1970(std::numeric_limits<double>::quiet_NaN()),
      FHDate::dateWithTimeIntervalSince1970(std::numeric_limits<double>::infinity()),
  };
  // The results are dropped because only reaching the end matters. Turning a double that is not a
  // number or is too large into an integer is undefined in C++, so these values must be caught
  // before any such conversion.
  for (const FHDate& date : extremes) {
    SCOPED_TRACE(date.description());
    date.relativeTimestampFromUTCWithStyle(0);
    date.relativeTimestampFromUTCWithStyle(1);
    date.countdownToTimestampInUTC();
    date.relativeDayDescriptionForTimeZone(1, 1);
    date.convertToUTC();
    date.isToday();
    FHDate::daysBetweenDates(date, FHDate());
    FHDateFormatter::rfc3339stringFromDate(date, true);
    FHDateFormatter::stringFromDate(date, FHDateFormatterFullStyle, FHDateFormatterFullStyle);
  }
  // The index follows the order of the array above; moving its entries would test another value
  // here.
  const FHDate nan = extremes[4];
  // NaN compares false with everything, and it must still end in a definite text: the newest band
  // for an age and nothing for a countdown.
  EXPECT_EQ(nan.relativeTimestampFromUTCWithStyle(0), "settings_just_synced");
  EXPECT_EQ(nan.countdownToTimestampInUTC(), "");
  EXPECT_EQ(FHDate::distantPast().relativeTimestampFromUTCWithStyle(0), "label_relative_time_ago");
  const std::string farAhead =
      FHDate::dateWithTimeIntervalSince1970(1e300).countdownToTimestampInUTC();
  // Taking the last five characters relies on the text being at least that long.
  EXPECT_EQ(farAhead.substr(farAhead.size() - 5), " days");  // a number of days held in range
  EXPECT_EQ(FHDate().description(), "1970-01-01 00:00:00 +0000");
  // Fractions are rounded down, not to the nearest second. For times before 1970 this means going
  // back, as the next line shows.
  EXPECT_EQ(utcDate(2013, 5, 7, 10, 20, 30.9).description(), "2013-05-07 10:20:30 +0000");
  EXPECT_EQ(FHDate::dateWithTimeIntervalSince1970(-1).description(), "1969-12-31 23:59:59 +0000");
}
