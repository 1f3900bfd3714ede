#include "platform/FHThreadName.h"

#include <pthread.h>

#include <string>

void FHSetCurrentThreadName(std::string_view name) {
  constexpr size_t kLimit = 15;
  if (name.size() > kLimit) name = name.substr(name.size() - kLimit);
  pthread_setname_np(pthread_self(), std::string(name).c_str());
}
