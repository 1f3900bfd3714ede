// Canonical UUID texts: random (version 4) UUIDs written as upper-case hexadecimal in groups of
// 8-4-4-4-12, e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301". Device identifiers and the engine's
// client identifiers use them. Thread-safe.
#pragma once

#include <string>
#include <string_view>

// A new random UUID from the kernel's random source (getrandom).
std::string FHNewUUIDString();
// True when `text` has the canonical form above (any version; upper-case only).
bool FHIsCanonicalUUIDString(std::string_view text);
