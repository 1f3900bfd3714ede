// The previous product's names as titles: percent decoding as UTF-8, then Latin-1, then the
// replacement of "%27" and "%20" alone; the limits of titles and notes in code points.
#include <gtest/gtest.h>

#include <string>

#include "facade/FHLegacyDatabase.h"

namespace {

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FHLegacyTextTest, NamesDecodeAsUTF8ThenLatin1ThenTheLastFallback) {
  struct Case {
    std::string name;
    std::string title;
  } cases[] = {
      {"Groceries%20%26%20more", "Groceries & more"},
      {"Caf%C3%A9", "Caf\u00e9"},
      {"Caf%E9", "Caf\u00e9"},              // no UTF-8: Latin-1
      {"Caf\u00e9%E9", "Caf\u00e9\u00e9"},  // literal text stays as it is
      {"%F0%9F%98%80", "\U0001F600"},
      {"%ED%A0%80", "\u00ed\u00a0\u0080"},  // a surrogate is no UTF-8
      {"100%", "100%"},                     // a lone percent sign at the end
      {"50%zz%20off", "50%zz off"},         // non-hex after "%": only %27 and %20
      {"Don%27t%20stop%2", "Don't stop%2"},
      {"It's \"quoted\"; DROP TABLE lists;--", "It's \"quoted\"; DROP TABLE lists;--"},
      {"%25%2527", "%%27"},  // decoded once, not twice
      {"", " "},
      {"bad \xff byte", "bad \ufffd byte"},  // the store keeps UTF-8 only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FHLegacyTitleFromName(c.name), c.title);
  }
}

// Characters are code points: a cut never splits the bytes of one.
TEST(FHLegacyTextTest, TitlesAndNotesAreCutInCodePoints) {
  struct Case {
    std::string piece;
    size_t count;
    bool isNote;
    size_t keptCount;
  } cases[] = {
      {"x", 256, false, 256},      {"x", 257, false, 255},          {"x", 300, false, 255},
      {"\u00e9", 300, false, 255}, {"\U0001F600", 257, false, 255}, {"x", 10000, true, 10000},
      {"x", 10001, true, 9999},    {"\u00e9", 12000, true, 9999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece + " x " + std::to_string(c.count));
    const std::string text = repeated(c.piece, c.count);
    const std::string kept = c.isNote ? FHLegacyNoteFromText(text) : FHLegacyTitleFromName(text);
    EXPECT_EQ(kept, repeated(c.piece, c.keptCount));
  }
  // Percent escapes count after decoding: 256 decoded characters stay whole.
  EXPECT_EQ(FHLegacyTitleFromName(repeated("%41", 256)), repeated("A", 256));
}

}  // namespace
