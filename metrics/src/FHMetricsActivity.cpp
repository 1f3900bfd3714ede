/*
 * Keeps one process-wide table of activity listeners and calls them from a copy taken under the
 * lock, so a listener may itself add or remove listeners without deadlocking.
 */
#include <map>
#include <mutex>
#include <vector>

#include "FHMetricsActivityCenter.h"

namespace fhmetrics {
namespace {

struct Center {
  std::mutex mutex;
  // Starts at 1, so a tracker's activityToken of 0 means that it registered none.
  uint64_t nextToken = 1;
  std::map<uint64_t, ActivityListener> listeners;
};

Center& center() {
  static Center* instance = new Center;  // outlives every tracker, even at exit
  return *instance;
}

}  // namespace

uint64_t addActivityListener(ActivityListener listener) {
  Center& c = center();
  std::lock_guard lock(c.mutex);
  uint64_t token = c.nextToken++;
  c.listeners.emplace(token, std::move(listener));
  return token;
}

void removeActivityListener(uint64_t token) {
  Center& c = center();
  std::lock_guard lock(c.mutex);
  c.listeners.erase(token);
}

}  // namespace fhmetrics

void FHMetricsPostApplicationActivity(FHMetricsApplicationActivity activity) {
  fhmetrics::Center& c = fhmetrics::center();
  std::vector<fhmetrics::ActivityListener> listeners;
  {
    std::lock_guard lock(c.mutex);
    // Tokens ascend, so the copy is in registration order.
    for (const auto& entry : c.listeners) listeners.push_back(entry.second);
  }
  for (const auto& listener : listeners) listener(activity);
}
