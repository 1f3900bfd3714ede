// The string table: an English text for every localisation key the engine passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "StringTable.h"
#include "fhapi/FHStringTable.h"

namespace {

// The keys written in the engine's sources. Prefixes that are completed at run time
// ("api_error_" + a type) end in "_" and are no keys themselves.
std::set<std::string> keysInEngineSources() {
  // Matches whole quoted literals only; group 1 is the key without its quotes. The star also
  // accepts a bare prefix such as "label_", which the loop below has to sort out.
  static const std::regex key(
      "\"((label_|button_|api_error_|prenamed_list_)[A-Za-z0-9_$]*|smart_list_inbox|"
      "logout_timeout_text|settings_just_synced)\"");
  std::set<std::string> keys;
  const std::filesystem::path engine = std::filesystem::path(QUILLO_SOURCE_DIR) / "engine";
  for (const char* part : {"src", "include"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(engine / part)) {
      auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".h" && extension != ".def") continue;
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      // The match iterators point into this string, so it has to be a named variable that outlives
      // the loop.
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), key), end; it != end; ++it) {
        std::string found = (*it)[1];
        // "api_error_" alone is dropped here, while a key with more text after the prefix is kept.
        // The set folds repeated uses of a key into one.
        if (found.back() != '_') keys.insert(found);
      }
    }
  }
  return keys;
}

TEST(QuilloStringTable, EveryKeyTheEnginePassesHasAnEnglishText) {
  const auto& texts = quillo::englishStrings();
  auto keys = keysInEngineSources();
  // Guards against a scan that finds next to nothing, with which the loop below would pass without
  // checking much.
  EXPECT_GT(keys.size(), 60u) << "the engine's sources were not found";
  // Keys of the session and the inbox that the engine's sheets and lists will pass.
  for (const char* key : {"button_retry", "button_log_out", "logout_timeout_text",
                          "smart_list_inbox", "button_dismiss"})
    keys.insert(key);
  for (const auto& key : keys) {
    auto found = texts.find(key);
    // An assertion and not an expectation, because the next line reads through the iterator, which
    // must not be the end.
    ASSERT_NE(found, texts.end()) << key << " has no text in resources/en.strings";
    EXPECT_FALSE(found->second.empty()) << key;
  }
}

// Reads the resource from the source folder and compares it with the table built into the program,
// so a program built from an older copy of the file fails here.
TEST(QuilloStringTable, TheResourceFileHasNoBrokenLine) {
  std::ifstream file(std::filesystem::path(QUILLO_SOURCE_DIR) / "apps/quillo/resources/en.strings");
  std::stringstream text;
  text << file.rdbuf();
  auto parsed = quillo::parseStringTable(text.str());
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(parsed.problems.empty()) << parsed.problems.front();
  EXPECT_EQ(parsed.texts, quillo::englishStrings()) << "the program carries another table";
}

TEST(QuilloStringTable, LinesAreReadAsKeyAndText) {
  // One resource text with the table it must give and the number of its lines that are reported as
  // problems.
  struct Case {
    const char* resource;
    std::map<std::string, std::string> texts;
    size_t problems;
  };
  // The first equals sign splits the line, so "a = one = two" gives "one = two". An empty text is
  // allowed but an empty key is not. For "a = 1" followed by "a = 2" the first text stays and the
  // second line counts as one problem.
  const Case cases[] = {
      {"a = b\n", {{"a", "b"}}, 0},
      {"  # a comment\n\nkey_$_plural =  every %@ days  \n",
       {{"key_$_plural", "every %@ days"}},
       0},
      {"a = one = two", {{"a", "one = two"}}, 0},
      {"a = line\\nbreak \\\\ slash", {{"a", "line\nbreak \\ slash"}}, 0},
      {"a =", {{"a", ""}}, 0},
      {"no equals sign\n", {}, 1},
      {"bad key = x\n", {}, 1},
      {"= x\n", {}, 1},
      {"a = 1\na = 2\n", {{"a", "1"}}, 1},
  };
  for (const auto& c : cases) {
    auto parsed = quillo::parseStringTable(c.resource);
    EXPECT_EQ(parsed.texts, c.texts) << c.resource;
    EXPECT_EQ(parsed.problems.size(), c.problems) << c.resource;
  }
}

TEST(QuilloStringTable, InstalledTheEngineReadsItAndAMissingKeyShowsItself) {
  quillo::installStringTable();
  EXPECT_EQ(FHLocalizedString("prenamed_list_work"), "Work");
  EXPECT_EQ(FHLocalizedString("label_relative_date_tomorrow"), "tomorrow");
  EXPECT_EQ(FHLocalizedString("label_not_in_the_table"), "label_not_in_the_table");
  // The lookup is shared by the whole process, so it is taken out again for the tests that follow.
  FHSetStringLookup(nullptr);
}

}  // namespace
