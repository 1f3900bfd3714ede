/*
 * Installs and removes the autostart entry that starts an executable at login. Registration builds
 * the whole text first, then makes the folder, writes a temporary file beside the target and
 * renames it into place. A path that cannot be encoded therefore touches nothing on disk, and a
 * failed write leaves an earlier entry as it was. Registering and removing report failure as
 * false, with a message in the caller's error string.
 */
#include "QLLoginItem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QLPath.h"

namespace quillo::launcher {
namespace {

std::string describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

bool makeDirectories(const std::string& directory, std::string& error) {
  std::vector<std::string> components = pathComponents(directory);
  std::vector<std::string> prefix;
  // Works down one prefix at a time: /home/u/.config tries /, /home, /home/u and then the whole.
  // EEXIST also covers a plain file of that name, so the stat after the loop has to confirm that
  // the result is a folder.
  for (const std::string& component : components) {
    prefix.push_back(component);
    const std::string path = pathWithComponents(prefix);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      error = describe("cannot create", path, errno);
      return false;
    }
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "not a folder: " + directory;
    return false;
  }
  return true;
}

bool writeAll(int fd, std::string_view data) {
  // A short write is no failure: the part taken is dropped and the loop goes on with the rest.
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> loginItemDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  std::string homePath = home ? home : "";
  // The password database is asked when HOME is unset or empty; a relative HOME is not replaced
  // and ends in nothing below.
  if (homePath.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
      homePath = entry->pw_dir;
    }
  }
  if (homePath.empty() || homePath[0] != '/') return std::nullopt;
  return homePath + "/.config/autostart";
}

std::optional<std::string> loginItemExecArgument(std::string_view path) {
  // For example, /opt/50%$x becomes "/opt/50%%\\$x", quotes included: reading the file turns the
  // two backslashes into one, which then escapes the dollar sign inside the quotes.
  std::string quoted = "\"";
  for (char c : path) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    switch (c) {
      // Inside quotes these take a backslash; the file's string escaping then doubles
      // every backslash, so a literal backslash ends up as four.
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '%':  // field codes
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::optional<std::string> loginItemEntry(std::string_view executablePath) {
  std::optional<std::string> exec = loginItemExecArgument(executablePath);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillo Helper\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool registerLoginItem(const std::string& executablePath, const std::string& directory,
                       std::string& error) {
  std::optional<std::string> entry = loginItemEntry(executablePath);
  if (!entry) {
    error = "the path cannot stand in an autostart entry: " + executablePath;
    return false;
  }
  if (!makeDirectories(directory, error)) return false;

  const std::string target = directory + "/" + kQLLoginItemFileName;
  // In the target's own folder, because rename cannot cross file systems; the process identifier
  // keeps two registrations running at once from sharing a file.
  const std::string temporary = target + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = describe("cannot write", temporary, errno);
    return false;
  }
  // The data is flushed before the rename, so that a crash does not leave the final name on an
  // empty or partial file.
  const bool written = writeAll(fd, *entry) && ::fsync(fd) == 0;
  // Saved now because close may overwrite errno.
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    error = describe("cannot write", temporary, written ? errno : writeError);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = describe("cannot replace", target, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool unregisterLoginItem(const std::string& directory, std::string& error) {
  const std::string target = directory + "/" + kQLLoginItemFileName;
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
    error = describe("cannot remove", target, errno);
    return false;
  }
  return true;
}

}  // namespace quillo::launcher
