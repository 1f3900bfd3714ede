#include "platform/FHThreadName.h"

#include <pthread.h>

namespace {
constexpr size_t kLimit = 15;  // the kernel's, without the terminating NUL
}

std::string FHThreadNameForLabel(std::string_view label) {
  if (label.size() <= kLimit) return std::string(label);
  std::string_view tail = label.substr(label.size() - kLimit);
  auto dot = tail.find('.');
  // Start at a part boundary unless that leaves nothing.
  if (dot != std::string_view::npos && dot + 1 < tail.size()) tail.remove_prefix(dot + 1);
  return std::string(tail);
}

void FHSetCurrentThreadName(std::string_view name) {
  pthread_setname_np(pthread_self(), FHThreadNameForLabel(name).c_str());
}
