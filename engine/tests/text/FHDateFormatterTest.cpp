/*
 * Checks reading and writing of dates in the service's fixed forms and in the user's own style.
 * Text that a strict reader can't parse gives nothing and files one report, while missing input
 * gives nothing silently. The writers draw on cached formatters, one for UTC and one for the local
 * zone, so a change of default zone shows only after the cache is emptied. The style writer
 * borrows the same formatters and has to restore their locale for the fixed forms. The fixture's
 * report collector is shared by the steps of a test, which is why loops clear it before counting.
 */
#include "fhapi/FHDateFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FHDateTestSupport.h"

namespace {
// Builds the exact report text for a rejected input, which is quoted unchanged.
std::string parseReport(const std::string& input) {
  return "ALog: (date), Could not parse RFC3339 date: \"" + input + "\" Possible invalid format.";
}
}  // namespace

// Each offset is subtracted to reach UTC, so 12:20:30+02:00 and 05:20:30-05:00 are both 10:20:30Z.
// Without an offset the text is read as UTC, and a bare day means midnight UTC. Letter case
// doesn't matter for "t" and "z".
TEST_F(FHDateTest, RFC3339ReaderReadsTheServiceForms) {
  const FHDate stamp = utcDate(2013, 5, 7, 10, 20, 30);
  struct Case {
    const char* text;
    FHDate expected;
  } cases[] = {
      {"2013-05-07T10:20:30Z", stamp},
      {"2013-05-07t10:20:30z", stamp},
      {"2013-05-07T12:20:30+02:00", stamp},
      {"2013-05-07T12:20:30+0200", stamp},
      {"2013-05-07T05:20:30-05:00", stamp},
      {"2013-05-08T00:20:30+14:00", stamp},
      {"2013-05-06T23:20:30-11:00", stamp},
      {"2013-05-07T10:20:30-00:00", stamp},
      {"2013-05-07T10:20:30.250Z", stamp.dateByAddingTimeInterval(0.25)},
      {"2013-05-07T12:20:30.250+02:00", stamp.dateByAddingTimeInterval(0.25)},
      {"2013-05-07T10:20:30.007z", stamp.dateByAddingTimeInterval(0.007)},
      {"2013-05-07T10:20:30", stamp},
      {"2013-05-07", utcDate(2013, 5, 7)},
      {"2012-02-29T23:59:59Z", utcDate(2012, 2, 29, 23, 59, 59)},
      {"1970-01-01T00:00:00Z", FHDate()},
      {"1969-12-31T23:59:59.999Z", FHDate::dateWithTimeIntervalSince1970(-0.001)},
      {"9999-12-31T23:59:59Z", FHDate::dateWithTimeIntervalSince1970(253402300799.0)},
      // Before the Gregorian reform the calendar is Julian: ten days later than proleptic.
      {"1500-03-01T00:00:00Z", FHDate::dateWithTimeIntervalSince1970(-14825808000.0)},
  };
  for (const Case& c : cases) {
    auto date = FHDateFormatter::dateFromRFC3339String(c.text);
    ASSERT_TRUE(date.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), c.expected.timeIntervalSince1970()) << c.text;
  }
  // Nothing was cleared since the test began, so this covers the whole table.
  EXPECT_EQ(reports_.reports().size(), 0u);
  // Writing a time stamp with milliseconds back drops them.
  EXPECT_EQ(FHDateFormatter::ISO8601StringFromUTCDate(
                FHDateFormatter::dateFromRFC3339String("2013-05-07T10:20:30.250Z")),
            "2013-05-07T10:20:30Z");
}

// Wrong shapes, impossible dates and trailing text are all refused, with no carrying over:
// February 30 is not read as March 2. Hour 24, minute 60 and an offset minute of 60 fail too.
TEST_F(FHDateTest, RFC3339ReaderReportsEveryMalformedTextAndGivesNothing) {
  const char* texts[] = {
      "",
      "2013",
      "2013-05",
      "2013-05-07T",
      "2013-05-07T10:20",
      "2013-05-07T10:20:30:",  // 20 characters: the colon stays
      "2013-05-07T10:20:30+",
      "not a date",
      "2013-13-07T10:20:30Z",
      "2013-02-30T10:20:30Z",
      "2013-05-07T24:00:00Z",
      "2013-05-07T10:60:30Z",
      "2013-05-07T10:20:30+0260",
      "2013-05-07T10:20:30+02:60",
      "2013-05-07T10:20:30ZZ",
      "2013-05-07T10:20:30Z extra",
      "2013-05-07T10:20:30.Z",
      "2013-05-07 T10:20:30Z",
      "2013-05-07T10:20:30Z\xc3\xa9",
      "\342\200\2132013-05-07T10:20:30Z",  // a zero-width space first
      "2013-05-07T10:20:30\xff",
      "0000-05-07T10:20:30Z",
  };
  for (const char* text : texts) {
    // Clearing before each text makes the count below mean exactly one report for that text.
    reports_.clear();
    EXPECT_FALSE(FHDateFormatter::dateFromRFC3339String(text).has_value()) << text;
    auto reports = reports_.reports();
    ASSERT_EQ(reports.size(), 1u) << text;
    EXPECT_EQ(reports[0].name, parseReport(text));
    EXPECT_EQ(reports[0].reason, "+[NSDateFormatter(Extensions) dateFromRFC3339String:]");
  }
  // The report quotes the input as passed in, not its upper-cased form.
  reports_.clear();
  FHDateFormatter::dateFromRFC3339String("garbage z");
  ASSERT_EQ(reports_.reports().size(), 1u);
  EXPECT_EQ(reports_.reports()[0].name, parseReport("garbage z"));
}

