// The values the tracker records and sends: texts, numbers, arrays and ordered dictionaries,
// an event, and their JSON text.
//
// A dictionary keeps its keys in the order they were first set; that order is the order of the
// members in the JSON the collector receives and in the backlog file. Values are plain data:
// copy them freely, share none between threads without a copy.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fhmetrics/FHMetricsExport.h"

class FHMetricsValue;

using FHMetricsArray = std::vector<FHMetricsValue>;

// Text keys to values, in insertion order. Setting a key that exists replaces its value in place.
class FHMETRICS_EXPORT FHMetricsDictionary {
 public:
  using Entry = std::pair<std::string, FHMetricsValue>;
  using const_iterator = std::vector<Entry>::const_iterator;

  FHMetricsDictionary() = default;
  FHMetricsDictionary(std::initializer_list<Entry> entries);

  void set(std::string key, FHMetricsValue value);
  // The value under `key`, or nullptr.
  const FHMetricsValue* find(std::string_view key) const;
  // Text under `key`, or an empty text when it is missing or not a text.
  std::string stringForKey(std::string_view key) const;

  // Defined below, once FHMetricsValue is complete.
  size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  friend bool operator==(const FHMetricsDictionary& a, const FHMetricsDictionary& b);

 private:
  std::vector<Entry> entries_;
};

class FHMETRICS_EXPORT FHMetricsValue {
 public:
  using Storage =
      std::variant<std::string, int64_t, double, bool, FHMetricsArray, FHMetricsDictionary>;

  FHMetricsValue() : storage_(std::string()) {}
  FHMetricsValue(std::string text) : storage_(std::move(text)) {}
  FHMetricsValue(std::string_view text) : storage_(std::string(text)) {}
  FHMetricsValue(const char* text) : storage_(std::string(text ? text : "")) {}
  FHMetricsValue(bool flag) : storage_(flag) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FHMetricsValue(T number) : storage_(static_cast<int64_t>(number)) {}
  FHMetricsValue(double number) : storage_(number) {}
  FHMetricsValue(FHMetricsArray array) : storage_(std::move(array)) {}
  FHMetricsValue(FHMetricsDictionary dictionary) : storage_(std::move(dictionary)) {}

  const Storage& storage() const { return storage_; }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }

  friend bool operator==(const FHMetricsValue& a, const FHMetricsValue& b) {
    return a.storage_ == b.storage_;
  }

 private:
  Storage storage_;
};

inline size_t FHMetricsDictionary::size() const { return entries_.size(); }
inline bool FHMetricsDictionary::empty() const { return entries_.empty(); }
inline FHMetricsDictionary::const_iterator FHMetricsDictionary::begin() const {
  return entries_.begin();
}
inline FHMetricsDictionary::const_iterator FHMetricsDictionary::end() const {
  return entries_.end();
}

// One tracked event: its name, the tracking time in whole seconds since 1970 (UTC) and its
// properties. Sent and stored as the three-element array [name, time, properties].
struct FHMETRICS_EXPORT FHMetricsEvent {
  std::string name;
  int64_t time = 0;
  FHMetricsDictionary properties;

  friend bool operator==(const FHMetricsEvent& a, const FHMetricsEvent& b) = default;
};

// The compact JSON text of a value, without white space. Texts escape the backslash, the
// double quote and every control character, and bytes that are not UTF-8 become U+FFFD, so any
// JSON reader accepts the result. Integers and booleans (1, 0) come out as plain decimals,
// other numbers in their shortest exact form; a number without a JSON form (NaN, infinity) is
// written as null.
FHMETRICS_EXPORT std::string fhm_toJSON(const FHMetricsValue& value);
FHMETRICS_EXPORT std::string fhm_toJSON(const FHMetricsEvent& event);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
FHMETRICS_EXPORT std::string FHMetricsValidUTF8(std::string_view text);
