// Days and times as quillo reads and writes them.
//
// A due day is a floating day (midnight UTC of its date, whatever the time zone). On the
// command line it is "today", "tomorrow", "yesterday", a weekday ("friday", "fri": the next
// such day after today) or "YYYY-MM-DD". A reminder is a real instant, given as a local date
// and time: "[DAY] HH:MM" (DAY as above, today when left out). Output: "YYYY-MM-DD" for
// scripts, and for people the engine's relative days in words (today, tomorrow, a weekday
// within the coming week, else the short date).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fhapi/FHDate.h"

namespace quillo {

// The floating day of the text, or nothing when it is no day.
std::optional<FHDate> parseDay(std::string_view text);
// The instant of a local date and time, or nothing.
std::optional<FHDate> parseLocalDateTime(std::string_view text);

// Whole days from the user's today to the floating day (negative: in the past).
long daysFromToday(FHDate floatingDay);
// "2013-05-07".
std::string dayText(FHDate floatingDay);
// "today", "tomorrow", "yesterday", "Friday", "Mon, May 6".
std::string dayInWords(FHDate floatingDay);
// An instant in the local time zone: "2013-05-07 09:30".
std::string localDateTimeText(FHDate instant);
// An instant for people: "today 09:30", "Fri 09:30", "Mon, May 6 09:30".
std::string instantInWords(FHDate instant);
// An instant for scripts: "2013-05-07T07:30:00Z".
std::string instantText(FHDate instant);

}  // namespace quillo
