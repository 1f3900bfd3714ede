#include "QLAppDelegate.h"

#include <algorithm>

#include "QLBundle.h"
#include "QLPath.h"

namespace quillo::launcher {

void QLAppDelegate::applicationDidFinishLaunching(const QLNotification& notification) {
  if (!isMainApplicationRunning(QLWorkspace::sharedWorkspace().runningApplications())) {
    if (auto executable = mainApplicationExecutablePath(QLBundle::mainBundle().bundlePath())) {
      // A failed launch (the main application moved away) is not worth telling anyone at
      // login: the launcher quits all the same.
      QLWorkspace::sharedWorkspace().launchApplication(*executable);
    }
  }
  QLApplication::shared().terminate(this);
}

bool QLAppDelegate::isMainApplicationRunning(
    const std::vector<QLRunningApplication>& applications) {
  return std::any_of(applications.begin(), applications.end(), [](const auto& application) {
    return application.bundleIdentifier == kQLMainApplicationBundleIdentifier;
  });
}

std::optional<std::string> QLAppDelegate::mainApplicationExecutablePath(
    const std::string& bundlePath) {
  std::vector<std::string> components = pathComponents(bundlePath);
  // The launcher's bundle and the two folders holding it go; at least the root must remain.
  if (components.size() < 4 || components.front() != "/") return std::nullopt;
  components.resize(components.size() - 3);
  components.emplace_back("MacOS");
  components.emplace_back(kQLMainApplicationExecutableName);
  return pathWithComponents(components);
}

}  // namespace quillo::launcher