// A missing string is not the same as an empty one: the empty string is malformed and reported,
// whereas std::nullopt passes through quietly in the readers and the writers.
TEST_F(FHDateTest, MissingInputsGiveMissingResultsWithoutReports) {
  EXPECT_FALSE(FHDateFormatter::dateFromRFC3339String(std::nullopt));
  EXPECT_FALSE(FHDateFormatter::dateFromString(std::nullopt));
  EXPECT_FALSE(FHDateFormatter::dateFromString(std::nullopt, true));
  EXPECT_FALSE(FHDateFormatter::stringFromDate(std::nullopt));
  EXPECT_FALSE(FHDateFormatter::ISO8601StringFromUTCDate(std::nullopt));
  EXPECT_FALSE(FHDateFormatter::rfc3339stringFromDate(std::nullopt, true));
  EXPECT_FALSE(FHDateFormatter::stringFromDate(std::nullopt, FHDateFormatterShortStyle,
                                               FHDateFormatterShortStyle));
  FHDateFormatter formatter;
  EXPECT_FALSE(formatter.dateFromISO8601DateString(std::nullopt));
  EXPECT_EQ(reports_.reports().size(), 0u);
}

// The strict reading wants the exact yyyy-MM-dd shape and a real date. The lenient one accepts
// short numbers, blanks, a plus sign and trailing text, and carries excess months over, so
// 2013-13-01 becomes 2014-01-01. Two parts are too few for either.
TEST_F(FHDateTest, DayReaderIsStrictWithoutTheFlagAndLenientWithIt) {
  struct Case {
    const char* text;
    std::optional<FHDate> strict;
    std::optional<FHDate> lenient;
  } cases[] = {
      {"2013-05-07", utcDate(2013, 5, 7), utcDate(2013, 5, 7)},
      {"2013-5-7", std::nullopt, utcDate(2013, 5, 7)},
      {"2013-05-07T10:00:00Z", std::nullopt, utcDate(2013, 5, 7)},
      {" 2013- +5-07 and more", std::nullopt, utcDate(2013, 5, 7)},
      {"2013-13-01", std::nullopt, utcDate(2014, 1, 1)},  // the calendar carries the month over
      {"2013-05", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // The expected dates are midnight UTC in zones from UTC+14 to UTC-11, so the local zone must not
  // shift the day.
  for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "America/New_York"}) {
    placeIn(zone, utcDate(2013, 5, 7, 10));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.text);
      reports_.clear();
      EXPECT_EQ(FHDateFormatter::dateFromString(c.text, true), c.lenient);
      EXPECT_EQ(reports_.reports().size(), 0u);  // the lenient reading never reports
      // The lenient call left no report, so the one expected below for a refused text belongs to
      // this strict call.
      EXPECT_EQ(FHDateFormatter::dateFromString(c.text), c.strict);
      if (c.strict) continue;
      auto reports = reports_.reports();
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].name, std::string("ALog: (date), Could not parse date: \"") + c.text +
                                     "\" Possible invalid format.");
      EXPECT_EQ(reports[0].reason,
                "+[NSDateFormatter(Extensions) dateFromString:fromLocalTimeZone:]");
    }
  }
  // Whatever the numbers, the lenient reading gives something or nothing, never a crash.
  for (const char* text :
       {"abc-def-ghi", "99999999999-99999999999-99999999999", "-1--1--1", "2013-0-0"}) {
    FHDateFormatter::dateFromString(text, true);
  }
  // Month 0 of 2013 is December 2012, and day 0 of that month is the day before December 1, which
  // gives November 30.
  EXPECT_EQ(FHDateFormatter::dateFromString("2013-0-0", true), utcDate(2012, 11, 30));
}

