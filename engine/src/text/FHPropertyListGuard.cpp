// Guards in front of the property-list coding the user-defaults store shares.
#include "text/FHPropertyListGuard.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/FHUserDefaults.h"

namespace fh_text {
namespace {

constexpr int kDeepestValue = 64;

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts the element tags named "array" or "dict", opening ones only, self-closing ones too;
// closing tags, comments and character data are not told apart from other text, which can only
// make the count higher than the reader's.
std::size_t containerTags(std::string_view xml) {
  std::size_t count = 0;
  for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    std::size_t end = i + 1;
    while (end < xml.size() && isNameCharacter(xml[end])) ++end;
    std::string_view name = xml.substr(i + 1, end - i - 1);
    if (name == "array" || name == "dict") ++count;
  }
  return count;
}

bool isValue(const FHValue& value, int depth) {
  if (depth > kDeepestValue) return false;
  if (value.isNull() || value.isURI()) return false;
  if (auto text = value.get<std::string>()) return text->find('\0') == std::string::npos;
  if (auto array = value.get<FHValue::Array>()) {
    return std::all_of(array->begin(), array->end(),
                       [depth](const FHValue& item) { return isValue(item, depth + 1); });
  }
  if (auto dictionary = value.get<FHValue::Dictionary>()) {
    return std::all_of(dictionary->begin(), dictionary->end(), [depth](const auto& member) {
      return member.first.find('\0') == std::string::npos && isValue(member.second, depth + 1);
    });
  }
  return true;
}

}  // namespace

bool passesReadGuards(const FHBytes& data, std::size_t maximumSize, std::size_t maximumContainers) {
  if (data.empty() || data.size() > maximumSize) return false;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.find('\0') == std::string_view::npos && containerTags(text) <= maximumContainers;
}

std::optional<FHValue> readGuardedPropertyList(const FHBytes& data, std::size_t maximumSize,
                                               std::size_t maximumContainers) {
  if (!passesReadGuards(data, maximumSize, maximumContainers)) return std::nullopt;
  return FHValueFromPropertyListData(std::string(data.begin(), data.end()));
}

std::optional<FHBytes> writePropertyList(const FHValue& value) {
  auto xml = FHPropertyListXMLFromValue(value);
  if (!xml) return std::nullopt;
  return FHBytes(xml->begin(), xml->end());
}

bool isPropertyListValue(const FHValue& value) {
  return isValue(value, 0);
}

}  // namespace fh_text
