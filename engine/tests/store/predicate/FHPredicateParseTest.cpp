// Reading format strings: what is refused (with one report), which spellings mean the same,
// the canonical text form and the key paths a predicate reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fhapi/FHPredicate.h"
#include "platform/FHReport.h"

namespace {

class FHPredicateParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whole exceptions are kept here, since the tests look into both the name and the reason.
    FHSetExceptionSink([this](const FHException& e) { reports.push_back(e); });
  }
  void TearDown() override { FHSetExceptionSink(nullptr); }

  // A refused format gives a marker text instead of a null dereference. Two refused formats would
  // compare equal, so callers must first make sure that the reference did parse.
  std::string canonical(const std::string& format, std::vector<FHValue> arguments = {}) {
    auto predicate = FHPredicate::predicateWithFormat(format, std::move(arguments));
    return predicate ? predicate->predicateFormat() : "<nullptr>";
  }

  std::vector<FHException> reports;
};

// Each format must be refused as a whole: the result is null, not a predicate built from the part
// that could be read.
TEST_F(FHPredicateParseTest, MalformedFormatsGiveNullAndOneReport) {
  struct Case {
    const char* name;
    std::string format;
    std::vector<FHValue> arguments;
  };
  // Arguments must match the placeholders in number and kind. %d refuses 1.5, and %K accepts only
  // text that is a well-formed key path, so quotes or a semicolon in it are an error. The doubled
  // percent sign is allowed only inside quotes. In the NUL case the length 17 is the 16 visible
  // characters plus the NUL. Nesting of 10000 levels must end in a report, not in an exhausted
  // stack.
  const Case cases[] = {
      {"empty", "", {}},
      {"blank", " \u2002 ", {}},
      {"open parenthesis", "(remoteID == NULL", {}},
      {"stray close", "remoteID == NULL)", {}},
      {"no right side", "remoteID ==", {}},
      {"no left side", "== NULL", {}},
      {"no operator", "remoteID NULL", {}},
      {"dangling AND", "remoteID == NULL AND", {}},
      {"leading OR", "OR remoteID == NULL", {}},
      {"triple equals", "remoteID === 1", {}},
      {"single ampersand", "a == 1 & b == 2", {}},
      {"unsupported operator", "title LIKE 'x*'", {}},
      {"keyword as a value", "title == AND", {}},
      {"unterminated string", "title == 'abc", {}},
      {"unknown escape", "title == '\\q'", {}},
      {"lone surrogate escape", "title == '\\ud800'", {}},
      {"short unicode escape", "title == '\\u12'", {}},
      {"digits run into a name", "syncStateInt == 12abc", {}},
      {"number with two points", "syncStateInt == 1.2.3", {}},
      {"bare exponent", "syncStateInt == 1e", {}},
      {"number out of range", "orderIndexDouble == 1e999", {}},
      {"hex without digits", "syncStateInt == 0x", {}},
      {"hex overflow", "syncStateInt == 0x1ffffffffffffffff", {}},
      {"key path ends in a dot", "taskList. == NULL", {}},
      {"key path with two dots", "taskList..remoteID == NULL", {}},
      {"bare hash", "# == 1", {}},
      {"unknown option", "title BEGINSWITH[x] 'a'", {}},
      {"unclosed option", "title BEGINSWITH[c 'a'", {}},
      {"empty option", "title BEGINSWITH[] 'a'", {}},
      {"unclosed collection", "syncStateInt IN {1, 2", {}},
      {"key path in a collection", "syncStateInt IN {1, remoteID}", {}},
      {"percent outside quotes", "syncStateInt == 100%%", {}},
      {"unknown placeholder", "syncStateInt == %z", {1}},
      {"incomplete placeholder", "syncStateInt == %", {1}},
      {"missing argument", "(remoteID == %@) OR (clientID == %@)", {"r"}},
      {"no arguments at all", "remoteID == %@", {}},
      {"extra argument", "remoteID == NULL", {"r"}},
      {"%d with text", "syncStateInt == %d", {"1"}},
      {"%d with a double", "syncStateInt == %d", {1.5}},
      {"%f with text", "orderIndexDouble == %f", {"1.5"}},
      {"%K with a number", "%K == 1", {1}},
      {"%K with SQL", "%K == 1", {"x; DROP TABLE records"}},
      {"%K with a quote", "%K == 1", {"a\"b"}},
      {"NUL outside quotes", std::string("remoteID == NULL\0", 17), {}},
      {"invalid UTF-8 outside quotes", "remoteID == NULL \xff", {}},
      {"non-space character", "remoteID\u00a7== NULL", {}},
      {"nesting too deep", std::string(10000, '(') + "a == 1" + std::string(10000, ')'), {}},
      {"NOT nesting too deep",
       [] {
         std::string s;
         // The string constructor can repeat only a single character, so the word NOT needs a
         // loop.
         for (int i = 0; i < 10000; ++i) s += "NOT ";
         return s + "a == 1";
       }(),
       {}},
  };
  for (const Case& c : cases) {
    // Clearing here makes the count below apply to this case alone.
    reports.clear();
    EXPECT_EQ(FHPredicate::predicateWithFormat(c.format, c.arguments), nullptr) << c.name;
    // Has to be an ASSERT, because the next lines read reports[0].
    ASSERT_EQ(reports.size(), 1u) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(reports[0].name.rfind("ALog: Unable to parse the format string \"", 0), 0u)
        << c.name << ": " << reports[0].name;
    EXPECT_NE(reports[0].reason.find("predicateWithFormat"), std::string::npos)
        << reports[0].reason;
  }
}

