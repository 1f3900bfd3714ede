/*
 * Checks the byte helpers: Base64 in both directions, prefix and suffix tests, and hex output. Two
 * small converters let the tables hold text where the helpers take bytes. The decoder is
 * forgiving, so it gives the bytes it could read instead of failing, and line breaks added by the
 * encoder don't disturb a round trip.
 */
#include "fhapi/FHData.h"

#include <gtest/gtest.h>

#include <string>

namespace {
FHBytes bytes(std::string_view text) {
  return FHBytes(text.begin(), text.end());
}
std::string text(const FHBytes& data) {
  return std::string(data.begin(), data.end());
}
}  // namespace

// The rows cover the three endings: one leftover byte gives two "=", two give one, and a full
// group gives none. The last row produces both "+" and "/".
TEST(FHDataTest, Base64EncodesWithPadding) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"\xfb\xff", "+/8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FHData::base64Encoding(bytes(c.plain)), c.encoded) << c.plain;
    EXPECT_EQ(text(FHData::dataWithBase64EncodedString(std::string_view(c.encoded))), c.plain);
  }
}

// Padding ends the data, and a partial group before it still yields bytes. In "Y=", Y has the
// value 24, and shifted left by two bits that is 96, the code of the backquote.
TEST(FHDataTest, Base64DecoderSkipsForeignCharactersAndStopsAtPadding) {
  struct Case {
    std::optional<std::string_view> encoded;
    std::string plain;
  } cases[] = {
      {std::nullopt, ""},    {"YWI=", "ab"},
      {"YWI", ""},            // an incomplete final group without "=" is dropped
      {"YWJjZ", "abc"},       // ... after the complete groups
      {"Y W J j", "abc"},     // blanks are skipped
      {"YW\nJj\r\n", "abc"},  // so are line breaks
      {"YQ=", "a"},           // two characters before "=": one byte
      {"Y=", "`"},            // one character before "=": one byte
      {"YWJ=ZGVm", "ab"},     // the first "=" ends the data
      {"=YWJj", ""},         {"YW\xc3\xa9Jj", "abc"},  // bytes outside ASCII are skipped
      {"YW-J_j!", "abc"},  // the URL-safe letters are not in the alphabet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(FHData::dataWithBase64EncodedString(c.encoded)), c.plain)
        << (c.encoded ? *c.encoded : "(missing)");
  }
}

// Groups of four characters are not split, so a line may run past the limit. With limit 6, nine
// bytes give 12 characters: after 4 the limit isn't reached, after 8 it is, and the break follows.
// Zero means no breaks. A final group that reaches the limit also gets a break, so some results
// end in a newline.
TEST(FHDataTest, Base64LineLengthBreaksAfterTheGroupThatReachesIt) {
  struct Case {
    size_t bytes;
    size_t lineLength;
    const char* shape;  // '.' for each character
  } cases[] = {
      {9, 6, "........\n...."}, {9, 0, "............"},          {9, 4, "....\n....\n....\n"},
      {9, 100, "............"}, {10, 8, "........\n........\n"}, {3, 1, "....\n"},
  };
  for (const Case& c : cases) {
    std::string encoded = FHData::base64EncodingWithLineLength(FHBytes(c.bytes, 'x'), c.lineLength);
    std::string shape = encoded;
    for (char& ch : shape) {
      if (ch != '\n') ch = '.';
    }
    EXPECT_EQ(shape, c.shape) << c.bytes << " bytes, line length " << c.lineLength;
    EXPECT_EQ(FHData::dataWithBase64EncodedString(encoded), FHBytes(c.bytes, 'x'));
  }
}

// Empty data is neither a prefix nor a suffix, unlike the usual string convention, and the pointer
// forms must agree with the others.
TEST(FHDataTest, PrefixAndSuffixNeedNonEmptyDataThatFits) {
  const FHBytes data = bytes("quillo");
  struct Case {
    std::string other;
    bool prefix;
    bool suffix;
  } cases[] = {
      {"q", true, false},     {"quillo", true, true},    {"llo", false, true},
      {"", false, false},     {"quillos", false, false}, {"xquillo", false, false},
      {"uill", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(FHData::hasPrefix(data, bytes(c.other)), c.prefix);
    EXPECT_EQ(FHData::hasSuffix(data, bytes(c.other)), c.suffix);
    EXPECT_EQ(FHData::hasPrefixBytes(data, c.other.data(), c.other.size()), c.prefix);
    EXPECT_EQ(FHData::hasSuffixBytes(data, c.other.data(), c.other.size()), c.suffix);
  }
  // A null pointer gives false even with a length of 3, and a length of 0 gives false even with a
  // valid pointer.
  EXPECT_FALSE(FHData::hasPrefixBytes(data, nullptr, 3));
  EXPECT_FALSE(FHData::hasSuffixBytes(data, "llo", 0));
  EXPECT_FALSE(FHData::hasPrefix({}, bytes("q")));
}

// Small bytes keep their leading zero, so 0x0a is written as "0a" and the length is twice the byte
// count.
TEST(FHDataTest, HexEncodingIsTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(FHData::hexEncodedString(FHBytes{0x00, 0xff}), "00ff");
  EXPECT_EQ(FHData::hexEncodedString(FHBytes{0x0a, 0xb0, 0x7f}), "0ab07f");
  EXPECT_EQ(FHData::hexEncodedString(FHBytes{}), "");
}
