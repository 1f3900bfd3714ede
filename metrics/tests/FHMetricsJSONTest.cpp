// The JSON text of values and events: the exact compact format, and that a standard reader
// accepts every text and reads back what was written.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>

#include "fhmetrics/FHMetricsValue.h"

namespace {

namespace json = boost::json;

TEST(FHMetricsJSON, WritesEachKindOfValueCompactly) {
  struct Case {
    const char* what;
    FHMetricsValue value;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text", "list:created", R"("list:created")"},
      {"quote and backslash", R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"short escapes", std::string("a\nb\tc\rd\be\ff"), R"("a\nb\tc\rd\be\ff")"},
      {"other control characters", std::string("\x01\x1f\0z", 4), R"("\u0001\u001f\u0000z")"},
      {"non-ASCII passes as it is", "Grüße ☃ 😀", "\"Grüße ☃ 😀\""},
      {"bytes that are no UTF-8", std::string("a\xff\xc3(b"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\""},
      {"truncated sequence at the end", std::string("ok\xe2\x98"),
       "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"encoded surrogate", std::string("\xed\xa0\x80"),
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"empty text", "", R"("")"},
      {"integer", 42, "42"},
      {"negative integer", int64_t{-9007199254740993}, "-9007199254740993"},
      {"true", true, "1"},
      {"false", false, "0"},
      {"fraction", 2.5, "2.5"},
      {"shortest exact form", 0.1, "0.1"},
      {"whole real", 3.0, "3"},
      {"large real", 1e21, "1e+21"},
      {"not a number", std::nan(""), "null"},
      {"infinity", std::numeric_limits<double>::infinity(), "null"},
      {"empty array", FHMetricsArray{}, "[]"},
      {"array", FHMetricsArray{"a", 1, FHMetricsArray{}}, R"(["a",1,[]])"},
      {"empty dictionary", FHMetricsDictionary{}, "{}"},
      {"dictionary keeps insertion order",
       FHMetricsDictionary{{"zeta", 1}, {"alpha", "x"}, {"mid\"dle", FHMetricsDictionary{}}},
       R"({"zeta":1,"alpha":"x","mid\"dle":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(fhm_toJSON(c.value), c.expected) << c.what;
}

TEST(FHMetricsJSON, WritesAnEventAsNameTimeAndProperties) {
  FHMetricsEvent event{"task:created", 1400000000, {{"list_id", "7"}, {"uid", "u"}}};
  EXPECT_EQ(fhm_toJSON(event), R"(["task:created",1400000000,{"list_id":"7","uid":"u"}])");
}

TEST(FHMetricsJSON, EveryByteOfATextReachesAStandardReader) {
  // Each byte value alone and amid other text: the reader must accept the document, and read
  // back the byte itself (ASCII) or U+FFFD (a byte that cannot stand alone in UTF-8).
  for (int b = 0; b < 256; ++b) {
    std::string text = "<" + std::string(1, static_cast<char>(b)) + ">";
    std::string written = fhm_toJSON(FHMetricsDictionary{{text, text}});
    boost::system::error_code error;
    json::value read = json::parse(written, error);
    ASSERT_FALSE(error) << "byte " << b << ": " << written;
    std::string expected = b < 0x80 ? text : "<\xEF\xBF\xBD>";
    const json::object& object = read.as_object();
    ASSERT_EQ(object.size(), 1u);
    EXPECT_EQ(object.begin()->key(), expected) << "byte " << b;
    EXPECT_EQ(object.begin()->value().as_string(), expected) << "byte " << b;
  }
}

TEST(FHMetricsJSON, ReplacingAKeyKeepsItsPlace) {
  FHMetricsDictionary dictionary{{"a", 1}, {"uid", "caller"}, {"b", 2}};
  dictionary.set("uid", "tracker");
  dictionary.set("c", 3);
  EXPECT_EQ(fhm_toJSON(dictionary), R"({"a":1,"uid":"tracker","b":2,"c":3})");
  EXPECT_EQ(dictionary.stringForKey("uid"), "tracker");
  EXPECT_EQ(dictionary.stringForKey("a"), "");
  EXPECT_EQ(dictionary.find("missing"), nullptr);
}

TEST(FHMetricsJSON, ValidUTF8KeepsWellFormedTextUnchanged) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong "/"
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\x80x", "\xEF\xBF\xBDx"},  // lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(FHMetricsValidUTF8(c.in), c.out);
}

}  // namespace
