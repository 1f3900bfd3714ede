// Arbitrary bytes as flattened font data: never a crash, never unbounded memory; a font that
// is read flattens again and reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fhapi/FHFontHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FHBytes bytes(data, data + size);
  auto font = CreateFontFromFlattenedFontData(bytes);
  if (!font) return 0;
  if (!(font->pointSize() > 0) || font->pointSize() > kFHMaximumFontSize) std::abort();
  auto flattened = CreateFlattenedFontData(*font);
  if (!flattened) return 0;  // extra attributes that are no property list
  auto again = CreateFontFromFlattenedFontData(*flattened);
  if (!again || !(*again == *font)) std::abort();
  return 0;
}
