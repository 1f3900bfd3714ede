/*
 * Checks which alignment a text gets from the scripts of its letters: right when right-to-left
 * letters prevail, left otherwise, including when there are no letters. Both the UTF-8 and the
 * UTF-16 overload are called.
 */
#include <gtest/gtest.h>

#include <string>

#include "fhapi/FHTextDirection.h"

namespace {

// The first letter does not decide. The "John" row opens in Latin but has 16 Hebrew letters
// against 13 Latin ones, so it goes right; the "Anna" row with one Hebrew word has 5 against 17
// and stays left.
TEST(FHTextDirection, RightToLeftScriptsAlignRight) {
  struct Case {
    const char* text;
    FHTextAlignment expected;
  } cases[] = {
      {"", FHTextAlignmentLeft},
      {"Anna shared the list Groceries with you", FHTextAlignmentLeft},
      {"שלום, אנה שיתפה איתך את הרשימה", FHTextAlignmentRight},      // Hebrew
      {"شاركت آنا القائمة معك", FHTextAlignmentRight},               // Arabic
      {"John שיתף איתך את הרשימה Groceries", FHTextAlignmentRight},  // Hebrew, mostly
      {"Anna shared קניות with you", FHTextAlignmentLeft},           // English, mostly
      {"12:30 — 😀 !?", FHTextAlignmentLeft},                         // no letters
      {"123 456", FHTextAlignmentLeft},                              // digits only
      {"١٢٣ ٤٥٦", FHTextAlignmentRight},  // Arabic-Indic digits belong to the Arabic script
      {"Добро пожаловать", FHTextAlignmentLeft},
      {"ܫܠܡܐ", FHTextAlignmentRight},  // Syriac
  };
  for (const Case& c : cases)
    EXPECT_EQ(FHPreferredTextAlignment(std::string_view(c.text)), c.expected) << c.text;
}

// Counted whole, this text would go right, with 2000 Hebrew letters against 500 Latin ones; the
// opening run of "a" must settle it.
TEST(FHTextDirection, OnlyTheOpeningOfALongTextCounts) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "a";
  for (int i = 0; i < 2000; ++i) text += "ש";
  EXPECT_EQ(FHPreferredTextAlignment(std::string_view(text)), FHTextAlignmentLeft);
  // A high surrogate without its partner is no letter, so the default applies.
  EXPECT_EQ(FHPreferredTextAlignment(std::u16string_view(u"\xD83D")), FHTextAlignmentLeft);
}

}  // namespace
