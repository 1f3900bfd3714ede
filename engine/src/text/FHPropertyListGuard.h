// Property lists the engine writes itself and reads back from the store, which it treats as
// outside input: the checks that come before a byte reaches the property-list library, and the
// test whether a value is a property list at all.
#pragma once

#include <cstddef>
#include <optional>

#include "fhapi/FHValue.h"

namespace fh_text {

// The XML property list `data` holds, or nothing: also when it is larger than `maximumSize`,
// holds a NUL byte (the library's reader aborts on one in a string), or opens more than
// `maximumContainers` arrays and dictionaries. The library's reader works without recursion,
// but freeing and converting its tree recurse: the container count bounds how deep they go.
std::optional<FHValue> readGuardedPropertyList(const FHBytes& data, std::size_t maximumSize,
                                               std::size_t maximumContainers);

// True when `data` would pass the checks above (so a writer can refuse what no reader takes).
bool passesReadGuards(const FHBytes& data, std::size_t maximumSize, std::size_t maximumContainers);

// The value as XML property-list data, or nothing when writing fails.
std::optional<FHBytes> writePropertyList(const FHValue& value);

// True when the value is made of property-list kinds only: no null marker, no record URI, and
// no string holding a NUL byte.
bool isPropertyListValue(const FHValue& value);

}  // namespace fh_text
