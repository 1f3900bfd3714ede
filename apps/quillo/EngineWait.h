// Waiting for the engine on the main thread.
//
// A facade operation answers its caller later, on the main thread, and what it set going (its
// requests, a sync run, work handed to the sync manager's queue, the action of an answered
// sheet) may still be under way when it does. A command drives the main loop until its caller
// has heard and all of that has settled, so nothing is left half-done when the program ends.
// Main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "fhapi/FHNotificationCenter.h"

namespace quillo {

class EngineWait {
 public:
  // `onTick` runs now and then while the loop waits (a progress line).
  explicit EngineWait(std::function<void()> onTick = nullptr);
  ~EngineWait();
  EngineWait(const EngineWait&) = delete;
  EngineWait& operator=(const EngineWait&) = delete;

  // Runs the loop until `answered()` holds, no request is queued or running, no sync runs or
  // waits for callers, and the sync manager has done what it was handed. False when that did
  // not happen within the bound (every request has a time-out of its own far below it).
  bool until(const std::function<bool()>& answered);

 private:
  bool runUntil(const std::function<bool()>& done);
  bool quiet(const std::function<bool()>& answered) const;

  std::function<void()> onTick_;
  std::shared_ptr<std::atomic<bool>> barrierReached_ = std::make_shared<std::atomic<bool>>(false);
  FHNotificationCenter::Token barrierToken_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quillo
