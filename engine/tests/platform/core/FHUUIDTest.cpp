/*
 * Checks that new UUID strings have the canonical upper-case form, carry the random-version
 * markers and do not repeat, then tests the form check itself against near misses. The first test
 * relies on that form check before it looks at single characters.
 */
#include "platform/FHUUID.h"

#include <gtest/gtest.h>

#include <set>

TEST(FHUUIDTest, NewUUIDsAreCanonicalRandomVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string uuid = FHNewUUIDString();
    // Stops the test on a malformed string, since the fixed positions read below need the full
    // length.
    ASSERT_TRUE(FHIsCanonicalUUIDString(uuid)) << uuid;
    EXPECT_EQ(uuid[14], '4') << uuid;
    // Position 19 starts the fourth group (8+1+4+1+4+1 = 19); its top two bits are the variant,
    // binary 10, hence 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(FHUUIDTest, CanonicalFormCheck) {
  struct Case {
    const char* text;
    bool canonical;
  };
  const Case cases[] = {
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", false},   // lower case
      {"3F2504E04F8941D39A0C0305E82C3301", false},       // no dashes
      {"3F2504E0-4F89-41D3-9A0C-0305E82C330", false},    // short
      {"3F2504E0-4F89-41D3-9A0C-0305E82C33011", false},  // long
      {"3F2504E0-4F8941-D3-9A0C-0305E82C3301", false},   // dash misplaced
      {"3F2504E0-4F89-41D3-9A0C-0305E82C330G", false},   // not hex
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FHIsCanonicalUUIDString(c.text), c.canonical) << c.text;
}
