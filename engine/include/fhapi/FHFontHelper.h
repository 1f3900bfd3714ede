// Fonts: descriptors made by PostScript name or by family and traits, fonts made from them,
// bold copies, and a font flattened into data (an XML property list of its descriptor's
// attributes) and back.
//
//   auto descriptor = CreateFontDescriptorFromName("DejaVuSans", 13.0);
//   auto font = CreateFont(*descriptor, 0.0);         // the descriptor's size
//   auto bold = CreateBoldFont(*font, true);          // DejaVuSans-Bold, 13 pt
//   auto data = CreateFlattenedFontData(*bold);       // stored with styled text
//   auto again = CreateFontFromFlattenedFontData(*data);
//
// Fonts come from fontconfig and are drawn by Pango. A font is resolved when it is made: a
// PostScript name that is installed gives that face; a name that is not falls back to the
// family before its hyphen and the style words after it ("HelveticaNeue-Medium": family
// HelveticaNeue, medium weight), and from there to fontconfig's choice for that family (the
// default sans-serif face for an unknown one). A face that lacks the weight or slant asked for
// is drawn with a synthesized one, and keeps the traits asked for.
//
// The "Create" functions hand their result to the caller by value (the create rule of the
// desktop platform). Sizes are in points; one point is one device unit when drawn. All
// functions are safe on any thread and never throw; flattened data is outside input and is
// refused, not trusted, when it is damaged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fhapi/FHValue.h"

// The descriptor attribute names (the keys of flattened font data).
inline constexpr const char* kFHFontNameAttribute = "NSFontNameAttribute";  // PostScript name
inline constexpr const char* kFHFontFamilyNameAttribute = "NSFontFamilyAttribute";
inline constexpr const char* kFHFontStyleNameAttribute = "NSFontFaceAttribute";
inline constexpr const char* kFHFontSizeAttribute = "NSFontSizeAttribute";
inline constexpr const char* kFHFontTraitsAttribute = "NSCTFontTraitsAttribute";  // a dictionary
// Members of the traits dictionary.
inline constexpr const char* kFHFontSymbolicTrait =
    "NSCTFontSymbolicTrait";                                            // FHFontSymbolicTraits
inline constexpr const char* kFHFontWeightTrait = "FHFontWeightTrait";  // 100 (thin) - 1000
inline constexpr const char* kFHFontWidthTrait = "FHFontWidthTrait";    // 50 - 200, 100 normal

enum FHFontSymbolicTraits : std::uint32_t {
  FHFontItalicTrait = 1u << 0,
  FHFontBoldTrait = 1u << 1,
  FHFontExpandedTrait = 1u << 5,
  FHFontCondensedTrait = 1u << 6,
  FHFontMonoSpaceTrait = 1u << 10,
};

// The size a font gets when neither the caller nor the descriptor gives one.
inline constexpr double kFHDefaultFontSize = 12.0;
// Sizes above this are refused: no text of the engine's is drawn larger.
inline constexpr double kFHMaximumFontSize = 4096.0;

// What describes a font: a dictionary of the attributes above. Other attributes are kept as
// they are and travel with fonts made from the descriptor.
class FHFontDescriptor {
 public:
  FHFontDescriptor() = default;
  explicit FHFontDescriptor(FHValue::Dictionary attributes) : attributes_(std::move(attributes)) {}
  const FHValue::Dictionary& attributes() const { return attributes_; }
  bool operator==(const FHFontDescriptor&) const = default;

 private:
  FHValue::Dictionary attributes_;
};

// A font resolved to an installed face, at a size. A plain value.
class FHFont {
 public:
  // The face's PostScript name, e.g. "DejaVuSans-Bold".
  const std::string& fontName() const { return postScriptName_; }
  const std::string& familyName() const { return familyName_; }
  const std::string& styleName() const { return styleName_; }
  double pointSize() const { return size_; }
  // The weight drawn (100 thin - 400 regular - 700 bold - 1000), which may be more than the
  // face's own when bold is synthesized.
  int weight() const { return weight_; }
  bool isItalic() const { return italic_; }
  // 50 (ultra-condensed) - 100 (normal) - 200 (ultra-expanded).
  int widthClass() const { return width_; }
  std::uint32_t symbolicTraits() const;
  bool isBold() const { return (symbolicTraits() & FHFontBoldTrait) != 0; }

  // The descriptor of this font: its resolved attributes plus the extra ones of the descriptor
  // it was made from.
  FHFontDescriptor fontDescriptor() const;
  // The attributes of the descriptor this font was made from that say nothing about its face.
  const FHValue::Dictionary& extraAttributes() const { return extraAttributes_; }

  bool operator==(const FHFont&) const = default;

  // Made by CreateFont and the other functions below.
  struct Face {
    std::string postScriptName, familyName, styleName;
    int weight = 400;
    bool italic = false;
    int width = 100;
    bool monospace = false;
  };
  FHFont(Face face, double size, FHValue::Dictionary extraAttributes);

 private:
  std::string postScriptName_;
  std::string familyName_;
  std::string styleName_;
  double size_ = kFHDefaultFontSize;
  int weight_ = 400;
  bool italic_ = false;
  int width_ = 100;
  bool monospace_ = false;
  FHValue::Dictionary extraAttributes_;
};

// A descriptor for the PostScript name at `size`. The name is required: a null name makes the
// assertion report for the condition "iPostScriptName != NULL" and gives nothing.
std::optional<FHFontDescriptor> CreateFontDescriptorFromName(const char* iPostScriptName,
                                                             double size);
// A descriptor with the family name and the symbolic traits (FHFontSymbolicTraits). The name
// is required: a null name makes the assertion report for "iFamilyName != NULL".
std::optional<FHFontDescriptor> CreateFontDescriptorFromFamilyAndTraits(const char* iFamilyName,
                                                                        std::uint32_t iTraits);
// The font the descriptor describes, at `size`; a size of 0 takes the descriptor's size, and
// without one kFHDefaultFontSize. Nothing for a size that is not a number in (0, 4096].
std::optional<FHFont> CreateFont(const FHFontDescriptor& descriptor, double size);
// The same family at the same size with the bold trait set (`bold` true) or cleared, every
// other trait kept. A font that already is as asked is copied unchanged.
std::optional<FHFont> CreateBoldFont(const FHFont& font, bool bold);
// The font's descriptor attributes as an XML property list; nothing when they are not a valid
// property list (a null marker or a record URI among them) or more than the reader below takes.
std::optional<FHBytes> CreateFlattenedFontData(const FHFont& font);
// The font the flattened data describes, at the size it holds; nothing when the data is not a
// property-list dictionary of at most kFHMaximumFlattenedFontDataSize bytes.
inline constexpr std::size_t kFHMaximumFlattenedFontDataSize = 16 * 1024;
std::optional<FHFont> CreateFontFromFlattenedFontData(const FHBytes& data);
