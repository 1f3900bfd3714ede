/*
 * Checks the path from a font descriptor to a font and on to flattened data and back. Descriptors
 * are built by name or by family and traits, CreateFont resolves them to a face and a size, and
 * CreateBoldFont derives a sibling face. Flattening then has to give back an equal font or, for
 * input it cannot carry, nothing. The fontNamed helper passes size 0 to CreateFont, so the sizes
 * in those tests come through the descriptor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../../platform/core/FHTemporaryHome.h"  // FHReportCollector
#include "FHStyledTestSupport.h"
#include "fhapi/FHFontHelper.h"

namespace {

// Copies the characters one for one, so an embedded zero byte survives and no terminator is added;
// "" gives an empty buffer.
FHBytes bytesOf(const std::string& text) {
  return FHBytes(text.begin(), text.end());
}

TEST(FHFontHelper, DescriptorByNameHoldsTheNameAndTheSize) {
  auto descriptor = CreateFontDescriptorFromName("DejaVuSans-Bold", 14.0);
  ASSERT_TRUE(descriptor);
  // Compares the whole dictionary, so an attribute added beside the name and the size would fail
  // here too.
  EXPECT_EQ(descriptor->attributes(),
            (FHValue::Dictionary{{kFHFontNameAttribute, FHValue("DejaVuSans-Bold")},
                                 {kFHFontSizeAttribute, FHValue(14.0)}}));
}

TEST(FHFontHelper, DescriptorByFamilyHoldsTheFamilyAndTheSymbolicTraits) {
  auto descriptor = CreateFontDescriptorFromFamilyAndTraits("DejaVu Serif", FHFontBoldTrait);
  ASSERT_TRUE(descriptor);
  const auto& attributes = descriptor->attributes();
  EXPECT_EQ(attributes.at(kFHFontFamilyNameAttribute), FHValue("DejaVu Serif"));
  // The traits sit one level down, in a dictionary of their own. The literal 2 pins the stored
  // number of FHFontBoldTrait, so renumbering the constant shows up here.
  EXPECT_EQ(attributes.at(kFHFontTraitsAttribute),
            FHValue(FHValue::Dictionary{{kFHFontSymbolicTrait, FHValue(2)}}));
}

TEST(FHFontHelper, MissingNamesViolateThePreconditions) {
  FHReportCollector reports;
  EXPECT_FALSE(CreateFontDescriptorFromName(nullptr, 12.0));
  EXPECT_FALSE(CreateFontDescriptorFromFamilyAndTraits(nullptr, 0));
  auto names = reports.names();
  // Stops the test on a wrong count, since the lines below index both entries.
  ASSERT_EQ(names.size(), 2u);
  // The report name carries the text of the failed condition, so renaming the parameter changes
  // what is found here.
  EXPECT_NE(names[0].find("(iPostScriptName != NULL)"), std::string::npos) << names[0];
  EXPECT_NE(names[0].find("FHFontHelper"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("(iFamilyName != NULL)"), std::string::npos) << names[1];
}

TEST(FHFontHelper, InstalledPostScriptNamesGiveTheirFaces) {
  struct Case {
    const char* name;
    const char* family;
    bool bold;
    bool monospace;
  } cases[] = {
      {"DejaVuSans", "DejaVu Sans", false, false},
      {"DejaVuSans-Bold", "DejaVu Sans", true, false},
      {"DejaVuSerif-Bold", "DejaVu Serif", true, false},
      {"DejaVuSansMono", "DejaVu Sans Mono", false, true},
  };
  for (const Case& c : cases) {
    FHFont font = fontNamed(c.name, 13.0);
    EXPECT_EQ(font.fontName(), c.name);
    EXPECT_EQ(font.familyName(), c.family);
    EXPECT_EQ(font.pointSize(), 13.0);
    EXPECT_EQ(font.isBold(), c.bold) << c.name;
    // The traits are a bit mask; testing the one bit leaves the others free to differ between
    // faces.
    EXPECT_EQ((font.symbolicTraits() & FHFontMonoSpaceTrait) != 0, c.monospace) << c.name;
    EXPECT_FALSE(font.isItalic());
  }
}

// The style is read from the part after the hyphen: "-BoldItalic" sets both traits, "-SemiBold"
// gives weight 600 and "-Medium" gives 500.
TEST(FHFontHelper, UnknownNamesFallBackKeepingTheStyleTheyNameAndTheSize) {
  // Whatever face stands in, the traits the name spells are kept (drawn synthesized if need be).
  FHFont bold = fontNamed("NoSuchFamilyAnywhere-Bold", 11.0);
  EXPECT_TRUE(bold.isBold());
  EXPECT_EQ(bold.pointSize(), 11.0);
  FHFont italic = fontNamed("NoSuchFamilyAnywhere-BoldItalic", 11.0);
  EXPECT_TRUE(italic.isBold());
  EXPECT_TRUE(italic.isItalic());
  FHFont semibold = fontNamed("NoSuchFamilyAnywhere-SemiBold", 11.0);
  EXPECT_EQ(semibold.weight(), 600);
  FHFont plain = fontNamed("NoSuchFamilyAnywhere", 11.0);
  EXPECT_FALSE(plain.isBold());
  // Which face stands in depends on the installed fonts, so the test asks just for a name that is
  // not empty.
  EXPECT_FALSE(plain.fontName().empty());
  // The family part of an unknown name is matched the way fontconfig matches families, blanks
  // ignored: "DejaVuSerif" is the family "DejaVu Serif".
  FHFont serif = fontNamed("DejaVuSerif-Medium", 11.0);
  EXPECT_EQ(serif.familyName(), "DejaVu Serif");
  EXPECT_EQ(serif.weight(), 500);
}

TEST(FHFontHelper, SizeComesFromTheCallerThenTheDescriptorThenTheDefault) {
  auto sized = CreateFontDescriptorFromName("DejaVuSans", 17.0);
  // A positive size from the caller wins over the descriptor's 17, while 0 means that the caller
  // gives none. The family descriptor below holds no size either, so it ends at
  // kFHDefaultFontSize.
  EXPECT_EQ(CreateFont(*sized, 9.0)->pointSize(), 9.0);
  EXPECT_EQ(CreateFont(*sized, 0.0)->pointSize(), 17.0);
  auto unsized = CreateFontDescriptorFromFamilyAndTraits("DejaVu Sans", 0);
  EXPECT_EQ(CreateFont(*unsized, 0.0)->pointSize(), kFHDefaultFontSize);
  // These sizes are refused outright: the result is empty even though the descriptor's 17 would be
  // usable. Just 0 falls through to the descriptor.
  for (double bad : {-1.0, 5000.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(CreateFont(*sized, bad)) << bad;
}

TEST(FHFontHelper, FamilyAndTraitsPickTheFace) {
  // The factories return optionals that are dereferenced unchecked here, so a missing descriptor
  // would be undefined behavior rather than a failed expectation.
  auto regular = CreateFont(*CreateFontDescriptorFromFamilyAndTraits("DejaVu Sans", 0), 12.0);
  auto bold =
      CreateFont(*CreateFontDescriptorFromFamilyAndTraits("DejaVu Sans", FHFontBoldTrait), 12.0);
  EXPECT_EQ(regular->fontName(), "DejaVuSans");
  EXPECT_EQ(bold->fontName(), "DejaVuSans-Bold");
  EXPECT_TRUE(bold->isBold());
}

TEST(FHFontHelper, BoldCopyChangesOnlyTheBoldTrait) {
  FHFont regular = fontNamed("DejaVuSans", 13.0);
  FHFont bold = fontNamed("DejaVuSans-Bold", 13.0);
  auto madeBold = CreateBoldFont(regular, true);
  auto madeRegular = CreateBoldFont(bold, false);
  ASSERT_TRUE(madeBold && madeRegular);
  // A font reached through the bold switch must equal one looked up by its PostScript name, so
  // callers cannot tell how a font was made.
  EXPECT_EQ(*madeBold, bold);
  EXPECT_EQ(*madeRegular, regular);
  EXPECT_EQ(madeRegular->familyName(), "DejaVu Sans");
  EXPECT_EQ(madeRegular->pointSize(), 13.0);
  // Already as asked: the same font.
  EXPECT_EQ(*CreateBoldFont(bold, true), bold);
  EXPECT_EQ(*CreateBoldFont(regular, false), regular);
  // Other traits stay, even where the family has no face with them.
  auto italic =
      CreateFont(*CreateFontDescriptorFromFamilyAndTraits("DejaVu Serif", FHFontItalicTrait), 10);
  auto boldItalic = CreateBoldFont(*italic, true);
  EXPECT_TRUE(boldItalic->isItalic());
  EXPECT_TRUE(boldItalic->isBold());
  EXPECT_EQ(boldItalic->familyName(), "DejaVu Serif");
  EXPECT_EQ(boldItalic->pointSize(), 10.0);
}

TEST(FHFontHelper, FlattenedFontsComeBackAsTheSameFont) {
  // The set mixes a fractional size (13.5), a name that has to fall back, and a font picked by
  // family with two traits, since each takes a different way to its face before it is flattened.
  FHFont fonts[] = {
      fontNamed("DejaVuSans", 13.0),
      fontNamed("DejaVuSans-Bold", 13.5),
      fontNamed("DejaVuSansMono", 40.0),
      fontNamed("NoSuchFamilyAnywhere-Light", 9.0),
      *CreateFont(*CreateFontDescriptorFromFamilyAndTraits("DejaVu Serif",
                                                           FHFontItalicTrait | FHFontBoldTrait),
                  21.0),
  };
  for (const FHFont& font : fonts) {
    auto data = CreateFlattenedFontData(font);
    ASSERT_TRUE(data) << font.fontName();
    const std::string xml(data->begin(), data->end());
    // With a start position of 0, rfind can match at the very beginning or not at all, so this is
    // a prefix test.
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
    EXPECT_NE(xml.find("<key>NSFontNameAttribute</key>"), std::string::npos) << xml;
    auto again = CreateFontFromFlattenedFontData(*data);
    ASSERT_TRUE(again) << xml;
    EXPECT_EQ(*again, font) << xml;
  }
}

TEST(FHFontHelper, ExtraDescriptorAttributesTravelOrPreventFlattening) {
  auto descriptor = CreateFontDescriptorFromName("DejaVuSans", 12.0);
  FHValue::Dictionary attributes = descriptor->attributes();
  attributes["FHFontFeatureSettings"] = FHValue("liga=0");
  // The descriptor is built straight from the dictionary, and size 0 takes the 12 stored in it.
  // The added attribute must pass through CreateFont, flattening and the bold copy.
  auto font = CreateFont(FHFontDescriptor(attributes), 0.0);
  EXPECT_EQ(font->fontDescriptor().attributes().at("FHFontFeatureSettings"), FHValue("liga=0"));
  auto again = CreateFontFromFlattenedFontData(*CreateFlattenedFontData(*font));
  EXPECT_EQ(*again, *font);
  EXPECT_EQ(CreateBoldFont(*font, true)->extraAttributes().at("FHFontFeatureSettings"),
            FHValue("liga=0"));

  // Attributes that are no property list, or more than a reader takes: the font has no
  // flattened form.
  FHValue nested("deep");
  // Wraps the string in 20 dictionaries, one inside the other; each value alone is valid and the
  // depth is what prevents flattening.
  for (int i = 0; i < 20; ++i) nested = FHValue(FHValue::Dictionary{{"level", nested}});
  // The explicit length 3 keeps the zero byte; built from the literal alone, the string would end
  // after "a" and be valid.
  for (FHValue invalid : {FHValue(), FHValue(FHURI{"x-coredata://store/Task/p1"}),
                          FHValue(std::string("a\0b", 3)), nested}) {
    attributes["FHFontFeatureSettings"] = invalid;
    auto unflattenable = CreateFont(FHFontDescriptor(attributes), 0.0);
    // Making the font succeeds with such an attribute; the failure belongs to flattening alone, so
    // callers of CreateFlattenedFontData have to handle an empty result.
    ASSERT_TRUE(unflattenable);
    EXPECT_FALSE(CreateFlattenedFontData(*unflattenable)) << invalid.description();
  }
}

TEST(FHFontHelper, DamagedFlattenedDataGivesNoFont) {
  auto good = *CreateFlattenedFontData(fontNamed("DejaVuSans", 12.0));
  const std::string xml(good.begin(), good.end());
  // Swaps the value after the size key for another element. It replaces from the first '<' after
  // the key up to the end of that line, so it relies on the writer putting the value on one line.
  // Each call edits a fresh copy of the XML, which keeps the cases independent.
  auto withSize = [&](const std::string& size) {
    std::string changed = xml;
    const std::string key = "<key>NSFontSizeAttribute</key>";
    std::size_t at = changed.find(key);
    std::size_t open = changed.find('<', at + key.size());
    std::size_t close = changed.find('\n', open);
    changed.replace(open, close - open, size);
    return changed;
  };
  const std::string plistHead =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  // Opens 20 arrays inside a dictionary and closes none of them.
  std::string nested = plistHead + "<dict><key>a</key>";
  for (int i = 0; i < 20; ++i) nested += "<array>";
  // Besides broken syntax, the cases cover a root that is no dictionary, a missing size, sizes
  // that are negative, not a number, too large or a string, and a zero byte inside the name. The
  // last one is well-formed data padded with blanks beyond kFHMaximumFlattenedFontDataSize, so its
  // length alone rules it out.
  std::string cases[] = {
      "",
      "not a property list",
      xml.substr(0, xml.size() / 2),
      plistHead + "<array><string>DejaVuSans</string></array></plist>",
      plistHead + "<dict><key>NSFontNameAttribute</key><string>DejaVuSans</string></dict></plist>",
      withSize("<real>-3</real>"),
      withSize("<real>nan</real>"),
      withSize("<real>1e300</real>"),
      withSize("<string>12</string>"),
      std::string(xml).insert(xml.find("DejaVuSans"), 1, '\0'),
      nested,
      xml + std::string(kFHMaximumFlattenedFontDataSize, ' '),
  };
  for (const std::string& data : cases)
    EXPECT_FALSE(CreateFontFromFlattenedFontData(bytesOf(data))) << data;
  // The counterpart to the refusals: an integer is as good as a real for the size. It also shows
  // that withSize yields readable data, so the size cases above fail because of their values and
  // not because of the splice.
  EXPECT_TRUE(CreateFontFromFlattenedFontData(bytesOf(withSize("<integer>30</integer>"))));
}

}  // namespace
