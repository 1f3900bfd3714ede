// An application bundle: a folder "Name.app" whose "Contents/Info.plist" names the
// application ("CFBundleIdentifier") and whose executables live in "Contents/MacOS".
// A program that does not lie inside such a folder still has a bundle path: the folder
// holding its executable, as the desktop convention has it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo::launcher {

class QLBundle {
 public:
  // The bundle of this process, found from the real path of its executable (symbolic links
  // to the executable do not move the bundle). Made once; safe from any thread after that.
  static const QLBundle& mainBundle();

  // The "Name.app" folder holding executablePath as Name.app/Contents/MacOS/<file>, or nothing.
  static std::optional<std::string> bundlePathContainingExecutable(std::string_view executablePath);

  // The bundle identifier stored in an Info.plist (XML or binary form), or nothing when the
  // data is no property list, is not a dictionary or has no textual "CFBundleIdentifier".
  static std::optional<std::string> identifierFromInfoPlistData(std::string_view data);

  // The same, read from the bundle's "Contents/Info.plist"; a missing, unreadable or
  // implausibly large file gives nothing.
  static std::optional<std::string> identifierOfBundle(const std::string& bundlePath);

  explicit QLBundle(std::string executablePath);

  const std::string& bundlePath() const { return bundlePath_; }
  const std::string& executablePath() const { return executablePath_; }
  // True when the executable lies inside a "Name.app" folder.
  bool isApplicationBundle() const { return isApplicationBundle_; }

 private:
  std::string executablePath_;
  std::string bundlePath_;
  bool isApplicationBundle_ = false;
};

}  // namespace quillo::launcher
