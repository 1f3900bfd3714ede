/*
 * Works out the user's base folders from environment variables, with fallbacks under the home
 * folder. The three XDG getters share one helper that joins their fallback to homeDir(), which
 * tries HOME, then the password database, then the current folder.
 */
#include "platform/FHPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// An absolute path from the environment variable `name`, or an empty path.
std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path underHome(const char* name, const char* fallback) {
  auto path = absoluteFromEnvironment(name);
  return path.empty() ? FHPaths::homeDir() / fallback : path;
}

}  // namespace

namespace FHPaths {

std::filesystem::path homeDir() {
  if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when it knows no limit; the buffer is then 16384 bytes. The strings of the
  // entry point into this buffer, so the path must be built before it goes.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  // The error_code overload does not throw; on failure the result is an empty path.
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

std::filesystem::path configHome() {
  return underHome("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path dataHome() {
  return underHome("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path cacheHome() {
  return underHome("XDG_CACHE_HOME", ".cache");
}

}  // namespace FHPaths