// The day and the UTC forms must stay the same in every zone, and only the local flag changes the
// text. At UTC+14, 23:30 on May 7 becomes 13:30 on May 8, yet the plain day is still 2013-05-07.
TEST_F(FHDateTest, WritersGiveTheFixedFormsInEveryZone) {
  // The 0.75 seconds are there to show that the written forms cut the fraction rather than round
  // up to the next second.
  const FHDate lateEvening = utcDate(2013, 5, 7, 23, 30, 0.75);
  struct Case {
    const char* zone;
    const char* local;  // rfc3339stringFromDate with the local flag
  } cases[] = {
      {"Pacific/Kiritimati", "2013-05-08T13:30:00+1400"},
      {"Pacific/Pago_Pago", "2013-05-07T12:30:00-1100"},
      {"Europe/Berlin", "2013-05-08T01:30:00+0200"},
      {"America/New_York", "2013-05-07T19:30:00-0400"},
      {"UTC", "2013-05-07T23:30:00+0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    placeIn(c.zone, lateEvening);
    EXPECT_EQ(FHDateFormatter::stringFromDate(lateEvening), "2013-05-07");
    EXPECT_EQ(FHDateFormatter::ISO8601StringFromUTCDate(lateEvening), "2013-05-07T23:30:00Z");
    // The same instant ends in "+0000" here and in "Z" in the ISO 8601 form, so the two writers
    // are not interchangeable as text.
    EXPECT_EQ(FHDateFormatter::rfc3339stringFromDate(lateEvening), "2013-05-07T23:30:00+0000");
    EXPECT_EQ(FHDateFormatter::rfc3339stringFromDate(lateEvening, true), c.local);
    // What is written reads back as the same second.
    EXPECT_EQ(FHDateFormatter::dateFromRFC3339String(
                  *FHDateFormatter::rfc3339stringFromDate(lateEvening, true)),
              lateEvening.dateByAddingTimeInterval(-0.75));
  }
  // A zone given only as a number of seconds works like a named one: 23:30 less five hours is
  // 18:30.
  placeIn(FHTimeZone::timeZoneForSecondsFromGMT(-5 * 3600), lateEvening);
  EXPECT_EQ(FHDateFormatter::rfc3339stringFromDate(lateEvening, true), "2013-05-07T18:30:00-0500");
  EXPECT_EQ(reports_.reports().size(), 0u);
}

// Not-a-number stands for a date without a calendar day. All three writers return nothing, but
// only the first two report it.
TEST_F(FHDateTest, WritersReportADateTheyCannotRender) {
  const FHDate broken =
      FHDate::dateWithTimeIntervalSince1970(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(FHDateFormatter::stringFromDate(broken));
  EXPECT_FALSE(FHDateFormatter::rfc3339stringFromDate(broken, true));
  EXPECT_FALSE(FHDateFormatter::ISO8601StringFromUTCDate(broken));  // without a report
  auto reports = reports_.reports();
  // Two reports come from three calls, in call order, which is why index 1 belongs to the RFC 3339
  // writer.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].name.rfind("ALog: (dateString), Could not render date: \"", 0), 0u);
  EXPECT_EQ(reports[0].reason, "+[NSDateFormatter(Extensions) stringFromDate:]");
  EXPECT_EQ(reports[1].reason,
            "+[NSDateFormatter(Extensions) rfc3339stringFromDate:fromLocalTimeZone:]");
}

// A cached local formatter keeps the zone it was made with. Code that changes the default zone has
// to empty the cache as well, or local times are still written with the old offset.
TEST_F(FHDateTest, LocalFormatterKeepsItsZoneUntilTheCacheIsEmptied) {
  const FHDate stamp = utcDate(2013, 5, 7, 10, 20, 30);
  FHTimeZone::setDefaultTimeZone(zoneNamed("Europe/Berlin"));
  EXPECT_EQ(FHDateFormatter::rfc3339stringFromDate(stamp, true), "2013-05-07T12:20:30+0200");
  auto first = FHDateFormatter::sharedLocalDateFormatter();
  EXPECT_EQ(FHDateFormatter::dateFormatterCache().name(),
            "com.fernhollow.fhapiengine.nsdateformatter-cache");
  EXPECT_EQ(FHDateFormatter::dateFormatterCache().count(), 1u);
  // Writing in UTC needs a second formatter, so the count goes from one to two.
  FHDateFormatter::rfc3339stringFromDate(stamp);
  EXPECT_EQ(FHDateFormatter::dateFormatterCache().count(), 2u);

  FHTimeZone::setDefaultTimeZone(zoneNamed("America/New_York"));
  // New York is now the default, but the text still carries Berlin's +0200 because the cached
  // formatter is reused.
  EXPECT_EQ(FHDateFormatter::rfc3339stringFromDate(stamp, true), "2013-05-07T12:20:30+0200");
  EXPECT_EQ(FHDateFormatter::sharedLocalDateFormatter(), first);

  FHDateFormatter::invalidateCachedDateFormatters();
  EXPECT_EQ(FHDateFormatter::dateFormatterCache().count(), 0u);
  // The formatter made after the cache was emptied picks up New York's zone: 10:20:30 UTC less
  // four hours is 06:20:30.
  EXPECT_EQ(FHDateFormatter::rfc3339stringFromDate(stamp, true), "2013-05-07T06:20:30-0400");
  EXPECT_NE(FHDateFormatter::sharedLocalDateFormatter(), first);
  EXPECT_EQ(FHDateFormatter::sharedDateFormatter()->locale(), "en_US_POSIX");
  EXPECT_EQ(FHDateFormatter::sharedDateFormatter()->formatterBehavior(), 1040);
}

// At 22:05 UTC it is already 00:05 on May 8 in Berlin, so the local flag changes the day as well
// as the hour. The English times have a narrow no-break space, U+202F, before AM and PM, and an
// ordinary space would not match.
TEST_F(FHDateTest, StyleWriterUsesTheUserLocaleAndPutsThePOSIXLocaleBack) {
  const FHDate stamp = utcDate(2013, 5, 7, 22, 5);
  placeIn("Europe/Berlin", stamp);
  struct Case {
    const char* locale;
    FHDateFormatterStyle date;
    FHDateFormatterStyle time;
    bool local;
    const char* expected;
  } cases[] = {
      {"en_US", FHDateFormatterMediumStyle, FHDateFormatterNoStyle, false, "May 7, 2013"},
      {"en_US", FHDateFormatterMediumStyle, FHDateFormatterNoStyle, true, "May 8, 2013"},
      {"en_US", FHDateFormatterNoStyle, FHDateFormatterShortStyle, false, "10:05\u202fPM"},
      {"en_US", FHDateFormatterShortStyle, FHDateFormatterShortStyle, true,
       "5/8/13, 12:05\u202fAM"},
      {"de_DE", FHDateFormatterLongStyle, FHDateFormatterNoStyle, false, "7. Mai 2013"},
      {"de_DE", FHDateFormatterNoStyle, FHDateFormatterShortStyle, true, "00:05"},
  };
  for (const Case& c : cases) {
    // The locale changes from row to row while the cached formatters live on, so the style writer
    // must look it up at each call and not keep the first one.
    FHLocale::setCurrentLocaleIdentifier(c.locale);
    EXPECT_EQ(FHDateFormatter::stringFromDate(stamp, c.date, c.time, c.local), c.expected)
        << c.locale << " " << c.date << " " << c.time;
    // The POSIX locale must be back in both shared formatters, because the fixed forms would
    // otherwise be written under the user's locale.
    EXPECT_EQ(FHDateFormatter::sharedDateFormatter()->locale(), "en_US_POSIX");
    EXPECT_EQ(FHDateFormatter::sharedLocalDateFormatter()->locale(), "en_US_POSIX");
    // The next fixed-form writer sets its own pattern over the styles.
    EXPECT_EQ(FHDateFormatter::rfc3339stringFromDate(stamp), "2013-05-07T22:05:00+0000");
  }
}

// The reader changes its receiver: the German locale set here is replaced by the POSIX one, and
// the default pattern stays set after the call.
TEST_F(FHDateTest, ISO8601DateStringReaderUsesTheReceiversZone) {
  FHDateFormatter formatter;
  formatter.setLocale("de_DE");
  formatter.setTimeZone(FHTimeZone::timeZoneForSecondsFromGMT(3600));
  // The offset in the text wins over the receiver's UTC+1, so 12:20:30 at +02:00 is 10:20:30 UTC.
  EXPECT_EQ(formatter.dateFromISO8601DateString("2013-05-07T12:20:30 GMT+02:00"),
            utcDate(2013, 5, 7, 10, 20, 30));
  EXPECT_EQ(formatter.locale(), "en_US_POSIX");
  EXPECT_EQ(formatter.dateFormat(), "yyyy-MM-dd'T'HH:mm:ss ZZZZ");
  // A pattern without a zone is read in the receiver's zone (UTC+1 here).
  EXPECT_EQ(formatter.dateFromISO8601DateString("2013-05-07 11:20", "yyyy-MM-dd HH:mm"),
            utcDate(2013, 5, 7, 10, 20));
  // A bare day lacks the time that both patterns used here require, so nothing is returned.
  EXPECT_FALSE(formatter.dateFromISO8601DateString("2013-05-07"));
}
