// Info.plist files of other users' bundles are read as they lie: any bytes must give an
// identifier or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QLBundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillo::launcher::QLBundle::identifierFromInfoPlistData(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
