/*
 * Parses and writes dates through ICU, behind a formatter whose settings are a locale, a zone and
 * either an explicit pattern or a pair of styles. The setters only record; parse and format call
 * Engine::prepare, which brings the ICU object for the current locale up to date. Two shared
 * formatters, one on GMT and one on the system zone, serve the static readers and writers. Their
 * settings change from use to use, so a caller holds the formatter's mutex from the first setter
 * until the result is there.
 */
#include "fhapi/FHDateFormatter.h"

#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

#include "fhapi/FHCalendar.h"
#include "platform/FHReport.h"
#include "text/FHDatePatterns.h"
#include "text/FHICUSupport.h"
#include "text/FHRFC3339.h"

namespace {

constexpr const char* kPOSIXLocale = "en_US_POSIX";
constexpr const char* kDayPattern = "yyyy'-'MM'-'dd'";
constexpr const char* kRFC3339Pattern = "yyyy'-'MM'-'dd'T'HH':'mm':'ssZZZ";
constexpr const char* kISO8601UTCPattern = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'Z'";
constexpr const char* kISO8601DefaultPattern = "yyyy-MM-dd'T'HH:mm:ss ZZZZ";
constexpr const char* kServiceStampPatterns[] = {
    "yyyy'-'MM'-'dd'T'HH':'mm':'ssZZZ",
    "yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSZZZ",
    "yyyy'-'MM'-'dd'T'HH':'mm':'ss",
    "yyyy'-'MM'-'dd'",
};

icu::DateFormat::EStyle icuStyle(int style) {
  switch (style) {
    case FHDateFormatterShortStyle:
      return icu::DateFormat::kShort;
    case FHDateFormatterMediumStyle:
      return icu::DateFormat::kMedium;
    case FHDateFormatterLongStyle:
      return icu::DateFormat::kLong;
    case FHDateFormatterFullStyle:
      return icu::DateFormat::kFull;
    default:
      return icu::DateFormat::kNone;
  }
}

// Locale data is costly to load; these few maps keep what the helpers asked for.
std::mutex patternMutex;
// Both maps serve all formatters and are read and written under patternMutex. Their entries stay
// for the life of the process.
std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
std::map<std::string, std::string> stylePatterns;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += "\"";
  return out;
}

}  // namespace

namespace fh_text {

// Lets ICU arrange the skeleton's fields in the order and with the separators of the locale. If
// ICU fails, the skeleton itself is returned to serve as the pattern.
std::string bestPattern(const std::string& skeleton, const std::string& localeIdentifier) {
  // getBestPattern alters its generator, so the lock has to cover that call and not just the map.
  std::lock_guard lock(patternMutex);
  auto& generator = generators[localeIdentifier];
  UErrorCode status = U_ZERO_ERROR;
  if (!generator) {
    generator.reset(
        icu::DateTimePatternGenerator::createInstance(locale(localeIdentifier), status));
    if (U_FAILURE(status)) {
      // Leaves an empty slot in the map, so the next call for this locale tries again.
      generator.reset();
      return skeleton;
    }
  }
  icu::UnicodeString pattern = generator->getBestPattern(unicode(skeleton), status);
  if (U_FAILURE(status)) return skeleton;
  return utf8(pattern);
}

// Gives the pattern ICU uses for a pair of styles in a locale. A whole ICU formatter is built to
// find it, hence the cache by locale, date style and time style. With both styles absent the
// pattern is empty and ICU is not asked.
std::string stylePattern(int dateStyle, int timeStyle, const std::string& localeIdentifier) {
  if (icuStyle(dateStyle) == icu::DateFormat::kNone &&
      icuStyle(timeStyle) == icu::DateFormat::kNone) {
    return "";
  }
  std::string key =
      localeIdentifier + '|' + std::to_string(dateStyle) + '|' + std::to_string(timeStyle);
  std::lock_guard lock(patternMutex);
  auto found = stylePatterns.find(key);
  if (found != stylePatterns.end()) return found->second;
  std::unique_ptr<icu::DateFormat> styled(icu::DateFormat::createDateTimeInstance(
      icuStyle(dateStyle), icuStyle(timeStyle), locale(localeIdentifier)));
  std::string pattern;
  // toPattern belongs to SimpleDateFormat; any other result, including a failed creation, leaves
  // the pattern empty, and that is cached too.
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(styled.get())) {
    icu::UnicodeString text;
    simple->toPattern(text);
    pattern = utf8(text);
  }
  stylePatterns.emplace(key, pattern);
  return pattern;
}

