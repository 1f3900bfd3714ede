// How long the main thread goes without running its queue while work runs elsewhere: a block
// kept posted on the main queue every ~2 ms records the largest gap between two of its runs.
// A gap well above the spacing is a block that held the main thread (a merge, an
// announcement, a caller's block) for that long.
//
// Main thread only; start() before the work, stop() after it.
#pragma once

#include <memory>

namespace sync_bench {

class MainQueueProbe {
 public:
  MainQueueProbe();
  ~MainQueueProbe();
  MainQueueProbe(const MainQueueProbe&) = delete;
  MainQueueProbe& operator=(const MainQueueProbe&) = delete;

  void start();
  // No block is posted after this; the one already posted finds the probe stopped.
  void stop();
  // The largest gap between two runs of the block between start() and stop(), in seconds.
  double longestGapSeconds() const;
  // Runs of the block between start() and stop().
  long ticks() const;

  // What the posted block and the probe share (the block may outlive the probe).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sync_bench
