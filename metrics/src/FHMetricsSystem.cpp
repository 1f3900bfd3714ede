/*
 * Wraps the POSIX calls for environment lookups, machine facts, random identifiers and files. The
 * two atomic writers share writeTemporaryBeside(), which puts the full contents on disk under a
 * temporary name; they differ in the last step, where one renames over the target and the other
 * links to a name that must be free. The lookups of folders and language try one source after
 * another and end in a default.
 */
#include "FHMetricsSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace fhmetrics {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string homeDirectory() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::string xdgFolder(const char* variable, const char* fallback) {
  std::string value = environment(variable);
  if (!value.empty() && value.front() == '/') return value;
  return homeDirectory() + "/" + fallback;
}

void trimTrailingSpace(std::string& text) {
  // Device-tree strings end in a zero byte and sysfs values in a newline; both have to go before
  // the emptiness test in readMachineName().
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r' || text.back() == '\0')) {
    text.pop_back();
  }
}

}  // namespace

std::string xdgDataHome() {
  return xdgFolder("XDG_DATA_HOME", ".local/share");
}
std::string xdgConfigHome() {
  return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string readMachineName() {
  for (const char* path :
       {"/sys/class/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[256];
    ssize_t length = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (length <= 0) continue;
    std::string name(buffer, static_cast<size_t>(length));
    trimTrailingSpace(name);
    if (!name.empty()) return name;
  }
  return std::string();
}

std::string kernelVersion() {
  utsname names{};
  int numbers[3] = {0, 0, 0};
  if (uname(&names) == 0) {
    const char* p = names.release;
    // "6.8.0-41-generic" gives 6, 8 and 0 and stops at the hyphen; "6.10-rc1" stops after 10 and
    // leaves the patch number 0.
    for (int i = 0; i < 3; ++i) {
      if (*p < '0' || *p > '9') break;
      char* end = nullptr;
      numbers[i] = static_cast<int>(std::strtol(p, &end, 10));
      p = end;
      if (*p != '.') break;
      ++p;
    }
  }
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]);
}

std::string languageTagFromLocale(std::string_view locale) {
  // Cuts at whichever of the two marks comes first, so "C.UTF-8" shrinks to "C" and yields no
  // language.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::string();
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string preferredLanguage() {
  std::string languages = environment("LANGUAGE");
  // Just the first entry of the colon-separated list is tried: "de_AT:en" gives "de-AT". An unset
  // variable is an empty text, which yields no tag and leaves the turn to the next.
  std::string first = languages.substr(0, languages.find(':'));
  for (const std::string& candidate :
       {first, environment("LC_ALL"), environment("LC_MESSAGES"), environment("LANG")}) {
    std::string tag = languageTagFromLocale(candidate);
    if (!tag.empty()) return tag;
  }
  return "en";
}

std::string newUUIDText() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  // The fallback overwrites the 16 bytes from the start, including those getrandom() had filled.
  if (filled < sizeof bytes) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  // Forces the 13th digit to 4 and, one line down, the 17th to 8, 9, A or B: a byte 0xAB here
  // becomes 0x4B, and 0xFF there becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (unsigned char byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

bool makeDirectories(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  size_t slash = path.find_last_of('/');
  // Parents come first: for "/a/b" the call recurses on "/a" and ends at the first folder that
  // exists. A slash at index 0 is the root and needs no creating.
  if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash))) {
    return false;
  }
  // EEXIST counts as success because another process may create the folder after the stat(), and
  // because a trailing slash, as in "/a/b/", makes the recursion create the same folder first.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                   static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
                   static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A failed read discards what came before, so a caller does not take a part for the whole. An
    // empty file is an empty string, not nullopt.
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return contents;
}

namespace {

// `contents` in a new private file beside `path`, flushed to disk; its name, or nullopt.
std::optional<std::string> writeTemporaryBeside(const std::string& path,
                                                std::string_view contents) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash))) {
    return std::nullopt;
  }
  // The file sits in the target's own folder because rename() and link() cannot cross file
  // systems. mkostemp() replaces the six X in place, so `temporary` then holds the real name.
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  size_t written = 0;
  while (ok && written < contents.size()) {
    ssize_t got = write(fd, contents.data() + written, contents.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      ok = false;
    else
      written += static_cast<size_t>(got);
  }
  // Without the flush a crash right after the rename can leave an empty file in its place.
  ok = ok && fdatasync(fd) == 0;
  // close() stands first so the descriptor is released even after a failed write; its own error
  // also counts.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(temporary.c_str());
    return std::nullopt;
  }
  return temporary;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view contents) {
  std::optional<std::string> temporary = writeTemporaryBeside(path, contents);
  if (!temporary) return false;
  if (rename(temporary->c_str(), path.c_str()) == 0) return true;
  unlink(temporary->c_str());
  return false;
}

NewFileResult writeNewFileAtomically(const std::string& path, std::string_view contents) {
  std::optional<std::string> temporary = writeTemporaryBeside(path, contents);
  if (!temporary) return NewFileResult::Failed;
  // A link is made whole or not at all, and never over a file that is there.
  int result = link(temporary->c_str(), path.c_str());
  // Saved before unlink(), which may overwrite errno. Removing the temporary name leaves the
  // linked file in place, since both names refer to one inode.
  int error = errno;
  unlink(temporary->c_str());
  if (result == 0) return NewFileResult::Written;
  return error == EEXIST ? NewFileResult::Exists : NewFileResult::Failed;
}

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = opendir(path.c_str());
  if (!folder) return names;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(folder);
  return names;
}

// A file that was already gone counts as removed, so a second call also succeeds.
bool removeFile(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace fhmetrics
