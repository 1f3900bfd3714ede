// The progress of a sync run as quillo shows it: what the engine offers the host about a run
// (the change list of each run through the change intercept block: operations, and so slices
// of 50; the announcements of the records each applied batch saved) and the one line a
// terminal shows while the run goes on. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "fhapi/FHAPI.h"
#include "fhapi/FHDate.h"
#include "fhapi/FHNotificationCenter.h"

namespace quillo {

struct RunKind {
  FHSyncType type;
  const char* name;  // "sync", "push"
  const char* past;  // "synced", "pushed"
};

// What the engine has told about the run so far, from its making until its end.
class SyncProgress {
 public:
  SyncProgress();
  ~SyncProgress();
  SyncProgress(const SyncProgress&) = delete;
  SyncProgress& operator=(const SyncProgress&) = delete;

  size_t operations() const { return operations_; }
  size_t slices() const { return slices_; }
  size_t recordsApplied() const { return recordsApplied_; }
  // Slices whose answer has come back (or failed), as far as the request queue tells.
  size_t slicesAnswered() const;

 private:
  void changesBuilt(const FHNotification& n);
  void recordsSaved(const FHNotification& n);

  FHNotificationCenter::Token builtToken_ = 0;
  FHNotificationCenter::Token modifiedToken_ = 0;
  bool counting_ = false;
  size_t operations_ = 0;
  size_t slices_ = 0;
  size_t recordsApplied_ = 0;
};

// "3 slices", "1 record".
std::string plural(size_t count, const char* one, const char* many);
// "waiting 20 s for the service's rate limit".
std::string waitingText(double seconds);

// The line a terminal shows, rewritten in place; nothing when not `shown`.
class ProgressLine {
 public:
  ProgressLine(bool shown, std::optional<FHDate> waitUntil)
      : shown_(shown), waitUntil_(waitUntil) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(const RunKind& kind, const SyncProgress& progress);
  // Any other long task's line ("importing: 200 rows read").
  void showText(const std::string& text);
  void clear();

 private:
  bool shown_;
  std::optional<FHDate> waitUntil_;
  bool visible_ = false;
};

}  // namespace quillo
