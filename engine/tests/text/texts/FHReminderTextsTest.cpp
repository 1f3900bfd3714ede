/*
 * Checks the reminder helpers: rounding a date up to the next local full hour, telling whether a
 * reminder has passed, and wording its time. Results depend on the zone, the current time and the
 * locale, so the tests set these through placeIn and FHLocale before calling.
 */
#include <gtest/gtest.h>

#include "../FHDateTestSupport.h"
#include "FHTextsTestSupport.h"
#include "fhapi/FHReminderTexts.h"

namespace {

class FHReminderTextsTest : public FHDateTest {
 protected:
  void SetUp() override {
    FHDateTest::SetUp();
    installEnglishTexts();
  }
};

// The minutes go to 0 and the hour moves on by one, even from a date already in minute 0: 10:00:30
// gives 11:00:30. In Kolkata, 10:17:42 UTC is 15:47:42 local, so the result is 16:00:42 local, or
// 10:30:42 UTC. Rounding in UTC would miss this.
TEST_F(FHReminderTextsTest, NextValidIncrementIsTheNextFullHourKeepingTheSeconds) {
  struct Case {
    const char* zone;
    FHDate date;
    FHDate expected;
  } cases[] = {
      {"UTC", utcDate(2013, 5, 7, 10, 17, 42), utcDate(2013, 5, 7, 11, 0, 42)},
      {"UTC", utcDate(2013, 5, 7, 10, 0, 30), utcDate(2013, 5, 7, 11, 0, 30)},
      {"UTC", utcDate(2013, 5, 7, 10, 59, 59.5), utcDate(2013, 5, 7, 11, 0, 59.5)},
      {"UTC", utcDate(2013, 12, 31, 23, 45), utcDate(2014, 1, 1, 0, 0)},
      // Half an hour east of whole-hour zones, the local full hour is at :30 UTC.
      {"Asia/Kolkata", utcDate(2013, 5, 7, 10, 17, 42), utcDate(2013, 5, 7, 10, 30, 42)},
      {"Asia/Kathmandu", utcDate(2013, 5, 7, 10, 0), utcDate(2013, 5, 7, 10, 15)},
  };
  for (const Case& c : cases) {
    // The zone has to be set per row, as it decides where the full hour lies.
    placeIn(c.zone, utcDate(2013, 5, 7));
    EXPECT_EQ(FHReminderTexts::dateForNextValidReminderIncrementWithDate(c.date), c.expected)
        << c.zone << " " << c.date.description();
  }
}

// In Berlin the set time is 12:20:30, so the next full hour is 13:00:30 local, which is 11:00:30
// UTC.
TEST_F(FHReminderTextsTest, NextValidIncrementWithoutADateStartsFromNow) {
  placeIn("Europe/Berlin", utcDate(2013, 5, 7, 10, 20, 30));
  EXPECT_EQ(FHReminderTexts::dateForNextValidReminderIncrement(), utcDate(2013, 5, 7, 11, 0, 30));
}

TEST_F(FHReminderTextsTest, ReminderDateInPastComparesWithNow) {
  const FHDate now = utcDate(2013, 5, 7, 10, 20, 30);
  placeIn("UTC", now);
  EXPECT_TRUE(FHReminderTexts::isReminderDateInPast(now.dateByAddingTimeInterval(-1)));
  EXPECT_TRUE(FHReminderTexts::isReminderDateInPast(now));  // equal counts as earlier
  EXPECT_FALSE(FHReminderTexts::isReminderDateInPast(now.dateByAddingTimeInterval(1)));
  // A reminder without a date never counts as past.
  EXPECT_FALSE(FHReminderTexts::isReminderDateInPast(std::nullopt));
}

// In May, 21:05 UTC is 23:05 in Berlin and 17:05 in New York. In Seoul it is 06:05 on the next
// day, but the text shows the time alone and gives no hint of the date change.
TEST_F(FHReminderTextsTest, RemindMeTextFollowsTheClockPreferenceAndTheZoneMode) {
  const FHDate reminder = utcDate(2013, 5, 7, 21, 5);
  struct Case {
    const char* locale;
    const char* zone;
    int zoneMode;
    const char* expected;
  } cases[] = {
      {"de_DE", "UTC", 0, "Remind me at 21:05"},
      {"en_US", "UTC", 0, "Remind me at 9:05 PM"},
      // The local zone only for zone mode 1.
      {"de_DE", "Europe/Berlin", 1, "Remind me at 23:05"},
      {"de_DE", "Europe/Berlin", 0, "Remind me at 21:05"},
      {"de_DE", "Europe/Berlin", 2, "Remind me at 21:05"},
      {"en_US", "America/New_York", 1, "Remind me at 5:05 PM"},
      // The user's locale decides the clock, never the words: AM and PM stay English.
      {"ko_KR", "Asia/Seoul", 1, "Remind me at 6:05 AM"},
  };
  for (const Case& c : cases) {
    // Set again for each row, since the locale picks the 12-hour or 24-hour clock and would
    // otherwise carry over from the row before.
    FHLocale::setCurrentLocaleIdentifier(c.locale);
    placeIn(c.zone, utcDate(2013, 5, 7));
    EXPECT_EQ(FHReminderTexts::localizedRemindMeAtStringForTimeZone(reminder, c.zoneMode),
              c.expected)
        << c.locale << " " << c.zone << " " << c.zoneMode;
  }
}

TEST_F(FHReminderTextsTest, RemindMeTextLeavesTheSharedFormatterUsableForOthers) {
  FHLocale::setCurrentLocaleIdentifier("en_US");
  // Called for its effect on the formatter; the text is ignored. A leftover 12-hour pattern would
  // show in the ISO string below, where the hour must read 21.
  FHReminderTexts::localizedRemindMeAtStringForTimeZone(utcDate(2013, 5, 7, 21, 5), 0);
  // Every user of a shared formatter sets its own pattern first.
  EXPECT_EQ(FHDateFormatter::ISO8601StringFromUTCDate(utcDate(2013, 5, 7, 21, 5)),
            "2013-05-07T21:05:00Z");
}

TEST_F(FHReminderTextsTest, RemindMeTextWithoutADateOrATableEntry) {
  // A missing date fills the placeholder with nothing, so the blank before it stays at the end.
  EXPECT_EQ(FHReminderTexts::localizedRemindMeAtStringForTimeZone(std::nullopt, 1),
            "Remind me at ");
  // The key stands in for the text and has no %@ in it, so the time does not appear.
  FHSetStringLookup(nullptr);
  EXPECT_EQ(FHReminderTexts::localizedRemindMeAtStringForTimeZone(utcDate(2013, 5, 7, 9, 5), 0),
            "label_remind_me_at_$");
}

}  // namespace
