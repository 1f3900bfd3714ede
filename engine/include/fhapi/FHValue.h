// FHValue: one property-list-like value that keeps its kinds apart.
//
// Strings, integers, doubles, booleans, dates, the null marker, record URIs, binary data,
// arrays and dictionaries stay distinct through every store, file and copy: a boolean never
// comes back as the number 1, a record URI never as a plain string. User defaults, change
// buckets, transformable store attributes and notification user info all use it.
// A value is a plain value type; share it across threads only by copying.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fhapi/FHDate.h"

// The null marker: an explicit "no value" that is stored, unlike an absent key.
struct FHNull {
  bool operator==(const FHNull&) const = default;
};

// The URI of a stored record (its object identifier), kept apart from plain strings.
struct FHURI {
  std::string text;
  bool operator==(const FHURI&) const = default;
};

using FHBytes = std::vector<std::uint8_t>;

class FHValue {
 public:
  using Array = std::vector<FHValue>;
  using Dictionary = std::map<std::string, FHValue>;
  using Storage = std::variant<FHNull, bool, std::int64_t, double, std::string, FHDate, FHBytes,
                               FHURI, Array, Dictionary>;

  FHValue() = default;  // the null marker
  FHValue(FHNull) {}
  FHValue(bool v) : storage_(v) {}
  FHValue(int v) : storage_(static_cast<std::int64_t>(v)) {}
  FHValue(long v) : storage_(static_cast<std::int64_t>(v)) {}
  FHValue(long long v) : storage_(static_cast<std::int64_t>(v)) {}
  FHValue(unsigned v) : storage_(static_cast<std::int64_t>(v)) {}
  FHValue(unsigned long v) : storage_(static_cast<std::int64_t>(v)) {}
  FHValue(double v) : storage_(v) {}
  // A null pointer gives the null marker.
  FHValue(const char* v) {
    if (v) storage_ = std::string(v);
  }
  FHValue(std::string v) : storage_(std::move(v)) {}
  FHValue(FHDate v) : storage_(v) {}
  FHValue(FHBytes v) : storage_(std::move(v)) {}
  FHValue(FHURI v) : storage_(std::move(v)) {}
  FHValue(Array v) : storage_(std::move(v)) {}
  FHValue(Dictionary v) : storage_(std::move(v)) {}

  bool isNull() const { return is<FHNull>(); }
  bool isBool() const { return is<bool>(); }
  bool isInteger() const { return is<std::int64_t>(); }
  bool isDouble() const { return is<double>(); }
  bool isNumber() const { return isInteger() || isDouble(); }
  bool isString() const { return is<std::string>(); }
  bool isDate() const { return is<FHDate>(); }
  bool isData() const { return is<FHBytes>(); }
  bool isURI() const { return is<FHURI>(); }
  bool isArray() const { return is<Array>(); }
  bool isDictionary() const { return is<Dictionary>(); }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  // The held value of kind T, or nullptr when the value is of another kind.
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(&storage_);
  }

  // Lenient readers in the platform's manner: numbers and booleans convert into each other,
  // anything else gives the fallback.
  bool boolValue(bool fallback = false) const;
  std::int64_t integerValue(std::int64_t fallback = 0) const;
  double doubleValue(double fallback = 0.0) const;
  // The string held, or nullopt.
  std::optional<std::string> stringValue() const;

  // A member of a dictionary value, or nullptr.
  const FHValue* find(const std::string& key) const;

  const Storage& storage() const { return storage_; }
  bool operator==(const FHValue& other) const { return storage_ == other.storage_; }

  // A readable, deterministic text form for logs and descriptions.
  std::string description() const;

 private:
  Storage storage_;
};
