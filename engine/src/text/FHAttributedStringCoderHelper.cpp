// The styled-text archive: a keyed archive of the text, one nested archive per attribute run
// and the list of run keys.
#include "fhapi/FHAttributedStringCoderHelper.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/FHReport.h"
#include "text/FHICUSupport.h"

namespace {

constexpr const char* kStringKey = "keyString";
constexpr const char* kRangesKey = "keyRanges";

// A spacing read from the store: what no layout could use (not a number, or beyond any page)
// is held to a usable value.
double spacing(float stored) {
  if (!std::isfinite(stored)) return 0.0;
  return std::clamp<double>(stored, -kFHMaximumFontSize, kFHMaximumFontSize);
}

std::optional<FHBytes> encodeRun(const FHTextAttributes& attributes) {
  FHKeyedArchiver archiver;
  FHAttributedStringCoderHelper::encodeAttributedStringAttributes(attributes, archiver);
  return archiver.finishEncoding();
}

std::optional<FHAttributedString> decodeArchive(const FHKeyedUnarchiver& archive) {
  auto text = archive.decodeObjectForKey(kStringKey);
  auto ranges = archive.decodeObjectForKey(kRangesKey);
  if (!text || !text->isString() || !ranges || !ranges->isArray()) return std::nullopt;
  FHAttributedString decoded = FHAttributedString::fromUTF8(*text->get<std::string>());
  const auto& keys = *ranges->get<FHValue::Array>();
  // A text has at most one run per code unit; more run keys than that are no archive of ours.
  if (keys.size() > decoded.length() || keys.size() > kFHMaximumArchivedRuns) return std::nullopt;
  std::set<std::string> seen;
  for (const FHValue& key : keys) {
    const std::string* name = key.get<std::string>();
    // The same run twice would add the same attributes again: once is enough.
    if (!name || !seen.insert(*name).second) continue;
    auto nested = archive.decodeObjectForKey(*name);
    if (!nested || !nested->isData()) continue;
    auto run = FHKeyedUnarchiver::initForReadingWithData(*nested->get<FHBytes>());
    if (!run) continue;
    // A range outside the text is refused by the text itself and skipped here.
    decoded.addAttributes(FHAttributedStringCoderHelper::decodeAttributedStringAttributes(*run),
                          FHRangeFromString(*name));
  }
  return decoded;
}

}  // namespace

std::optional<FHBytes> FHAttributedStringCoderHelper::encodeAttributedString(
    const FHAttributedString& text) {
  FHKeyedArchiver archiver;
  archiver.encodeObject(text.utf8String(), kStringKey);
  FHValue::Array keys;
  for (const auto& run : text.runs()) {
    auto nested = encodeRun(run.attributes);
    if (!nested) return std::nullopt;
    std::string key = FHStringFromRange(run.range);
    archiver.encodeObject(std::move(*nested), key);
    keys.emplace_back(std::move(key));
  }
  archiver.encodeObject(std::move(keys), kRangesKey);
  return archiver.finishEncoding();
}

std::optional<FHAttributedString> FHAttributedStringCoderHelper::decodeAttributedStringFromData(
    const FHBytes& data) {
  try {
    auto archive = FHKeyedUnarchiver::initForReadingWithData(data);
    if (!archive) return std::nullopt;
    return decodeArchive(*archive);
  } catch (const std::exception& e) {
    FH_ELOG("Styled text not decoded", e.what(), "(null)");
    return std::nullopt;
  }
}

void FHAttributedStringCoderHelper::encodeAttributedStringAttributes(
    const FHTextAttributes& attributes, FHKeyedArchiver& archiver) {
  for (const auto& [name, value] : attributes) {
    if (name == kFHFontAttributeName) {
      if (const auto* font = std::get_if<FHFont>(&value))
        if (auto flattened = CreateFlattenedFontData(*font))
          archiver.encodeObject(std::move(*flattened), kFHFontAttributeName);
    } else if (name == kFHParagraphStyleAttributeName) {
      if (const auto* style = std::get_if<FHParagraphStyle>(&value)) {
        archiver.encodeFloat(static_cast<float>(style->lineSpacing), kFHEventMessageLineHeightKey);
        archiver.encodeFloat(static_cast<float>(style->minimumLineSpacing),
                             kFHEventMessageMinimumLineSpacingKey);
        archiver.encodeInteger(style->lineBreakMode, kFHEventMessageLineBreakModeKey);
      }
    } else if (name == kFHEventMessageLinksAttributeName) {
      if (const auto* links = std::get_if<FHValue>(&value))
        archiver.encodeObject(*links, kFHEventMessageLinksAttributeName);
    }
  }
}

FHTextAttributes FHAttributedStringCoderHelper::decodeAttributedStringAttributes(
    const FHKeyedUnarchiver& unarchiver) {
  FHTextAttributes attributes;
  if (auto font = unarchiver.decodeObjectForKey(kFHFontAttributeName); font && font->isData())
    if (auto rebuilt = CreateFontFromFlattenedFontData(*font->get<FHBytes>()))
      attributes.emplace(kFHFontAttributeName, std::move(*rebuilt));
  if (unarchiver.containsValueForKey(kFHEventMessageLineHeightKey) &&
      unarchiver.containsValueForKey(kFHEventMessageMinimumLineSpacingKey) &&
      unarchiver.containsValueForKey(kFHEventMessageLineBreakModeKey)) {
    FHParagraphStyle style;
    style.lineSpacing = spacing(unarchiver.decodeFloatForKey(kFHEventMessageLineHeightKey));
    style.minimumLineSpacing =
        spacing(unarchiver.decodeFloatForKey(kFHEventMessageMinimumLineSpacingKey));
    const int mode = unarchiver.decodeIntForKey(kFHEventMessageLineBreakModeKey);
    // A mode the layout does not know breaks at words, the platform's default.
    style.lineBreakMode = mode >= FHLineBreakByWordWrapping && mode <= FHLineBreakByTruncatingMiddle
                              ? static_cast<FHLineBreakMode>(mode)
                              : FHLineBreakByWordWrapping;
    attributes.emplace(kFHParagraphStyleAttributeName, style);
  }
  if (auto links = unarchiver.decodeObjectForKey(kFHEventMessageLinksAttributeName))
    attributes.emplace(kFHEventMessageLinksAttributeName, std::move(*links));
  return attributes;
}
