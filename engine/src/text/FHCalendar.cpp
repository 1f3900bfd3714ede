/*
 * Splits dates into calendar fields, builds dates from fields, and adds or measures spans of time,
 * using an ICU calendar. One table of fields drives these four core operations, and each of them
 * moves the ICU calendar inside the object, so even reading components changes its state. The
 * operations that take an identifier therefore run the core ones under the calendar's lock, and
 * return nothing when an input is missing. No identifier means a new calendar with the current
 * locale and time zone; the Gregorian identifier means one shared calendar set to GMT.
 */
#include "fhapi/FHCalendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>

#include "fhapi/FHDateFormatter.h"
#include "platform/FHReport.h"
#include "text/FHDatePatterns.h"
#include "text/FHICUSupport.h"

struct FHCalendar::Impl {
  std::unique_ptr<icu::Calendar> calendar;
};

namespace {

// Ties a unit bit to its ICU field and its component member. The offset is added when reading and
// subtracted when setting: March is 2 in ICU and 3 in the components.
struct Field {
  unsigned unit;
  UCalendarDateFields field;
  std::optional<int> FHDateComponents::*member;
  int offset;  // ICU counts months from 0
};

// Largest first: the order in which differences are taken and components are added.
constexpr Field kFields[] = {
    {FHCalendarUnitEra, UCAL_ERA, &FHDateComponents::era, 0},
    {FHCalendarUnitYear, UCAL_YEAR, &FHDateComponents::year, 0},
    {FHCalendarUnitMonth, UCAL_MONTH, &FHDateComponents::month, 1},
    {FHCalendarUnitWeek, UCAL_WEEK_OF_YEAR, &FHDateComponents::week, 0},
    {FHCalendarUnitWeekdayOrdinal, UCAL_DAY_OF_WEEK_IN_MONTH, &FHDateComponents::weekdayOrdinal, 0},
    {FHCalendarUnitWeekday, UCAL_DAY_OF_WEEK, &FHDateComponents::weekday, 0},
    {FHCalendarUnitDay, UCAL_DATE, &FHDateComponents::day, 0},
    {FHCalendarUnitHour, UCAL_HOUR_OF_DAY, &FHDateComponents::hour, 0},
    {FHCalendarUnitMinute, UCAL_MINUTE, &FHDateComponents::minute, 0},
    {FHCalendarUnitSecond, UCAL_SECOND, &FHDateComponents::second, 0},
};

// These fields place a day by its week instead of its date, so dateOfComponents sets them in a
// pass of their own.
bool isWeekField(const Field& f) {
  return f.unit == FHCalendarUnitWeek || f.unit == FHCalendarUnitWeekday ||
         f.unit == FHCalendarUnitWeekdayOrdinal;
}

std::shared_ptr<FHCalendar> sharedGregorian();

constexpr const char* kSharedWithIdentifier = "+[NSCalendar(Extensions) sharedWithIdentifier:]";

}  // namespace

FHCalendar::FHCalendar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying impl_ needs the complete Impl type.
FHCalendar::~FHCalendar() = default;

// The locale decides the kind of calendar, so this need not be a Gregorian one. ICU adopts the
// cloned zone.
std::shared_ptr<FHCalendar> FHCalendar::currentCalendar() {
  UErrorCode status = U_ZERO_ERROR;
  auto impl = std::make_unique<Impl>();
  impl->calendar.reset(
      icu::Calendar::createInstance(fh_text::cloneZone(FHTimeZone::defaultTimeZone()),
                                    fh_text::locale(FHLocale::currentLocaleIdentifier()), status));
  // When ICU cannot make the locale's calendar, a Gregorian one with the same zone and locale
  // stands in.
  if (U_FAILURE(status) || !impl->calendar) return gregorianCalendar();
  return std::shared_ptr<FHCalendar>(new FHCalendar(std::move(impl)));
}

std::shared_ptr<FHCalendar> FHCalendar::gregorianCalendar() {
  UErrorCode status = U_ZERO_ERROR;
  auto impl = std::make_unique<Impl>();
  impl->calendar = std::make_unique<icu::GregorianCalendar>(
      fh_text::cloneZone(FHTimeZone::defaultTimeZone()),
      fh_text::locale(FHLocale::currentLocaleIdentifier()), status);
  return std::shared_ptr<FHCalendar>(new FHCalendar(std::move(impl)));
}

std::string FHCalendar::calendarIdentifier() const {
  return impl_->calendar->getType();
}

// ICU copies the zone it is given here, so the caller's zone stays independent.
void FHCalendar::setTimeZone(const FHTimeZone& zone) {
  impl_->calendar->setTimeZone(*zone.impl().zone);
}

