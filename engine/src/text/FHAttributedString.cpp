// Styled text: spans of equal attributes kept merged, so runs are always maximal.
#include "fhapi/FHAttributedString.h"

#include <cstdio>
#include <limits>

#include "text/FHICUSupport.h"

std::string FHStringFromRange(FHRange range) {
  // Two 64-bit numbers of at most 20 digits, the punctuation and the terminator need 45 bytes, so
  // the text is not cut.
  char text[64];
  std::snprintf(text, sizeof text, "{%zu, %zu}", range.location, range.length);
  return text;
}

// Reads the first two groups of digits and skips all else: "{3, 5}" gives location 3 and length 5.
// A number that is missing stays 0, and a minus sign is skipped like other punctuation.
FHRange FHRangeFromString(std::string_view text) {
  std::size_t numbers[2] = {0, 0};
  std::size_t found = 0;
  std::size_t i = 0;
  while (found < 2 && i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const std::size_t digit = static_cast<std::size_t>(text[i] - '0');
      const std::size_t max = std::numeric_limits<std::size_t>::max();
      // The test comes before the multiplication because unsigned arithmetic wraps silently. A
      // number that is too large sticks at the maximum, which changeRange then refuses instead of
      // styling a wrong range.
      value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    numbers[found++] = value;
  }
  return {numbers[0], numbers[1]};
}

FHAttributedString::FHAttributedString(std::u16string text, const FHTextAttributes& attributes)
    : text_(std::move(text)) {
  // Span lengths add up to the text length and none is zero, so an empty text has no span and its
  // attributes are dropped.
  if (!text_.empty()) spans_.push_back({text_.size(), attributes});
}

FHAttributedString FHAttributedString::fromUTF8(std::string_view text,
                                                const FHTextAttributes& attributes) {
  icu::UnicodeString unicode = fh_text::unicode(text);
  return FHAttributedString(std::u16string(unicode.getBuffer(), unicode.length()), attributes);
}

std::string FHAttributedString::utf8String() const {
  // This constructor makes a read-only alias of text_ without copying it, which is fine for a
  // local that ends before text_ can change.
  icu::UnicodeString unicode(false, text_.data(), static_cast<int32_t>(text_.size()));
  return fh_text::utf8(unicode);
}

// With spans of 3 and 4 units, index 3 gives span 1 starting at 3. An index at or past the end
// gives spans_.size(), which callers must not use as a subscript.
std::size_t FHAttributedString::spanIndexAt(std::size_t index, std::size_t* spanStart) const {
  std::size_t start = 0;
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    if (index < start + spans_[i].length) {
      *spanStart = start;
      return i;
    }
    start += spans_[i].length;
  }
  *spanStart = start;
  return spans_.size();
}

FHAttributedString::Run FHAttributedString::attributesAtIndex(std::size_t index) const {
  if (index >= text_.size()) return {{index, 0}, {}};
  std::size_t start = 0;
  const Span& span = spans_[spanIndexAt(index, &start)];
  return {{start, span.length}, span.attributes};
}

std::vector<FHAttributedString::Run> FHAttributedString::runs() const {
  std::vector<Run> out;
  out.reserve(spans_.size());
  std::size_t start = 0;
  for (const Span& span : spans_) {
    out.push_back({{start, span.length}, span.attributes});
    start += span.length;
  }
  return out;
}

// Makes a span begin at position and returns its index. Splitting a single span of 7 at 3 leaves
// lengths 3 and 4 and returns 1; an existing boundary or the end of the text needs no split.
std::size_t FHAttributedString::splitAt(std::size_t position) {
  std::size_t start = 0;
  std::size_t i = spanIndexAt(position, &start);
  if (i == spans_.size() || start == position) return i;
  Span tail{spans_[i].length - (position - start), spans_[i].attributes};
  spans_[i].length = position - start;
  spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
  return i + 1;
}

// Compacts in place: kept is the last finished span, which either absorbs the next one or is
// followed by it.
void FHAttributedString::mergeNeighbours() {
  std::size_t kept = 0;
  for (std::size_t i = 1; i < spans_.size(); ++i) {
    if (spans_[i].attributes == spans_[kept].attributes) {
      spans_[kept].length += spans_[i].length;
    } else if (++kept != i) {
      spans_[kept] = std::move(spans_[i]);
    }
  }
  if (!spans_.empty()) spans_.resize(kept + 1);
}

template <typename Change>
bool FHAttributedString::changeRange(FHRange range, Change change) {
  // Comparing with the remaining length avoids location + length, which could wrap; the first test
  // keeps the subtraction from going below zero.
  if (range.location > text_.size() || range.length > text_.size() - range.location) return false;
  if (range.length == 0) return true;
  // The start is split first, since splitting the end later inserts behind it and leaves first
  // correct. In the other order, last could be off by one.
  const std::size_t first = splitAt(range.location);
  const std::size_t last = splitAt(range.end());  // one past the changed spans
  for (std::size_t i = first; i < last; ++i) change(spans_[i].attributes);
  mergeNeighbours();
  return true;
}

bool FHAttributedString::addAttribute(const std::string& name, const FHTextAttributeValue& value,
                                      FHRange range) {
  return changeRange(range, [&](FHTextAttributes& attributes) { attributes[name] = value; });
}

bool FHAttributedString::addAttributes(const FHTextAttributes& added, FHRange range) {
  return changeRange(range, [&](FHTextAttributes& attributes) {
    for (const auto& [name, value] : added) attributes[name] = value;
  });
}

bool FHAttributedString::setAttributes(const FHTextAttributes& replacement, FHRange range) {
  return changeRange(range, [&](FHTextAttributes& attributes) { attributes = replacement; });
}

bool FHAttributedString::removeAttribute(const std::string& name, FHRange range) {
  return changeRange(range, [&](FHTextAttributes& attributes) { attributes.erase(name); });
}
