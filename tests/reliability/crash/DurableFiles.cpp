/*
 * Tracks what each file under one data folder would hold after a power cut, by standing in front
 * of the process's rename, unlink, remove, fsync and fdatasync. Each wrapper makes the real call
 * and, when it succeeds, records the effect in `entries` under `lock`. A rename or removal stays
 * pending until its folder is synced. Nothing is recorded before followDurableFiles has set the
 * folder; afterwards the query functions read the same map.
 */
#include "DurableFiles.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace crash {
namespace {

namespace fs = std::filesystem;

// One file's name in its folder: what a disk holds after a cut, and what it will hold once the
// folder is synced when the name was made, replaced or removed since.
struct Entry {
  // With nullopt the disk has no file of this name, so a cut leaves none.
  std::optional<std::string> durable;
  bool pending = false;
  // Counts only while `pending` is set; nullopt then means that the folder's sync will settle a
  // removal.
  std::optional<std::string> afterFolderSync;
};

std::mutex lock;
bool following = false;
fs::path folder;
// Keyed by what normal() returns, so a lookup has to pass its path through normal() as well.
std::map<fs::path, Entry> entries;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path normal(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, so a removed file still gets a
  // key.
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path.lexically_normal() : canonical;
}

bool inFolder(const fs::path& path) {
  // Compares whole path components, not characters: with folder /data/app, /data/app/x matches and
  // /data/apple/x does not.
  auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// SQLite's own files go through the VFS shim; its shared-memory index never survives a cut.
bool isSQLiteFile(const fs::path& path) {
  const std::string name = path.filename().string();
  for (const char* ending : {".sqlite", ".sqlite-wal", ".sqlite-shm", ".sqlite-journal"})
    if (name.size() >= std::string(ending).size() &&
        name.compare(name.size() - std::string(ending).size(), std::string::npos, ending) == 0)
      return true;
  return false;
}

std::optional<fs::path> followedPath(const fs::path& raw) {
  if (!following) return std::nullopt;
  fs::path path = normal(raw);
  if (!inFolder(path) || isSQLiteFile(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> pathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target;
}

void nameChanged(const fs::path& path, std::optional<std::string> content) {
  // A name not seen before gets an entry with `durable` unset: until the folder is synced, a cut
  // leaves no such file.
  Entry& entry = entries[path];
  entry.pending = true;
  entry.afterFolderSync = std::move(content);
}

void synced(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  auto path = pathOfDescriptor(fd);
  if (!path) return;
  if (S_ISDIR(info.st_mode)) {
    // Settles direct children only; names in a subfolder wait for that subfolder's own sync.
    for (auto& [name, entry] : entries)
      if (entry.pending && name.parent_path() == *path) {
        entry.durable = std::move(entry.afterFolderSync);
        // A moved-from optional still has a value, so it is emptied by hand.
        entry.afterFolderSync.reset();
        entry.pending = false;
      }
    return;
  }
  auto followed = followedPath(*path);
  if (!followed) return;
  auto found = entries.find(*followed);
  if (found == entries.end()) {
    // Made in place since the start: the content is on the disk, its name not yet.
    nameChanged(*followed, readWhole(*followed));
  } else if (found->second.pending) {
    // The name still waits for its folder, so `durable` must not change yet. With "A" durable and
    // a synced temporary file "B" renamed over it, a cut gives "A" until the folder's sync makes
    // it "B".
    found->second.afterFolderSync = readWhole(*followed);
  } else {
    found->second.durable = readWhole(*followed);
  }
}

template <typename Function>
Function* next(const char* name) {
  // RTLD_NEXT skips the wrapper itself and finds the next definition in the search order; a plain
  // lookup could return the wrapper and recurse.
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void followDurableFiles(const fs::path& dataFolder) {
  std::lock_guard guard(lock);
  folder = normal(dataFolder);
  // Set before the walk, since followedPath returns nullopt while it is false.
  following = true;
  std::error_code ec;
  for (const auto& file : fs::recursive_directory_iterator(folder, ec)) {
    if (!file.is_regular_file(ec)) continue;
    if (auto path = followedPath(file.path())) entries[*path].durable = readWhole(*path);
  }
}

bool isFollowed(const fs::path& path) {
  std::lock_guard guard(lock);
  return followedPath(path).has_value();
}

std::optional<std::string> durableContentOf(const fs::path& path) {
  std::lock_guard guard(lock);
  auto found = entries.find(normal(path));
  return found == entries.end() ? std::nullopt : found->second.durable;
}

std::vector<fs::path> followedPaths() {
  std::lock_guard guard(lock);
  std::vector<fs::path> paths;
  for (const auto& [path, entry] : entries) paths.push_back(path);
  return paths;
}

}  // namespace crash

// The process's own calls, wrapped: the engine library resolves these names to the program's
// definitions first.
extern "C" {

int rename(const char* from, const char* to) {
  static auto* real = crash::next<int(const char*, const char*)>("rename");
  std::lock_guard guard(crash::lock);
  auto target = crash::followedPath(to);
  std::optional<std::string> content;
  // Read before the call, as `from` no longer names the file afterwards.
  if (target) content = crash::readWhole(from);
  const int result = real(from, to);
  if (result == 0) {
    if (auto source = crash::followedPath(from)) crash::nameChanged(*source, std::nullopt);
    if (target) crash::nameChanged(*target, std::move(content));
  }
  return result;
}

int unlink(const char* path) {
  static auto* real = crash::next<int(const char*)>("unlink");
  std::lock_guard guard(crash::lock);
  auto followed = crash::followedPath(path);
  const int result = real(path);
  if (result == 0 && followed) crash::nameChanged(*followed, std::nullopt);
  return result;
}

int remove(const char* path) {
  static auto* real = crash::next<int(const char*)>("remove");
  std::lock_guard guard(crash::lock);
  auto followed = crash::followedPath(path);
  const int result = real(path);
  if (result == 0 && followed) crash::nameChanged(*followed, std::nullopt);
  return result;
}

int fsync(int fd) {
  static auto* real = crash::next<int(int)>("fsync");
  // The real sync runs before the lock is taken, so a slow disk does not hold up the other wrapped
  // calls.
  const int result = real(fd);
  std::lock_guard guard(crash::lock);
  if (result == 0 && crash::following) crash::synced(fd);
  return result;
}

int fdatasync(int fd) {
  static auto* real = crash::next<int(int)>("fdatasync");
  const int result = real(fd);
  std::lock_guard guard(crash::lock);
  if (result == 0 && crash::following) crash::synced(fd);
  return result;
}

}  // extern "C"
