/*
 * Converts events and values to libplist nodes and back, and reads and writes whole property lists
 * as bytes or as the defaults file. Writing goes through the toPlist() overloads, which build a
 * tree that binaryOf() or writeXML() serialises. Reading goes through plistFromBytes(), then
 * eventOf(), fromPlist() and dictionaryOf(), which skip what they cannot represent. A node put
 * into an array or dictionary belongs to it, so a Plist holds just the root and its release frees
 * the tree.
 */
#include "FHMetricsPropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "FHMetricsSystem.h"

namespace fhmetrics {
namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

plist_t toPlist(const FHMetricsValue& value);

plist_t toPlist(const FHMetricsDictionary& dictionary) {
  plist_t node = plist_new_dict();
  for (const auto& [key, value] : dictionary)
    plist_dict_set_item(node, storableText(key).c_str(), toPlist(value));
  return node;
}

plist_t toPlist(const FHMetricsValue& value) {
  struct Visitor {
    plist_t operator()(const std::string& text) {
      return plist_new_string(storableText(text).c_str());
    }
    // Property lists read their integers as signed 64-bit numbers; the cast keeps the bits.
    plist_t operator()(int64_t number) { return plist_new_uint(static_cast<uint64_t>(number)); }
    plist_t operator()(double number) { return plist_new_real(number); }
    plist_t operator()(bool flag) { return plist_new_bool(flag ? 1 : 0); }
    plist_t operator()(const FHMetricsArray& array) {
      plist_t node = plist_new_array();
      for (const FHMetricsValue& item : array) plist_array_append_item(node, toPlist(item));
      return node;
    }
    plist_t operator()(const FHMetricsDictionary& dictionary) { return toPlist(dictionary); }
  };
  return std::visit(Visitor{}, value.storage());
}

plist_t toPlist(const FHMetricsEvent& event) {
  plist_t node = plist_new_array();
  plist_array_append_item(node, plist_new_string(storableText(event.name).c_str()));
  plist_array_append_item(node, plist_new_uint(static_cast<uint64_t>(event.time)));
  plist_array_append_item(node, toPlist(event.properties));
  return node;
}

std::string stringOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Calls `visit` with each item of the array `node`, in order. libplist finds an item by its
// index by walking the list from the start: over a whole array only its iterator is linear.
template <typename Visit>
void forEachItem(plist_t node, Visit visit) {
  plist_array_iter iterator = nullptr;
  plist_array_new_iter(node, &iterator);
  if (!iterator) return;
  for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) {
    plist_t item = nullptr;
    // The item still belongs to the array, so `visit` may read it but has to copy it to keep it.
    plist_array_next_item(node, iterator, &item);
    if (!item) break;
    visit(item);
  }
  std::free(iterator);
}

// Reverses the cast in toPlist(): 18446744073709551615 comes back as -1. The number stays 0 if the
// node holds no integer, so callers check the node's type first.
int64_t integerOf(plist_t node) {
  uint64_t number = 0;
  plist_get_uint_val(node, &number);
  return static_cast<int64_t>(number);
}

// Dates, data and the like have no JSON form; they read as nothing.
std::optional<FHMetricsValue> fromPlist(plist_t node);

FHMetricsDictionary dictionaryOf(plist_t node) {
  FHMetricsDictionary dictionary;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(node, &iterator);
  for (uint32_t i = 0, n = plist_dict_get_size(node); i < n; ++i) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iterator, &key, &item);
    if (!key) break;
    // An item without a JSON form leaves its key out instead of storing an empty value. On a
    // repeated key set() replaces the value, so the last one wins.
    if (std::optional<FHMetricsValue> value = item ? fromPlist(item) : std::nullopt) {
      dictionary.set(key, std::move(*value));
    }
    std::free(key);
  }
  std::free(iterator);
  return dictionary;
}

std::optional<FHMetricsValue> fromPlist(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      return FHMetricsValue(stringOf(node));
    case PLIST_UINT:
      return FHMetricsValue(integerOf(node));
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return FHMetricsValue(number);
    }
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return FHMetricsValue(flag != 0);
    }
    case PLIST_ARRAY: {
      FHMetricsArray array;
      forEachItem(node, [&](plist_t item) {
        if (auto value = fromPlist(item)) array.push_back(std::move(*value));
      });
      return FHMetricsValue(std::move(array));
    }
    case PLIST_DICT:
      return FHMetricsValue(dictionaryOf(node));
    default:
      return std::nullopt;
  }
}

