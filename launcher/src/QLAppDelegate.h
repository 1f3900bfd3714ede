// The launcher's whole behaviour: at login, start the main application unless it already
// runs, then quit. The launcher lives three levels below the main application's Contents
// folder (Main.app/Contents/<one>/<two>/quillo-helper-nsb.app) and finds the main
// executable from there, so moving the main application takes the launcher with it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QLApplication.h"
#include "QLWorkspace.h"

namespace quillo::launcher {

inline constexpr const char* kQLMainApplicationBundleIdentifier = "com.fernhollow.quillodesktop";
inline constexpr const char* kQLMainApplicationExecutableName = "Quillo";

class QLAppDelegate : public QLApplicationDelegate {
 public:
  const std::shared_ptr<QLWindow>& window() const { return window_; }
  void setWindow(std::shared_ptr<QLWindow> window) { window_ = std::move(window); }

  void applicationDidFinishLaunching(const QLNotification& notification) override;

  // True when one of `applications` has exactly the main application's bundle identifier
  // (letter case counts).
  static bool isMainApplicationRunning(const std::vector<QLRunningApplication>& applications);

  // Main.app/Contents/MacOS/Quillo for a launcher bundle at Main.app/Contents/A/B/x.app.
  // Nothing when the bundle path is not absolute or too short to lie three levels below a
  // folder: a relative answer would launch whatever the working folder happens to hold.
  static std::optional<std::string> mainApplicationExecutablePath(const std::string& bundlePath);

 private:
  std::shared_ptr<QLWindow> window_;
};

}  // namespace quillo::launcher
