/*
 * Turns text from the command line into checked values and holds a few rules about records that
 * several commands need. The require functions return a usable value or throw a usage error, so
 * callers need no test of their own; requireOwnList fails with the ordinary failure code, since
 * there the command line was right.
 */
#include "CommandSupport.h"

#include <cctype>
#include <charconv>

#include "CommandError.h"
#include "Dates.h"
#include "RecordViews.h"
#include "Session.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHUser.h"

namespace quillo {

FHDate requireDay(const std::string& text, const std::string& option) {
  auto day = parseDay(text);
  if (!day)
    failUsage("'" + text + "' is no day for " + option +
              ": give today, tomorrow, yesterday, a weekday or YYYY-MM-DD");
  return *day;
}

// Returns the text unchanged: spaces around a title are kept, and only an empty or all-blank one
// is refused.
std::string requireTitle(const std::string& text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return text;
  failUsage("a title may not be empty");
}

void requireOwnList(const FHTaskList& list, const std::string& action) {
  auto owner = list.owner();
  // A list without an owner record passes as the user's own.
  if (!owner || owner->isMe()) return;
  fail("list " + listID(list) + " is shared with you by " +
       owner->name().value_or(owner->email().value_or("someone")) + ": only its owner can " +
       action + " it");
}

Repeat requireRepeat(const std::string& count, const std::string& unit) {
  static constexpr std::pair<const char*, FHRecurrenceType> kUnits[] = {
      {"day", FHRecurrenceTypeDay},     {"days", FHRecurrenceTypeDay},
      {"week", FHRecurrenceTypeWeek},   {"weeks", FHRecurrenceTypeWeek},
      {"month", FHRecurrenceTypeMonth}, {"months", FHRecurrenceTypeMonth},
      {"year", FHRecurrenceTypeYear},   {"years", FHRecurrenceTypeYear}};
  Repeat repeat;
  // from_chars skips no white space and takes no sign for an unsigned number, so " 2" and "-2"
  // fail. "2x" parses as 2 but leaves `end` before the "x", which the test below catches.
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), repeat.count);
  // The store keeps the count in 16 bits.
  if (error != std::errc() || end != count.data() + count.size() || repeat.count == 0 ||
      repeat.count > 999)
    failUsage("'" + count + "' is no count for --every: give a whole number from 1 to 999");
  for (const auto& [name, type] : kUnits)
    if (unit == name) repeat.unit = type;
  // The unit is still None only when no name matched; the comparison is exact, so "Week" is
  // refused.
  if (repeat.unit == FHRecurrenceTypeNone)
    failUsage("'" + unit + "' is no unit for --every: give day, week, month or year");
  return repeat;
}

std::optional<std::string> userSetting(Session& session, const std::string& key) {
  auto settings = session.me()->settings();
  if (!settings) return std::nullopt;
  return settings->objectForKey(key).stringValue();
}

void setDueDay(FHTask& task, const std::optional<FHDate>& floatingDay) {
  // The setter takes a local date (the local midnight of the day) and keeps its day.
  task.setDueDate(floatingDay ? std::optional<FHDate>(floatingDay->convertToUTC()) : std::nullopt);
}

}  // namespace quillo
