#include "FHMetricsPropertyList.h"

#include <plist/plist.h>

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
    plist_dict_set_item(node, key.c_str(), toPlist(value));
  return node;
}

plist_t toPlist(const FHMetricsValue& value) {
  struct Visitor {
    plist_t operator()(const std::string& text) { return plist_new_string(text.c_str()); }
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
  plist_array_append_item(node, plist_new_string(event.name.c_str()));
  plist_array_append_item(node, plist_new_uint(static_cast<uint64_t>(event.time)));
  plist_array_append_item(node, toPlist(event.properties));
  return node;
}

std::string stringOf(plist_t node) {
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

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
      for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) {
        if (auto item = fromPlist(plist_array_get_item(node, i))) array.push_back(std::move(*item));
      }
      return FHMetricsValue(std::move(array));
    }
    case PLIST_DICT:
      return FHMetricsValue(dictionaryOf(node));
    default:
      return std::nullopt;
  }
}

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
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e18) return std::nullopt;
    event.time = std::llround(seconds);
  } else {
    return std::nullopt;
  }
  event.properties = dictionaryOf(properties);
  return event;
}

Plist readPlist(const std::string& path) {
  std::optional<std::string> contents = readFile(path);
  if (!contents || contents->empty() || contents->size() > std::numeric_limits<uint32_t>::max()) {
    return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(contents->data(), static_cast<uint32_t>(contents->size()), &root);
  return Plist(root);
}

// An array read from `path`, or a new empty one when the file is missing or holds no array.
Plist readBacklogArray(const std::string& path) {
  Plist root = readPlist(path);
  if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) root.reset(plist_new_array());
  return root;
}

// XML: libplist's binary writer takes time that grows with the square of the item count (a
// 40,000-event backlog takes seconds), its XML writer and reader grow linearly. Control
// characters are written as they are; libplist reads every one of them back.
bool writeXML(const std::string& path, plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) return false;
  bool ok = writeFileAtomically(path, std::string_view(xml, length));
  plist_to_xml_free(xml);
  return ok;
}

}  // namespace

BacklogSnapshot readBacklog(const std::string& path) {
  BacklogSnapshot snapshot;
  snapshot.stamp = fileStamp(path);
  Plist root = readPlist(path);
  if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return snapshot;
  snapshot.itemCount = plist_array_get_size(root.get());
  snapshot.events.reserve(snapshot.itemCount);
  for (uint32_t i = 0; i < snapshot.itemCount; ++i) {
    if (auto event = eventOf(plist_array_get_item(root.get(), i))) {
      snapshot.events.push_back(std::move(*event));
    }
  }
  return snapshot;
}

bool appendToBacklog(const std::string& path, const std::vector<FHMetricsEvent>& events) {
  Plist root = readBacklogArray(path);
  for (const FHMetricsEvent& event : events) plist_array_append_item(root.get(), toPlist(event));
  return writeXML(path, root.get());
}

bool removeReadBacklogItems(const std::string& path, const BacklogSnapshot& read) {
  // Unchanged since it was read (the common case): nothing to keep, no need to parse it again.
  if (read.stamp && fileStamp(path) == read.stamp) {
    Plist empty(plist_new_array());
    return writeXML(path, empty.get());
  }
  Plist root = readBacklogArray(path);
  uint32_t size = plist_array_get_size(root.get());
  Plist kept(plist_new_array());
  for (uint32_t i = static_cast<uint32_t>(std::min<size_t>(read.itemCount, size)); i < size; ++i) {
    plist_array_append_item(kept.get(), plist_copy(plist_array_get_item(root.get(), i)));
  }
  return writeXML(path, kept.get());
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
  Plist root = readPlist(path);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) root.reset(plist_new_dict());
  plist_dict_set_item(root.get(), key.c_str(), plist_new_string(value.c_str()));
  return writeXML(path, root.get());
}

}  // namespace fhmetrics
