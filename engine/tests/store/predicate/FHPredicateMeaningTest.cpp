// What a comparison means, one record at a time, in memory and in SQL: missing values, kinds,
// numbers, dates, text order, text tests and their options, membership, records and constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FHPredicateTestTable.h"
#include "fhapi/FHPredicate.h"
#include "platform/FHReport.h"

namespace {

using fhtest::PredicateTable;
using fhtest::recordURI;
using fhtest::Values;

// A quarter second has an exact binary form, so equality on it does not depend on rounding. It
// also leaves room in the same whole second for the later instant of the date cases, .25 against
// .75, so code that dropped fractions would call the two equal and fail.
const FHDate kNoon = FHDate::dateWithTimeIntervalSince1970(1710072000.25);

// One row of the case tables: a format with its arguments, the fields set on the single record,
// and whether that record should match. A field left out of the record is a missing value, which
// is what an empty braces pair in the record's place tests.
struct Case {
  const char* name;
  std::string format;
  std::vector<FHValue> arguments;
  Values record;
  bool expected;
  // Rows may leave this out, which demands an SQL form. With false, check() requires that there is
  // none, so a predicate that starts to compile makes its case fail too.
  bool compilesToSQL = true;
};

// Runs each case through both evaluators against the same expected answer, so memory and SQL
// cannot drift apart unnoticed. Reported exceptions are gathered by name, and a test that cares
// about them looks at the list after its last case.
class FHPredicateMeaningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHSetExceptionSink([this](const FHException& e) { reports.push_back(e.name); });
  }
  // The sink captures this fixture, which GoogleTest destroys after each test. Left in place, a
  // later report would write into a list that is gone.
  void TearDown() override { FHSetExceptionSink(nullptr); }

  void check(const Case& c) {
    auto predicate = FHPredicate::predicateWithFormat(c.format, c.arguments);
    // An ASSERT in a helper leaves only the helper, so a format that fails to parse fails its own
    // case and the caller's loop goes on to the next one.
    ASSERT_TRUE(predicate) << c.name;
    PredicateTable table;
    // Every case gets a fresh table, so no record leaks into the next. User 1 gives the
    // related-record cases a target, and list 1 shares its number on purpose: a comparison by
    // number alone would mistake one for the other.
    table.addUser(1, {{"me", true}});
    table.addList(1, {{"orderIndexDouble", 1.0}});
    table.addRecord(1, c.record);
    // Both evaluators return the numbers of the matching records, so the expected answer is a list
    // holding 1 for a match and an empty list otherwise.
    std::vector<std::int64_t> expected;
    if (c.expected) expected.push_back(1);
    EXPECT_EQ(table.selectInMemory(*predicate), expected) << c.name << " in memory";
    // Filled by the call below and used just in the failure messages, to show which SQL gave the
    // wrong rows.
    std::string sql;
    auto rows = table.selectInSQL(*predicate, &sql);
    if (!c.compilesToSQL) {
      EXPECT_FALSE(rows.has_value()) << c.name << " should be left to memory: " << sql;
      return;
    }
    // Must come before the dereference below: rows is empty when the predicate has no SQL form,
    // and the ASSERT leaves the function then.
    ASSERT_TRUE(rows.has_value()) << c.name << " has no SQL form";
    EXPECT_EQ(*rows, expected) << c.name << " in SQL: " << sql;
  }

  std::vector<std::string> reports;
};

// Logic here has two values, unlike SQL's three. With syncStateInt missing, plain SQL makes
// "syncStateInt < 1" NULL, and its NOT is NULL again, so the row would be dropped; the case
// expects NOT to give true. A missing value makes comparisons with a number false, except !=,
// which is true. A path through an absent record, such as assignee.me, behaves as a missing value.
// Empty text and zero are present values.
TEST_F(FHPredicateMeaningTest, MissingValuesAndNullTests) {
  const Case cases[] = {
      {"missing == value", "syncStateInt == 1", {}, {}, false},
      {"missing != value", "syncStateInt != 1", {}, {}, true},
      {"missing < value", "syncStateInt < 1", {}, {}, false},
      {"missing >= value", "syncStateInt >= 1", {}, {}, false},
      {"NOT of missing < value", "NOT (syncStateInt < 1)", {}, {}, true},
      {"NOT of missing == value", "NOT syncStateInt == 1", {}, {}, true},
      {"NOT of missing != value", "!(syncStateInt != 1)", {}, {}, false},
      {"NOT of a text test on missing", "NOT (title BEGINSWITH 'a')", {}, {}, true},
      {"NOT of missing IN", "NOT (syncStateInt IN {1, 2})", {}, {}, true},
      {"empty text is a value", "title == NULL", {}, {{"title", ""}}, false},
      {"empty text is not nil", "title != nil", {}, {{"title", ""}}, true},
      {"zero is a value", "syncStateInt == NULL", {}, {{"syncStateInt", 0}}, false},
      {"NULL IN a collection", "title IN {NULL, 'x'}", {}, {}, true},
      {"ordering with NULL", "syncStateInt < NULL", {}, {}, false},
      {"missing related record", "assignee.me == TRUE", {}, {}, false},
      {"NOT of missing related record", "NOT (assignee.me == TRUE)", {}, {}, true},
      {"present related record",
       "assignee.me == YES",
       {},
       {{"assignee", recordURI("users", 1)}},
       true},
  };
  for (const Case& c : cases) check(c);
  // Comparisons with missing values and NULL are ordinary input, so none of them may report an
  // exception.
  EXPECT_TRUE(reports.empty());
}

