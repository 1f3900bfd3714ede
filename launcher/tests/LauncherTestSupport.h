// Real bundle trees, real processes: the helpers the launcher's tests share. Every wait here
// has a deadline and fails the test when it passes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillo::launcher::testing {

inline constexpr double kDeadlineSeconds = 10.0;

// A fresh folder (its real path), removed with everything in it at the end of the scope.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class PlistForm { kXml, kBinary };

// `root` (a libplist node, consumed) in the given form.
std::string serialisePlist(void* root, PlistForm form);

// Writes Contents/Info.plist of `bundle` naming `identifier` (none: a dictionary without one).
void writeInfoPlist(const std::filesystem::path& bundle,
                    const std::optional<std::string>& identifier, PlistForm form = PlistForm::kXml);

// Makes `bundle`/Contents/MacOS/`name` a copy of `executable` (copied, not linked, so the
// process's real path lies inside the bundle).
std::filesystem::path installExecutable(const std::filesystem::path& bundle,
                                        const std::string& name,
                                        const std::filesystem::path& executable);

// A process started from an executable with "--stay": it runs until this object ends.
class StayingProcess {
 public:
  explicit StayingProcess(const std::filesystem::path& executable);
  ~StayingProcess();
  StayingProcess(const StayingProcess&) = delete;
  StayingProcess& operator=(const StayingProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// The running applications are the whole desktop session's: two tests at once that start
// a process with the main application's identifier, or run the launcher, would see each
// other's. Such tests hold this lock (a file lock shared by every test process) throughout.
class SessionLock {
 public:
  SessionLock();  // fails the test when the lock is not free within the deadline
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  int fd_ = -1;
};

// Makes this process the adopter of its descendants' orphans, so that whatever a launcher
// started (or left behind) turns up as a child here, and reaps what is left at the end.
class AdoptedChildren {
 public:
  AdoptedChildren();
  ~AdoptedChildren();  // kills and reaps the children still there
  AdoptedChildren(const AdoptedChildren&) = delete;
  AdoptedChildren& operator=(const AdoptedChildren&) = delete;
};

struct ChildProcess {
  pid_t pid;
  char state;  // 'Z' for a zombie
};
// The current children of this process, zombies included.
std::vector<ChildProcess> currentChildren();

// Starts `executable` with `arguments` (and `environment` added), waits for it to exit within
// the deadline and returns its wait status and what it wrote to its standard output and error
// (status -1 and a test failure when it does not exit in time). With `closeStreams` it starts
// without any standard stream.
struct ProgramResult {
  int status = -1;
  std::string output;
};
ProgramResult runProgram(const std::filesystem::path& executable,
                         const std::vector<std::string>& arguments = {},
                         const std::map<std::string, std::string>& environment = {},
                         bool closeStreams = false);

// Waits for the child `pid` to exit and reaps it; false (after killing it) at the deadline.
bool reapWithin(pid_t pid, double seconds = kDeadlineSeconds);

// Polls `condition` until it holds or `seconds` pass.
bool waitUntil(const std::function<bool()>& condition, double seconds = kDeadlineSeconds);

// The records ("launched.<pid>") a fake application wrote into `folder`, parsed as key=value.
std::vector<std::map<std::string, std::string>> launchRecords(const std::filesystem::path& folder);

// Opens and closes the FIFO `hold` for writing once a reader waits on it; false at the deadline.
bool releaseHold(const std::filesystem::path& fifo);

}  // namespace quillo::launcher::testing
