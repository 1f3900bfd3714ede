/*
 * Checks how an attributed text keeps its attributes as runs, and how ranges are written and
 * parsed. Tests build a text, change attributes over a range and compare the resulting runs, which
 * cover the text in order, split where attributes differ and join where they match. Ranges count
 * UTF-16 units, and a change over a range that does not fit the text returns false.
 */
#include <gtest/gtest.h>

#include <limits>

#include "FHStyledTestSupport.h"
#include "fhapi/FHAttributedString.h"

namespace {

const FHTextAttributes kRed{{kFHForegroundColorAttributeName, FHColor::colorWithRed(1, 0, 0, 1)}};
const FHTextAttributes kLink{{"link", FHValue("12")}};

std::vector<FHRange> rangesOf(const FHAttributedString& text) {
  std::vector<FHRange> ranges;
  for (const auto& run : text.runs()) ranges.push_back(run.range);
  return ranges;
}

TEST(FHAttributedString, RunsStayMaximal) {
  FHAttributedString text(u"Anna shared Groceries");
  EXPECT_EQ(rangesOf(text), (std::vector<FHRange>{{0, 21}}));
  ASSERT_TRUE(text.addAttributes(kRed, {0, 4}));
  ASSERT_TRUE(text.addAttributes(kRed, {4, 7}));  // joins the run before
  EXPECT_EQ(rangesOf(text), (std::vector<FHRange>{{0, 11}, {11, 10}}));
  // The link covers 5 to 8 inside the red run 0 to 11, so that run splits into 0-5, 5-8 and 8-11;
  // the middle piece holds both attributes.
  ASSERT_TRUE(text.addAttributes(kLink, {5, 3}));
  EXPECT_EQ(rangesOf(text), (std::vector<FHRange>{{0, 5}, {5, 3}, {8, 3}, {11, 10}}));
  auto run = text.attributesAtIndex(6);
  EXPECT_EQ(run.range, (FHRange{5, 3}));
  EXPECT_EQ(run.attributes.size(), 2u);
  // Without the link the three red pieces are equal again and can join; once the colour goes too,
  // one run without attributes is left, not an empty list.
  ASSERT_TRUE(text.removeAttribute("link", {0, 21}));
  ASSERT_TRUE(text.removeAttribute(kFHForegroundColorAttributeName, {0, 21}));
  EXPECT_EQ(text.runs(), (std::vector<FHAttributedString::Run>{{{0, 21}, {}}}));
}

TEST(FHAttributedString, SetReplacesAndAddMerges) {
  FHAttributedString text(u"abcdef", kRed);
  text.addAttributes(kLink, {2, 2});
  // Setting drops the red colour that adding had kept beside the link, so a single run remains.
  text.setAttributes(kLink, {0, 6});
  EXPECT_EQ(text.runs(), (std::vector<FHAttributedString::Run>{{{0, 6}, kLink}}));
  EXPECT_EQ(text.attributeAtIndex<FHValue>("link", 5)->stringValue(), "12");
  EXPECT_EQ(text.attributeAtIndex<FHFont>("link", 5), nullptr);   // another kind
  EXPECT_EQ(text.attributeAtIndex<FHValue>("link", 6), nullptr);  // past the end
}

TEST(FHAttributedString, RangesPastTheEndAreRefusedAndChangeNothing) {
  FHAttributedString text(u"abc", kRed);
  const FHAttributedString before = text;
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  // A plain sum of location and length would wrap here: 1 + huge gives 0 and huge + 2 gives 1,
  // both seemingly within the text. An empty range is refused as well when it starts past the end,
  // as at 4 in three units.
  for (FHRange range :
       {FHRange{0, 4}, FHRange{3, 1}, FHRange{4, 0}, FHRange{1, huge}, FHRange{huge, 2}}) {
    EXPECT_FALSE(text.addAttributes(kLink, range)) << FHStringFromRange(range);
    EXPECT_FALSE(text.setAttributes({}, range));
    EXPECT_FALSE(text.removeAttribute(kFHForegroundColorAttributeName, range));
  }
  EXPECT_EQ(text, before);
  EXPECT_TRUE(text.addAttributes(kLink, {3, 0}));  // empty, at the end: nothing to do
  EXPECT_EQ(text, before);
}

TEST(FHAttributedString, EmptyTextHasNoRuns) {
  FHAttributedString text(u"", kRed);
  EXPECT_EQ(text.runCount(), 0u);
  EXPECT_TRUE(text.addAttributes(kLink, {0, 0}));
  EXPECT_EQ(text.attributesAtIndex(0).range, (FHRange{0, 0}));
  EXPECT_TRUE(text.attributesAtIndex(0).attributes.empty());
}

TEST(FHAttributedString, IndicesCountUTF16CodeUnits) {
  auto text = FHAttributedString::fromUTF8("😀 é");
  EXPECT_EQ(text.length(), 4u);  // a surrogate pair, a blank, one unit
  EXPECT_EQ(text.utf8String(), "😀 é");
  // Damaged UTF-8 in, U+FFFD out; a lone surrogate out as U+FFFD too.
  EXPECT_EQ(FHAttributedString::fromUTF8("a\xff"
                                         "b")
                .utf8String(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(FHAttributedString(std::u16string(1, u'\xD83D')).utf8String(), "\xEF\xBF\xBD");
}

TEST(FHRangeText, WrittenAsThePlatformWritesIt) {
  EXPECT_EQ(FHStringFromRange({0, 12}), "{0, 12}");
  EXPECT_EQ(FHStringFromRange({7, 0}), "{7, 0}");
  // The parser takes the first two groups of digits and ignores whatever surrounds or follows
  // them. A missing number counts as 0, and one too large for the type becomes its maximum instead
  // of wrapping.
  struct Case {
    const char* text;
    FHRange range;
  } cases[] = {
      {"{0, 12}", {0, 12}},
      {"{3,4}", {3, 4}},
      {"3 4 5", {3, 4}},
      {"x3y4", {3, 4}},
      {"{5}", {5, 0}},
      {"", {0, 0}},
      {"{-2, 3}", {2, 3}},  // no signs: "-" is not part of a number
      {"{99999999999999999999999, 1}", {std::numeric_limits<std::size_t>::max(), 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(FHRangeFromString(c.text), c.range) << c.text;
}

}  // namespace
