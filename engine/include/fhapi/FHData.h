// FHData: Base64, hexadecimal and prefix/suffix tests on byte data (FHBytes).
//
// The Base64 decoder never fails: it reads what it can and skips the rest, exactly as the
// engine has always read the service's and the legacy store's Base64 texts. All functions are
// pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fhapi/FHValue.h"  // FHBytes

class FHData {
 public:
  FHData() = delete;

  // Decodes Base64 (RFC 4648 standard alphabet, + and /). Bytes outside the alphabet (blanks,
  // line feeds, anything not ASCII) are skipped; the first "=" ends the data, and an incomplete
  // group before it yields 1 byte (1 or 2 characters) or 2 bytes (3 characters); an incomplete
  // final group without a following "=" is dropped. A missing text gives empty data.
  static FHBytes dataWithBase64EncodedString(std::optional<std::string_view> text);
  static FHBytes initWithBase64EncodedString(std::optional<std::string_view> text) {
    return dataWithBase64EncodedString(text);
  }

  // Standard Base64 with "=" padding on one line.
  static std::string base64Encoding(std::span<const std::uint8_t> data);
  // With lineLength > 0, a "\n" follows each group of four characters at which the current
  // line has reached lineLength characters or more (lines are lineLength rounded up to a
  // multiple of 4); 0 writes one line.
  static std::string base64EncodingWithLineLength(std::span<const std::uint8_t> data,
                                                  std::size_t lineLength);

  // True when `other` is not empty, not longer than `data`, and equal to its first (last)
  // bytes. Missing data is passed as an empty span.
  static bool hasPrefix(std::span<const std::uint8_t> data, std::span<const std::uint8_t> other);
  static bool hasSuffix(std::span<const std::uint8_t> data, std::span<const std::uint8_t> other);
  // The same for a raw byte range; false for null bytes or a length of 0.
  static bool hasPrefixBytes(std::span<const std::uint8_t> data, const void* bytes,
                             std::size_t length);
  static bool hasSuffixBytes(std::span<const std::uint8_t> data, const void* bytes,
                             std::size_t length);

  // Two lower-case hexadecimal digits per byte, no separators.
  static std::string hexEncodedString(std::span<const std::uint8_t> data);
};
