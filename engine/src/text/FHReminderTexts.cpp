// The reminder's default time and remind-me text.
#include "fhapi/FHReminderTexts.h"

#include <mutex>

#include "fhapi/FHCalendar.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHStringTable.h"
#include "text/FHTextFormat.h"

FHDate FHReminderTexts::dateForNextValidReminderIncrement() {
  return dateForNextValidReminderIncrementWithDate(FHDate::date());
}

FHDate FHReminderTexts::dateForNextValidReminderIncrementWithDate(FHDate date) {
  // The minute in the user's calendar: in a zone half an hour off UTC the local full hour is
  // not the UTC one.
  auto components = FHCalendar::components(FHCalendarUnitMinute, date, std::nullopt);
  const int minute = components ? components->minute.value_or(0) : 0;
  return date.dateByAddingTimeInterval(60.0 * (60 - minute));
}

bool FHReminderTexts::isReminderDateInPast(const std::optional<FHDate>& date) {
  return date && date->isEarlierThanDate(FHDate::date());
}

std::string FHReminderTexts::localizedRemindMeAtStringForTimeZone(const std::optional<FHDate>& date,
                                                                  int zoneMode) {
  // Asked before the lock: it makes a formatter of its own and needs none of the shared ones.
  const bool twentyFourHours = FHCalendar::userPrefers24HourFormat();
  auto formatter = zoneMode == 1 ? FHDateFormatter::sharedLocalDateFormatter()
                                 : FHDateFormatter::sharedDateFormatter();
  std::string time;
  if (date) {
    std::lock_guard lock(formatter->mutex());
    formatter->setDateFormat(twentyFourHours ? "HH:mm" : "h:mm a");
    time = formatter->format(*date).value_or("");
  }
  return fh_text::formatWithArguments(FHLocalizedString("label_remind_me_at_$"), {time});
}
