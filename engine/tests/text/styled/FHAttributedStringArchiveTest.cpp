/*
 * These tests check how styled text is written to a keyed archive and read back, and how its
 * one-line width is measured. Encoding stores the plain text, a list of range strings and, under
 * each range string, a nested archive with that run's attributes; decoding follows the list and
 * applies each run to the text. The first tests send text through both directions or open the
 * archive to check its keys. Later ones build archives by hand to show which damage costs only one
 * run and which makes the whole decoding fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "FHStyledTestSupport.h"
#include "fhapi/FHAttributedStringCoderHelper.h"
#include "fhapi/FHKeyedArchive.h"

namespace {

// The same value is used to build the text and to check the decoded one, so a null that was
// dropped or replaced would show up as a difference.
FHValue sampleLinks() {
  return FHValue(FHValue::Array{FHValue(FHValue::Dictionary{
      {"type", FHValue("user")},
      {"id", FHValue()},  // the service may send a null id: it is kept as it is
      {"location", FHValue(5)},
      {"length", FHValue(6)},
  })});
}

// "Anna shared Groceries": the second word bold, links and a right-aligned paragraph over all.
FHAttributedString threeRuns() {
  FHParagraphStyle style;
  // The alignment and, further down, the colour are set although they are not archived, so that
  // the round trip can show them missing.
  style.alignment = FHTextAlignmentRight;
  style.lineSpacing = 2.0;
  style.minimumLineSpacing = 1.5;
  style.lineBreakMode = FHLineBreakByTruncatingTail;
  FHAttributedString text(u"Anna shared Groceries",
                          {{kFHFontAttributeName, fontNamed("DejaVuSans", 13.0)},
                           {kFHParagraphStyleAttributeName, style},
                           {kFHEventMessageLinksAttributeName, sampleLinks()},
                           {kFHForegroundColorAttributeName, FHColor::colorWithWhite(0.2, 1)}});
  // The new font splits the 21 characters into three runs: {0, 5}, {5, 6} and {11, 10}.
  text.addAttribute(kFHFontAttributeName, fontNamed("DejaVuSans-Bold", 13.0), {5, 6});
  return text;
}

// A failed expectation does not leave this function, so empty data or an empty string stands in
// and a missing result is never dereferenced.
FHAttributedString roundTrip(const FHAttributedString& text) {
  auto data = FHAttributedStringCoderHelper::encodeAttributedString(text);
  EXPECT_TRUE(data);
  auto decoded =
      FHAttributedStringCoderHelper::decodeAttributedStringFromData(data ? *data : FHBytes{});
  EXPECT_TRUE(decoded);
  return decoded ? *decoded : FHAttributedString();
}

TEST(FHAttributedStringArchive, ThreeRunsKeepFontsParagraphSpacingAndLinks) {
  const FHAttributedString original = threeRuns();
  const FHAttributedString decoded = roundTrip(original);
  EXPECT_EQ(decoded.string(), original.string());
  auto runs = decoded.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].range, (FHRange{0, 5}));
  EXPECT_EQ(runs[1].range, (FHRange{5, 6}));
  EXPECT_EQ(runs[2].range, (FHRange{11, 10}));
  for (const auto& run : runs) {
    SCOPED_TRACE(FHStringFromRange(run.range));
    const FHFont* font = fontAt(decoded, run.range.location);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(*font, *fontAt(original, run.range.location));
    // Only the middle run starts at 5, so boldness must not spread to its neighbours.
    EXPECT_EQ(font->isBold(), run.range.location == 5);
    EXPECT_EQ(
        *decoded.attributeAtIndex<FHValue>(kFHEventMessageLinksAttributeName, run.range.location),
        sampleLinks());
    // The spacing and line breaking stay; the alignment and the colour are not archived.
    const auto* style = decoded.attributeAtIndex<FHParagraphStyle>(kFHParagraphStyleAttributeName,
                                                                   run.range.location);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->lineSpacing, 2.0);
    EXPECT_EQ(style->minimumLineSpacing, 1.5);
    EXPECT_EQ(style->lineBreakMode, FHLineBreakByTruncatingTail);
    // The decoded paragraph style is a new one in which only the three archived values are set, so
    // the right alignment gives way to natural.
    EXPECT_EQ(style->alignment, FHTextAlignmentNatural);
    EXPECT_EQ(run.attributes.count(kFHForegroundColorAttributeName), 0u);
    // What remains is the font, the paragraph style and the links.
    EXPECT_EQ(run.attributes.size(), 3u);
  }
}

TEST(FHAttributedStringArchive, ArchiveHoldsTheTextTheRunKeysAndOneNestedArchivePerRun) {
  auto data = FHAttributedStringCoderHelper::encodeAttributedString(threeRuns());
  auto archive = FHKeyedUnarchiver::initForReadingWithData(*data);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->decodeObjectForKey("keyString"), FHValue("Anna shared Groceries"));
  EXPECT_EQ(archive->decodeObjectForKey("keyRanges"),
            FHValue(FHValue::Array{FHValue("{0, 5}"), FHValue("{5, 6}"), FHValue("{11, 10}")}));
  // The text, the list of ranges and one entry for each of the three runs.
  EXPECT_EQ(archive->members().size(), 5u);
  // The range string from the list is itself the key of the run's archive, so both must be written
  // in exactly the same form.
  auto nested = FHKeyedUnarchiver::initForReadingWithData(
      *archive->decodeObjectForKey("{5, 6}")->get<FHBytes>());
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->containsValueForKey(kFHFontAttributeName));
  // The spacings are archived as floats. 2.0 and 1.5 have exact float forms, so they can be
  // compared for equality.
  EXPECT_EQ(nested->decodeFloatForKey("FHEventMessageLineHeight"), 2.0f);
  EXPECT_EQ(nested->decodeFloatForKey("FHEventMessageMinimumLineSpacing"), 1.5f);
  // Truncating the tail is stored as the number 4; renumbering the enum would change the meaning
  // of archives already saved.
  EXPECT_EQ(nested->decodeIntForKey("FHEventMessageLineBreakMode"), 4);
  EXPECT_EQ(nested->decodeObjectForKey("FHEventMessageLinks"), sampleLinks());
  // The font, three paragraph values and the links.
  EXPECT_EQ(nested->members().size(), 5u);
}

TEST(FHAttributedStringArchive, PlainTextComesBackAsOneRunWithoutAttributes) {
  // Hebrew letters and an emoji check that the run's length is counted in UTF-16 units: the emoji
  // takes two of them.
  FHAttributedString plain(u"no attributes at all, שלום 😀");
  FHAttributedString decoded = roundTrip(plain);
  EXPECT_EQ(decoded, plain);
  EXPECT_EQ(decoded.runs(), (std::vector<FHAttributedString::Run>{{{0, plain.length()}, {}}}));
}

TEST(FHAttributedStringArchive, EmptyTextHasTheEmptyTextAndNoRunKeys) {
  auto data = FHAttributedStringCoderHelper::encodeAttributedString(FHAttributedString());
  auto archive = FHKeyedUnarchiver::initForReadingWithData(*data);
  EXPECT_EQ(archive->decodeObjectForKey("keyString"), FHValue(""));
  // The list is present but empty. It cannot be left out, because an archive without it is
  // refused.
  EXPECT_EQ(archive->decodeObjectForKey("keyRanges"), FHValue(FHValue::Array{}));
  EXPECT_EQ(roundTrip(FHAttributedString()), FHAttributedString());
}

TEST(FHAttributedStringArchive, FontWithoutFlattenedFormComesBackWithoutAFont) {
  auto attributes = CreateFontDescriptorFromName("DejaVuSans", 12.0)->attributes();
  // With this URI among its attributes the font has no flattened form to archive. Only the font is
  // lost; the links of the same run survive.
  attributes["FHFontOwner"] = FHValue(FHURI{"x-coredata://store/User/p1"});
  FHAttributedString text(u"abc",
                          {{kFHFontAttributeName, *CreateFont(FHFontDescriptor(attributes), 0)},
                           {kFHEventMessageLinksAttributeName, FHValue(FHValue::Array{})}});
  FHAttributedString decoded = roundTrip(text);
  EXPECT_EQ(fontAt(decoded, 0), nullptr);
  EXPECT_NE(decoded.attributeAtIndex<FHValue>(kFHEventMessageLinksAttributeName, 0), nullptr);
}

// An archive written by hand, with the run key and nested archive given.
FHBytes archiveWith(const std::string& text, const FHValue::Array& keys,
                    const FHValue::Dictionary& runs) {
  // Keys and run archives are passed separately, so a test can list a key twice, list one without
  // an archive, or use one that is not a string.
  FHKeyedArchiver archiver;
  archiver.encodeObject(text, "keyString");
  for (const auto& [key, nested] : runs) archiver.encodeObject(nested, key);
  archiver.encodeObject(keys, "keyRanges");
  return *archiver.finishEncoding();
}

// The parameter is a plain function pointer, so only lambdas without captures can be passed.
FHBytes runArchive(void (*fill)(FHKeyedArchiver&)) {
  FHKeyedArchiver archiver;
  fill(archiver);
  return *archiver.finishEncoding();
}

TEST(FHAttributedStringArchive, ParagraphStyleNeedsAllThreeKeys) {
  // The minimum line spacing is left out here, and two of the three values are not enough to make
  // a style.
  FHBytes twoKeys = runArchive([](FHKeyedArchiver& a) {
    a.encodeFloat(2.0f, "FHEventMessageLineHeight");
    a.encodeInteger(0, "FHEventMessageLineBreakMode");
  });
  FHBytes badMode = runArchive([](FHKeyedArchiver& a) {
    a.encodeFloat(2.0f, "FHEventMessageLineHeight");
    a.encodeFloat(0.0f, "FHEventMessageMinimumLineSpacing");
    // All three keys are present, so a style is made; only the unknown mode is replaced, by word
    // wrapping.
    a.encodeInteger(77, "FHEventMessageLineBreakMode");
  });
  auto decoded = FHAttributedStringCoderHelper::decodeAttributedStringFromData(
      archiveWith("abcd", {FHValue("{0, 2}"), FHValue("{2, 2}")},
                  {{"{0, 2}", FHValue(twoKeys)}, {"{2, 2}", FHValue(badMode)}}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->attributeAtIndex<FHParagraphStyle>(kFHParagraphStyleAttributeName, 0),
            nullptr);
  const auto* style =
      decoded->attributeAtIndex<FHParagraphStyle>(kFHParagraphStyleAttributeName, 2);
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->lineBreakMode, FHLineBreakByWordWrapping);  // a mode no layout knows
}

TEST(FHAttributedStringArchive, RunsOutsideTheTextOrNotArchivesAreSkipped) {
  FHBytes links = runArchive([](FHKeyedArchiver& a) {
    a.encodeObject(FHValue(FHValue::Array{FHValue(1)}), "FHEventMessageLinks");
  });
  // The text has 10 characters. {2, 9} ends at 11, and the huge location plus 2 wraps round to 1
  // in 64 bits, so a check on the plain sum would let it through. The other bad entries are a
  // string in place of data, bytes that are no archive, listed twice, a number as key and a key
  // with no entry. None of them stops the rest from being read.
  auto decoded = FHAttributedStringCoderHelper::decodeAttributedStringFromData(archiveWith(
      "abcdefghij",
      {FHValue("{0, 1}"), FHValue("{2, 9}"), FHValue("{18446744073709551615, 2}"),
       FHValue("{1, 1}"), FHValue("{3, 1}"), FHValue("{3, 1}"), FHValue(7), FHValue("missing")},
      {{"{0, 1}", FHValue(links)},
       {"{2, 9}", FHValue(links)},
       {"{18446744073709551615, 2}", FHValue(links)},
       {"{1, 1}", FHValue("not data")},
       {"{3, 1}", FHValue(FHBytes{'x', 'y'})}}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->string(), u"abcdefghij");
  auto runs = decoded->runs();
  // Only {0, 1} was applied; the other nine characters form one run without attributes.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].range, (FHRange{0, 1}));
  EXPECT_EQ(runs[0].attributes.size(), 1u);
  EXPECT_TRUE(runs[1].attributes.empty());
}

TEST(FHAttributedStringArchive, DataThatIsNoArchiveGivesNothing) {
  // Five keys for four characters are more than there can be runs. A key without an archive would
  // merely be skipped, so it is the count that has the data refused.
  FHValue::Array tooManyKeys;
  for (int i = 0; i < 5; ++i) tooManyKeys.emplace_back("{0, 1}");
  const FHBytes tooMany = archiveWith("abcd", tooManyKeys, {});
  std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
  // The loop runs once more than the limit, and the outer dictionary is a further container.
  for (std::size_t i = 0; i <= kFHMaximumKeyedArchiveContainers; ++i) deep += "<array>";
  const std::string cases[] = {
      "",
      "bplist00",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>keyString</key><integer>3"
      "</integer><key>keyRanges</key><array/></dict></plist>",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>keyString</key><string>a"
      "</string></dict></plist>",
      std::string(tooMany.begin(), tooMany.end()),
      deep,
      std::string(kFHMaximumKeyedArchiveSize + 1, ' '),
  };
  for (const std::string& data : cases) {
    // The message shows only the first 200 characters, as the last case is longer than the largest
    // archive allowed.
    EXPECT_FALSE(FHAttributedStringCoderHelper::decodeAttributedStringFromData(
        FHBytes(data.begin(), data.end())))
        << data.substr(0, 200);
  }
}

TEST(FHAttributedStringCoderHelper, WidthIsTheOneLineWidthInTheCalculationFont) {
  auto& helper = FHAttributedStringCoderHelper::shared();
  EXPECT_EQ(&helper, &FHAttributedStringCoderHelper::shared());
  EXPECT_EQ(helper.calculationFont().pointSize(), 13.0);
  EXPECT_EQ(helper.calculationFont().weight(), 500);  // medium, whatever face stands in
  // The bounds below are loose because the exact width depends on the face that stands in for the
  // font.
  const double word = helper.widthForAttributedString(FHAttributedString(u"Groceries"));
  const double sentence =
      helper.widthForAttributedString(FHAttributedString(u"Groceries for the whole week"));
  EXPECT_GT(word, 30.0);
  EXPECT_GT(sentence, 2.5 * word);  // never wrapped
  EXPECT_EQ(helper.widthForAttributedString(FHAttributedString()), 0.0);
  // The text's own fonts do not count.
  FHAttributedString bold(u"Groceries",
                          {{kFHFontAttributeName, fontNamed("DejaVuSerif-Bold", 40)}});
  // The text is measured in the calculation font even though it carries a serif bold face at 40
  // points.
  EXPECT_EQ(helper.widthForAttributedString(bold), word);
  // A second line begins below the container's 15 points.
  EXPECT_EQ(helper.widthForAttributedString(FHAttributedString(u"Groceries\nfor the whole week")),
            word);
}

}  // namespace
