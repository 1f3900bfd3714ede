// A string table for the text tests: a few English texts, every other key missing (so it
// reads as the key itself).
#pragma once

#include <map>
#include <string>

#include "fhapi/FHStringTable.h"

// Installs the table as the string lookup, which stays in place until FHSetStringLookup is called
// again. The plural texts use different placeholders (%@, %d and %1$@), so the tests cover each
// form of inserting the count.
inline void installEnglishTexts() {
  static const std::map<std::string, std::string> texts = {
      {"label_none", "never"},
      {"label_time_day", "day"},
      {"label_time_day_plural", "days"},
      {"label_time_week", "week"},
      {"label_time_week_plural", "weeks"},
      {"label_time_month", "mONTH"},
      {"label_time_month_plural", "months"},
      {"label_time_year", "calendar year"},
      {"label_time_year_plural", "calendar years"},
      {"label_repeat_every_day", "every day"},
      {"label_repeat_every_day_$_plural", "every %@ days"},
      {"label_repeat_every_week", "every week"},
      {"label_repeat_every_week_$_plural", "every %@ weeks"},
      {"label_repeat_every_month", "every month (100%%)"},
      {"label_repeat_every_month_$_plural", "every %d months"},
      {"label_repeat_every_year", "every year"},
      {"label_repeat_every_year_$_plural", "every %1$@ years"},
      {"label_remind_me_at_$", "Remind me at %@"},
  };
  // The map is static, so the lambda can use it without a capture and it outlives this call. An
  // unknown key returns nullopt rather than an empty string, which is what makes the key itself
  // appear.
  FHSetStringLookup([](const std::string& key) -> std::optional<std::string> {
    auto found = texts.find(key);
    if (found == texts.end()) return std::nullopt;
    return found->second;
  });
}
