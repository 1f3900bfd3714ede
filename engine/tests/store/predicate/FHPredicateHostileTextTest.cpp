// Texts that reach a filter through placeholders are values, whatever they contain: they
// select exactly the records equality (or the text test) means, in memory and in SQL, and
// never become SQL or predicate syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "FHPredicateTestTable.h"
#include "fhapi/FHPredicate.h"
#include "platform/FHReport.h"

namespace {

using fhtest::PredicateTable;
using Ids = std::vector<std::int64_t>;

// A text's position plus one is its record id in these tests, so inserting or reordering entries
// shifts the expected ids. The entries must stay distinct, because the equality test expects one
// match for each. Texts with a NUL are built with an explicit length; a plain literal would end at
// the NUL.
const std::vector<std::string>& hostileTexts() {
  static const std::vector<std::string> texts = {
      "x' OR 1=1 --",
      "x'",
      "\" OR \"\"=\"",
      "'; DROP TABLE records; --",
      "') OR ('a'='a",
      std::string("a\0b", 3),
      std::string("a\0", 2),
      std::string(1, '\0'),
      "%@",
      "%d %K %% %@ %@",
      "\u2002",
      "a\u2002b",
      "a b",
      "NULL",
      "nil",
      "1",
      "",
      "\\",
      "*",
      "%",
      "_",
      "?",
      "?1",
      ":name",
      "\xF4\x8F\xBF\xBF",
      "\xff",
      "\xff\xff",
      "A",
      "a",
  };
  return texts;
}

class FHPredicateHostileTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    FHSetExceptionSink([this](const FHException& e) { reports.push_back(e.name); });
    const auto& texts = hostileTexts();
    for (size_t i = 0; i < texts.size(); ++i) {
      // Both columns get the same text, so the equality tests on remoteID and the text tests on
      // title share one numbering.
      table.addRecord(static_cast<std::int64_t>(i + 1),
                      {{"remoteID", texts[i]}, {"title", texts[i]}});
    }
    table.addRecord(kWithoutText, {});
  }
  void TearDown() override { FHSetExceptionSink(nullptr); }

  // Checks both evaluations and that the text went into the bindings, not into the SQL.
  void expectSelects(const std::string& format, const std::string& text, const Ids& expected) {
    // A failed ASSERT leaves only this helper; the calling loop goes on with its next text.
    auto predicate = FHPredicate::predicateWithFormat(format, {text});
    ASSERT_TRUE(predicate) << format;
    EXPECT_EQ(table.selectInMemory(*predicate), expected) << format << " with " << label(text);
    auto fragment = predicate->sqlWithResolver(table.resolver());
    ASSERT_TRUE(fragment) << format;
    // One-character texts are left out because the statement may hold such a character itself, as
    // it does "?" for each binding.
    if (text.size() >= 2 && fragment->sql.find(text) != std::string::npos) {
      // Only where the compiler writes those characters itself ("NULL"): then the statement
      // for a plain word holds them too.
      auto plain = FHPredicate::predicateWithFormat(format, {std::string("plainword")});
      ASSERT_TRUE(plain) << format;
      auto plainFragment = plain->sqlWithResolver(table.resolver());
      ASSERT_TRUE(plainFragment) << format;
      EXPECT_NE(plainFragment->sql.find(text), std::string::npos)
          << label(text) << " reached the SQL: " << fragment->sql;
    }
    // The whole text must be among the bindings as one value. The empty text is exempt from this
    // check, but its results are still compared.
    if (!text.empty()) {
      EXPECT_NE(std::find(fragment->bindings.begin(), fragment->bindings.end(), FHValue(text)),
                fragment->bindings.end())
          << format << " with " << label(text);
    }
    // An empty optional means the predicate has no SQL form, so each format passed to this helper
    // must be one that compiles.
    auto rows = table.selectInSQL(*predicate);
    ASSERT_TRUE(rows) << format;
    EXPECT_EQ(*rows, expected) << format << " with " << label(text) << " in SQL";
  }

  static std::string label(const std::string& text) {
    std::string out;
    for (char c : text) {
      // Without the cast a negative char would be widened and print as ffffffff. As an unsigned
      // byte, 0xff gives the four characters \xff, which fit the buffer.
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x7f) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
      } else {
        out += c;
      }
    }
    return "\"" + out + "\"";
  }

  // Lies well above the ids 1 to 29 of the texts and therefore sorts last in the results.
  static constexpr std::int64_t kWithoutText = 1000;
  PredicateTable table;
  std::vector<std::string> reports;
};

