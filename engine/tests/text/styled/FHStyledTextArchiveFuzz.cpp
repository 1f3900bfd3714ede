// Arbitrary bytes as a stored styled-text archive: never a crash, never unbounded memory, and
// whatever decodes writes back and decodes to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fhapi/FHAttributedStringCoderHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FHBytes bytes(data, data + size);
  auto decoded = FHAttributedStringCoderHelper::decodeAttributedStringFromData(bytes);
  if (!decoded) return 0;
  if (decoded->runCount() > decoded->length()) std::abort();
  auto again = FHAttributedStringCoderHelper::encodeAttributedString(*decoded);
  if (!again) return 0;  // a value nested beyond what the writer takes
  auto twice = FHAttributedStringCoderHelper::decodeAttributedStringFromData(*again);
  if (!twice || twice->string() != decoded->string()) std::abort();
  return 0;
}
