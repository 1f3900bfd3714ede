#include "HostRunLoop.h"

#include "fhapi/FHMainQueue.h"

namespace quillo {

HostRunLoop& HostRunLoop::main() {
  static auto* loop = new HostRunLoop();
  return *loop;
}

void HostRunLoop::post(std::function<void()> work) {
  if (work) pending_.push_back(std::move(work));
}

void HostRunLoop::drain(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    size_t ran = FHRunLoop::runPending();
    // Only what waits now: work posted by these actions waits for the next round.
    std::deque<std::function<void()>> now;
    now.swap(pending_);
    for (auto& work : now) work();
    if (ran == 0 && now.empty()) return;
  }
}

}  // namespace quillo