// Numbers and booleans compare by value across their kinds, so TRUE equals 1 and 2 equals 2.0.
// Other mixed kinds are unequal and unordered: '1' is not 1, although SQLite's column affinity
// could convert one into the other. The large integer is 2^53 + 1; turned into a double it rounds
// to 2^53 and would wrongly equal the argument, so the comparison has to be exact.
TEST_F(FHPredicateMeaningTest, NumbersBooleansAndKinds) {
  // SQLite stores a bound NaN as NULL. A null-aware equality in SQL would then match a record
  // whose value is missing, which is why one NaN case uses an empty record and expects no match.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"boolean equals one", "starred == 1", {}, {{"starred", true}}, true},
      {"boolean equals YES", "starred == YES", {}, {{"starred", true}}, true},
      {"boolean orders as a number", "starred > 0", {}, {{"starred", true}}, true},
      {"integer equals double", "syncStateInt == 2.0", {}, {{"syncStateInt", 2}}, true},
      {"double is not the integer below",
       "orderIndexDouble == 2",
       {},
       {{"orderIndexDouble", 2.5}},
       false},
      {"double above integer", "orderIndexDouble > 2", {}, {{"orderIndexDouble", 2.5}}, true},
      {"negative literal", "orderIndexDouble > -1.5", {}, {{"orderIndexDouble", -1.0}}, true},
      {"hexadecimal literal", "syncStateInt == 0x10", {}, {{"syncStateInt", 16}}, true},
      {"exponent literal", "orderIndexDouble == 1.5e3", {}, {{"orderIndexDouble", 1500.0}}, true},
      {"large integer against the nearest double",
       "syncStateInt == %f",
       {9007199254740992.0},
       {{"syncStateInt", std::int64_t{9007199254740993}}},
       false},
      {"%d fills an integer", "syncStateInt == %d", {2}, {{"syncStateInt", 2}}, true},
      {"%ld fills an integer", "syncStateInt != %ld", {2}, {{"syncStateInt", 2}}, false},
      {"%f fills a double", "orderIndexDouble < %f", {3}, {{"orderIndexDouble", 2.5}}, true},
      {"NaN equals nothing, not even missing", "orderIndexDouble == %f", {nan}, {}, false},
      {"NaN differs from everything",
       "orderIndexDouble != %f",
       {nan},
       {{"orderIndexDouble", 1.0}},
       true},
      {"NaN is unordered", "orderIndexDouble <= %@", {nan}, {{"orderIndexDouble", 1.0}}, false},
      {"date against FALSE", "dueDate == FALSE", {}, {{"dueDate", kNoon}}, false},
      {"missing date against FALSE", "dueDate == FALSE", {}, {}, false},
      {"date differs from FALSE", "dueDate != FALSE", {}, {{"dueDate", kNoon}}, true},
      {"text is not the number it spells", "syncStateInt == '1'", {}, {{"syncStateInt", 1}}, false},
      {"number is not the text it spells", "title == 1", {}, {{"title", "1"}}, false},
      {"text does not order against numbers", "title > 0", {}, {{"title", "5"}}, false},
      {"date against a number", "dueDate > 0", {}, {{"dueDate", kNoon}}, false},
      {"data equality", "payload == %@", {FHBytes{1, 0, 2}}, {{"payload", FHBytes{1, 0, 2}}}, true},
      {"data is unordered", "payload < %@", {FHBytes{9}}, {{"payload", FHBytes{1}}}, false},
      {"constant comparison", "1 == 1", {}, {}, true},
      {"constant on the left", "1 < syncStateInt", {}, {{"syncStateInt", 2}}, true},
      {"text through %@ is never a key path", "%@ == NULL", {"deletedAt"}, {}, false},
      {"%K names the key path", "%K == NULL", {"deletedAt"}, {}, true},
      {"TRUEPREDICATE", "TRUEPREDICATE", {}, {}, true},
      {"FALSEPREDICATE", "falsepredicate", {}, {}, false},
  };
  for (const Case& c : cases) check(c);
  EXPECT_TRUE(reports.empty());
}

