// The stored form of transformable attributes: a small tagged binary encoding of FHValue that
// gives back exactly the value written (every kind kept apart, doubles bit for bit, dates,
// the null marker and record URIs included). Layout: the magic "FHV1", then one tagged item;
// integers are little-endian, lengths and counts unsigned LEB128.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fhapi/FHValue.h"

FHBytes FHEncodeValue(const FHValue& value);
// nullopt for anything that is not a complete, well-formed encoding (nesting deeper than
// 256 levels is refused too).
std::optional<FHValue> FHDecodeValue(const std::uint8_t* data, std::size_t size);
