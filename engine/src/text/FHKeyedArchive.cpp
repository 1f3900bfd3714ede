// The keyed container: one property-list dictionary, read behind the engine's guards.
#include "fhapi/FHKeyedArchive.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "text/FHPropertyListGuard.h"

// Encoding under a key already in use replaces the earlier value, whichever of the encode methods
// stored it.
void FHKeyedArchiver::encodeObject(const FHValue& object, const std::string& key) {
  members_[key] = object;
}

void FHKeyedArchiver::encodeFloat(float value, const std::string& key) {
  members_[key] = FHValue(static_cast<double>(value));
}

void FHKeyedArchiver::encodeInteger(std::int64_t value, const std::string& key) {
  members_[key] = FHValue(static_cast<long long>(value));
}

// Writes the members first and then runs the result through the same size and container limits
// that initForReadingWithData applies, so an oversized archive fails here and not at reading time.
std::optional<FHBytes> FHKeyedArchiver::finishEncoding() const {
  auto data = fh_text::writePropertyList(FHValue(members_));
  // What no reader would take is no archive.
  if (data && !fh_text::passesReadGuards(*data, kFHMaximumKeyedArchiveSize,
                                         kFHMaximumKeyedArchiveContainers))
    return std::nullopt;
  // Still empty when the writing itself failed.
  return data;
}

std::optional<FHKeyedUnarchiver> FHKeyedUnarchiver::initForReadingWithData(const FHBytes& data) {
  auto root = fh_text::readGuardedPropertyList(data, kFHMaximumKeyedArchiveSize,
                                               kFHMaximumKeyedArchiveContainers);
  // A well-formed property list whose root is an array or a single value is refused too, since
  // lookups need a dictionary.
  if (!root || !root->isDictionary()) return std::nullopt;
  return FHKeyedUnarchiver(std::move(*root->get<FHValue::Dictionary>()));
}

bool FHKeyedUnarchiver::containsValueForKey(const std::string& key) const {
  return members_.count(key) != 0;
}

std::optional<FHValue> FHKeyedUnarchiver::decodeObjectForKey(const std::string& key) const {
  auto found = members_.find(key);
  if (found == members_.end()) return std::nullopt;
  return found->second;
}

// A missing key and a value that is not a number both read as 0; containsValueForKey tells a
// missing key from a stored zero.
float FHKeyedUnarchiver::decodeFloatForKey(const std::string& key) const {
  auto found = members_.find(key);
  if (found == members_.end() || !found->second.isNumber()) return 0.0f;
  const double value = found->second.doubleValue();
  // A stored number beyond the range of float reads as the largest float of its sign.
  if (std::isfinite(value)) return static_cast<float>(std::clamp<double>(value, -FLT_MAX, FLT_MAX));
  // Only infinities and NaN get here, and they keep their meaning as floats.
  return static_cast<float>(value);
}

int FHKeyedUnarchiver::decodeIntForKey(const std::string& key) const {
  auto found = members_.find(key);
  if (found == members_.end() || !found->second.isNumber()) return 0;
  const double value = found->second.doubleValue();
  // Integers are clamped as 64-bit values without passing through double, which is exact only up
  // to 2^53. A stored 3000000000 reads as 2147483647.
  if (found->second.isInteger()) {
    const std::int64_t integer = found->second.integerValue();
    return static_cast<int>(std::clamp<std::int64_t>(integer, INT_MIN, INT_MAX));
  }
  // Must come before the limits: fmin ignores a NaN operand, so NaN would otherwise read as
  // INT_MAX.
  if (std::isnan(value)) return 0;
  // The limits come before the cast because casting an out-of-range double to int is undefined.
  // The cast drops the fraction: 2.9 reads as 2 and -2.9 as -2.
  return static_cast<int>(std::fmax(std::fmin(value, INT_MAX), INT_MIN));
}
