/*
 * Finds the bundle folder around an executable path and reads the identifier that a bundle's
 * Info.plist declares. Both lookups are static and keep no state, so they serve other programs'
 * bundles as well as this process's own; the constructor uses the first to fill in an object's
 * bundle path. Input that does not fit gives nothing rather than an error.
 */
#include "QLBundle.h"

#include <plist/plist.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "QLPath.h"
#include "QLProcess.h"

namespace quillo::launcher {
namespace {

// Info.plist files are a few kilobytes; anything far larger is not one worth parsing.
constexpr std::streamsize kMaxInfoPlistSize = 1 << 20;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

}  // namespace

const QLBundle& QLBundle::mainBundle() {
  static const QLBundle bundle(currentExecutablePath().value_or(""));
  return bundle;
}

std::optional<std::string> QLBundle::bundlePathContainingExecutable(
    std::string_view executablePath) {
  std::vector<std::string> components = pathComponents(executablePath);
  // root, at least the bundle, "Contents", "MacOS" and the executable itself
  if (components.size() < 5 || components.front() != "/") return std::nullopt;
  // For /opt/Main.app/Contents/MacOS/Quillo, n is 6: the bundle name is at index 2, and keeping
  // the first n - 3 = 3 components gives /opt/Main.app. A folder called just ".app" is refused.
  const size_t n = components.size();
  const std::string& bundleName = components[n - 4];
  if (components[n - 2] != "MacOS" || components[n - 3] != "Contents" || bundleName.size() <= 4 ||
      !bundleName.ends_with(".app")) {
    return std::nullopt;
  }
  components.resize(n - 3);
  return pathWithComponents(components);
}

std::optional<std::string> QLBundle::identifierFromInfoPlistData(std::string_view data) {
  if (data.empty() || data.size() > static_cast<size_t>(kMaxInfoPlistSize)) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  // Owns the tree from here on, so each return below frees it. The item and its text point into
  // the tree, hence the copy in the result.
  PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(root.get(), "CFBundleIdentifier");
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  // Not plist_get_string_val: it aborts the process on a string holding a NUL, which any
  // bundle's Info.plist may contain. Such a string is no identifier.
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(item, &length);
  if (!value || ::strnlen(value, length) != length) return std::nullopt;
  return std::string(value, length);
}

std::optional<std::string> QLBundle::identifierOfBundle(const std::string& bundlePath) {
  std::ifstream file(bundlePath + "/Contents/Info.plist", std::ios::binary);
  if (!file) return std::nullopt;
  std::string data;
  // One byte above the limit, so a larger file still fails the size check in
  // identifierFromInfoPlistData instead of being parsed cut off.
  data.resize(static_cast<size_t>(kMaxInfoPlistSize) + 1);
  file.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(file.gcount()));
  return identifierFromInfoPlistData(data);
}

QLBundle::QLBundle(std::string executablePath) : executablePath_(std::move(executablePath)) {
  if (auto bundle = bundlePathContainingExecutable(executablePath_)) {
    bundlePath_ = *bundle;
    isApplicationBundle_ = true;
    return;
  }
  // Outside a bundle the executable's folder stands in: /usr/bin/tool gives /usr/bin.
  std::vector<std::string> components = pathComponents(executablePath_);
  if (!components.empty()) components.pop_back();
  bundlePath_ = pathWithComponents(components);
}

}  // namespace quillo::launcher
