// A SQLite VFS for crash tests, wrapped around the default one and installed as the process's
// default before the store opens. It counts the writes, truncations and syncs SQLite makes and,
// at a chosen one, ends the process in one of two ways:
//   kill       SIGKILL: what the operating system already holds (its page cache) stays;
//   power cut  the files as a disk would hold them after losing power: each one as of its last
//              sync, plus, when tearing, a random part of the later writes in whole sectors.
//              The image of the data folder is written to a second folder, then the process
//              ends at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace crash {

struct PowerCut {
  std::filesystem::path dataFolder;   // what the image is of
  std::filesystem::path imageFolder;  // where it goes
  std::uint64_t seed = 0;             // which unsynced sectors survive
  bool tear = false;                  // false: every unsynced write is lost
  int sectorSize = 4096;
};

struct StopPlan {
  std::uint64_t atOperation = 0;     // 1-based; 0: never
  std::optional<PowerCut> powerCut;  // without one, SIGKILL
};

// The exit code of a process that cut its power.
constexpr int kPowerCutExitCode = 86;

// Registers the shim as the default VFS. Call once, before anything opens a database.
void installShim(const StopPlan& plan);

// The writes, truncations and syncs counted so far.
std::uint64_t operationsCounted();

}  // namespace crash
