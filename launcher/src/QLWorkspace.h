// The desktop session as the launcher sees it: which applications run, and starting one.
//
// A running application is a process of the current user whose executable lies inside an
// application bundle; its bundle identifier comes from that bundle's Info.plist. Processes of
// other users belong to other sessions and are not listed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillo::launcher {

struct QLRunningApplication {
  pid_t processIdentifier = 0;
  std::string executablePath;
  std::string bundlePath;
  // Nothing when the bundle's Info.plist is missing or names no identifier.
  std::optional<std::string> bundleIdentifier;
};

class QLWorkspace {
 public:
  static QLWorkspace& sharedWorkspace();

  // A fresh snapshot, in ascending process-identifier order.
  std::vector<QLRunningApplication> runningApplications() const;

  // Starts the executable at `path` (an absolute path) as a process of its own: no child of
  // the caller (nothing to reap, no zombie), in a new session without a controlling terminal,
  // its standard streams on /dev/null, no other descriptor of the caller inherited, the
  // working folder "/", the caller's environment. Returns once the program runs (true) or
  // could not be started (false); never waits for the program itself.
  bool launchApplication(const std::string& path) const;
};

}  // namespace quillo::launcher