FHTimeZone FHCalendar::timeZone() const {
  icu::UnicodeString id;
  impl_->calendar->getTimeZone().getID(id);
  // A zone found by name keeps its daylight saving rules; the fallback below is a fixed offset.
  if (auto named = FHTimeZone::timeZoneWithName(fh_text::utf8(id))) return *named;
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  impl_->calendar->getTimeZone().getOffset(impl_->calendar->getNow(), false, raw, dst, status);
  // ICU counts in milliseconds: a raw offset of 3600000 gives 3600 seconds. The daylight part is
  // reported apart, in dst.
  return FHTimeZone::timeZoneForSecondsFromGMT(raw / 1000);
}

void FHCalendar::setLocale(const std::string& identifier) {
  // An ICU calendar takes its locale when made: make it again with the same zone and time.
  UErrorCode status = U_ZERO_ERROR;
  // The keyword keeps the kind of calendar whatever the new locale prefers: "en_US" on a Gregorian
  // calendar becomes "en_US@calendar=gregorian".
  std::unique_ptr<icu::Calendar> remade(icu::Calendar::createInstance(
      impl_->calendar->getTimeZone().clone(),
      fh_text::locale(identifier + "@calendar=" + impl_->calendar->getType()), status));
  // On failure the old calendar stays in use, with its old locale.
  if (U_SUCCESS(status) && remade) impl_->calendar = std::move(remade);
}

// Fills only the requested units and leaves the other members unset. If ICU fails, all members
// come back unset, including those already read.
FHDateComponents FHCalendar::componentsOfDate(unsigned units, FHDate date) {
  FHDateComponents out;
  icu::Calendar& calendar = *impl_->calendar;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(fh_text::udate(date), status);
  for (const Field& f : kFields) {
    if (!(units & f.unit)) continue;
    int value = calendar.get(f.field, status);
    if (U_FAILURE(status)) return {};
    out.*f.member = value + f.offset;
  }
  return out;
}