TEST_F(FHPredicateMeaningTest, DatesCompareAsInstants) {
  // kNoon ends in .25 and this in .75, so the pair differs by less than a second and tells exact
  // comparison from comparison by whole seconds.
  const FHDate later = kNoon.dateByAddingTimeInterval(0.5);
  const Case cases[] = {
      {"same instant", "dueDate == %@", {kNoon}, {{"dueDate", kNoon}}, true},
      {"half a second apart", "dueDate == %@", {later}, {{"dueDate", kNoon}}, false},
      {"before", "dueDate < %@", {later}, {{"dueDate", kNoon}}, true},
      {"not after", "dueDate > %@", {later}, {{"dueDate", kNoon}}, false},
      {"at bound, inclusive", "dueDate >= %@", {kNoon}, {{"dueDate", kNoon}}, true},
      {"at bound, exclusive", "dueDate < %@", {kNoon}, {{"dueDate", kNoon}}, false},
      {"before 1970", "dueDate < %@", {FHDate()}, {{"dueDate", FHDate::distantPast()}}, true},
  };
  for (const Case& c : cases) check(c);
}

// UTF-8 byte order equals code point order, while UTF-16 order does not: U+1F600 begins with the
// surrogate D83D, which sorts below FFFD, yet the case expects it above. A prefix test can be a
// range in SQL: 'az' covers texts from "az" up to but excluding "a{", since the brace follows z. A
// prefix of FF bytes has no such next value and needs its own treatment. Texts holding a NUL must
// be compared by their full length, so "a" differs from "a", NUL, "b".
TEST_F(FHPredicateMeaningTest, TextComparesByCodePoints) {
  const Case cases[] = {
      {"accented after z", "title > 'z'", {}, {{"title", "\u00e9"}}, true},
      {"capitals before lower case", "title < 'a'", {}, {{"title", "Z"}}, true},
      {"astral plane after U+FFFD", "title > '\\ufffd'", {}, {{"title", "\U0001F600"}}, true},
      {"escaped surrogate pair", "title == '\\ud83d\\ude00'", {}, {{"title", "\U0001F600"}}, true},
      {"prefix shorter", "title < 'ab'", {}, {{"title", "a"}}, true},
      {"begins with is case-sensitive",
       "title BEGINSWITH 'buy'",
       {},
       {{"title", "Buy milk"}},
       false},
      {"begins with", "title BEGINSWITH 'Buy'", {}, {{"title", "Buy milk"}}, true},
      {"begins with itself", "title BEGINSWITH 'Buy'", {}, {{"title", "Buy"}}, true},
      {"just past the prefix range", "title BEGINSWITH 'az'", {}, {{"title", "a{"}}, false},
      {"empty prefix", "title BEGINSWITH ''", {}, {{"title", "x"}}, true},
      {"empty prefix, missing text", "title BEGINSWITH ''", {}, {}, false},
      {"prefix longer than text",
       "title BEGINSWITH 'Buy milk!'",
       {},
       {{"title", "Buy milk"}},
       false},
      {"prefix of high bytes",
       "title BEGINSWITH %@",
       {"\xff\xff"},
       {{"title", "\xff\xff\x01"}},
       true},
      {"ends with", "title ENDSWITH 'milk'", {}, {{"title", "Buy milk"}}, true},
      {"ends with, needle longer",
       "title ENDSWITH 'xBuy milk'",
       {},
       {{"title", "Buy milk"}},
       false},
      {"ends with, case", "title ENDSWITH 'MILK'", {}, {{"title", "Buy milk"}}, false},
      {"not ends with, empty text", "NOT title ENDSWITH 'a'", {}, {{"title", ""}}, true},
      {"not contains, empty text", "NOT title CONTAINS 'a'", {}, {{"title", ""}}, true},
      {"not begins with, empty text", "NOT title BEGINSWITH 'a'", {}, {{"title", ""}}, true},
      {"contains", "title CONTAINS 'y m'", {}, {{"title", "Buy milk"}}, true},
      {"contains across a NUL",
       "title CONTAINS %@",
       {std::string("\0b", 2)},
       {{"title", std::string("a\0b", 3)}},
       true},
      {"NUL text is not its prefix",
       "title == %@",
       {"a"},
       {{"title", std::string("a\0b", 3)}},
       false},
      {"underscore is no wildcard", "title CONTAINS '_'", {}, {{"title", "abc"}}, false},
      {"percent is no wildcard", "title BEGINSWITH '%%'", {}, {{"title", "abc"}}, false},
      {"%% in quotes is a percent sign", "title == '100%%'", {}, {{"title", "100%"}}, true},
      {"placeholders in quotes are text", "title == '%@'", {}, {{"title", "%@"}}, true},
      {"text test against a number",
       "syncStateInt BEGINSWITH '1'",
       {},
       {{"syncStateInt", 1}},
       false},
      {"double-quoted literal", "title == \"it's\"", {}, {{"title", "it's"}}, true},
      {"escaped quote", "title == 'it\\'s'", {}, {{"title", "it's"}}, true},
  };
  for (const Case& c : cases) check(c);
  EXPECT_TRUE(reports.empty());
}

