// FHDateFormatter: date patterns (Unicode date field symbols) read and written through ICU,
// and the engine's fixed service forms.
//
// An FHDateFormatter object is a formatter of the desktop platform's kind: a pattern (or a
// pair of named styles), a locale and a time zone, changed freely between uses. It is not safe
// for concurrent use by itself. The two shared formatters come with their own lock, mutex():
// hold it from setting the pattern until the result is taken.
//
// The static functions are the engine's date-text operations. They may be called from any
// thread; each takes the lock of the one shared formatter it uses and never holds two locks.
//   FHDateFormatter::dateFromRFC3339String("2013-05-07T12:20:30+02:00")  // 10:20:30 UTC
//   FHDateFormatter::ISO8601StringFromUTCDate(date)                       // "2013-05-07T10:20:30Z"
// A missing input (std::nullopt) gives a missing result without a report; a text that cannot
// be read, or a date that cannot be written, gives the engine's assertion report and nothing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fhapi/FHCache.h"
#include "fhapi/FHDate.h"
#include "fhapi/FHTimeZone.h"

enum FHDateFormatterStyle {
  FHDateFormatterNoStyle = 0,
  FHDateFormatterShortStyle = 1,
  FHDateFormatterMediumStyle = 2,
  FHDateFormatterLongStyle = 3,
  FHDateFormatterFullStyle = 4,
};

// The formatter behaviour every formatter of the engine uses.
inline constexpr int kFHDateFormatterBehavior10_4 = 1040;

class FHDateFormatter {
 public:
  // Behaviour 10.4, the user's current locale, the local time zone, no pattern, no styles.
  FHDateFormatter();
  ~FHDateFormatter();
  FHDateFormatter(const FHDateFormatter&) = delete;
  FHDateFormatter& operator=(const FHDateFormatter&) = delete;

  // The pattern; setting one replaces the styles.
  void setDateFormat(std::string pattern);
  std::string dateFormat() const;  // the styles' pattern while styles are in use
  // Setting a style (other than none) makes the pattern follow the styles and the locale.
  void setDateStyle(FHDateFormatterStyle style);
  void setTimeStyle(FHDateFormatterStyle style);
  FHDateFormatterStyle dateStyle() const;
  FHDateFormatterStyle timeStyle() const;
  void setLocale(std::string identifier);
  const std::string& locale() const;
  void setTimeZone(FHTimeZone zone);
  const FHTimeZone& timeZone() const;
  void setFormatterBehavior(int behavior) { behavior_ = behavior; }
  int formatterBehavior() const { return behavior_; }

  // The date the whole text stands for, or nothing on any mismatch.
  std::optional<FHDate> parse(std::string_view text);
  // The text of `date`, or nothing when it cannot be written.
  std::optional<std::string> format(FHDate date);

  // Sets the pattern to `format` (default "yyyy-MM-dd'T'HH:mm:ss ZZZZ") and the locale to
  // "en_US_POSIX", keeps the time zone, and parses.
  std::optional<FHDate> dateFromISO8601DateString(std::optional<std::string_view> text,
                                                  std::optional<std::string> format = std::nullopt);

  // The lock of a shared formatter.
  std::mutex& mutex() const { return mutex_; }

  // ---- the engine's shared formatters and service forms ----

  // The process-wide cache "com.fernhollow.fhapiengine.nsdateformatter-cache" holding the two
  // shared formatters under "sharedDateFormatter" and "sharedLocalDateFormatter".
  static FHCache<std::shared_ptr<FHDateFormatter>>& dateFormatterCache();
  // Drops both shared formatters; the next use rebuilds them (with the local time zone of then).
  static void invalidateCachedDateFormatters();
  // "en_US_POSIX" in UTC.
  static std::shared_ptr<FHDateFormatter> sharedDateFormatter();
  // "en_US_POSIX" in the local time zone of the moment it was made.
  static std::shared_ptr<FHDateFormatter> sharedLocalDateFormatter();

  // A service time stamp, read leniently as RFC 3339: "t" and "z" as "T" and "Z", "Z" as
  // UTC, a colon in the zone offset, milliseconds, no zone (UTC) or a day alone (midnight UTC).
  static std::optional<FHDate> dateFromRFC3339String(std::optional<std::string_view> text);
  // A day "yyyy-MM-dd" as midnight UTC of that day. With fromLocalTimeZone the reading is
  // lenient: the leading numbers of the first three "-"-separated parts, anything after the
  // day ignored, nothing reported; fewer than three parts give nothing.
  static std::optional<FHDate> dateFromString(std::optional<std::string_view> text,
                                              bool fromLocalTimeZone = false);
  // The UTC day of `date`, e.g. "2013-05-07".
  static std::optional<std::string> stringFromDate(std::optional<FHDate> date);
  // "2013-05-07T10:20:30Z" (UTC, sub-seconds dropped).
  static std::optional<std::string> ISO8601StringFromUTCDate(std::optional<FHDate> date);
  // "2013-05-07T10:20:30+0000", or in the local time zone "2013-05-07T12:20:30+0200".
  static std::optional<std::string> rfc3339stringFromDate(std::optional<FHDate> date,
                                                          bool fromLocalTimeZone = false);
  // Presentation text in the user's current locale and the named styles.
  static std::optional<std::string> stringFromDate(std::optional<FHDate> date,
                                                   FHDateFormatterStyle dateStyle,
                                                   FHDateFormatterStyle timeStyle,
                                                   bool forLocalTimeZone = false);

 private:
  struct Engine;
  Engine& engine();

  mutable std::mutex mutex_;
  std::string pattern_;
  bool followsStyles_ = false;
  FHDateFormatterStyle dateStyle_ = FHDateFormatterNoStyle;
  FHDateFormatterStyle timeStyle_ = FHDateFormatterNoStyle;
  std::string locale_;
  FHTimeZone zone_;
  int behavior_ = kFHDateFormatterBehavior10_4;
  std::unique_ptr<Engine> engine_;
};
