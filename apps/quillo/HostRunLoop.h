// The main thread's loop of quillo: the engine's run loop (fhapi/FHMainQueue.h) and the
// program's own posted work (the actions of answered sheets) on the process's first thread.
//
// Work posted here never runs inside the call that posted it; drain() runs both kinds until
// neither has any left. Main thread only.
#pragma once

#include <deque>
#include <functional>

namespace quillo {

class HostRunLoop {
 public:
  static HostRunLoop& main();

  void post(std::function<void()> work);
  // Runs the engine's and the program's waiting work, and what that work posts, until both
  // are idle (at most `rounds` passes, so a loop of work that keeps posting cannot hang us).
  void drain(int rounds = 1000);

 private:
  std::deque<std::function<void()>> pending_;
};

}  // namespace quillo
