#include "fhapi/FHStringTable.h"

#include <mutex>

namespace {
std::mutex lookupMutex;
FHStringLookup installedLookup;
}  // namespace

void FHSetStringLookup(FHStringLookup lookup) {
  std::lock_guard lock(lookupMutex);
  installedLookup = std::move(lookup);
}

std::string FHLocalizedString(const std::string& key) {
  FHStringLookup lookup;
  {
    std::lock_guard lock(lookupMutex);
    lookup = installedLookup;
  }
  if (!lookup) return key;
  try {
    if (auto text = lookup(key)) return *text;
  } catch (...) {
    // A failing host table shows the key, as a missing entry does.
  }
  return key;
}
