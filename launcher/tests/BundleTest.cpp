/*
 * Checks how QLBundle reads identifiers, first from property-list bytes in memory, then from
 * bundle folders on disk. Most inputs are built through libplist and some are then damaged on
 * purpose, so that readable data in both forms stands beside data that must give nothing.
 */
#include <plist/plist.h>

#include <gtest/gtest.h>

#include <fstream>

#include "LauncherTestSupport.h"
#include "QLBundle.h"

namespace quillo::launcher {
namespace {

namespace fs = std::filesystem;
using testing::PlistForm;

using testing::serialisePlist;

// The dictionary takes ownership of the value. With a null key the value is not used, so pass null
// for it too; the result then holds CFBundleName alone.
std::string dictWith(const char* key, plist_t value, PlistForm form) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleName", plist_new_string("Main"));
  if (key) plist_dict_set_item(dict, key, value);
  return serialisePlist(dict, form);
}

TEST(BundleTest, ReadsTheIdentifierFromInfoPlistData) {
  const std::string xml = dictWith(
      "CFBundleIdentifier", plist_new_string("com.fernhollow.quillodesktop"), PlistForm::kXml);
  const std::string binary = dictWith(
      "CFBundleIdentifier", plist_new_string("com.fernhollow.quillodesktop"), PlistForm::kBinary);
  // Non-ASCII text is stored as UTF-16 in the binary form; turning the code unit of the "X"
  // into 0 in place makes a string that holds a NUL.
  std::string withNul =
      dictWith("CFBundleIdentifier", plist_new_string("qu\xC3\xAFX"), PlistForm::kBinary);
  // In big-endian UTF-16 the "ï" is 00 EF and the "X" is 00 58, so the byte at x + 3 is the low
  // half of the "X". Zeroing it keeps the length, and the file still parses. The explicit 4 is
  // needed because the pattern itself starts with a NUL.
  const size_t x = withNul.find(std::string("\x00\xEF\x00X", 4));
  // Without a match, npos + 3 would wrap round to 2 and overwrite the file's header instead, so
  // the test stops here.
  ASSERT_NE(x, std::string::npos);
  withNul[x + 3] = '\0';
  // Holds the right text under the wrong kind of root, which tests the root's type check.
  plist_t array = plist_new_array();
  plist_array_append_item(array, plist_new_string("com.fernhollow.quillodesktop"));
  // The binary form ends in a 32-byte trailer that locates its objects, so the row cutting off 12
  // bytes makes the whole file unreadable, not just its last value.
  const struct {
    const char* name;
    std::string data;
    std::optional<std::string> identifier;
  } cases[] = {
      {"xml", xml, "com.fernhollow.quillodesktop"},
      {"binary", binary, "com.fernhollow.quillodesktop"},
      {"non-ASCII identifier",
       dictWith("CFBundleIdentifier", plist_new_string("com.fernhollow.qu\xC3\xAFllo"),
                PlistForm::kBinary),
       "com.fernhollow.qu\xC3\xAFllo"},
      {"identifier holding a NUL", withNul, std::nullopt},
      {"no identifier", dictWith(nullptr, nullptr, PlistForm::kXml), std::nullopt},
      {"identifier of the wrong type",
       dictWith("CFBundleIdentifier", plist_new_uint(7), PlistForm::kXml), std::nullopt},
      {"key in other letter case",
       dictWith("cfbundleidentifier", plist_new_string("com.fernhollow.quillodesktop"),
                PlistForm::kXml),
       std::nullopt},
      {"not a dictionary", serialisePlist(array, PlistForm::kXml), std::nullopt},
      {"empty", "", std::nullopt},
      {"garbage", "this is no property list", std::nullopt},
      {"truncated xml", xml.substr(0, xml.size() / 2), std::nullopt},
      {"truncated binary", binary.substr(0, binary.size() - 12), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QLBundle::identifierFromInfoPlistData(c.data), c.identifier) << c.name;
  }
}

TEST(BundleTest, ReadsTheIdentifierOfABundleFolder) {
  testing::TemporaryFolder folder;
  const fs::path xmlBundle = folder.path() / "Xml.app";
  const fs::path binaryBundle = folder.path() / "Binary.app";
  const fs::path hugeBundle = folder.path() / "Huge.app";
  testing::writeInfoPlist(xmlBundle, "org.example.xml", PlistForm::kXml);
  testing::writeInfoPlist(binaryBundle, "org.example.binary", PlistForm::kBinary);
  fs::create_directories(hugeBundle / "Contents");
  {
    // A valid plist padded beyond any real Info.plist is not read at all.
    std::ofstream out(hugeBundle / "Contents" / "Info.plist");
    out << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>org.example.huge</string></dict></plist>";
    // 2 << 20 is 2 MiB against a limit of 1 MiB. The end of this block closes the stream, so the
    // file is complete before it is read.
    out << std::string(2 << 20, ' ');
  }
  // Here the Contents folder exists without an Info.plist, while Missing.app is never made at all;
  // both must give nothing.
  fs::create_directories(folder.path() / "Empty.app" / "Contents");

  EXPECT_EQ(QLBundle::identifierOfBundle(xmlBundle), "org.example.xml");
  EXPECT_EQ(QLBundle::identifierOfBundle(binaryBundle), "org.example.binary");
  EXPECT_EQ(QLBundle::identifierOfBundle(hugeBundle), std::nullopt);
  EXPECT_EQ(QLBundle::identifierOfBundle(folder.path() / "Empty.app"), std::nullopt);
  EXPECT_EQ(QLBundle::identifierOfBundle(folder.path() / "Missing.app"), std::nullopt);
}

}  // namespace
}  // namespace quillo::launcher
