/*
 * Checks the texts for a recurrence unit, given as a number from 0 to 4, against the English table
 * installed before each fixture test. The overload taking an unsigned count gives a "repeat every"
 * phrase, and the one taking a bool gives the capitalized unit name. Units that are refused give
 * an empty text and a report, which the tests read from reports_.
 */
#include <gtest/gtest.h>

#include "../FHDateTestSupport.h"
#include "FHTextsTestSupport.h"
#include "fhapi/FHRecurrenceTexts.h"

namespace {

class FHRecurrenceTextsTest : public FHDateTest {
 protected:
  // Installing the table for each test also undoes what MissingTextsShowTheirKeys does when it
  // clears the lookup.
  void SetUp() override {
    FHDateTest::SetUp();
    installEnglishTexts();
  }
};

constexpr const char* kInvalidReport = "ALog: Invalid recurrence type value";

// A count of 1 takes the singular key and a larger one the plural key with the number filled in.
// The singular text is formatted as well: "(100%%)" in the table comes out as "(100%)". The
// largest count guards against printing the number as signed, which would show -1.
TEST_F(FHRecurrenceTextsTest, RepeatEveryTextPicksTheKeyByUnitAndCount) {
  struct Case {
    int type;
    unsigned count;
    const char* expected;
  } cases[] = {
      {2, 1, "every week"},
      {2, 3, "every 3 weeks"},
      {2, 0, "never"},
      {0, 5, "never"},
      {0, 0, "never"},
      {1, 1, "every day"},
      {1, 2, "every 2 days"},
      {3, 1, "every month (100%)"},
      {3, 12, "every 12 months"},
      {4, 1, "every year"},
      {4, 4294967295u, "every 4294967295 years"},
      {9, 0, "never"},  // a count of 0 wins over a bad unit: no report
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(c.type, c.count),
              c.expected)
        << c.type << " x " << c.count;
  }
  EXPECT_TRUE(reports_.names().empty());
}

TEST_F(FHRecurrenceTextsTest, MissingTextsShowTheirKeys) {
  // Without a lookup the key itself is shown, which reveals the key chosen for each count. The u
  // suffix selects the count overload; a plain int would be ambiguous between unsigned and bool.
  FHSetStringLookup(nullptr);
  EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(2, 1u),
            "label_repeat_every_week");
  EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(2, 3u),
            "label_repeat_every_week_$_plural");
  EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(0, 1u), "label_none");
}

TEST_F(FHRecurrenceTextsTest, UnitOutsideTheRangeReportsAndGivesTheEmptyText) {
  for (int type : {-1, 5, 9}) {
    // Clears the reports of the previous unit, so the count below is exactly one per call: 3.
    reports_.clear();
    EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(type, 2u), "");
    EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(type, true), "");
    EXPECT_EQ(FHRecurrenceTexts::stringInSentenceForDueDateRecurrenceType(type), "");
    auto reports = reports_.reports();
    ASSERT_EQ(reports.size(), 3u) << type;
    for (const auto& report : reports) EXPECT_EQ(report.name, kInvalidReport);
    EXPECT_EQ(reports[0].reason, "+[FHTask localizedStringForDueDateRecurrenceType:count:]");
  }
}

// The capitalized form reworks the table's text while the sentence form returns it untouched, so
// "mONTH" becomes "Month" in one and stays "mONTH" in the other.
TEST_F(FHRecurrenceTextsTest, UnitNamesCapitalizedOrInSentence) {
  struct Case {
    int type;
    bool plural;
    const char* capitalized;
    const char* inSentence;
  } cases[] = {
      {1, false, "Day", "day"},
      {1, true, "Days", "days"},
      {2, true, "Weeks", "weeks"},
      {3, false, "Month", "mONTH"},  // the other letters go to lower case
      {4, false, "Calendar Year", "calendar year"},
      {4, true, "Calendar Years", "calendar years"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(c.type, c.plural),
              c.capitalized);
    EXPECT_EQ(FHRecurrenceTexts::stringInSentenceForDueDateRecurrenceType(c.type, c.plural),
              c.inSentence);
  }
  // Leaving out the plural argument means singular.
  EXPECT_EQ(FHRecurrenceTexts::stringInSentenceForDueDateRecurrenceType(2), "week");
  EXPECT_TRUE(reports_.names().empty());
}

TEST_F(FHRecurrenceTextsTest, UnitZeroIsNoneWhenCapitalizedButRefusedInASentence) {
  EXPECT_EQ(FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(0, false), "Never");
  // Checked before the sentence call, so the single report found at the end can be pinned on that
  // call.
  EXPECT_TRUE(reports_.names().empty());
  EXPECT_EQ(FHRecurrenceTexts::stringInSentenceForDueDateRecurrenceType(0), "");
  EXPECT_EQ(reports_.names(), std::vector<std::string>{kInvalidReport});
}

// Needs no fixture, as the function works on the given text without the string table. Hyphens and
// underscores do not start a word, and a letter after the first in a word is lowered: "ZOLA" gives
// "Zola".
TEST(FHCapitalizedString, OnlyWhiteSpaceStartsAWord) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"week", "Week"},
      {"EVERY other WEEK", "Every Other Week"},
      {"  two\tweeks\nlater ", "  Two\tWeeks\nLater "},
      {"day-to-day", "Day-to-day"},
      {"label_time_week", "Label_time_week"},
      {"ßtraße", "Sstraße"},  // title case of ß is two letters
      {"ǆungla", "ǅungla"},   // a digraph takes its title-case form, not its capital
      {"émile ZOLA", "Émile Zola"},
      {"3 wochen", "3 Wochen"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FHRecurrenceTexts::capitalizedString(c.text), c.expected) << c.text;
}

}  // namespace
