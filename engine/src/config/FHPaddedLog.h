// Internals of the diagnostic log.
#pragma once

#include <string>
#include <string_view>

#include "fhapi/FHPaddedLog.h"

// The padded text of one entry. `previousName` is the function name of the entry before (empty
// for none); it becomes this entry's.
std::string FHPaddedLogText(std::string& previousName, std::string_view functionName,
                            std::string_view message);
