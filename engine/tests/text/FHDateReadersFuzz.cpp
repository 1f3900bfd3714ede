// Any text given to the service-stamp reader and the lenient day reader yields a date or
// nothing, never a crash; where the fast stamp reader answers, the patterns answer the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fhapi/FHDateFormatter.h"
#include "text/FHRFC3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FHDateFormatter::dateFromRFC3339String(text);
  FHDateFormatter::dateFromString(text, true);
  fh_text::NormalizedStamp stamp;
  if (fh_text::normalizeRFC3339ASCII(text, stamp)) {
    if (fh_text::normalizeRFC3339(text) != stamp.view()) std::abort();
    if (auto fast = fh_text::readRFC3339Fast(stamp.view())) {
      auto patterns = fh_text::readRFC3339WithPatterns(stamp.view());
      if (!patterns || *patterns != *fast) std::abort();
    }
  }
  return 0;
}
