// An event message as styled text: one font, bold links, direction-aware alignment and the
// link records in UTF-16 offsets.
#include "fhapi/FHEventMessage.h"

#include <unicode/brkiter.h>

#include <memory>
#include <mutex>
#include <vector>

#include "fhapi/FHTextDirection.h"
#include "platform/FHReport.h"

namespace {

// The UTF-16 offset at which each user-perceived character (extended grapheme cluster) starts,
// and the text's length last.
std::vector<std::size_t> characterStarts(const std::u16string& text) {
  static std::mutex prototypeMutex;
  static std::unique_ptr<icu::BreakIterator> prototype;
  std::unique_ptr<icu::BreakIterator> iterator;
  {
    std::lock_guard lock(prototypeMutex);
    if (!prototype) {
      UErrorCode status = U_ZERO_ERROR;
      prototype.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) prototype.reset();
    }
    // Making an iterator reads ICU's rules; a clone is cheap.
    if (prototype) iterator.reset(prototype->clone());
  }
  std::vector<std::size_t> starts;
  if (!iterator) {
    for (std::size_t i = 0; i <= text.size(); ++i) starts.push_back(i);
    return starts;
  }
  icu::UnicodeString unicode(false, text.data(), static_cast<int32_t>(text.size()));
  iterator->setText(unicode);
  for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
    starts.push_back(static_cast<std::size_t>(at));
  if (starts.empty() || starts.back() != text.size()) starts.push_back(text.size());
  return starts;
}

// A "substring" index: a whole number of at least 0 (a fraction is cut off), nothing for null,
// and false for anything that is no index at all.
bool readIndex(const FHValue& value, std::optional<std::size_t>& index) {
  if (value.isNull()) {
    index.reset();
    return true;
  }
  if (!value.isNumber()) return false;
  const double number = value.doubleValue();
  if (!(number >= 0) || number > 1e15) return false;
  index = value.isInteger() ? static_cast<std::size_t>(value.integerValue())
                            : static_cast<std::size_t>(number);
  return true;
}

struct LinkRun {
  FHRange range;
  bool bold = false;
};

// The run a link names, or nothing when the link is to be skipped.
std::optional<LinkRun> runOfLink(const FHValue::Dictionary& link,
                                 const std::vector<std::size_t>& starts) {
  auto substring = link.find("substring");
  if (substring == link.end()) return LinkRun{};  // reads as [0, 0]
  const auto* pair = substring->second.get<FHValue::Array>();
  if (!pair || pair->size() < 2) return std::nullopt;
  std::optional<std::size_t> first, count;
  if (!readIndex((*pair)[0], first) || !readIndex((*pair)[1], count)) return std::nullopt;
  if (!first || !count) return LinkRun{};
  const std::size_t characters = starts.size() - 1;
  if (*first > characters || *count > characters - *first) return std::nullopt;
  const std::size_t location = starts[*first];
  return LinkRun{{location, starts[*first + *count] - location}, true};
}

FHValue linkRecord(const FHValue::Dictionary& link, FHRange range) {
  FHValue::Dictionary record;
  // A missing member stays missing: a null marker would claim the service sent one.
  if (auto type = link.find("type"); type != link.end()) record.emplace("type", type->second);
  if (auto id = link.find("id"); id != link.end()) record.emplace("id", id->second);
  record.emplace("location", FHValue(static_cast<long long>(range.location)));
  record.emplace("length", FHValue(static_cast<long long>(range.length)));
  return FHValue(std::move(record));
}

// The styling kit's bold: each font in the range replaced by its bold face.
void setBold(FHAttributedString& text, FHRange range, const FHFont& baseFont) {
  for (const auto& run : text.runs()) {
    const std::size_t start = std::max(run.range.location, range.location);
    const std::size_t end = std::min(run.range.end(), range.end());
    if (start >= end) continue;
    const auto found = run.attributes.find(kFHFontAttributeName);
    const FHFont* font =
        found == run.attributes.end() ? nullptr : std::get_if<FHFont>(&found->second);
    if (auto bold = CreateBoldFont(font ? *font : baseFont, true))
      text.addAttribute(kFHFontAttributeName, *bold, {start, end - start});
  }
}

}  // namespace

FHEventMessage::FHEventMessage(std::optional<std::string> message, FHValue links,
                               FHValue attributedStringCache, FHValue attributedStringHeightCache)
    : message_(std::move(message)),
      links_(std::move(links)),
      attributedStringCache_(std::move(attributedStringCache)),
      attributedStringHeightCache_(std::move(attributedStringHeightCache)) {}

FHAttributedString FHEventMessage::attributedStringForEventMessage() const {
  return attributedStringForEventMessageWithFontName(kFHEventMessageDefaultFontName,
                                                     kFHEventMessageDefaultFontNameFallback,
                                                     kFHEventMessageDefaultFontSize);
}

FHAttributedString FHEventMessage::attributedStringForEventMessageWithFontName(
    const std::string& fontName, const std::string& /*fontNameFallback*/, double fontSize) const {
  if (!message_) return {};
  FHAttributedString text = FHAttributedString::fromUTF8(*message_);
  const FHRange whole{0, text.length()};

  auto descriptor = CreateFontDescriptorFromName(fontName.c_str(), fontSize);
  std::optional<FHFont> font = descriptor ? CreateFont(*descriptor, fontSize) : std::nullopt;
  if (!font) font = CreateFont(*CreateFontDescriptorFromName(fontName.c_str(), 0), 0);
  text.addAttribute(kFHFontAttributeName, *font, whole);

  FHParagraphStyle style;
  style.alignment = FHPreferredTextAlignment(text.string()) == FHTextAlignmentRight
                        ? FHTextAlignmentRight
                        : FHTextAlignmentLeft;
  style.lineBreakMode = FHLineBreakByWordWrapping;
  style.lineSpacing = kFHEventMessageLineHeight;
  text.addAttribute(kFHParagraphStyleAttributeName, style, whole);

  FHValue::Array records;
  if (const auto* links = links_.get<FHValue::Array>()) {
    const std::vector<std::size_t> starts = characterStarts(text.string());
    for (const FHValue& value : *links) {
      const auto* link = value.get<FHValue::Dictionary>();
      if (!link) continue;  // not a link at all: skipped like one that fails
      auto run = runOfLink(*link, starts);
      if (!run) continue;
      if (run->bold) setBold(text, run->range, *font);
      records.push_back(linkRecord(*link, run->range));
    }
  }
  text.addAttribute(kFHEventMessageLinksAttributeName, FHValue(std::move(records)), whole);
  return text;
}
