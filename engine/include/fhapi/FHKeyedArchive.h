// FHKeyedArchiver and FHKeyedUnarchiver: a keyed container of values as data, the form in
// which styled text and its runs' attributes are stored.
//
//   FHKeyedArchiver archiver;
//   archiver.encodeFloat(2.0f, "FHEventMessageLineHeight");
//   archiver.encodeObject(FHValue(links), "FHEventMessageLinks");
//   std::optional<FHBytes> data = archiver.finishEncoding();
//
//   auto unarchiver = FHKeyedUnarchiver::initForReadingWithData(data);
//   if (unarchiver && unarchiver->containsValueForKey("FHEventMessageLineHeight")) ...
//
// The data is an XML property list whose root dictionary holds one member per key; objects
// keep their kinds (the null marker and record URIs too). Only the
// engine reads it back. Archive data read from the store is treated as outside input: more
// than kFHMaximumKeyedArchiveSize bytes, more than kFHMaximumKeyedArchiveContainers arrays and
// dictionaries, NUL bytes, or anything but a property-list dictionary is no archive at all.
// Each object is a plain value; not for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fhapi/FHValue.h"

inline constexpr std::size_t kFHMaximumKeyedArchiveSize = 1024 * 1024;
inline constexpr std::size_t kFHMaximumKeyedArchiveContainers = 1024;

class FHKeyedArchiver {
 public:
  void encodeObject(const FHValue& object, const std::string& key);
  void encodeFloat(float value, const std::string& key);
  void encodeInteger(std::int64_t value, const std::string& key);
  // The archive of everything encoded so far; nothing when it cannot be written (a value
  // nested too deeply) or comes out larger than a reader takes.
  std::optional<FHBytes> finishEncoding() const;

 private:
  FHValue::Dictionary members_;
};

class FHKeyedUnarchiver {
 public:
  // A reader of `data`, or nothing when `data` is not an archive (see above).
  static std::optional<FHKeyedUnarchiver> initForReadingWithData(const FHBytes& data);
  explicit FHKeyedUnarchiver(FHValue::Dictionary members) : members_(std::move(members)) {}

  bool containsValueForKey(const std::string& key) const;
  // The object under `key`, or nothing when there is none.
  std::optional<FHValue> decodeObjectForKey(const std::string& key) const;
  // The number under `key` (0 when there is none or it is no number).
  float decodeFloatForKey(const std::string& key) const;
  // The number under `key` held within the range of int (0 when there is none).
  int decodeIntForKey(const std::string& key) const;
  void finishDecoding() {}

  const FHValue::Dictionary& members() const { return members_; }

 private:
  FHValue::Dictionary members_;
};