// The first is AM, the second PM; both are empty when the locale's symbols cannot be read.
std::pair<std::string, std::string> amPmSymbols(const std::string& localeIdentifier) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale(localeIdentifier), status);
  if (U_FAILURE(status)) return {};
  int32_t count = 0;
  const icu::UnicodeString* strings = symbols.getAmPmStrings(count);
  if (count < 2) return {};
  return {utf8(strings[0]), utf8(strings[1])};
}

}  // namespace fh_text

// The ICU formatters behind one FHDateFormatter: one per locale it has been set to, so that
// switching to the user's locale and back (the style-based writers) does not rebuild them.
struct FHDateFormatter::Engine {
  struct Entry {
    std::unique_ptr<icu::SimpleDateFormat> format;
    icu::UnicodeString pattern;
    unsigned zoneGeneration = 0;
  };
  std::unordered_map<std::string, Entry> byLocale;
  // Starts above the 0 of a new Entry, so a new ICU formatter gets the owner's zone on its first
  // use.
  unsigned zoneGeneration = 1;

  // The ICU formatter of the owner's current settings.
  static icu::SimpleDateFormat* prepare(FHDateFormatter& owner) {
    Engine& engine = owner.engine();
    Entry& entry = engine.byLocale[owner.locale_];
    icu::UnicodeString pattern = fh_text::unicode(owner.dateFormat());
    if (!entry.format) {
      UErrorCode status = U_ZERO_ERROR;
      entry.format =
          std::make_unique<icu::SimpleDateFormat>(pattern, fh_text::locale(owner.locale_), status);
      // The entry remains without a format, so a later call, perhaps with a valid pattern, builds
      // it anew.
      if (U_FAILURE(status)) {
        entry.format.reset();
        return nullptr;
      }
      // With leniency off, a month 13 is an error instead of rolling over into the next year.
      entry.format->setLenient(false);
      entry.pattern = pattern;
    }
    if (entry.zoneGeneration != engine.zoneGeneration) {
      entry.format->setTimeZone(*owner.zone_.impl().zone);
      entry.zoneGeneration = engine.zoneGeneration;
    }
    if (entry.pattern != pattern) {
      entry.format->applyPattern(pattern);
      entry.pattern = pattern;
    }
    return entry.format.get();
  }
};

FHDateFormatter::FHDateFormatter()
    : locale_(FHLocale::currentLocaleIdentifier()), zone_(FHTimeZone::defaultTimeZone()) {}

FHDateFormatter::~FHDateFormatter() = default;

FHDateFormatter::Engine& FHDateFormatter::engine() {
  if (!engine_) engine_ = std::make_unique<Engine>();
  return *engine_;
}

// The last setter decides: a pattern switches the styles off, and either style setter switches
// them back on, with the other style still at its earlier value.
void FHDateFormatter::setDateFormat(std::string pattern) {
  pattern_ = std::move(pattern);
  followsStyles_ = false;
}

std::string FHDateFormatter::dateFormat() const {
  // Looked up on each call, so the styles follow a later setLocale without being set again.
  if (followsStyles_) return fh_text::stylePattern(dateStyle_, timeStyle_, locale_);
  return pattern_;
}

void FHDateFormatter::setDateStyle(FHDateFormatterStyle style) {
  dateStyle_ = style;
  followsStyles_ = true;
}

void FHDateFormatter::setTimeStyle(FHDateFormatterStyle style) {
  timeStyle_ = style;
  followsStyles_ = true;
}

FHDateFormatterStyle FHDateFormatter::dateStyle() const {
  return dateStyle_;
}
FHDateFormatterStyle FHDateFormatter::timeStyle() const {
  return timeStyle_;
}

void FHDateFormatter::setLocale(std::string identifier) {
  locale_ = std::move(identifier);
}
const std::string& FHDateFormatter::locale() const {
  return locale_;
}

void FHDateFormatter::setTimeZone(FHTimeZone zone) {
  zone_ = std::move(zone);
  // Marks the zone as changed for the ICU formatters of all locales at once; prepare hands it over
  // when one is next used.
  ++engine().zoneGeneration;
}

const FHTimeZone& FHDateFormatter::timeZone() const {
  return zone_;
}

// Accepts a text only when the whole of it matches the pattern: under yyyy-MM-dd, "2024-05-06x"
// stops at index 10 of 11 and is refused. Empty text is refused as well.
std::optional<FHDate> FHDateFormatter::parse(std::string_view utf8) {
  icu::SimpleDateFormat* format = Engine::prepare(*this);
  icu::UnicodeString text = fh_text::unicode(utf8);
  if (!format || text.isEmpty()) return std::nullopt;
  icu::ParsePosition position(0);
  UDate millis = format->parse(text, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) {
    return std::nullopt;
  }
  return fh_text::fromUDate(millis);
}

