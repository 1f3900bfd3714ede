/*
 * Puts a SQLite VFS in front of the default one and counts every write, truncation and sync that
 * passes through it. When the count reaches the planned operation, the process is killed or, for a
 * power cut, first writes an image of the data folder as a disk could hold it. For that image,
 * `shadows` keeps each SQLite file's synced content and its later changes, while DurableFiles
 * answers for the files beside the store. The count and the shadows are guarded by `ioLock`.
 * installShim has to run before a database is opened through the shim.
 */
#include "PowerCutVFS.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DurableFiles.h"

namespace crash {
namespace {

namespace fs = std::filesystem;

// What a disk holds of one file: its content as of the last sync, and what was written or cut
// off since, in order.
struct Shadow {
  // Built by position in shimWrite and shimTruncate, so the order of the fields matters.
  struct Change {
    sqlite3_int64 offset = 0;
    std::string bytes;        // a write
    bool truncation = false;  // else a truncation to `offset`
  };
  std::string durable;
  std::vector<Change> pending;
};

// SQLite sees only a sqlite3_file pointer and the shim casts it back, so `base` must stay the
// first member. The memory comes raw from SQLite: shimOpen constructs `path` in place and
// shimClose destroys it.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  std::string path;  // empty for a file without a name (a temporary one)
};

sqlite3_vfs* realVFS = nullptr;
sqlite3_vfs shimVFS;
sqlite3_io_methods shimMethods;
StopPlan plan;
// One lock for every write, truncation and sync and for the cut, so the image is never taken
// in the middle of one.
std::mutex ioLock;
std::uint64_t counted = 0;
// Keyed by the name SQLite passed to xOpen. cutPower looks up the paths of its folder walk as
// plain strings, so both must be spelled alike to match.
std::map<std::string, Shadow> shadows;

sqlite3_file* realOf(sqlite3_file* file) {
  return reinterpret_cast<ShimFile*>(file)->real;
}

// Shadows are kept only for a power cut. A plain kill needs none, because what was written stays
// with the operating system.
bool tracking() {
  return plan.powerCut.has_value();
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void applyChange(std::string& content, const Shadow::Change& change) {
  const auto offset = static_cast<size_t>(change.offset);
  if (change.truncation) {
    // Can grow the content as well as cut it; added bytes are zeros.
    content.resize(offset);
    return;
  }
  // A write past the end fills the gap with zeros: 50 bytes at offset 200 of a 100-byte content
  // make it 250 long, with bytes 100 to 199 zero.
  if (content.size() < offset + change.bytes.size()) content.resize(offset + change.bytes.size());
  std::memcpy(content.data() + offset, change.bytes.data(), change.bytes.size());
}

// A write torn the way a disk that lost power leaves it: each whole sector of it either
// reached the platter or did not.
void applyTorn(const Shadow::Change& change, std::mt19937_64& random, int sectorSize,
               std::string& base, size_t* keptSectors) {
  const auto sector = static_cast<sqlite3_int64>(sectorSize);
  const sqlite3_int64 end = change.offset + static_cast<sqlite3_int64>(change.bytes.size());
  for (sqlite3_int64 start = change.offset; start < end;) {
    // Cuts at sector boundaries of the file, not of the write. With 512-byte sectors, 1000 bytes
    // at offset 300 become the pieces 300-512, 512-1024 and 1024-1300, and each is kept or lost on
    // its own.
    const sqlite3_int64 stop = std::min(end, (start / sector + 1) * sector);
    if (random() % 2 == 0) {
      Shadow::Change piece;
      piece.offset = start;
      piece.bytes = change.bytes.substr(static_cast<size_t>(start - change.offset),
                                        static_cast<size_t>(stop - start));
      applyChange(base, piece);
      ++*keptSectors;
    }
    start = stop;
  }
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Writes straight to the descriptor, because _exit flushes no stdio buffers and a buffered line
// would be lost.
void report(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// Writes the data folder as the disk holds it after the cut, then ends the process without
// running anything more of it.
[[noreturn]] void cutPower() {
  // Runs with `ioLock` held by the shim call that triggered it, and needs plan.powerCut to be set.
  // The DurableFiles queries below take their own lock inside it; nothing there takes `ioLock`, so
  // the two cannot deadlock.
  const PowerCut& cut = *plan.powerCut;
  // The seed fixes the sequence of random draws: one for each torn piece and one for each pending
  // truncation.
  std::mt19937_64 random(cut.seed);
  size_t pendingWrites = 0, keptSectors = 0;
  std::error_code ec;
  // Clears an earlier image, whose leftover files would otherwise look as if they had survived
  // this cut.
  fs::remove_all(cut.imageFolder, ec);
  fs::create_directories(cut.imageFolder);
  for (const auto& entry : fs::recursive_directory_iterator(cut.dataFolder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string path = entry.path().string();
    const fs::path target = cut.imageFolder / fs::relative(entry.path(), cut.dataFolder);
    // The wal-index is shared memory: SQLite rebuilds it from the log on the next open.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, "-shm") == 0) continue;
    auto shadow = shadows.find(path);
    // No shadow means the file was not opened by name through the shim. A followed file gets its
    // durable content, or is left out when its name has not reached the disk; another one is
    // copied as it stands.
    if (shadow == shadows.end()) {
      if (isFollowed(entry.path())) {
        if (auto content = durableContentOf(entry.path())) writeFile(target, *content);
        continue;
      }
      fs::create_directories(target.parent_path());
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      continue;
    }
    // Starts from the synced content. Without `tear`, all the pending changes are dropped; with
    // it, each may land in part, in the order it was made.
    std::string content = shadow->second.durable;
    for (const auto& change : shadow->second.pending) {
      // A truncation has no sectors to tear, so it is applied whole or not at all.
      if (change.truncation) {
        if (cut.tear && random() % 2 == 0) applyChange(content, change);
        continue;
      }
      ++pendingWrites;
      if (cut.tear) applyTorn(change, random, cut.sectorSize, content, &keptSectors);
    }
    writeFile(target, content);
  }
  // Removed since their folder was last synced: still on the disk.
  for (const auto& path : followedPaths()) {
    // Files that still exist were handled by the walk above.
    if (fs::exists(path, ec)) continue;
    if (auto content = durableContentOf(path))
      writeFile(cut.imageFolder / fs::relative(path, cut.dataFolder), *content);
  }
  report("power-cut pending_writes=" + std::to_string(pendingWrites) +
         " kept_sectors=" + std::to_string(keptSectors));
  _exit(kPowerCutExitCode);
}

// Counts one operation and stops the process when it is the chosen one (before it is done).
void countOperation() {
  // Callers hold `ioLock` and call this before the real operation. With atOperation 3, two
  // operations are done and the third never reaches the file; with 0 the process is never stopped
  // and the operations are only counted.
  ++counted;
  if (plan.atOperation == 0 || counted != plan.atOperation) return;
  if (plan.powerCut) cutPower();
  // SIGKILL cannot be caught, so no handler or destructor gets to tidy up.
  raise(SIGKILL);
}

int shimClose(sqlite3_file* file) {
  int rc = realOf(file)->pMethods->xClose(realOf(file));
  // SQLite frees the memory without running destructors, so the string is destroyed here by hand.
  reinterpret_cast<ShimFile*>(file)->path.~basic_string();
  return rc;
}

int shimRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int shimWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  std::lock_guard lock(ioLock);
  countOperation();
  int rc = realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
  const std::string& path = reinterpret_cast<ShimFile*>(file)->path;
  // Recorded only once the real write has succeeded, so the shadow does not get ahead of the file.
  // Files without a name have no place in the image.
  if (rc == SQLITE_OK && tracking() && !path.empty())
    shadows[path].pending.push_back(
        {offset, std::string(static_cast<const char*>(buffer), static_cast<size_t>(amount)),
         false});
  return rc;
}

int shimTruncate(sqlite3_file* file, sqlite3_int64 size) {
  std::lock_guard lock(ioLock);
  countOperation();
  int rc = realOf(file)->pMethods->xTruncate(realOf(file), size);
  const std::string& path = reinterpret_cast<ShimFile*>(file)->path;
  if (rc == SQLITE_OK && tracking() && !path.empty())
    shadows[path].pending.push_back({size, {}, true});
  return rc;
}

int shimSync(sqlite3_file* file, int flags) {
  std::lock_guard lock(ioLock);
  countOperation();
  int rc = realOf(file)->pMethods->xSync(realOf(file), flags);
  const std::string& path = reinterpret_cast<ShimFile*>(file)->path;
  if (rc == SQLITE_OK && tracking() && !path.empty()) {
    Shadow& shadow = shadows[path];
    // Replays the changes in order, as later ones may overlap earlier ones: "abcd" with "XY"
    // written at 1 and then truncated to 3 becomes "aXYd", then "aXY".
    for (const auto& change : shadow.pending) applyChange(shadow.durable, change);
    shadow.pending.clear();
  }
  return rc;
}

// This call and the locking, control and shared-memory ones below go straight to the real file:
// they are not counted and leave the shadows alone.
int shimFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return realOf(file)->pMethods->xFileSize(realOf(file), size);
}
int shimLock(sqlite3_file* file, int level) {
  return realOf(file)->pMethods->xLock(realOf(file), level);
}
int shimUnlock(sqlite3_file* file, int level) {
  return realOf(file)->pMethods->xUnlock(realOf(file), level);
}
int shimCheckReservedLock(sqlite3_file* file, int* out) {
  return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int shimFileControl(sqlite3_file* file, int op, void* argument) {
  return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}
int shimSectorSize(sqlite3_file* file) {
  return realOf(file)->pMethods->xSectorSize(realOf(file));
}
int shimDeviceCharacteristics(sqlite3_file* file) {
  return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
int shimShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** out) {
  return realOf(file)->pMethods->xShmMap(realOf(file), page, pageSize, extend, out);
}
int shimShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* file) {
  realOf(file)->pMethods->xShmBarrier(realOf(file));
}
int shimShmUnmap(sqlite3_file* file, int deleteFlag) {
  return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  // The real VFS's file object lies directly behind the shim's, in the space that szOsFile
  // reserves for both.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  int rc = realVFS->xOpen(realVFS, name, shim->real, flags, outFlags);
  if (rc != SQLITE_OK || !shim->real->pMethods) {
    // Null methods tell SQLite not to call xClose, so shimClose never meets a `path` that was not
    // constructed.
    file->pMethods = nullptr;
    return rc;
  }
  new (&shim->path) std::string(name ? name : "");
  file->pMethods = &shimMethods;
  // A second open of the same name keeps the existing shadow, since reading the file again would
  // take its unsynced writes as durable.
  if (tracking() && name) {
    std::lock_guard lock(ioLock);
    // A file already on disk when this process first opens it is taken as synced.
    if (!shadows.count(name)) shadows[name].durable = readWhole(name);
  }
  return SQLITE_OK;
}

int shimDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
  std::lock_guard lock(ioLock);
  int rc = realVFS->xDelete(realVFS, name, syncDirectory);
  // Forgets the content and the pending changes, so a file made later under the same name does not
  // inherit them. Deletions are not counted as operations.
  if (rc == SQLITE_OK) shadows.erase(name);
  return rc;
}

// Here and below the real VFS is passed on in place of the shim, since its methods may rely on
// fields of their own object.
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return realVFS->xAccess(realVFS, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return realVFS->xFullPathname(realVFS, name, size, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) {
  return realVFS->xDlOpen(realVFS, name);
}
void shimDlError(sqlite3_vfs*, int size, char* out) {
  realVFS->xDlError(realVFS, size, out);
}
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return realVFS->xDlSym(realVFS, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) {
  realVFS->xDlClose(realVFS, handle);
}
int shimRandomness(sqlite3_vfs*, int size, char* out) {
  return realVFS->xRandomness(realVFS, size, out);
}
int shimSleep(sqlite3_vfs*, int microseconds) {
  return realVFS->xSleep(realVFS, microseconds);
}
int shimCurrentTime(sqlite3_vfs*, double* out) {
  return realVFS->xCurrentTime(realVFS, out);
}
int shimGetLastError(sqlite3_vfs*, int size, char* out) {
  // A VFS may leave this method null; 0 is returned then.
  return realVFS->xGetLastError ? realVFS->xGetLastError(realVFS, size, out) : 0;
}
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return realVFS->xCurrentTimeInt64(realVFS, out);
}

}  // namespace

void installShim(const StopPlan& stopPlan) {
  // Set first, because tracking() and countOperation read it on every shimmed write, truncation
  // and sync.
  plan = stopPlan;
  if (plan.powerCut) followDurableFiles(plan.powerCut->dataFolder);
  // Looked up before the shim is registered as the default. A second installShim would find the
  // shim itself and make it call itself without end, so this runs once per process.
  realVFS = sqlite3_vfs_find(nullptr);
  // Version 2 of the file methods: no memory-mapped reads, so every byte SQLite gets has
  // passed through here.
  shimMethods = sqlite3_io_methods{};
  shimMethods.iVersion = 2;
  shimMethods.xClose = shimClose;
  shimMethods.xRead = shimRead;
  shimMethods.xWrite = shimWrite;
  shimMethods.xTruncate = shimTruncate;
  shimMethods.xSync = shimSync;
  shimMethods.xFileSize = shimFileSize;
  shimMethods.xLock = shimLock;
  shimMethods.xUnlock = shimUnlock;
  shimMethods.xCheckReservedLock = shimCheckReservedLock;
  shimMethods.xFileControl = shimFileControl;
  shimMethods.xSectorSize = shimSectorSize;
  shimMethods.xDeviceCharacteristics = shimDeviceCharacteristics;
  // SQLite needs these four shared-memory methods for write-ahead logging across connections.
  shimMethods.xShmMap = shimShmMap;
  shimMethods.xShmLock = shimShmLock;
  shimMethods.xShmBarrier = shimShmBarrier;
  shimMethods.xShmUnmap = shimShmUnmap;

  shimVFS = sqlite3_vfs{};
  shimVFS.iVersion = 2;
  // SQLite allocates this many bytes per open file: the shim's part, then the real one's.
  shimVFS.szOsFile = static_cast<int>(sizeof(ShimFile)) + realVFS->szOsFile;
  shimVFS.mxPathname = realVFS->mxPathname;
  shimVFS.zName = "crash-shim";
  shimVFS.xOpen = shimOpen;
  shimVFS.xDelete = shimDelete;
  shimVFS.xAccess = shimAccess;
  shimVFS.xFullPathname = shimFullPathname;
  shimVFS.xDlOpen = shimDlOpen;
  shimVFS.xDlError = shimDlError;
  shimVFS.xDlSym = shimDlSym;
  shimVFS.xDlClose = shimDlClose;
  shimVFS.xRandomness = shimRandomness;
  shimVFS.xSleep = shimSleep;
  shimVFS.xCurrentTime = shimCurrentTime;
  shimVFS.xGetLastError = shimGetLastError;
  shimVFS.xCurrentTimeInt64 = shimCurrentTimeInt64;
  // The 1 makes the shim the default VFS, so connections opened without naming one go through it.
  sqlite3_vfs_register(&shimVFS, 1);
}

std::uint64_t operationsCounted() {
  // Takes the lock because another thread may be inside a counted operation.
  std::lock_guard lock(ioLock);
  return counted;
}

}  // namespace crash
