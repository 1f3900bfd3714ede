// FHRecurrenceTexts: the texts the application shows for a task's recurrence.
//
// The engine picks string-table keys and fills in numbers; the wording is the host's
// (FHStringTable.h). Units are the values of FHRecurrenceType (FHTask.h): 0 none, 1 day,
// 2 week, 3 month, 4 year; they are taken as int so this header needs no record class.
//
//   FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(2, 3u)  // "every 3 weeks"
//   FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(2, true)  // "Weeks"
//
// A unit outside the accepted range makes the engine's assertion report "Invalid recurrence
// type value" and gives the empty text. Plain functions: safe on any thread.
#pragma once

#include <string>

class FHRecurrenceTexts {
 public:
  FHRecurrenceTexts() = delete;

  // The repeat-every text: "label_none" for unit 0 or a count of 0, the unit's
  // "label_repeat_every_<unit>" for a count of 1, and its "label_repeat_every_<unit>_$_plural"
  // format filled with the count from 2 on.
  static std::string localizedStringForDueDateRecurrenceType(int type, unsigned count);
  // The unit's name ("label_time_<unit>", or "..._plural"), every word capitalized; unit 0
  // gives the "label_none" text.
  static std::string localizedStringForDueDateRecurrenceType(int type, bool forMultipleRecurrence);
  // The unit's name as it stands, for use inside a sentence. Unit 0 is not a unit here: it is
  // reported like any value outside 1-4.
  static std::string stringInSentenceForDueDateRecurrenceType(int type,
                                                              bool forMultipleRecurrence = false);

  // Every word's first letter in title case and its other letters in lower case; words are
  // separated by white space, as the platform's capitalized string has it.
  static std::string capitalizedString(const std::string& text);
};
