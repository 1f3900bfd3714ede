/*
 * Parses "key = text" lines into a map and makes that map the engine's source of texts. A faulty
 * line adds a message to the problems and parsing goes on with the next one. englishStrings()
 * parses the built-in resource on first use and keeps only its texts; installStringTable() gives
 * the engine a lookup into that same map.
 */
#include "StringTable.h"

#include <cctype>

#include "fhapi/FHStringTable.h"

namespace quillo {

extern const char kEnglishStringsResource[];  // generated from resources/en.strings

namespace {

std::string_view trimmed(std::string_view text) {
  // The cast matters for bytes above 127, such as those of UTF-8 text: a negative char passed to
  // isspace is undefined behaviour.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool isKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != '.')
      return false;
  return true;
}

std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

ParsedStringTable parseStringTable(std::string_view resource) {
  ParsedStringTable table;
  size_t lineNumber = 0;
  while (!resource.empty()) {
    size_t end = resource.find('\n');
    std::string_view line = resource.substr(0, end);
    resource.remove_prefix(end == std::string_view::npos ? resource.size() : end + 1);
    ++lineNumber;
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    size_t equals = line.find('=');
    // Without an equals sign this takes the whole line as the key; the test below rejects it
    // before equals + 1 is used.
    std::string_view key = trimmed(line.substr(0, equals));
    if (equals == std::string_view::npos || !isKey(key)) {
      table.problems.push_back(where + "not of the form key = text");
      continue;
    }
    // Trimming comes before unescaping, so a "\n" escape at the end of a text survives. Only the
    // first equals sign splits: "a = b = c" gives "b = c".
    std::string text = unescaped(trimmed(line.substr(equals + 1)));
    // emplace leaves an existing entry alone, so the first text of a repeated key stays.
    if (!table.texts.emplace(std::string(key), std::move(text)).second)
      table.problems.push_back(where + "the key " + std::string(key) + " is there twice");
  }
  return table;
}

const std::map<std::string, std::string>& englishStrings() {
  // The map is never destroyed, so the reference held by the engine's lookup stays valid until the
  // program ends.
  static const auto* texts =
      new std::map<std::string, std::string>(parseStringTable(kEnglishStringsResource).texts);
  return *texts;
}

void installStringTable() {
  const auto& texts = englishStrings();
  FHSetStringLookup([&texts](const std::string& key) -> std::optional<std::string> {
    auto found = texts.find(key);
    if (found == texts.end()) return std::nullopt;
    return found->second;
  });
}

}  // namespace quillo
