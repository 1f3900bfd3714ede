// Fonts and texts shared by the styled-text tests. The DejaVu faces come with the machine's
// packages (fonts-dejavu-core).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fhapi/FHAttributedString.h"
#include "fhapi/FHFontHelper.h"

inline FHFont fontNamed(const char* postScriptName, double size) {
  auto descriptor = CreateFontDescriptorFromName(postScriptName, size);
  EXPECT_TRUE(descriptor.has_value());
  auto font = CreateFont(descriptor ? *descriptor : FHFontDescriptor(), 0.0);
  EXPECT_TRUE(font.has_value()) << postScriptName;
  return *font;
}

inline std::u16string u16(const char* utf8) {
  return FHAttributedString::fromUTF8(utf8).string();
}

// The font of the run at `index`, or nullptr.
inline const FHFont* fontAt(const FHAttributedString& text, std::size_t index) {
  return text.attributeAtIndex<FHFont>(kFHFontAttributeName, index);
}

inline void PrintTo(const FHRange& range, std::ostream* out) {
  *out << FHStringFromRange(range);
}
