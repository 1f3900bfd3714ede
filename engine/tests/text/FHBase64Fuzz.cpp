// The Base64 decoder reads any bytes; whatever it yields must survive a round trip through the
// encoder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fhapi/FHData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  FHBytes decoded = FHData::dataWithBase64EncodedString(text);
  if (decoded.size() > size) std::abort();
  std::string encoded = FHData::base64EncodingWithLineLength(decoded, size % 80);
  if (FHData::dataWithBase64EncodedString(encoded) != decoded) std::abort();
  return 0;
}
