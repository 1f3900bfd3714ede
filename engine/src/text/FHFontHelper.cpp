// Font descriptors, fonts, bold copies and flattened font data.
#include "fhapi/FHFontHelper.h"

#include <cmath>

#include "platform/FHReport.h"
#include "text/FHFontResolver.h"
#include "text/FHPropertyListGuard.h"

namespace {

// A flattened font is a dictionary of a few plain members and one traits dictionary; a few
// more leave room for extra attributes.
constexpr std::size_t kFlattenedFontContainers = 16;

// The attributes that FHFont keeps in fields of its own. CreateFont leaves them out of the extra
// attributes and fontDescriptor() writes them back, so a name listed here but not written there
// would be lost on a round trip.
constexpr const char* kResolvedAttributes[] = {kFHFontNameAttribute, kFHFontFamilyNameAttribute,
                                               kFHFontStyleNameAttribute, kFHFontSizeAttribute,
                                               kFHFontTraitsAttribute};

bool isResolvedAttribute(const std::string& name) {
  for (const char* resolved : kResolvedAttributes)
    if (name == resolved) return true;
  return false;
}

std::optional<std::string> textMember(const FHValue::Dictionary& attributes, const char* name) {
  auto found = attributes.find(name);
  if (found == attributes.end()) return std::nullopt;
  return found->second.stringValue();
}

// A member that is no number is treated like a missing one, so callers fall back to their
// defaults.
std::optional<double> numberMember(const FHValue::Dictionary& attributes, const char* name) {
  auto found = attributes.find(name);
  if (found == attributes.end() || !found->second.isNumber()) return std::nullopt;
  return found->second.doubleValue();
}

// The upper limit is included. Zero fails here, so CreateFont has to replace it with a stored or
// default size before it asks.
bool isUsableSize(double size) {
  return std::isfinite(size) && size > 0 && size <= kFHMaximumFontSize;
}

// The limits are applied while the value is still a double, because casting one that does not fit
// an int is undefined. With limits 1 and 1000, 1e12 gives 1000 and 432.9 gives 432; NaN and either
// infinity give the low limit.
int intWithin(double value, int low, int high) {
  if (!std::isfinite(value)) return low;
  return static_cast<int>(std::fmin(std::fmax(value, low), high));
}

// The traits a descriptor asks for: an explicit weight or width wins over the symbolic bits.
void requestTraits(const FHValue::Dictionary& attributes, fh_text::FHFontRequest& request) {
  auto traits = attributes.find(kFHFontTraitsAttribute);
  if (traits == attributes.end()) return;
  const auto* members = traits->second.get<FHValue::Dictionary>();
  if (!members) return;
  if (auto symbolic = numberMember(*members, kFHFontSymbolicTrait)) {
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(*symbolic));
    // A set bit makes a request, while a clear one leaves the trait open, so the words in a
    // PostScript name can still supply it. With both width bits set, expanded wins because it is
    // assigned last.
    if (bits & FHFontBoldTrait) request.weight = 700;
    if (bits & FHFontItalicTrait) request.italic = true;
    if (bits & FHFontCondensedTrait) request.width = 75;
    if (bits & FHFontExpandedTrait) request.width = 125;
  }
  // The numbers come after the bits because the bits are coarser. A font of weight 600 is
  // described with the bold bit and 600: the bit asks for 700, then this line restores 600. A
  // width of 87 survives the condensed bit's 75 in the same way.
  if (auto weight = numberMember(*members, kFHFontWeightTrait))
    request.weight = intWithin(*weight, 1, 1000);
  if (auto width = numberMember(*members, kFHFontWidthTrait))
    request.width = intWithin(*width, 50, 200);
}

}  // namespace

FHFont::FHFont(Face face, double size, FHValue::Dictionary extraAttributes)
    : postScriptName_(std::move(face.postScriptName)),
      familyName_(std::move(face.familyName)),
      styleName_(std::move(face.styleName)),
      size_(size),
      weight_(face.weight),
      italic_(face.italic),
      width_(face.width),
      monospace_(face.monospace),
      extraAttributes_(std::move(extraAttributes)) {}

// Derived from the numbers on each call, so the bits can't disagree with them. Weight 600 already
// counts as bold and 500 does not; a width of exactly 100 sets neither width bit.
std::uint32_t FHFont::symbolicTraits() const {
  std::uint32_t traits = 0;
  if (italic_) traits |= FHFontItalicTrait;
  if (weight_ >= 600) traits |= FHFontBoldTrait;
  if (width_ < 100) traits |= FHFontCondensedTrait;
  if (width_ > 100) traits |= FHFontExpandedTrait;
  if (monospace_) traits |= FHFontMonoSpaceTrait;
  return traits;
}

// Starts from the extra attributes and then assigns over them, so the font's own fields win on a
// shared name. The traits hold the exact weight and width beside the bits, which alone could not
// bring back a weight such as 600.
FHFontDescriptor FHFont::fontDescriptor() const {
  FHValue::Dictionary attributes = extraAttributes_;
  attributes[kFHFontNameAttribute] = postScriptName_;
  attributes[kFHFontFamilyNameAttribute] = familyName_;
  attributes[kFHFontStyleNameAttribute] = styleName_;
  attributes[kFHFontSizeAttribute] = size_;
  attributes[kFHFontTraitsAttribute] = FHValue::Dictionary{
      {kFHFontSymbolicTrait, FHValue(static_cast<long long>(symbolicTraits()))},
      {kFHFontWeightTrait, FHValue(weight_)},
      {kFHFontWidthTrait, FHValue(width_)},
  };
  return FHFontDescriptor(std::move(attributes));
}