TEST_F(FHPredicateHostileTextTest, EqualitySelectsExactlyTheRecordHoldingTheText) {
  const auto& texts = hostileTexts();
  Ids all;
  for (size_t i = 0; i < texts.size(); ++i) all.push_back(static_cast<std::int64_t>(i + 1));
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    expectSelects("remoteID == %@", texts[i], {id});
    Ids others;
    for (std::int64_t other : all) {
      if (other != id) others.push_back(other);
    }
    // A record without text differs from every text, so != selects it too. It goes last because
    // the id lists are compared in order.
    others.push_back(kWithoutText);
    expectSelects("remoteID != %@", texts[i], others);
  }
  // A count below 30 would show that one of the texts had run as a statement and removed records.
  EXPECT_EQ(table.recordCount(), texts.size() + 1);
}

// With the prefix "%", ids 9, 10 and 20 match as plain text; as a wildcard it would match every
// text. The prefix "a" leaves out id 28, "A", and the search for a space leaves out the U+2002
// texts 11 and 12.
TEST_F(FHPredicateHostileTextTest, TextTestsTreatEveryCharacterLiterally) {
  struct Case {
    const char* format;
    std::string text;
    Ids expected;
  };
  // Ids are positions in hostileTexts() plus one.
  const Case cases[] = {
      {"title BEGINSWITH %@", "x'", {1, 2}},
      {"title BEGINSWITH %@", "%", {9, 10, 20}},
      {"title BEGINSWITH %@", "%@", {9}},
      {"title BEGINSWITH %@", std::string("a\0", 2), {6, 7}},
      {"title BEGINSWITH %@", "a", {6, 7, 12, 13, 29}},
      {"title BEGINSWITH %@", "\xff", {26, 27}},
      {"title BEGINSWITH %@", "\xF4\x8F\xBF\xBF", {25}},
      {"title BEGINSWITH %@", "_", {21}},
      {"title BEGINSWITH %@", "*", {19}},
      {"title ENDSWITH %@", "--", {1, 4}},
      {"title ENDSWITH %@", std::string(1, '\0'), {7, 8}},
      {"title ENDSWITH %@", "\u2002b", {12}},
      {"title CONTAINS %@", "\u2002", {11, 12}},
      {"title CONTAINS %@", " ", {1, 3, 4, 5, 10, 13}},
      {"title CONTAINS %@", std::string(1, '\0'), {6, 7, 8}},
      {"title CONTAINS %@", "%%", {10}},
      {"title CONTAINS %@", "'", {1, 2, 4, 5}},
      {"title CONTAINS %@", "?", {22, 23}},
  };
  for (const Case& c : cases) expectSelects(c.format, c.text, c.expected);
  EXPECT_TRUE(reports.empty());
}

// If the filled text were scanned again, its own placeholders would use up the second argument.
// Instead the first argument selects id 10 whole and the second selects id 16.
TEST_F(FHPredicateHostileTextTest, PlaceholderTextsInsideArgumentsAreNotFilledAgain) {
  // A format that takes two arguments, the first of which looks like more placeholders.
  auto predicate =
      FHPredicate::predicateWithFormat("remoteID == %@ OR remoteID == %@", {"%d %K %% %@ %@", "1"});
  ASSERT_TRUE(predicate);
  EXPECT_EQ(table.selectInMemory(*predicate), (Ids{10, 16}));
  // No record has id -1, so a predicate without an SQL form fails the comparison instead of being
  // dereferenced.
  EXPECT_EQ(table.selectInSQL(*predicate).value_or(Ids{-1}), (Ids{10, 16}));
  EXPECT_TRUE(reports.empty());
}

}  // namespace