TEST_F(FHPredicateParseTest, ReportsNameThePlaceAndNeverTheArguments) {
  EXPECT_EQ(FHPredicate::predicateWithFormat("remoteID == %@ AND", {"secret-token"}), nullptr);
  ASSERT_EQ(reports.size(), 1u);
  // The offset counts in the format as written: "remoteID == %@ AND" has 18 characters, so 18 is
  // its end, where the operand after AND is lacking. Counting the filled-in argument would give a
  // larger number.
  EXPECT_NE(reports[0].name.find("at offset 18"), std::string::npos) << reports[0].name;
  EXPECT_EQ(reports[0].name.find("secret-token"), std::string::npos) << reports[0].name;
}

// Variant and reference are both parsed and their canonical texts compared, so the test does not
// fix what that text looks like. A constant on the left is moved to the right and the operator
// turned round, "1 < a" becoming "a > 1". AND binds tighter than OR, and nested groups of the same
// kind are merged.
TEST_F(FHPredicateParseTest, SpellingsOfTheSameFilterHaveOneCanonicalForm) {
  struct Case {
    std::string variant;
    std::string reference;
    std::vector<FHValue> variantArguments = {};
    std::vector<FHValue> referenceArguments = {};
  };
  // A leading # lets a keyword such as in serve as a key path, and after a dot none is needed.
  const Case cases[] = {
      {"(a == 1)\u2002AND (b == NULL)", "a == 1 AND b == NULL"},
      {"a == 1\u3000AND\u00a0b == NULL\u2028", "a == 1 AND b == NULL"},
      {"\t\na == 1  AND\r\n  b == NULL ", "a == 1 AND b == NULL"},
      {"a = 1 and b == nil", "a == 1 AND b == NULL"},
      {"a == 1 && b == Null", "a == 1 AND b == NULL"},
      {"a == 1 or b == null", "a == 1 || b == NULL"},
      {"a <> 1", "a != 1"},
      {"a =< 1 AND b => 2", "a <= 1 AND b >= 2"},
      {"not a == 1", "!(a == 1)"},
      {"a == yes OR b == No", "a == TRUE OR b == FALSE"},
      {"clientID beginswith 'localId:'", "clientID BEGINSWITH \"localId:\""},
      {"1 < a", "a > 1"},
      {"%@ >= a", "a <= 2", {2}},
      {"(a == 1 AND b == 2) AND c == 3", "a == 1 AND (b == 2 AND c == 3)"},
      {"a == 1 OR b == 2 AND c == 3", "a == 1 OR (b == 2 AND c == 3)"},
      {"((((a == 1))))", "a == 1"},
      {"#in == 1", "%K == 1", {}, {"in"}},
      {"x.in == 1", "%K == 1", {}, {"x.in"}},
      {"a IN {1, 'b'}", "a IN %@", {}, {FHValue(FHValue::Array{1, "b"})}},
      {"title == %@", "title == 'it\\'s'", {"it's"}},
  };
  for (const Case& c : cases) {
    std::string expected = canonical(c.reference, c.referenceArguments);
    // Without this check a reference that fails to parse would equal a variant that fails too.
    ASSERT_NE(expected, "<nullptr>") << c.reference;
    EXPECT_EQ(canonical(c.variant, c.variantArguments), expected) << c.variant;
  }
  EXPECT_TRUE(reports.empty());
}