// The size is stored unchecked, zero included. CreateFont judges it later and takes zero as "use
// the default".
std::optional<FHFontDescriptor> CreateFontDescriptorFromName(const char* iPostScriptName,
                                                             double size) {
  if (!iPostScriptName) {
    FHReportAssertion("iPostScriptName != NULL", "Invalid parameter (FHFontHelper)",
                      "CreateFontDescriptorFromName");
    return std::nullopt;
  }
  return FHFontDescriptor(FHValue::Dictionary{{kFHFontNameAttribute, FHValue(iPostScriptName)},
                                              {kFHFontSizeAttribute, FHValue(size)}});
}

// The descriptor holds no size, so CreateFont called with size 0 gives its font the default size.
std::optional<FHFontDescriptor> CreateFontDescriptorFromFamilyAndTraits(const char* iFamilyName,
                                                                        std::uint32_t iTraits) {
  if (!iFamilyName) {
    FHReportAssertion("iFamilyName != NULL", "Invalid parameter (FHFontHelper)",
                      "CreateFontDescriptorFromFamilyAndTraits");
    return std::nullopt;
  }
  FHValue::Dictionary traits{{kFHFontSymbolicTrait, FHValue(static_cast<long long>(iTraits))}};
  return FHFontDescriptor(
      FHValue::Dictionary{{kFHFontFamilyNameAttribute, FHValue(iFamilyName)},
                          {kFHFontTraitsAttribute, FHValue(std::move(traits))}});
}

// A size of 0 means "not given": the descriptor's size is tried next, then the default. With 0
// passed and 14 in the descriptor the font gets 14. A negative or NaN size is not replaced; it
// makes the call return nothing.
std::optional<FHFont> CreateFont(const FHFontDescriptor& descriptor, double size) {
  const FHValue::Dictionary& attributes = descriptor.attributes();
  if (size == 0) size = numberMember(attributes, kFHFontSizeAttribute).value_or(0);
  if (size == 0) size = kFHDefaultFontSize;
  if (!isUsableSize(size)) return std::nullopt;

  fh_text::FHFontRequest request;
  request.postScriptName = textMember(attributes, kFHFontNameAttribute);
  request.familyName = textMember(attributes, kFHFontFamilyNameAttribute);
  // A descriptor that names nothing gets the platform's default face.
  if (!request.postScriptName && !request.familyName) request.familyName = "sans-serif";
  requestTraits(attributes, request);

  // Attributes the font has no field for travel along unread, so they reappear in its descriptor
  // and its flattened data.
  FHValue::Dictionary extra;
  for (const auto& [name, value] : attributes)
    if (!isResolvedAttribute(name)) extra.emplace(name, value);
  return FHFont(fh_text::resolveFontFace(request), size, std::move(extra));
}

// Asks by family and traits and leaves out the PostScript name, which would lead straight back to
// the face at hand. A font already in the wanted state is returned unchanged. Turning bold off
// requests 400, whatever lighter weight the font had before it was made bold.
std::optional<FHFont> CreateBoldFont(const FHFont& font, bool bold) {
  if (font.isBold() == bold) return font;
  fh_text::FHFontRequest request;
  request.familyName = font.familyName();
  request.weight = bold ? 700 : 400;
  request.italic = font.isItalic();
  request.width = font.widthClass();
  return FHFont(fh_text::resolveFontFace(request), font.pointSize(), font.extraAttributes());
}

// The extra attributes may hold any value, so the whole tree is checked before writing. Size and
// container limits are the same as in CreateFontFromFlattenedFontData; the two calls must stay in
// step, or fonts could be written that can't be read back.
std::optional<FHBytes> CreateFlattenedFontData(const FHFont& font) {
  FHValue attributes(font.fontDescriptor().attributes());
  if (!fh_text::isPropertyListValue(attributes)) return std::nullopt;
  auto data = fh_text::writePropertyList(attributes);
  // What the reader would refuse is no flattened form either.
  if (data &&
      !fh_text::passesReadGuards(*data, kFHMaximumFlattenedFontDataSize, kFlattenedFontContainers))
    return std::nullopt;
  return data;
}

std::optional<FHFont> CreateFontFromFlattenedFontData(const FHBytes& data) {
  auto attributes = fh_text::readGuardedPropertyList(data, kFHMaximumFlattenedFontDataSize,
                                                     kFlattenedFontContainers);
  if (!attributes || !attributes->isDictionary()) return std::nullopt;
  // The dictionary is moved out here, so later steps must read the descriptor and not
  // `attributes`.
  FHFontDescriptor descriptor(std::move(*attributes->get<FHValue::Dictionary>()));
  // The size the data holds: data without one is damaged, not a request for the default.
  auto size = numberMember(descriptor.attributes(), kFHFontSizeAttribute);
  // Checked before CreateFont, which would quietly turn a stored 0 into the default size.
  if (!size || !isUsableSize(*size)) return std::nullopt;
  return CreateFont(descriptor, *size);
}