std::optional<std::string> FHDateFormatter::format(FHDate date) {
  if (!std::isfinite(date.timeIntervalSince1970())) return std::nullopt;
  icu::SimpleDateFormat* format = Engine::prepare(*this);
  if (!format) return std::nullopt;
  icu::UnicodeString text;
  format->format(fh_text::udate(date), text);
  if (text.isEmpty()) return std::nullopt;
  return fh_text::utf8(text);
}

// Works on this object's own settings and leaves pattern and locale changed afterwards. The POSIX
// locale keeps the reading independent of the user's language and region.
std::optional<FHDate> FHDateFormatter::dateFromISO8601DateString(
    std::optional<std::string_view> text, std::optional<std::string> format) {
  if (!text) return std::nullopt;
  setDateFormat(format ? std::move(*format) : std::string(kISO8601DefaultPattern));
  setLocale(kPOSIXLocale);
  return parse(*text);
}

// ---- shared formatters ----

FHCache<std::shared_ptr<FHDateFormatter>>& FHDateFormatter::dateFormatterCache() {
  static FHCache<std::shared_ptr<FHDateFormatter>> cache(
      "com.fernhollow.fhapiengine.nsdateformatter-cache");
  return cache;
}

void FHDateFormatter::invalidateCachedDateFormatters() {
  dateFormatterCache().removeAllObjects();
}

namespace {
std::shared_ptr<FHDateFormatter> makeSharedFormatter(FHTimeZone zone) {
  auto formatter = std::make_shared<FHDateFormatter>();
  formatter->setFormatterBehavior(kFHDateFormatterBehavior10_4);
  // Replaces the user's locale, which the constructor picked, so that service dates do not vary
  // with user settings.
  formatter->setLocale(kPOSIXLocale);
  formatter->setTimeZone(std::move(zone));
  return formatter;
}
}  // namespace

// Its zone is GMT: a text without an offset is read as UTC and times are written in UTC, as the
// literal 'Z' of kISO8601UTCPattern requires.
std::shared_ptr<FHDateFormatter> FHDateFormatter::sharedDateFormatter() {
  return dateFormatterCache().objectForKey("sharedDateFormatter", [] {
    return makeSharedFormatter(FHTimeZone::timeZoneForSecondsFromGMT(0));
  });
}

std::shared_ptr<FHDateFormatter> FHDateFormatter::sharedLocalDateFormatter() {
  return dateFormatterCache().objectForKey(
      "sharedLocalDateFormatter", [] { return makeSharedFormatter(FHTimeZone::systemTimeZone()); });
}

// ---- readers ----

std::optional<FHDate> fh_text::readRFC3339WithPatterns(std::string_view normalized) {
  auto formatter = FHDateFormatter::sharedDateFormatter();
  std::lock_guard lock(formatter->mutex());
  // parse needs a full match, so each form falls through to its own pattern: seconds written as
  // "09.250" fail the first at the point and fit the second. The third has no zone field, so the
  // formatter's GMT applies.
  for (const char* pattern : kServiceStampPatterns) {
    formatter->setDateFormat(pattern);
    if (auto date = formatter->parse(normalized)) return date;
  }
  return std::nullopt;
}

// Normalizes into a local stamp and tries the fast reader, then the patterns. Text that the first
// normalizer refuses goes through the other one and straight to the patterns. What no route can
// read is reported and gives nullopt; absent text gives nullopt without a report.
std::optional<FHDate> FHDateFormatter::dateFromRFC3339String(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  fh_text::NormalizedStamp stamp;
  std::optional<FHDate> date;
  if (fh_text::normalizeRFC3339ASCII(*text, stamp)) {
    date = fh_text::readRFC3339Fast(stamp.view());
    if (!date) date = fh_text::readRFC3339WithPatterns(stamp.view());
  } else {
    date = fh_text::readRFC3339WithPatterns(fh_text::normalizeRFC3339(*text));
  }
  if (!date) {
    FHReportAssertion(
        "date", "Could not parse RFC3339 date: " + quoted(*text) + " Possible invalid format.",
        "+[NSDateFormatter(Extensions) dateFromRFC3339String:]");
  }
  return date;
}