// SQLite cannot fold case or strip diacritics the Unicode way, so these stay in memory.
TEST_F(FHPredicateMeaningTest, CaseAndDiacriticOptionsAreEvaluatedInMemory) {
  // The last field is compilesToSQL, false for all but the number case. Folding can change a
  // text's length: the sharp s folds to "ss", so the six letters of the title match the seven of
  // 'STRASSE'. Comparing letter by letter, or checking lengths before folding, would miss that.
  const Case cases[] = {
      {"[c] begins with", "title BEGINSWITH[c] 'buy'", {}, {{"title", "Buy milk"}}, true, false},
      {"[c] equality beyond ASCII",
       "title ==[c] '\u00c9T\u00c9'",
       {},
       {{"title", "\u00e9t\u00e9"}},
       true,
       false},
      {"[c] full folding",
       "title BEGINSWITH[c] 'STRASSE'",
       {},
       {{"title", "stra\u00dfe"}},
       true,
       false},
      {"[c] keeps diacritics", "title ==[c] 'CAFE'", {}, {{"title", "caf\u00e9"}}, false, false},
      {"[cd] drops diacritics", "title ==[cd] 'CAFE'", {}, {{"title", "caf\u00e9"}}, true, false},
      {"[d] decomposed input", "title ==[d] 'cafe'", {}, {{"title", "cafe\u0301"}}, true, false},
      {"[c] contains", "title CONTAINS[c] 'MILK'", {}, {{"title", "Buy milk"}}, true, false},
      {"[c] in", "title IN[c] {'BUY', 'MILK'}", {}, {{"title", "milk"}}, true, false},
      // Options only touch text; with a number the comparison still runs in SQL.
      {"[c] with a number", "syncStateInt ==[c] 1", {}, {{"syncStateInt", 1}}, true, true},
  };
  for (const Case& c : cases) check(c);
  EXPECT_TRUE(reports.empty());
}

// IN applies the rules of == to each member: in {'1', TRUE} the text does not equal the integer 1,
// but TRUE does. A right side that is no collection gives false, not an error. Records are equal
// when both entity and number agree, so lists 1 is not users 1, and the text of a record's URI is
// not the record.
TEST_F(FHPredicateMeaningTest, MembershipAndRecords) {
  const FHURI user = recordURI("users", 1);
  const Case cases[] = {
      {"in literal", "syncStateInt IN {0, 1}", {}, {{"syncStateInt", 1}}, true},
      {"not in literal", "syncStateInt IN {0, 1}", {}, {{"syncStateInt", 2}}, false},
      {"in argument",
       "remoteID IN %@",
       {FHValue(FHValue::Array{"a", "b"})},
       {{"remoteID", "b"}},
       true},
      {"in empty", "remoteID IN %@", {FHValue(FHValue::Array{})}, {{"remoteID", "b"}}, false},
      {"in a non-collection", "remoteID IN %@", {"b"}, {{"remoteID", "b"}}, false},
      {"in mixed kinds", "syncStateInt IN {'1', TRUE}", {}, {{"syncStateInt", 1}}, true},
      {"same record", "assignee == %@", {user}, {{"assignee", user}}, true},
      {"other record", "assignee == %@", {recordURI("users", 2)}, {{"assignee", user}}, false},
      {"same number, other entity",
       "assignee == %@",
       {recordURI("lists", 1)},
       {{"assignee", user}},
       false},
      {"no record differs", "assignee != %@", {user}, {}, true},
      {"records are unordered", "assignee < %@", {user}, {{"assignee", user}}, false},
      {"record against text", "assignee == %@", {user.text}, {{"assignee", user}}, false},
      {"record in a collection",
       "assignee IN %@",
       {FHValue(FHValue::Array{recordURI("users", 2), user})},
       {{"assignee", user}},
       true},
  };
  for (const Case& c : cases) check(c);
  EXPECT_TRUE(reports.empty());
}

