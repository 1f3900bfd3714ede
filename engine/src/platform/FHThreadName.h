// Names the calling thread after a queue label, so that debuggers and sanitizer reports show the
// queue a thread serves. The kernel keeps 15 bytes: the name is the label's trailing
// dot-separated parts that fit ("com.fernhollow.fhapiengine.logging" -> "logging",
// "fh.global.default" -> "global.default"), or its last 15 bytes when even the last part is
// longer.
#pragma once

#include <string>
#include <string_view>

// The name a thread gets for `label`.
std::string FHThreadNameForLabel(std::string_view label);
void FHSetCurrentThreadName(std::string_view name);
