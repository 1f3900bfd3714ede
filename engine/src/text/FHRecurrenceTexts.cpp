// Recurrence texts: string-table keys per unit, filled with the count.
#include "fhapi/FHRecurrenceTexts.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "fhapi/FHStringTable.h"
#include "platform/FHReport.h"
#include "text/FHICUSupport.h"
#include "text/FHTextFormat.h"

namespace {

// String-table keys for one unit, not display texts; each goes through FHLocalizedString.
struct UnitKeys {
  const char* singular;
  const char* plural;
  const char* repeatEveryOne;
  const char* repeatEveryMany;  // a format with one placeholder for the count
};

// Indexed by unit - 1.
constexpr UnitKeys kUnitKeys[] = {
    {"label_time_day", "label_time_day_plural", "label_repeat_every_day",
     "label_repeat_every_day_$_plural"},
    {"label_time_week", "label_time_week_plural", "label_repeat_every_week",
     "label_repeat_every_week_$_plural"},
    {"label_time_month", "label_time_month_plural", "label_repeat_every_month",
     "label_repeat_every_month_$_plural"},
    {"label_time_year", "label_time_year_plural", "label_repeat_every_year",
     "label_repeat_every_year_$_plural"},
};

constexpr const char* kInvalidType = "Invalid recurrence type value";

// The reports name the operations as the task record offers them.
constexpr const char* kRepeatEverySignature =
    "+[FHTask localizedStringForDueDateRecurrenceType:count:]";
constexpr const char* kUnitNameSignature =
    "+[FHTask localizedStringForDueDateRecurrenceType:forMultipleRecurrence:]";
constexpr const char* kInSentenceSignature =
    "+[FHTask stringInSentenceForDueDateRecurrenceType:forMultipleRecurrence:]";

// Null for anything outside 1 to 4, including 0. Callers that give 0 a meaning must handle it
// before asking.
const UnitKeys* keysOfUnit(int type) {
  if (type < 1 || type > 4) return nullptr;
  return &kUnitKeys[type - 1];
}

}  // namespace

// Differs from the next overload only in the second parameter, so the argument's type, unsigned or
// bool, decides which text comes back.
std::string FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(int type, unsigned count) {
  // Tested before the unit is looked up, so a count of 0 gives the "none" text even for an invalid
  // type, without a report.
  if (type == 0 || count == 0) return FHLocalizedString("label_none");
  const UnitKeys* keys = keysOfUnit(type);
  if (!keys) {
    FHReportAssertion(nullptr, kInvalidType, kRepeatEverySignature);
    return "";
  }
  // The texts are formats even without a placeholder: "%%" must read as one percent sign.
  if (count == 1) return fh_text::formatWithArguments(FHLocalizedString(keys->repeatEveryOne), {});
  // The count goes in as plain decimal digits: with 3, a text "Every %@ days" becomes "Every 3
  // days".
  return fh_text::formatWithArguments(FHLocalizedString(keys->repeatEveryMany),
                                      {std::to_string(count)});
}

std::string FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(int type,
                                                                       bool forMultipleRecurrence) {
  // Type 0 has no entry in the key table, so it is answered before the lookup would report it.
  if (type == 0) return capitalizedString(FHLocalizedString("label_none"));
  const UnitKeys* keys = keysOfUnit(type);
  if (!keys) {
    FHReportAssertion(nullptr, kInvalidType, kUnitNameSignature);
    return "";
  }
  return capitalizedString(
      FHLocalizedString(forMultipleRecurrence ? keys->plural : keys->singular));
}

// Unlike the two methods above, this one has no "none" text: type 0 is reported as invalid and
// gives an empty string. The table's text is returned with its own capitalisation, to stand inside
// a sentence.
std::string FHRecurrenceTexts::stringInSentenceForDueDateRecurrenceType(
    int type, bool forMultipleRecurrence) {
  const UnitKeys* keys = keysOfUnit(type);
  if (!keys) {
    FHReportAssertion(nullptr, kInvalidType, kInSentenceSignature);
    return "";
  }
  return FHLocalizedString(forMultipleRecurrence ? keys->plural : keys->singular);
}

// Cuts the text into alternating runs of white space and non-space and title-cases only the
// latter. White space is copied as it is, so "every  day" becomes "Every  Day" with both spaces;
// an empty text stays empty.
std::string FHRecurrenceTexts::capitalizedString(const std::string& text) {
  icu::UnicodeString source = fh_text::unicode(text);
  icu::UnicodeString out;
  const int32_t length = source.length();
  int32_t start = 0;
  while (start < length) {
    int32_t end = start;
    // The first character decides the kind of the run. The inner loop therefore accepts at least
    // that character, and each round moves start forward.
    const bool blank = u_isUWhiteSpace(source.char32At(start));
    // Steps by whole code points, so a surrogate pair is never split between two pieces.
    while (end < length && u_isUWhiteSpace(source.char32At(end)) == blank)
      end = source.moveIndex32(end, 1);
    icu::UnicodeString piece(source, start, end - start);
    // One word at a time, so only white space starts a new word ("day-to-day" stays one).
    if (!blank) piece.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING);
    out += piece;
    start = end;
  }
  return fh_text::utf8(out);
}
