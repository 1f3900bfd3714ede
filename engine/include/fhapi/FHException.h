// FHException: what the engine hands to the host's exception logger.
//
// The engine never throws across its API. When an internal check fails or an operation
// catches a failure, it makes an assertion report ("ALog: ...") or an error report
// ("ELog: ..."), wraps it in an FHException and hands it to FHAPI::logException, which calls
// the host's exceptionLogger. The operation then continues with its fallback result.
#pragma once

#include <optional>
#include <string>

#include "fhapi/FHValue.h"

struct FHException {
  std::string name;    // the report text, e.g. "ALog: (cond), message"
  std::string reason;  // the signature of the reporting function
  std::optional<FHValue> userInfo;
};
