// FHReminderTexts: a reminder's default time and the remind-me text the application shows.
//
// Functions over the values a reminder holds, so the record and the interface share them.
// Safe on any thread; the remind-me text holds the lock of the shared formatter it uses from
// setting the pattern until the time is written (FHDateFormatter.h).
#pragma once

#include <optional>
#include <string>

#include "fhapi/FHDate.h"

class FHReminderTexts {
 public:
  FHReminderTexts() = delete;

  // dateForNextValidReminderIncrementWithDate with the current instant of FHClock.
  static FHDate dateForNextValidReminderIncrement();
  // The next full hour after `date` in the user's current calendar, the seconds of `date` kept:
  // 10:17:42 gives 11:00:42; a date on the full hour moves a whole hour (10:00:30 -> 11:00:30).
  static FHDate dateForNextValidReminderIncrementWithDate(FHDate date);
  // True when `date` is earlier than now (equal counts as earlier); false without a date.
  static bool isReminderDateInPast(const std::optional<FHDate>& date);
  // "label_remind_me_at_$" filled with the time of `date`: "HH:mm" when the user prefers the
  // 24-hour clock, else "h:mm a" (always AM or PM: the shared formatters write "en_US_POSIX").
  // zoneMode 1 writes the time in the local time zone, any other value in UTC. Without a date
  // the placeholder is filled with the empty text.
  static std::string localizedRemindMeAtStringForTimeZone(const std::optional<FHDate>& date,
                                                          int zoneMode);
};