// The canonical text is compared with itself after a second reading, not with the input, because
// spellings such as NO may be rewritten the first time.
TEST_F(FHPredicateParseTest, CanonicalFormReadsBackToItself) {
  // These values are easily lost when written out: quotes and backslashes need escapes, a percent
  // sign must stay doubled to be read again, and 9223372036854775807 is the largest 64-bit
  // integer, which a double would round.
  const char* const formats[] = {
      "(dueDate >= 1.5) AND (completedAt == NULL) OR NOT (title CONTAINS[cd] 'x')",
      "title == 'quote \" and \\' and \\\\ and %% and \\n\\t\\r and \\0'",
      "syncStateInt IN {0, -1, 2.25, TRUE, NULL, 'x'} AND starred != NO",
      "#contains.x == 1 OR #and == 2",
      "title ENDSWITH 'a' AND title BEGINSWITH[c] 'b' AND TRUEPREDICATE",
      "a > -0.0 AND b < 1e300 AND c == 9223372036854775807",
  };
  for (const char* format : formats) {
    auto first = FHPredicate::predicateWithFormat(format);
    ASSERT_TRUE(first) << format;
    auto second = FHPredicate::predicateWithFormat(first->predicateFormat());
    ASSERT_TRUE(second) << first->predicateFormat();
    EXPECT_EQ(second->predicateFormat(), first->predicateFormat()) << format;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(FHPredicateParseTest, CanonicalFormOfValuesThatHaveNoLiteral) {
  auto predicate = FHPredicate::predicateWithFormat(
      "dueDate < %@ AND assignee == %@ AND title == %@",
      {FHDate::dateWithTimeIntervalSince1970(12.5), FHURI{"x-quillo://users/p1"}, "a\x01"});
  ASSERT_TRUE(predicate);
  // Dates and records are written in a functional notation, and the control character 0x01 comes
  // out as an escape, so the text stays printable.
  EXPECT_EQ(predicate->predicateFormat(),
            "dueDate < DATE(12.5) AND assignee == RECORD(\"x-quillo://users/p1\") AND "
            "title == \"a\\u0001\"");
}

// completedAt is used twice but listed at its first place only. A path given through %K and one
// standing to the right of a constant are listed as well.
TEST_F(FHPredicateParseTest, KeyPathsAreListedOnceInOrder) {
  auto predicate = FHPredicate::predicateWithFormat(
      "(assignee.me == TRUE) AND (completedAt == NULL) OR (%K == NULL) AND 'x' == title AND "
      "completedAt != NULL",
      {"taskList.remoteID"});
  ASSERT_TRUE(predicate);
  EXPECT_EQ(predicate->keyPaths(),
            (std::vector<std::string>{"assignee.me", "completedAt", "taskList.remoteID", "title"}));
  EXPECT_TRUE(FHPredicate::predicateWithFormat("1 == 1")->keyPaths().empty());
}

TEST_F(FHPredicateParseTest, CompoundsRefuseAMissingMember) {
  auto valid = FHPredicate::predicateWithFormat("a == 1");
  // One null member refuses the whole compound, since dropping it would quietly change what the
  // filter selects.
  EXPECT_EQ(FHPredicate::andPredicateWithSubpredicates({valid, nullptr}), nullptr);
  EXPECT_EQ(FHPredicate::orPredicateWithSubpredicates({nullptr}), nullptr);
  EXPECT_EQ(FHPredicate::notPredicateWithSubpredicate(nullptr), nullptr);
  // Each of the three refusals above makes one report, and valid itself makes none.
  EXPECT_EQ(reports.size(), 3u);
  // The inner AND is merged into the outer one, while the repeated "a == 1" is kept.
  auto both = FHPredicate::andPredicateWithSubpredicates(
      {valid, FHPredicate::andPredicateWithSubpredicates(
                  {valid, FHPredicate::predicateWithValue(false)})});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->predicateFormat(), "a == 1 AND a == 1 AND FALSEPREDICATE");
  // An OR without members is false, because there is no member that could be true.
  EXPECT_EQ(FHPredicate::orPredicateWithSubpredicates({})->predicateFormat(), "FALSEPREDICATE");
}

}  // namespace
