/*
 * Keeps header fields as an ordered list of name and value pairs, matching names without regard to
 * ASCII case. The calls that store a field first pass it through one validity check and return
 * false, leaving the list untouched, when it fails. The response's charset lookup reads through
 * the same list.
 */
#include "fhapi/FHHTTPMessage.h"

#include <algorithm>
#include <cctype>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal walks b for as many characters as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool FHHTTPHeaderFields::isValidField(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
      }))
    return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end after "\n". An
  // empty value passes.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool FHHTTPHeaderFields::setValue(std::string_view value, std::string_view name) {
  if (!isValidField(name, value)) return false;
  for (auto& field : fields_) {
    if (equalsIgnoringCase(field.first, name)) {
      // The field keeps its place and the spelling of its stored name.
      field.second = value;
      return true;
    }
  }
  fields_.emplace_back(std::string(name), std::string(value));
  return true;
}

bool FHHTTPHeaderFields::addValue(std::string_view value, std::string_view name) {
  if (!isValidField(name, value)) return false;
  for (auto& field : fields_) {
    if (equalsIgnoringCase(field.first, name)) {
      // Values join without a space: "a" then "b" is stored as "a,b".
      field.second += ',';
      field.second += value;
      return true;
    }
  }
  fields_.emplace_back(std::string(name), std::string(value));
  return true;
}

std::optional<std::string> FHHTTPHeaderFields::valueForField(std::string_view name) const {
  for (auto& field : fields_) {
    if (equalsIgnoringCase(field.first, name)) return field.second;
  }
  return std::nullopt;
}

bool FHHTTPHeaderFields::remove(std::string_view name) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
  if (it == fields_.end()) return false;
  fields_.erase(it);
  return true;
}

// Does not look for an existing name, so repeated fields stay separate entries; valueForField then
// returns the earliest.
bool FHHTTPHeaderFields::append(std::string name, std::string value) {
  if (!isValidField(name, value)) return false;
  fields_.emplace_back(std::move(name), std::move(value));
  return true;
}

std::optional<std::string> FHHTTPResponse::textEncodingName() const {
  auto type = headers.valueForField("Content-Type");
  if (!type) return std::nullopt;
  std::string lower(*type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  // Skips the 8 characters of "charset=". From `text/html; charset="UTF-8"; x=1` this leaves
  // `"utf-8"; x=1`, cut at the semicolon and then unquoted to `utf-8`.
  std::string name = lower.substr(at + 8);
  auto end = name.find_first_of("; \t");
  if (end != std::string::npos) name.resize(end);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = name.substr(1, name.size() - 2);
  if (name.empty()) return std::nullopt;
  return name;
}