namespace {

// The leading integer of a text, after white space and a sign, as the platform's string
// reading gives it: 0 without digits, saturated at the limits of int.
int leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so value is at most INT_MAX before the next multiplication and
    // cannot overflow long long. "2147483648" gives INT_MAX and "-2147483648" gives INT_MIN.
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::optional<FHDate> FHDateFormatter::dateFromString(std::optional<std::string_view> text,
                                                      bool fromLocalTimeZone) {
  if (!text) return std::nullopt;
  // This route splits at dashes and reads leading digits, so trailing text is tolerated:
  // "2024-05-06T10:00" gives 2024, 5 and 6. Fewer than three parts give nullopt without a report.
  // The route below needs a full match and reports a failure.
  if (fromLocalTimeZone) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (parts.size() < 3) {
      std::size_t dash = text->find('-', start);
      parts.push_back(text->substr(start, dash == std::string_view::npos ? dash : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    if (parts.size() < 3) return std::nullopt;
    FHDateComponents components;
    components.year = leadingInteger(parts[0]);
    components.month = leadingInteger(parts[1]);
    components.day = leadingInteger(parts[2]);
    return FHCalendar::dateFromComponents(components, kFHGregorianCalendarIdentifier);
  }
  std::optional<FHDate> date;
  {
    // The inner scope releases the formatter before a report is made.
    auto formatter = sharedDateFormatter();
    std::lock_guard lock(formatter->mutex());
    formatter->setDateFormat(kDayPattern);
    date = formatter->parse(*text);
  }
  if (!date) {
    FHReportAssertion("date",
                      "Could not parse date: " + quoted(*text) + " Possible invalid format.",
                      "+[NSDateFormatter(Extensions) dateFromString:fromLocalTimeZone:]");
  }
  return date;
}

// ---- writers ----

namespace {

std::optional<std::string> render(const std::shared_ptr<FHDateFormatter>& formatter,
                                  const char* pattern, FHDate date) {
  // Setting the pattern and formatting under one lock keeps another thread from changing the
  // pattern in between.
  std::lock_guard lock(formatter->mutex());
  formatter->setDateFormat(pattern);
  return formatter->format(date);
}

void reportUnrendered(FHDate date, const char* signature) {
  // Uses description(), which needs no formatter and has a text for infinity and NaN too, the
  // values that format() refuses.
  FHReportAssertion("dateString", "Could not render date: " + quoted(date.description()) + ".",
                    signature);
}

}  // namespace

std::optional<std::string> FHDateFormatter::stringFromDate(std::optional<FHDate> date) {
  if (!date) return std::nullopt;
  auto text = render(sharedDateFormatter(), kDayPattern, *date);
  if (!text) reportUnrendered(*date, "+[NSDateFormatter(Extensions) stringFromDate:]");
  return text;
}

std::optional<std::string> FHDateFormatter::ISO8601StringFromUTCDate(std::optional<FHDate> date) {
  if (!date) return std::nullopt;
  return render(sharedDateFormatter(), kISO8601UTCPattern, *date);
}

std::optional<std::string> FHDateFormatter::rfc3339stringFromDate(std::optional<FHDate> date,
                                                                  bool fromLocalTimeZone) {
  if (!date) return std::nullopt;
  // The flag changes only the zone the time is written in; the pattern includes the offset, so
  // both forms name the same second.
  auto formatter = fromLocalTimeZone ? sharedLocalDateFormatter() : sharedDateFormatter();
  auto text = render(formatter, kRFC3339Pattern, *date);
  if (!text) {
    reportUnrendered(*date,
                     "+[NSDateFormatter(Extensions) rfc3339stringFromDate:fromLocalTimeZone:]");
  }
  return text;
}

std::optional<std::string> FHDateFormatter::stringFromDate(std::optional<FHDate> date,
                                                           FHDateFormatterStyle dateStyle,
                                                           FHDateFormatterStyle timeStyle,
                                                           bool forLocalTimeZone) {
  if (!date) return std::nullopt;
  auto formatter = forLocalTimeZone ? sharedLocalDateFormatter() : sharedDateFormatter();
  std::lock_guard lock(formatter->mutex());
  // The locale is borrowed for this one text: the pattern-based readers and writers expect the
  // shared formatter on the POSIX locale. The styles can stay, since those callers set a pattern
  // of their own, which switches styles off.
  std::string remembered = formatter->locale();
  formatter->setLocale(FHLocale::currentLocaleIdentifier());
  formatter->setDateStyle(dateStyle);
  formatter->setTimeStyle(timeStyle);
  auto text = formatter->format(*date);
  formatter->setLocale(std::move(remembered));
  return text;
}
