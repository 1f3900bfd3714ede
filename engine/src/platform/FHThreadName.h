// Names the calling thread (the last 15 bytes of `name`, the kernel's limit), so that
// debuggers and sanitizer reports show the queue a thread serves.
#pragma once

#include <string_view>

void FHSetCurrentThreadName(std::string_view name);
