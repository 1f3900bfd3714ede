// The fast reader of service time stamps must give exactly what the patterns give.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "FHDateTestSupport.h"
#include "text/FHRFC3339.h"

namespace {

// The fast reader's answer must be the patterns' answer; returns whether it answered.
bool agrees(const std::string& text) {
  fh_text::NormalizedStamp stamp;
  if (!fh_text::normalizeRFC3339ASCII(text, stamp)) return false;
  // The two normalisations agree on every text the fast one takes.
  EXPECT_EQ(std::string(stamp.view()), fh_text::normalizeRFC3339(text)) << text;
  auto fast = fh_text::readRFC3339Fast(stamp.view());
  if (!fast) return false;
  auto patterns = fh_text::readRFC3339WithPatterns(stamp.view());
  EXPECT_TRUE(patterns.has_value()) << text;
  if (patterns) {
    EXPECT_EQ(fast->timeIntervalSince1970(), patterns->timeIntervalSince1970()) << text;
  }
  return true;
}

std::string twoDigits(int n) {
  return std::string(1, char('0' + n / 10)) + char('0' + n % 10);
}

}  // namespace

TEST_F(FHDateTest, NormalisationStripsColonsOnlyFromIndexTwentyOn) {
  struct Case {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"2013-05-07T10:20:30Z", "2013-05-07T10:20:30-0000"},
      {"2013-05-07t10:20:30+02:00", "2013-05-07T10:20:30+0200"},
      {"2013-05-07T10:20:30:", "2013-05-07T10:20:30:"},   // 20 characters: kept
      {"2013-05-07T10:20:30::", "2013-05-07T10:20:30:"},  // 21: index 20 on goes
      {"2013-05-07T10:20:3:::", "2013-05-07T10:20:3::"},
      {"z", "-0000"},
      {"", ""},
  };
  for (const Case& c : cases) {
    fh_text::NormalizedStamp stamp;
    ASSERT_TRUE(fh_text::normalizeRFC3339ASCII(c.text, stamp));
    EXPECT_EQ(std::string(stamp.view()), c.normalized) << c.text;
    EXPECT_EQ(fh_text::normalizeRFC3339(c.text), c.normalized) << c.text;
  }
  // Unicode upper-casing changes lengths; only the full normalisation handles it.
  fh_text::NormalizedStamp stamp;
  EXPECT_FALSE(
      fh_text::normalizeRFC3339ASCII("stra\xc3\x9f"
                                     "e",
                                     stamp));
  EXPECT_EQ(fh_text::normalizeRFC3339("stra\xc3\x9f"
                                      "e"),
            "STRASSE");
}

TEST_F(FHDateTest, FastReaderAgreesWithThePatternsOnTheServiceForms) {
  const char* texts[] = {
      "2013-05-07T10:20:30Z",
      "2013-05-07t10:20:30z",
      "2013-05-07T12:20:30+02:00",
      "2013-05-07T12:20:30+0200",
      "2013-05-07T10:20:30.250Z",
      "2013-05-07T10:20:30",
      "2013-05-07",
      "2013-05-07T10:20:30.250+02:00",
      "2016-02-29T23:59:59-23:59",
      "1600-01-01T00:00:00Z",
      "9999-12-31T23:59:59+23:00",
  };
  for (const char* text : texts)
    EXPECT_TRUE(agrees(text)) << "not read by the fast reader: " << text;
}

TEST_F(FHDateTest, FastReaderAgreesWithThePatternsOnRandomStamps) {
  std::mt19937 random(20130507);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int answered = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = std::to_string(pick(1600, 9999)) + "-" + twoDigits(pick(1, 12)) + "-" +
                       twoDigits(pick(1, 31));
    const int form = pick(0, 3);
    if (form > 0) {
      text += "T" + twoDigits(pick(0, 23)) + ":" + twoDigits(pick(0, 59)) + ":" +
              twoDigits(pick(0, 59));
    }
    if (form == 2) text += "." + std::to_string(pick(100, 999));
    if (form >= 2) {
      if (pick(0, 2) == 0) {
        text += "Z";
      } else {
        text += std::string(pick(0, 1) ? "+" : "-") + twoDigits(pick(0, 23)) +
                (pick(0, 1) ? ":" : "") + twoDigits(pick(0, 59));
      }
    }
    if (agrees(text)) ++answered;
  }
  // Days 29-31 do not exist in every month; everything else is the fast reader's.
  EXPECT_GT(answered, 3500);
}

TEST_F(FHDateTest, FastReaderAgreesWithThePatternsOnMutatedStamps) {
  // Texts one or two characters away from a good stamp: wherever the fast reader answers, the
  // patterns answer the same.
  const std::string seeds[] = {"2013-05-07T10:20:30Z", "2013-05-07T12:20:30+02:00",
                               "2013-05-07T10:20:30.250Z", "2013-05-07T10:20:30", "2013-05-07"};
  const std::string alphabet = "0123456789+-:.TZtz /x\x7f";
  std::mt19937 random(42);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int i = 0; i < 6000; ++i) {
    std::string text = seeds[pick(std::size(seeds))];
    for (int edits = 1 + static_cast<int>(pick(2)); edits > 0 && !text.empty(); --edits) {
      const size_t at = pick(text.size());
      switch (pick(3)) {
        case 0:
          text[at] = alphabet[pick(alphabet.size())];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
      }
    }
    agrees(text);
  }
}