// An SQL form must cover the whole predicate or not exist. If "syncStateInt == 1 OR nickname ==
// 'x'" were compiled from its left half alone, records matching by nickname would silently be
// lost.
TEST(FHPredicateSQLTest, PartsWithoutAnSQLFormLeaveTheWholePredicateToMemory) {
  PredicateTable table;
  // Hides the file's wider Case inside this test. Only the compilation is checked, so there is
  // neither a record nor an expected match.
  struct Case {
    const char* name;
    const char* format;
    std::vector<FHValue> arguments;
  };
  const Case cases[] = {
      {"unknown key path", "nickname == 'x'", {}},
      {"unknown key path inside OR", "syncStateInt == 1 OR nickname == 'x'", {}},
      {"two key paths", "remoteID == clientID", {}},
      {"constant left of a text test", "'abc' BEGINSWITH title", {}},
      {"case-insensitive text", "syncStateInt == 1 AND title ==[c] 'x'", {}},
      {"dictionary constant without a kind", "nickname == %@", {FHValue::Dictionary{}}},
  };
  for (const Case& c : cases) {
    auto predicate = FHPredicate::predicateWithFormat(c.format, c.arguments);
    ASSERT_TRUE(predicate) << c.name;
    EXPECT_FALSE(predicate->sqlWithResolver(table.resolver()).has_value()) << c.name;
  }
  // This comparison is simple enough to compile, so the missing resolver alone must account for
  // the empty result.
  auto simple = FHPredicate::predicateWithFormat("syncStateInt == 1");
  EXPECT_FALSE(simple->sqlWithResolver(nullptr).has_value());
}

// Nesting alternates NOT and OR so that neither collapses: "NOT (a OR NOT (b OR ...))".
std::string alternatingNesting(int levels) {
  std::string format;
  // Each level opens one parenthesis, and the second loop closes as many. Two levels give "NOT
  // (syncStateInt == 0 OR NOT (syncStateInt == 1 OR title == 'x'))"; zero levels give just the
  // title test.
  for (int i = 0; i < levels; ++i) format += "NOT (syncStateInt == " + std::to_string(i) + " OR ";
  format += "title == 'x'";
  for (int i = 0; i < levels; ++i) format += ")";
  return format;
}

TEST(FHPredicateSQLTest, PredicatesTooLargeForSQLiteAreLeftToMemory) {
  PredicateTable table;
  // The three records separate the cases: 3 lies in both the chain and the collection, 4000 lies
  // in the collection but beyond the chain's last value of 999, and the third record has no values
  // at all.
  table.addRecord(1, {{"syncStateInt", 3}, {"title", "x"}});
  table.addRecord(2, {{"syncStateInt", 4000}});
  table.addRecord(3, {});
  // A chain of ORs nests one level per term, so these 1000 comparisons, 0 to 999, reach SQLite's
  // default expression depth limit of 1000.
  std::string longChain = "syncStateInt == 0";
  for (int i = 1; i < 1000; ++i) longChain += " OR syncStateInt == " + std::to_string(i);
  // The 5000 members, 0 to 4999, make the list wide but not deep, so unlike the chain it is
  // expected to compile.
  std::string many = "{0";
  for (int i = 1; i < 5000; ++i) many += ", " + std::to_string(i);
  many += "}";
  struct Case {
    const char* name;
    std::string format;
    std::vector<FHValue> arguments;
    bool compilesToSQL;
  };
  // The hundred negations are an even number and cancel out, leaving the bare comparison. They
  // must not count as nesting, since sixty alternating levels are already refused.
  const Case cases[] = {
      {"nesting SQLite takes", alternatingNesting(8), {}, true},
      {"nesting beyond SQLite's parser", alternatingNesting(60), {}, false},
      {"doubled negations collapse", std::string(100, '!') + "(syncStateInt == 3)", {}, true},
      {"chain deeper than SQLite's expressions", longChain, {}, false},
      {"long collection", "syncStateInt IN " + many, {}, true},
  };
  for (const Case& c : cases) {
    auto predicate = FHPredicate::predicateWithFormat(c.format, c.arguments);
    ASSERT_TRUE(predicate) << c.name;
    // Declared outside the macro so that the result assigned inside it can be checked afterwards.
    // An exception from running the SQL then fails under the case's name.
    std::optional<std::vector<std::int64_t>> rows;
    ASSERT_NO_THROW(rows = table.selectInSQL(*predicate)) << c.name;
    ASSERT_EQ(rows.has_value(), c.compilesToSQL) << c.name;
    if (rows) {
      // No expected rows are written down here; the evaluation in memory is the reference the SQL
      // has to reproduce.
      EXPECT_EQ(*rows, table.selectInMemory(*predicate)) << c.name;
    }
  }
}

