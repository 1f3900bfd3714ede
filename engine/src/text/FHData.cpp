/*
 * Converts bytes to and from base64, writes them as hex and compares their ends. Encoder and
 * decoder share one alphabet: the decode table is built from it at compile time, so the two cannot
 * drift apart. The functions keep no state; the span tests for prefix and suffix pass through the
 * pointer versions, which hold the bounds checks.
 */
#include "fhapi/FHData.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the sextet range 0 to 63, so it can mark characters that are not in the alphabet.
constexpr std::uint8_t kSkip = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kSkip;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

bool sameBytes(const std::uint8_t* a, const void* b, std::size_t n) {
  return std::memcmp(a, b, n) == 0;
}

}  // namespace

// Collects four sextets at a time and emits three bytes. Line breaks and other foreign characters
// are skipped, and the first '=' ends the input. Absent text gives empty bytes.
FHBytes FHData::dataWithBase64EncodedString(std::optional<std::string_view> text) {
  FHBytes out;
  if (!text) return out;
  out.reserve(text->size() / 4 * 3 + 2);
  std::uint8_t group[4];
  std::size_t filled = 0;
  for (char c : *text) {
    if (c == '=') break;
    std::uint8_t sextet = kDecode[static_cast<unsigned char>(c)];
    if (sextet == kSkip) continue;
    group[filled++] = sextet;
    if (filled == 4) {
      // "TWFu" gives the sextets 19, 22, 5 and 46: 19 << 2 | 22 >> 4 is 77, 'M'. The casts drop
      // the bits above eight, so the next two bytes are 97 and 110, which completes "Man".
      out.push_back(static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4));
      out.push_back(static_cast<std::uint8_t>(group[1] << 4 | group[2] >> 2));
      out.push_back(static_cast<std::uint8_t>(group[2] << 6 | group[3]));
      filled = 0;
    }
  }
  const bool padded = text->find('=') != std::string_view::npos;
  if (padded && filled > 0) {
    if (filled < 2) group[1] = 0;
    out.push_back(static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4));
    if (filled == 3) out.push_back(static_cast<std::uint8_t>(group[1] << 4 | group[2] >> 2));
  }
  return out;
}

std::string FHData::base64Encoding(std::span<const std::uint8_t> data) {
  return base64EncodingWithLineLength(data, 0);
}

std::string FHData::base64EncodingWithLineLength(std::span<const std::uint8_t> data,
                                                 std::size_t lineLength) {
  std::string out;
  const std::size_t groups = (data.size() + 2) / 3;
  out.reserve(groups * 4 + (lineLength ? groups : 0));
  std::size_t line = 0;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t left = data.size() - i;
    const std::uint32_t b0 = data[i];
    // Bytes past the end count as zero, and their places are written as '=' below: one leftover
    // byte gives two of them, two give one.
    const std::uint32_t b1 = left > 1 ? data[i + 1] : 0;
    const std::uint32_t b2 = left > 2 ? data[i + 2] : 0;
    const std::uint32_t bits = b0 << 16 | b1 << 8 | b2;
    out += kAlphabet[bits >> 18 & 0x3f];
    out += kAlphabet[bits >> 12 & 0x3f];
    out += left > 1 ? kAlphabet[bits >> 6 & 0x3f] : '=';
    out += left > 2 ? kAlphabet[bits & 0x3f] : '=';
    line += 4;
    // Groups are not split, so a length of 10 breaks after 12 characters. A full last line gets
    // its break as well.
    if (lineLength > 0 && line >= lineLength) {
      out += '\n';
      line = 0;
    }
  }
  return out;
}

bool FHData::hasPrefix(std::span<const std::uint8_t> data, std::span<const std::uint8_t> other) {
  return hasPrefixBytes(data, other.data(), other.size());
}

bool FHData::hasSuffix(std::span<const std::uint8_t> data, std::span<const std::uint8_t> other) {
  return hasSuffixBytes(data, other.data(), other.size());
}

bool FHData::hasPrefixBytes(std::span<const std::uint8_t> data, const void* bytes,
                            std::size_t length) {
  // An empty or null pattern does not match, and the length test must come before the read.
  if (!bytes || length == 0 || length > data.size()) return false;
  return sameBytes(data.data(), bytes, length);
}

bool FHData::hasSuffixBytes(std::span<const std::uint8_t> data, const void* bytes,
                            std::size_t length) {
  // The length test also keeps the subtraction below from wrapping around.
  if (!bytes || length == 0 || length > data.size()) return false;
  return sameBytes(data.data() + data.size() - length, bytes, length);
}

std::string FHData::hexEncodedString(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}
