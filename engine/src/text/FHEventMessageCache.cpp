// The event's two caches of its styled message: archives and heights by width, font and size.
#include <cstdio>

#include "fhapi/FHAttributedStringCoderHelper.h"
#include "fhapi/FHEventMessage.h"
#include "text/FHTextLayout.h"

namespace {

// "%.0f_%@_%.0f": whole numbers, rounded as printf rounds.
std::string keyOf(double width, const std::string& fontName, double fontSize) {
  // The buffer is reused for both numbers, and snprintf cuts anything longer than it. A width of
  // 320.4 with font "Sample" and size 13.6 gives "320_Sample_14", so widths of 320.0 and 320.4
  // share one entry.
  char number[64];
  std::snprintf(number, sizeof number, "%.0f", width);
  std::string key = number;
  key += '_';
  key += fontName;
  key += '_';
  std::snprintf(number, sizeof number, "%.0f", fontSize);
  key += number;
  return key;
}

// A cache that is null or holds anything but a dictionary has no members, so a damaged or unset
// cache reads as a plain miss.
const FHValue* member(const FHValue& dictionary, const std::string& key) {
  return dictionary.isDictionary() ? dictionary.find(key) : nullptr;
}

}  // namespace

// Empty text gets 0 without a layout. The cached-height lookup takes 0 for "not stored", so an
// event without a message is styled again on each height request.
float FHEventMessage::heightForAttributedStringForEventMessage(const FHAttributedString& text,
                                                               double width) {
  if (text.length() == 0) return 0.0f;
  fh_text::FHTextLayout layout(text, width);
  return static_cast<float>(layout.height());
}

std::string FHEventMessage::attStringCacheKeyForEventMessageWithWidth(
    double width, const std::string& fontName, const std::string& /*fontNameFallback*/,
    double fontSize) {
  return keyOf(width, fontName, fontSize);
}

// The suffix keeps a height from overwriting its archive when a caller of the add method passes
// one dictionary for both.
std::string FHEventMessage::attStringHeightCacheKeyForEventMessageWithWidth(
    double width, const std::string& fontName, const std::string& /*fontNameFallback*/,
    double fontSize) {
  return keyOf(width, fontName, fontSize) + "_height";
}

// Styles and measures the message once and writes into the caller's dictionaries. The members stay
// untouched, and entries under other keys in those dictionaries are kept.
void FHEventMessage::addCachedEventMessageAttributedStringWithWidth(
    double width, const std::string& fontName, const std::string& fontNameFallback, double fontSize,
    FHValue::Dictionary& toDictionary, FHValue::Dictionary& toHeightDictionary) const {
  const FHAttributedString text =
      attributedStringForEventMessageWithFontName(fontName, fontNameFallback, fontSize);
  const float height = heightForAttributedStringForEventMessage(text, width);
  // The archive can fail on its own. The height is still stored then, so measuring works even
  // where no cached text can be read back.
  if (auto archive = FHAttributedStringCoderHelper::encodeAttributedString(text)) {
    toDictionary[attStringCacheKeyForEventMessageWithWidth(width, fontName, fontNameFallback,
                                                           fontSize)] = std::move(*archive);
  }
  toHeightDictionary[attStringHeightCacheKeyForEventMessageWithWidth(
      width, fontName, fontNameFallback, fontSize)] = FHValue(static_cast<double>(height));
}

// Both caches are replaced, not extended: afterwards they hold at most the one combination of
// width, font and size given here, and entries for others are gone. The change flag is raised even
// when no archive could be made.
void FHEventMessage::updateCachedEventMessageAttributedStringWithWidth(
    double width, const std::string& fontName, const std::string& fontNameFallback,
    double fontSize) {
  FHValue::Dictionary texts;
  FHValue::Dictionary heights;
  addCachedEventMessageAttributedStringWithWidth(width, fontName, fontNameFallback, fontSize, texts,
                                                 heights);
  attributedStringCache_ = FHValue(std::move(texts));
  attributedStringHeightCache_ = FHValue(std::move(heights));
  cachesChanged_ = true;
}

void FHEventMessage::updateCachedEventMessageAttributedString() {
  updateCachedEventMessageAttributedStringWithWidth(
      kFHEventMessageDefaultWidth, kFHEventMessageDefaultFontName,
      kFHEventMessageDefaultFontNameFallback, kFHEventMessageDefaultFontSize);
}

// Reads only. A miss returns nothing and builds nothing, so callers that need the text must run an
// update with the same arguments first.
std::optional<FHAttributedString> FHEventMessage::cachedEventMessageAttributedStringWithWidth(
    double width, const std::string& fontName, const std::string& fontNameFallback,
    double fontSize) const {
  const FHValue* archive = member(
      attributedStringCache_,
      attStringCacheKeyForEventMessageWithWidth(width, fontName, fontNameFallback, fontSize));
  // An entry of another type counts as a miss, which also guards the dereference below.
  if (!archive || !archive->isData()) return std::nullopt;
  return FHAttributedStringCoderHelper::decodeAttributedStringFromData(*archive->get<FHBytes>());
}

std::optional<FHAttributedString> FHEventMessage::cachedEventMessageAttributedString() const {
  return cachedEventMessageAttributedStringWithWidth(
      kFHEventMessageDefaultWidth, kFHEventMessageDefaultFontName,
      kFHEventMessageDefaultFontNameFallback, kFHEventMessageDefaultFontSize);
}

// The styling step lays the link records over the whole text as one attribute, so reading it at
// offset 0 finds all of them. Without a cached text at the default width and font the result is a
// null value.
FHValue FHEventMessage::cachedEventMessageAttributedStringCustomLinks() const {
  auto text = cachedEventMessageAttributedString();
  if (!text) return {};
  const FHValue* links = text->attributeAtIndex<FHValue>(kFHEventMessageLinksAttributeName, 0);
  return links ? *links : FHValue();
}

// Not const: a miss rebuilds both caches for these arguments and so drops what was cached for
// another width. A stored height of 54.8 comes back as 54.
long FHEventMessage::heightForEventMessageAttributedStringWithWidth(
    double width, const std::string& fontName, const std::string& fontNameFallback,
    double fontSize) {
  const std::string key =
      attStringHeightCacheKeyForEventMessageWithWidth(width, fontName, fontNameFallback, fontSize);
  // Looks the entry up afresh on each call, because the update replaces the whole dictionary and a
  // pointer kept from before it would dangle.
  auto cachedHeight = [&]() -> double {
    const FHValue* height = member(attributedStringHeightCache_, key);
    return height && height->isNumber() ? height->doubleValue() : 0.0;
  };
  double height = cachedHeight();
  // Written as a negation so that NaN counts as missing, along with 0 and negative values.
  if (!(height > 0)) {
    updateCachedEventMessageAttributedStringWithWidth(width, fontName, fontNameFallback, fontSize);
    height = cachedHeight();
  }
  // Truncated to a whole number; a stored value beyond any height reads as 0.
  return height > 0 && height < 1e9 ? static_cast<long>(height) : 0;
}

long FHEventMessage::heightForEventMessageAttributedString() {
  return heightForEventMessageAttributedStringWithWidth(
      kFHEventMessageDefaultWidth, kFHEventMessageDefaultFontName,
      kFHEventMessageDefaultFontNameFallback, kFHEventMessageDefaultFontSize);
}