// Accepts exactly [name, time, properties], the shape toPlist() writes for an event. The size
// check comes first so that the three items fetched below exist.
std::optional<FHMetricsEvent> eventOf(plist_t node) {
  if (plist_get_node_type(node) != PLIST_ARRAY || plist_array_get_size(node) != 3) {
    return std::nullopt;
  }
  plist_t name = plist_array_get_item(node, 0);
  plist_t time = plist_array_get_item(node, 1);
  plist_t properties = plist_array_get_item(node, 2);
  if (plist_get_node_type(name) != PLIST_STRING || plist_get_node_type(properties) != PLIST_DICT) {
    return std::nullopt;
  }
  FHMetricsEvent event;
  event.name = stringOf(name);
  if (plist_get_node_type(time) == PLIST_UINT) {
    event.time = integerOf(time);
  } else if (plist_get_node_type(time) == PLIST_REAL) {
    double seconds = 0;
    plist_get_real_val(time, &seconds);
    // llround() has no defined result outside the 64-bit range, so infinities, NaN and magnitudes
    // above 9.0e18, a little under the limit of about 9.22e18, reject the event. In range, 12.6
    // becomes 13.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e18) return std::nullopt;
    event.time = std::llround(seconds);
  } else {
    return std::nullopt;
  }
  event.properties = dictionaryOf(properties);
  return event;
}

Plist plistFromBytes(std::string_view bytes) {
  // libplist takes a 32-bit length, and the cast below would cut a larger size. Callers get null
  // for that, for empty input and for data that does not parse.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return Plist(root);
}

Plist readPlist(const std::string& path) {
  std::optional<std::string> contents = readFile(path);
  return contents ? plistFromBytes(*contents) : nullptr;
}

std::optional<std::string> binaryOf(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  if (!bytes) return std::nullopt;
  std::string result(bytes, length);
  plist_to_bin_free(bytes);
  return result;
}

// XML for the small defaults file: a person can read it, and it never holds control
// characters.
bool writeXML(const std::string& path, plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) return false;
  // The view points into libplist's buffer, so the write has to finish before the buffer is freed.
  bool ok = writeFileAtomically(path, std::string_view(xml, length));
  plist_to_xml_free(xml);
  return ok;
}

}  // namespace

std::string storableText(std::string_view text) {
  bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte != 0 && byte < 0x80;
  });
  if (plain) return std::string(text);
  // U+0000 is well-formed UTF-8 and passes this step, so the loop below replaces it; left in, it
  // would end the text early at the c_str() calls in toPlist(). An "a", U+0000 and "b" grow from
  // three bytes to five.
  std::string valid = FHMetricsValidUTF8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<EventList> eventsFromPropertyList(std::string_view bytes) {
  Plist root = plistFromBytes(bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return std::nullopt;
  EventList list;
  // Counts malformed items too, so it can serve as `from` in binaryPropertyListOfItemsFrom(): five
  // items with one malformed give four events and an itemCount of 5.
  list.itemCount = plist_array_get_size(root.get());
  list.events.reserve(list.itemCount);
  forEachItem(root.get(), [&](plist_t item) {
    if (auto event = eventOf(item)) list.events.push_back(std::move(*event));
  });
  return list;
}

std::optional<std::string> binaryPropertyList(const std::vector<FHMetricsEvent>& events,
                                              size_t begin, size_t end) {
  Plist root(plist_new_array());
  // An `end` past the vector is cut to its size, and an empty range yields an empty array, not
  // nullopt: of three events, [1, 10) writes the second and third.
  for (size_t i = begin; i < end && i < events.size(); ++i)
    plist_array_append_item(root.get(), toPlist(events[i]));
  return binaryOf(root.get());
}

std::optional<std::string> binaryPropertyListOfItemsFrom(std::string_view bytes, size_t from) {
  Plist root = plistFromBytes(bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return std::nullopt;
  Plist kept(plist_new_array());
  size_t index = 0;
  forEachItem(root.get(), [&](plist_t item) {
    // Works on the raw nodes, so malformed items are carried over as well. The copy is needed
    // because the original belongs to `root`, which frees it on return. With `from` 2 and four
    // items, indexes 2 and 3 are kept.
    if (index++ >= from) plist_array_append_item(kept.get(), plist_copy(item));
  });
  return binaryOf(kept.get());
}

std::optional<std::string> readDefaultsString(const std::string& path, const std::string& key) {
  Plist root = readPlist(path);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(root.get(), key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  return stringOf(item);
}

bool writeDefaultsString(const std::string& path, const std::string& key,
                         const std::string& value) {
  // Reads the file again and changes one key in it, so the other keys of the dictionary survive
  // the rewrite. Two overlapping calls could each start from the old contents, and one change
  // would be lost.
  Plist root = readPlist(path);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) root.reset(plist_new_dict());
  plist_dict_set_item(root.get(), key.c_str(), plist_new_string(value.c_str()));
  return writeXML(path, root.get());
}

}  // namespace fhmetrics
