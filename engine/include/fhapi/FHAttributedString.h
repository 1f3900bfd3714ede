// FHAttributedString: styled text, a UTF-16 text with runs of attributes over it.
//
// Attributes are named values: a font (kFHFontAttributeName), a paragraph style
// (kFHParagraphStyleAttributeName), a colour (kFHForegroundColorAttributeName), or any plain
// value (the link records of event messages under kFHEventMessageLinksAttributeName). Indices
// and ranges count UTF-16 code units, as the desktop platform's strings do, so offsets computed
// elsewhere in that unit (grapheme clusters, links) apply unchanged.
//
//   auto text = FHAttributedString::fromUTF8("Anna shared Groceries");
//   text.addAttribute(kFHFontAttributeName, *CreateBoldFont(font, true), {0, 4});
//   for (const auto& run : text.runs()) ...   // maximal ranges of equal attributes
//
// A plain value: copy it freely; a copy is never changed by changes of the original. Not safe
// for concurrent changes. A range that reaches past the end is refused and changes nothing.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fhapi/FHColor.h"
#include "fhapi/FHFontHelper.h"
#include "fhapi/FHParagraphStyle.h"
#include "fhapi/FHValue.h"

struct FHRange {
  std::size_t location = 0;
  std::size_t length = 0;
  // One past the last index (the platform's NSMaxRange).
  std::size_t end() const { return location + length; }
  bool operator==(const FHRange&) const = default;
};

// "{location, length}", e.g. "{0, 12}".
std::string FHStringFromRange(FHRange range);
// The first two unsigned numbers in the text as location and length, read leniently as the
// platform does ("{3, 4}", "3 4", "x3y4"); a missing number reads as 0, digits past what a size
// holds saturate at its largest value.
FHRange FHRangeFromString(std::string_view text);

inline constexpr const char* kFHFontAttributeName = "NSFont";
inline constexpr const char* kFHParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr const char* kFHForegroundColorAttributeName = "NSColor";
// The link records of an event message (an array of dictionaries), over the whole text.
inline constexpr const char* kFHEventMessageLinksAttributeName = "FHEventMessageLinks";

using FHTextAttributeValue = std::variant<FHValue, FHFont, FHParagraphStyle, FHColor>;
using FHTextAttributes = std::map<std::string, FHTextAttributeValue>;

class FHAttributedString {
 public:
  struct Run {
    FHRange range;
    FHTextAttributes attributes;
    bool operator==(const Run&) const = default;
  };

  FHAttributedString() = default;
  // The text with `attributes` over all of it.
  explicit FHAttributedString(std::u16string text, const FHTextAttributes& attributes = {});
  // Text that is not valid UTF-8 has each bad sequence replaced by U+FFFD.
  static FHAttributedString fromUTF8(std::string_view text,
                                     const FHTextAttributes& attributes = {});

  const std::u16string& string() const { return text_; }
  // The text as UTF-8; an unpaired surrogate becomes U+FFFD.
  std::string utf8String() const;
  std::size_t length() const { return text_.size(); }

  // The attributes at `index` and the maximal range over which they hold; past the end, no
  // attributes and the range {index, 0}.
  Run attributesAtIndex(std::size_t index) const;
  // The attribute `name` at `index` if it is there and of kind T, else nullptr. The pointer
  // lives until the next change of the text.
  template <typename T>
  const T* attributeAtIndex(const std::string& name, std::size_t index) const;
  // Every maximal run, in text order; none for the empty text.
  std::vector<Run> runs() const;
  std::size_t runCount() const { return spans_.size(); }

  // Each returns false, changing nothing, when `range` reaches past the end of the text.
  bool addAttribute(const std::string& name, const FHTextAttributeValue& value, FHRange range);
  bool addAttributes(const FHTextAttributes& attributes, FHRange range);
  bool setAttributes(const FHTextAttributes& attributes, FHRange range);
  bool removeAttribute(const std::string& name, FHRange range);

  bool operator==(const FHAttributedString&) const = default;

 private:
  struct Span {
    std::size_t length;
    FHTextAttributes attributes;
    bool operator==(const Span&) const = default;
  };
  template <typename Change>
  bool changeRange(FHRange range, Change change);
  std::size_t splitAt(std::size_t position);  // index of the span that starts at `position`
  void mergeNeighbours();
  std::size_t spanIndexAt(std::size_t index, std::size_t* spanStart) const;

  std::u16string text_;
  std::vector<Span> spans_;  // cover the text in order; neighbours differ
};

template <typename T>
const T* FHAttributedString::attributeAtIndex(const std::string& name, std::size_t index) const {
  if (index >= text_.size()) return nullptr;
  std::size_t start = 0;
  const Span& span = spans_[spanIndexAt(index, &start)];
  auto found = span.attributes.find(name);
  return found == span.attributes.end() ? nullptr : std::get_if<T>(&found->second);
}