TEST(FHPredicateSQLTest, ResolverIsAskedOncePerKeyPathAndBindingsFollowThePlaceholders) {
  // Three comparisons over two distinct key paths: remoteID occurs twice, so a resolver asked per
  // comparison would be called three times.
  auto predicate = FHPredicate::predicateWithFormat(
      "(remoteID == %@) OR (clientID == %@) OR (remoteID BEGINSWITH %@)", {"r", "c", "p"});
  ASSERT_TRUE(predicate);
  std::vector<std::string> asked;
  FHSQLResolver resolver = [&](const std::string& keyPath) -> std::optional<FHSQLKeyPath> {
    asked.push_back(keyPath);
    // The key path itself, quoted, serves as the column. It holds no question mark, so the count
    // of placeholders below is not disturbed.
    return FHSQLKeyPath{"\"" + keyPath + "\"", nullptr, FHSQLValueKind::String};
  };
  auto fragment = predicate->sqlWithResolver(resolver);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(asked, (std::vector<std::string>{"remoteID", "clientID"}));
  // Placeholders are filled by position, so the order matters as much as the values. BEGINSWITH
  // 'p' takes two of them, the range from 'p' up to but excluding 'q', which makes four bindings
  // from three arguments.
  EXPECT_EQ(fragment->bindings, (std::vector<FHValue>{"r", "c", "p", "q"}));
  EXPECT_EQ(std::count(fragment->sql.begin(), fragment->sql.end(), '?'), 4) << fragment->sql;
}

TEST(FHPredicateSQLTest, TheStoresBindingTurnsConstantsIntoItsSQLValues) {
  auto predicate = FHPredicate::predicateWithFormat("dueDate < %@ AND starred == YES",
                                                    {FHDate::dateWithTimeIntervalSince1970(10)});
  ASSERT_TRUE(predicate);
  // Without a bindValue the standard forms apply: REAL seconds and 0/1.
  auto standard =
      predicate->sqlWithResolver([](const std::string& k) -> std::optional<FHSQLKeyPath> {
        return FHSQLKeyPath{k, nullptr};
      });
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->bindings, (std::vector<FHValue>{10.0, std::int64_t{1}}));
  // A store that keeps dates in milliseconds binds them so.
  auto custom = predicate->sqlWithResolver([](const std::string& k) -> std::optional<FHSQLKeyPath> {
    // The binding below reads its value as a date, so starred has to return before it. Its YES
    // then takes the standard form and is still bound as 1.
    if (k == "starred") return FHSQLKeyPath{k, nullptr, FHSQLValueKind::Number};
    return FHSQLKeyPath{k,
                        [](const FHValue& v) -> std::optional<FHValue> {
                          // Seconds become milliseconds, so the 10 seconds of the argument are
                          // bound as 10000.0.
                          return FHValue(v.get<FHDate>()->timeIntervalSince1970() * 1000);
                        },
                        FHSQLValueKind::Date};
  });
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->bindings, (std::vector<FHValue>{10000.0, std::int64_t{1}}));
  // A binding that refuses a value leaves the whole predicate to memory.
  auto refused = predicate->sqlWithResolver([](const std::string& k)
                                                -> std::optional<FHSQLKeyPath> {
    // Refusing means returning nullopt, which is different from returning a value to bind. Every
    // key path gets this binding, so the outcome does not depend on which constant is bound first.
    return FHSQLKeyPath{k, [](const FHValue&) -> std::optional<FHValue> { return std::nullopt; }};
  });
  EXPECT_FALSE(refused.has_value());
}

}  // namespace
