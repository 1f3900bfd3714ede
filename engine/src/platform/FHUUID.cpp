/*
 * Turns sixteen random bytes into an upper-case UUID text, and checks whether a given text has
 * that same form. The generator fills a local buffer, stamps the version and variant bits, then
 * prints two digits per byte. The checker looks at the text alone, so neither function depends on
 * the other having run.
 */
#include "platform/FHUUID.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// These are offsets in the text; the generator's 4, 6, 8 and 10 are byte indices for the same
// dashes. Before byte 6 stand 12 digits and one dash, hence offset 13.
bool isDashPosition(size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

void fillRandom(std::array<std::uint8_t, 16>& bytes) {
  size_t filled = 0;
  // getrandom() only returns early when interrupted; a handful of retries is plenty.
  for (int attempt = 0; attempt < 100 && filled < bytes.size(); ++attempt) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == bytes.size()) return;
  // Only a kernel without getrandom() gets here; the library's device reads /dev/urandom.
  std::random_device device;
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
}

}  // namespace

std::string FHNewUUIDString() {
  std::array<std::uint8_t, 16> bytes{};
  fillRandom(bytes);
  // Only the high half is replaced: 0xA7 becomes 0x47, so the third group starts with 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool FHIsCanonicalUUIDString(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isDashPosition(i)) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}
