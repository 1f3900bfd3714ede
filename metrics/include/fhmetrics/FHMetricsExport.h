// Marks the symbols that libfhmetrics exports. The library is built with hidden visibility, so
// a host that loads the engine beside it never sees two definitions of one internal name.
#pragma once

#define FHMETRICS_EXPORT __attribute__((visibility("default")))
