/*
 * Answers questions about processes from /proc: numeric folder names give the identifiers, exe
 * links the executables, and folder owners the users. A failed lookup gives nothing, or an empty
 * list, because a process may end between two calls.
 */
#include "QLProcess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string_view>

namespace quillo::launcher {
namespace {

std::optional<std::string> readExecutableLink(const std::string& link) {
  // PATH_MAX bounds what the kernel hands back for /proc/<pid>/exe.
  std::array<char, 4096> buffer{};
  ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without saying so, so a result filling the whole buffer may be
  // incomplete and is refused.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<size_t>(length));
  if (!path.starts_with('/')) return std::nullopt;  // e.g. anonymous memory files
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds this suffix once the file is unlinked: "/opt/x (deleted)" becomes "/opt/x".
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::vector<pid_t> processIdentifiers() {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "42" counts, "self" and "4a" do not.
    if (error == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> processExecutablePath(pid_t pid) {
  return readExecutableLink("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::string> currentExecutablePath() {
  return readExecutableLink("/proc/self/exe");
}

std::optional<uid_t> processOwner(pid_t pid) {
  struct stat info {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

}  // namespace quillo::launcher