std::optional<FHDate> FHCalendar::dateOfComponents(const FHDateComponents& components) {
  icu::Calendar& calendar = *impl_->calendar;
  // Without this, fields left by an earlier call would mix with the new ones. Fields not given
  // then take ICU's defaults: in a Gregorian calendar, year 2024 and month 3 alone give 1 March
  // 2024 at midnight.
  calendar.clear();
  // The week fields go first so that a full day (year, month, day) set after them decides.
  for (bool weekFields : {true, false}) {
    for (const Field& f : kFields) {
      if (isWeekField(f) != weekFields || !(components.*f.member)) continue;
      calendar.set(f.field, *(components.*f.member) - f.offset);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  // The fields are resolved only here. ICU is lenient by default, so month 13 of 2024 becomes
  // January 2025 and is no error.
  UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fh_text::fromUDate(millis);
}

// Going from large to small units makes each one count what the larger ones left: from 15 January
// to 20 March, months and days give 2 and 5. An end before the start gives negative counts.
FHDateComponents FHCalendar::componentsBetween(unsigned units, FHDate start, FHDate end) {
  FHDateComponents out;
  icu::Calendar& calendar = *impl_->calendar;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(fh_text::udate(start), status);
  for (const Field& f : kFields) {
    // Weekday and weekday ordinal name a position and not a length, so they stay unset even when
    // requested.
    if (!(units & f.unit) || f.unit == FHCalendarUnitWeekday ||
        f.unit == FHCalendarUnitWeekdayOrdinal) {
      continue;
    }
    // fieldDifference moves the calendar on by the whole units it counts.
    int value = calendar.fieldDifference(fh_text::udate(end), f.field, status);
    if (U_FAILURE(status)) return {};
    // This is a count and not a month number, so the table's offset is left out.
    out.*f.member = value;
  }
  return out;
}

// The order affects the result, since ICU shortens a day that the new month lacks. 30 January 2023
// plus one month and one day goes to 28 February, then 1 March; adding the day first would end on
// 28 February.
std::optional<FHDate> FHCalendar::dateByAdding(const FHDateComponents& components, FHDate date) {
  icu::Calendar& calendar = *impl_->calendar;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(fh_text::udate(date), status);
  for (const Field& f : kFields) {
    const std::optional<int>& amount = components.*f.member;
    if (!amount || *amount == 0) continue;
    UCalendarDateFields field = f.field;
    // As amounts, weekdays count as days and weekday ordinals as weeks: weekday 2 with ordinal 1
    // moves the date by 9 days.
    if (f.unit == FHCalendarUnitWeekday) field = UCAL_DATE;
    if (f.unit == FHCalendarUnitWeekdayOrdinal) field = UCAL_WEEK_OF_YEAR;
    calendar.add(field, *amount, status);
  }
  UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fh_text::fromUDate(millis);
}

// ---- the engine's calendar operations ----

namespace {

// Made once, with a fixed locale and zone, so its results do not follow the user's settings. All
// callers share it, so it must be used under its lock.
std::shared_ptr<FHCalendar> sharedGregorian() {
  static const std::shared_ptr<FHCalendar> shared = [] {
    auto calendar = FHCalendar::gregorianCalendar();
    calendar->setLocale("en_US_POSIX");
    calendar->setTimeZone(FHTimeZone::timeZoneForSecondsFromGMT(0));
    return calendar;
  }();
  return shared;
}

// Runs fn on the calendar of `identifier` under that calendar's lock.
template <typename Fn>
auto withCalendar(std::optional<std::string_view> identifier, Fn fn)
    -> std::optional<std::remove_cvref_t<decltype(*fn(std::declval<FHCalendar&>()))>> {
  auto calendar = FHCalendar::sharedWithIdentifier(identifier);
  if (!calendar) return std::nullopt;
  // Declared after calendar, so it unlocks before the last reference to a newly made calendar
  // goes.
  std::lock_guard lock(calendar->mutex());
  return fn(*calendar);
}

}  // namespace

std::shared_ptr<FHCalendar> FHCalendar::sharedWithIdentifier(
    std::optional<std::string_view> identifier) {
  if (!identifier) return currentCalendar();
  if (*identifier == kFHGregorianCalendarIdentifier) return sharedGregorian();
  // An unknown identifier is reported, and the null makes withCalendar return nothing.
  FHReportAssertion(nullptr, "Unsupported calendar identifier", kSharedWithIdentifier);
  return nullptr;
}

std::optional<FHDate> FHCalendar::resetDateToMidnight(std::optional<FHDate> date,
                                                      std::optional<std::string_view> identifier) {
  if (!date) return std::nullopt;
  return withCalendar(identifier, [&](FHCalendar& calendar) {
    // The era is needed too: without it, a year before the common era would be rebuilt as one of
    // this era.
    FHDateComponents day = calendar.componentsOfDate(
        FHCalendarUnitEra | FHCalendarUnitYear | FHCalendarUnitMonth | FHCalendarUnitDay, *date);
    // dateOfComponents starts from cleared fields, so fractions of a second vanish as well. With
    // the shared calendar, 17:40 GMT becomes 00:00 GMT of that day.
    day.hour = day.minute = day.second = 0;
    return calendar.dateOfComponents(day);
  });
}

std::optional<FHDate> FHCalendar::dateFromComponents(std::optional<FHDateComponents> components,
                                                     std::optional<std::string_view> identifier) {
  if (!components) return std::nullopt;
  return withCalendar(identifier,
                      [&](FHCalendar& calendar) { return calendar.dateOfComponents(*components); });
}

std::optional<FHDateComponents> FHCalendar::components(unsigned units, std::optional<FHDate> date,
                                                       std::optional<std::string_view> identifier) {
  if (!date) return std::nullopt;
  return withCalendar(identifier, [&](FHCalendar& calendar) {
    // Wrapped because withCalendar expects an optional. An ICU failure thus gives components with
    // no member set, not an empty optional.
    return std::optional(calendar.componentsOfDate(units, *date));
  });
}

std::optional<FHDateComponents> FHCalendar::components(unsigned units, std::optional<FHDate> start,
                                                       std::optional<FHDate> end,
                                                       std::optional<std::string_view> identifier) {
  if (!start || !end) return std::nullopt;
  return withCalendar(identifier, [&](FHCalendar& calendar) {
    return std::optional(calendar.componentsBetween(units, *start, *end));
  });
}

std::optional<FHDate> FHCalendar::dateByAddingComponents(
    std::optional<FHDateComponents> components, std::optional<FHDate> date,
    std::optional<std::string_view> identifier) {
  if (!components || !date) return std::nullopt;
  return withCalendar(
      identifier, [&](FHCalendar& calendar) { return calendar.dateByAdding(*components, *date); });
}

// Formats the present time and looks for a day-half marker: "2:05 PM" means no, "14:05" means yes.
// A failed format leaves an empty text, which counts as 24-hour.
bool FHCalendar::userPrefers24HourFormat() {
  const std::string locale = FHLocale::currentLocaleIdentifier();
  FHDateFormatter formatter;
  formatter.setLocale(locale);
  formatter.setDateStyle(FHDateFormatterNoStyle);
  formatter.setTimeStyle(FHDateFormatterShortStyle);
  const std::string text = formatter.format(FHDate::date()).value_or("");
  const auto [am, pm] = fh_text::amPmSymbols(locale);
  // An empty marker is ruled out first, because find would report it in any text.
  const bool hasAM = !am.empty() && text.find(am) != std::string::npos;
  const bool hasPM = !pm.empty() && text.find(pm) != std::string::npos;
  return !hasAM && !hasPM;
}
