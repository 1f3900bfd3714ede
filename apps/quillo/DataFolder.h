// Where quillo keeps its files, and the lock that keeps two quillos from working on them at
// the same moment.
//
// With --data-dir DIR (or QUILLO_DATA_DIR) the engine's folders move under DIR: the
// application folder with the store and the log to DIR/data, the user-defaults file to
// DIR/config, caches to DIR/cache. Without either the XDG folders of the user are used. Each
// folder is its own "device": nothing of one is seen from another.
//
// Every command that opens the store holds the data folder's lock (an exclusive flock on
// "quillo.lock" in the application folder) from before the store is opened until the
// program ends, so commands of two processes never interleave: a second one waits, and after
// waiting too long gives up with a clear "busy" error and changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillo {

inline constexpr const char* kDataDirEnvironmentVariable = "QUILLO_DATA_DIR";
// Seconds a command waits for the lock of its data folder (default 30).
inline constexpr const char* kLockWaitEnvironmentVariable = "QUILLO_LOCK_WAIT";
inline constexpr const char* kLockFileName = "quillo.lock";

// Points the engine's folders under `dataDir` (or $QUILLO_DATA_DIR); returns the folder
// chosen, or nothing when the XDG defaults stay. Throws CommandError when it cannot be made.
std::optional<std::filesystem::path> selectDataFolder(const std::optional<std::string>& dataDir);

class DataFolderLock {
 public:
  // Takes the lock in `appFolder`, waiting up to `waitSeconds`; CommandError (kExitBusy)
  // when another process holds it longer, (kExitStore) when the lock file cannot be made.
  static DataFolderLock acquire(const std::filesystem::path& appFolder, double waitSeconds);
  static double waitSecondsFromEnvironment();

  DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  ~DataFolderLock();

 private:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quillo
