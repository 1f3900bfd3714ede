/*
 * Checks how an activity message and its links become styled text, and how that text and its
 * height are cached. Rendering turns character positions into UTF-16 ranges, sets them in bold and
 * stores a record for each accepted link as an attribute of the text. A height request reads the
 * cache, or on a miss rebuilds text and height together and marks the caches as changed; reading
 * the cached text does not rebuild. Both caches use keys made of width, font name and size, and an
 * update leaves a single entry in each.
 */
#include <gtest/gtest.h>

#include <string>

#include "FHStyledTestSupport.h"
#include "fhapi/FHAttributedStringCoderHelper.h"
#include "fhapi/FHEventMessage.h"

namespace {

// Indices are passed as FHValue so that cases can use null, text or fractions in place of whole
// numbers.
FHValue link(FHValue first, FHValue count, const char* type = "user", FHValue id = FHValue("7")) {
  return FHValue(FHValue::Dictionary{
      {"substring", FHValue(FHValue::Array{first, count})}, {"type", FHValue(type)}, {"id", id}});
}

// What the text should store for an accepted link: type and id carried over, with the substring
// pair replaced by a location and length in UTF-16 units.
FHValue record(const char* type, FHValue id, long long location, long long length) {
  return FHValue(FHValue::Dictionary{{"type", FHValue(type)},
                                     {"id", id},
                                     {"location", FHValue(location)},
                                     {"length", FHValue(length)}});
}

FHValue linkRecords(const FHAttributedString& text) {
  // The records are looked up at the first unit, so empty text yields a null value, which differs
  // from an empty array.
  const FHValue* links = text.attributeAtIndex<FHValue>(kFHEventMessageLinksAttributeName, 0);
  return links ? *links : FHValue();
}

// The ranges set in bold, in text order.
std::vector<FHRange> boldRanges(const FHAttributedString& text) {
  std::vector<FHRange> ranges;
  for (const auto& run : text.runs()) {
    // Attributes are constant within a run, so its first unit speaks for the whole. Bold runs that
    // touch but differ in other attributes are listed apart.
    const FHFont* font = fontAt(text, run.range.location);
    if (font && font->isBold()) ranges.push_back(run.range);
  }
  return ranges;
}

FHAttributedString render(const char* message, FHValue::Array links) {
  return FHEventMessage(std::string(message), FHValue(std::move(links)))
      .attributedStringForEventMessage();
}

TEST(FHEventMessage, LinksCountUserPerceivedCharactersAndBecomeUTF16Runs) {
  // An emoji of two code units first; then a blank, e acute written with a combining accent
  // (two units, one character) and a flag (four units, one character).
  const char* message = "😀 e\u0301🇩🇪 and more";
  // Characters 1 to 3 are the blank, the accented e and the flag. The emoji before them takes 2
  // units, and they take 1 + 2 + 4 = 7, hence {2, 7}.
  FHAttributedString text = render(message, {link(FHValue(1), FHValue(3))});
  EXPECT_EQ(linkRecords(text), FHValue(FHValue::Array{record("user", FHValue("7"), 2, 7)}));
  EXPECT_EQ(boldRanges(text), (std::vector<FHRange>{{2, 7}}));
}

TEST(FHEventMessage, EveryKindOfLinkIsReadOrSkippedOnItsOwn) {
  const char* message = "Anna shared Groceries";  // 21 characters
  // A null index or an absent substring key still leaves a record, with the empty range {0, 0}. A
  // substring that is null or has one index, and indices that are negative, textual or beyond the
  // text, drop the link. The end may equal 21, as 12 + 9 does, while 12 + 10 does not fit.
  // Fractions are cut, so 5.7 and 6.2 become 5 and 6. Empty ranges get no bold.
  struct Case {
    const char* what;
    FHValue link;
    std::optional<FHRange> record;  // nothing: skipped
    bool bold;
  } cases[] = {
      {"a plain link", link(FHValue(5), FHValue(6)), FHRange{5, 6}, true},
      {"null first", link(FHValue(), FHValue(6)), FHRange{0, 0}, false},
      {"null count", link(FHValue(5), FHValue()), FHRange{0, 0}, false},
      {"no substring",
       FHValue(FHValue::Dictionary{{"type", FHValue("user")}, {"id", FHValue("7")}}), FHRange{0, 0},
       false},
      {"up to the end", link(FHValue(12), FHValue(9)), FHRange{12, 9}, true},
      {"empty at the end", link(FHValue(21), FHValue(0)), FHRange{21, 0}, false},
      {"past the end", link(FHValue(12), FHValue(10)), std::nullopt, false},
      {"starts past the end", link(FHValue(22), FHValue(0)), std::nullopt, false},
      {"huge count", link(FHValue(1), FHValue(9007199254740991LL)), std::nullopt, false},
      {"negative", link(FHValue(-1), FHValue(2)), std::nullopt, false},
      {"text index", link(FHValue("1"), FHValue(2)), std::nullopt, false},
      {"fraction", link(FHValue(5.7), FHValue(6.2)), FHRange{5, 6}, true},
      {"one index",
       FHValue(FHValue::Dictionary{{"substring", FHValue(FHValue::Array{FHValue(1)})}}),
       std::nullopt, false},
      {"substring null", FHValue(FHValue::Dictionary{{"substring", FHValue()}}), std::nullopt,
       false},
      {"not a dictionary", FHValue("link"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Between two good links, so a skipped one shows it leaves the others alone.
    FHAttributedString text =
        render(message, {link(FHValue(0), FHValue(4), "user", FHValue(1)), c.link,
                         link(FHValue(12), FHValue(9), "list", FHValue(2))});
    FHValue::Array expected{record("user", FHValue(1), 0, 4)};
    if (c.record) {
      // Not null here: a case that expects a record gives its link as a dictionary.
      const FHValue::Dictionary* given = c.link.get<FHValue::Dictionary>();
      FHValue::Dictionary made{{"location", FHValue(static_cast<long long>(c.record->location))},
                               {"length", FHValue(static_cast<long long>(c.record->length))}};
      // Copied just if present, so the expected record holds no made-up type or id.
      for (const char* key : {"type", "id"})
        if (auto found = given->find(key); found != given->end()) made.emplace(key, found->second);
      expected.emplace_back(std::move(made));
    }
    expected.push_back(record("list", FHValue(2), 12, 9));
    EXPECT_EQ(linkRecords(text), FHValue(expected));
    std::vector<FHRange> bold{{0, 4}};
    // The link up to the end covers the same {12, 9} as the closing good link, and the two make
    // one bold run, which must not be expected twice.
    if (c.bold && c.record->location != 12) bold.push_back(*c.record);
    bold.push_back({12, 9});
    EXPECT_EQ(boldRanges(text), bold);
  }
}

TEST(FHEventMessage, LinksThatAreNoArrayGiveNoRecords) {
  FHAttributedString text =
      FHEventMessage(std::string("Anna"), FHValue("links")).attributedStringForEventMessage();
  // The attribute is still set, with an empty array, so it can be told from text without the
  // attribute.
  EXPECT_EQ(linkRecords(text), FHValue(FHValue::Array{}));
}

TEST(FHEventMessage, FontAndParagraphStyleCoverTheWholeMessage) {
  FHAttributedString text =
      FHEventMessage(std::string("Anna shared Groceries"), FHValue(FHValue::Array{}))
          .attributedStringForEventMessageWithFontName("DejaVuSerif", "Helvetica", 15.0);
  // With no links nothing splits the text, so font, paragraph style and link records share one
  // run.
  ASSERT_EQ(text.runCount(), 1u);
  EXPECT_EQ(fontAt(text, 0)->fontName(), "DejaVuSerif");
  EXPECT_EQ(fontAt(text, 0)->pointSize(), 15.0);
  const auto* style = text.attributeAtIndex<FHParagraphStyle>(kFHParagraphStyleAttributeName, 0);
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->alignment, FHTextAlignmentLeft);
  EXPECT_EQ(style->lineBreakMode, FHLineBreakByWordWrapping);
  EXPECT_EQ(style->lineSpacing, 2.0);
  // The default font: HelveticaNeue at 13 points, or what stands in for it here.
  FHAttributedString byDefault =
      FHEventMessage(std::string("Anna"), FHValue()).attributedStringForEventMessage();
  EXPECT_EQ(fontAt(byDefault, 0)->pointSize(), 13.0);
  EXPECT_FALSE(fontAt(byDefault, 0)->isBold());
}

TEST(FHEventMessage, RightToLeftMessagesAlignRight) {
  struct Case {
    const char* message;
    FHTextAlignment alignment;
  } cases[] = {
      {"אנה שיתפה איתך את הרשימה קניות", FHTextAlignmentRight},
      {"شاركت آنا قائمة المشتريات معك", FHTextAlignmentRight},
      {"Anna shared Groceries with you", FHTextAlignmentLeft},
  };
  for (const Case& c : cases) {
    FHAttributedString text = render(c.message, {});
    const auto* style = text.attributeAtIndex<FHParagraphStyle>(kFHParagraphStyleAttributeName, 0);
    ASSERT_NE(style, nullptr) << c.message;
    EXPECT_EQ(style->alignment, c.alignment) << c.message;
  }
}

TEST(FHEventMessage, EmptyOrMissingMessageGivesEmptyTextAndNoHeight) {
  // An empty string and no string must behave alike. The link {0, 0} would fit the empty text, yet
  // there is no unit that could carry its record.
  for (std::optional<std::string> message :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    FHEventMessage event(message, FHValue(FHValue::Array{link(FHValue(0), FHValue(0))}));
    EXPECT_EQ(event.attributedStringForEventMessage(), FHAttributedString());
    EXPECT_EQ(event.heightForEventMessageAttributedString(), 0);
    EXPECT_TRUE(event.cachesChanged());  // rebuilt once, and still 0
    // An optional without a value does not equal a text, so this also proves that the empty result
    // was stored.
    EXPECT_EQ(event.cachedEventMessageAttributedString(), FHAttributedString());
  }
}

TEST(FHEventMessage, CacheKeysAreWidthFontNameAndSizeWithoutTheFallback) {
  EXPECT_EQ(FHEventMessage::attStringCacheKeyForEventMessageWithWidth(255, "HelveticaNeue",
                                                                      "Helvetica", 13),
            "255_HelveticaNeue_13");
  EXPECT_EQ(FHEventMessage::attStringHeightCacheKeyForEventMessageWithWidth(255, "HelveticaNeue",
                                                                            "Helvetica", 13),
            "255_HelveticaNeue_13_height");
  // Numbers are rounded, not cut: 254.6 gives 255 and 12.4 gives 12. Widths that round alike share
  // an entry, and so do calls that differ just in the fallback font.
  EXPECT_EQ(FHEventMessage::attStringCacheKeyForEventMessageWithWidth(254.6, "X", "Other", 12.4),
            "255_X_12");
}

const char* kLongMessage =
    "Anna shared the list Groceries for the whole week with you and three other people";

// A new event with empty caches and two good links, so a test decides itself when they are filled.
FHEventMessage longEvent() {
  return FHEventMessage(
      std::string(kLongMessage),
      FHValue(FHValue::Array{link(FHValue(0), FHValue(4)), link(FHValue(21), FHValue(9), "list")}));
}

TEST(FHEventMessage, UpdateReplacesBothCachesWithOneEntry) {
  FHEventMessage event = longEvent();
  event.updateCachedEventMessageAttributedString();
  EXPECT_TRUE(event.cachesChanged());
  const auto* texts = event.attributedStringCache().get<FHValue::Dictionary>();
  const auto* heights = event.attributedStringHeightCache().get<FHValue::Dictionary>();
  ASSERT_TRUE(texts && heights);
  ASSERT_EQ(texts->size(), 1u);
  ASSERT_EQ(heights->size(), 1u);
  EXPECT_TRUE(texts->at("255_HelveticaNeue_13").isData());
  EXPECT_GT(heights->at("255_HelveticaNeue_13_height").doubleValue(), 0.0);

  event.updateCachedEventMessageAttributedStringWithWidth(300, "HelveticaNeue", "Helvetica", 13);
  // Fetched again because the update replaced the cache, which may leave the earlier pointers
  // dangling.
  texts = event.attributedStringCache().get<FHValue::Dictionary>();
  ASSERT_EQ(texts->size(), 1u);
  EXPECT_EQ(texts->count("255_HelveticaNeue_13"), 0u);
  EXPECT_EQ(texts->count("300_HelveticaNeue_13"), 1u);
  // The default width has no entry any more, and this read returns nothing instead of rebuilding.
  EXPECT_FALSE(event.cachedEventMessageAttributedString());
  // The fallback is not part of the key, so an empty one finds the same entry.
  EXPECT_TRUE(event.cachedEventMessageAttributedStringWithWidth(300, "HelveticaNeue", "", 13));
}

TEST(FHEventMessage, CachedTextIsTheBuiltTextLessItsAlignment) {
  FHEventMessage event = longEvent();
  event.updateCachedEventMessageAttributedString();
  auto cached = event.cachedEventMessageAttributedString();
  ASSERT_TRUE(cached);
  const FHAttributedString built = event.attributedStringForEventMessage();
  EXPECT_EQ(cached->string(), built.string());
  // Comparing with the built text alone would pass if both had lost their bold, so the next line
  // names the ranges.
  EXPECT_EQ(boldRanges(*cached), boldRanges(built));
  EXPECT_EQ(boldRanges(*cached), (std::vector<FHRange>{{0, 4}, {21, 9}}));
  EXPECT_EQ(event.cachedEventMessageAttributedStringCustomLinks(), linkRecords(built));
  EXPECT_EQ(event.cachedEventMessageAttributedStringCustomLinks(),
            FHValue(FHValue::Array{record("user", FHValue("7"), 0, 4),
                                   record("list", FHValue("7"), 21, 9)}));
}

TEST(FHEventMessage, CachedHeightIsReadWithoutRebuildingAndTruncated) {
  FHEventMessage event = longEvent();
  event.updateCachedEventMessageAttributedString();
  const FHValue texts = event.attributedStringCache();
  // A stored event: its caches read back from the store, one height set by hand.
  FHEventMessage stored(
      std::string(kLongMessage), FHValue(), texts,
      FHValue(FHValue::Dictionary{{"255_HelveticaNeue_13_height", FHValue(77.9)}}));
  // The planted 77.9 shows that the value comes from the cache, and that it is cut to 77 and not
  // rounded to 78.
  EXPECT_EQ(stored.heightForEventMessageAttributedString(), 77);
  EXPECT_FALSE(stored.cachesChanged());
  EXPECT_EQ(stored.attributedStringCache(), texts);
}

TEST(FHEventMessage, MissingHeightRebuildsForTheNewWidth) {
  FHEventMessage event = longEvent();
  // The new event has no caches, so the request itself builds them for width 400.
  const long wide =
      event.heightForEventMessageAttributedStringWithWidth(400, "HelveticaNeue", "Helvetica", 13);
  EXPECT_TRUE(event.cachesChanged());
  EXPECT_GT(wide, 0);
  EXPECT_EQ(event.attributedStringHeightCache().get<FHValue::Dictionary>()->count(
                "400_HelveticaNeue_13_height"),
            1u);
  // No entry exists for 100, so the rebuild drops the one for 400, as the entry count below
  // confirms.
  const long narrow =
      event.heightForEventMessageAttributedStringWithWidth(100, "HelveticaNeue", "Helvetica", 13);
  EXPECT_GT(narrow, wide);  // more lines
  const auto* heights = event.attributedStringHeightCache().get<FHValue::Dictionary>();
  EXPECT_EQ(heights->size(), 1u);
  EXPECT_EQ(heights->count("100_HelveticaNeue_13_height"), 1u);
  // The default height after a default update reads the cache as it is.
  event.updateCachedEventMessageAttributedString();
  const FHValue before = event.attributedStringHeightCache();
  const long height = event.heightForEventMessageAttributedString();
  EXPECT_EQ(event.attributedStringHeightCache(), before);
  EXPECT_EQ(height, static_cast<long>(before.find("255_HelveticaNeue_13_height")->doubleValue()));
}

TEST(FHEventMessage, HeightGrowsWithTheLinesAndTheirSpacing) {
  FHAttributedString oneLine = render("Anna", {});
  const float single = FHEventMessage::heightForAttributedStringForEventMessage(oneLine, 255);
  const float many =
      FHEventMessage::heightForAttributedStringForEventMessage(render(kLongMessage, {}), 60);
  EXPECT_GT(single, 10.0f);
  EXPECT_LT(single, 25.0f);
  // At 60 points the message breaks into several lines, so a measurement that ignored the width
  // would fail here.
  EXPECT_GT(many, 4 * single);
  EXPECT_EQ(FHEventMessage::heightForAttributedStringForEventMessage(FHAttributedString(), 255),
            0.0f);
}

}  // namespace
