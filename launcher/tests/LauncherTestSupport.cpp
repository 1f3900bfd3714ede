/*
 * Builds bundle folders on disk, starts real programs from them and watches those processes
 * through Linux interfaces (pidfd, /proc, flock, child subreaper). Waits for processes share one
 * pattern: a steady-clock deadline is fixed once, exitsBy polls until the process has ended or
 * time is up, and only then does reap collect the status, after a SIGKILL if the process was late.
 * Conditions that cannot be polled through a descriptor go through waitUntil. The scope objects
 * undo their work in their destructors, so the order in which a test declares them decides the
 * order of cleanup.
 */
#include "LauncherTestSupport.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillo::launcher::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Cuts to whole milliseconds, so 1.9 ms left gives 1. A passed deadline gives 0 and not a negative
// number, because poll() takes a negative timeout as "wait forever".
int remainingMilliseconds(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Clock::time_point deadlineIn(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Waits for the child to exit without reaping it; false when the deadline passes first.
bool exitsBy(pid_t pid, Clock::time_point deadline) {
  // Through syscall(): this glibc's <sys/pidfd.h> declares the call without C linkage.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means that no such process exists, which counts as having exited; other errors count as
  // not having exited.
  if (pidfd < 0) return errno == ESRCH;
  pollfd watch{pidfd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watch, 1, remainingMilliseconds(deadline));
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  return ready > 0;
}

// Blocks with no deadline of its own, so callers first see the process exit or send it SIGKILL.
// Gives nothing when `pid` is not a child of this process or was reaped before.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return std::nullopt;
  return status;
}

std::map<std::string, std::string> parseRecord(const fs::path& file) {
  std::map<std::string, std::string> record;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without '=' are
    // dropped, and a repeated key keeps its last value.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

// The text of a /proc file, or "" once its process is gone (the read then fails with ESRCH,
// which a stream would throw for).
std::string readProcFile(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  ::close(fd);
  // A failed read also discards what was read before it, so callers never parse half a file.
  return got < 0 ? std::string() : text;
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
  // mkdtemp overwrites the six X's in place, which is why the pattern is a mutable string. On
  // failure path_ stays empty, and the destructor then removes nothing.
  std::string pattern = (fs::temp_directory_path() / "ql-launcher-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = fs::canonical(pattern);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string serialisePlist(plist_t root, PlistForm form) {
  char* data = nullptr;
  uint32_t length = 0;
  if (form == PlistForm::kXml) {
    plist_to_xml(root, &data, &length);
  } else {
    plist_to_bin(root, &data, &length);
  }
  plist_free(root);
  // The length is passed explicitly because a binary property list may contain zero bytes, at
  // which a plain C string would end.
  std::string text(data ? data : "", data ? length : 0);
  std::free(data);
  return text;
}

void writeInfoPlist(const fs::path& bundle, const std::optional<std::string>& identifier,
                    PlistForm form) {
  plist_t dict = plist_new_dict();
  // The dictionary takes ownership of the nodes set in it, so freeing the root in serialisePlist
  // frees them too. The name is the folder's without its extension: "Demo.app" gives "Demo".
  plist_dict_set_item(dict, "CFBundleName", plist_new_string(bundle.stem().c_str()));
  if (identifier) {
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier->c_str()));
  }
  const std::string data = serialisePlist(dict, form);
  // On failure this returns from the function before anything is written, which gtest permits only
  // because the function returns void.
  ASSERT_FALSE(data.empty());
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary) << data;
}

fs::path installExecutable(const fs::path& bundle, const std::string& name,
                           const fs::path& executable) {
  const fs::path folder = bundle / "Contents" / "MacOS";
  fs::create_directories(folder);
  const fs::path target = folder / name;
  fs::copy_file(executable, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return target;
}

StayingProcess::StayingProcess(const fs::path& executable) {
  int pipeFds[2];
  // Close-on-exec keeps the write end out of other programs started meanwhile. A copy held there
  // would keep the pipe open, and the staying process would not see end of input when the
  // destructor closes input_.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard input does not inherit close-on-exec, so it survives the exec while
  // both original descriptors are closed by it.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  std::string path = executable.string();
  std::string stay = "--stay";
  char* argv[] = {path.data(), stay.data(), nullptr};
  // glibc's posix_spawn returns once the child has run exec, so the process already runs
  // from the bundle when the constructor returns.
  const int error = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  input_ = pipeFds[1];
  if (error != 0) {
    ADD_FAILURE() << "posix_spawn " << path << ": " << std::strerror(error);
    // Resets the pid so that the destructor does not wait for or signal a process that was never
    // started; input_ is still closed there.
    pid_ = -1;
  }
}

StayingProcess::~StayingProcess() {
  if (input_ >= 0) ::close(input_);  // end of input: the process leaves
  if (pid_ > 0 && !reapWithin(pid_)) ADD_FAILURE() << "staying process " << pid_ << " hung";
}

SessionLock::SessionLock() {
  const fs::path path = fs::temp_directory_path() / "quillo-launcher-tests.lock";
  // An flock belongs to the open file, not to the process, so a started program that inherited the
  // descriptor would keep the lock after this object closed its own. O_CLOEXEC prevents that.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return;
  }
  // Other holders keep it for a fraction of a second; many may queue under ctest -j.
  if (!waitUntil([&] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }, 60.0)) {
    ADD_FAILURE() << "another test held " << path << " past the deadline";
  }
}

SessionLock::~SessionLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

AdoptedChildren::AdoptedChildren() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    ADD_FAILURE() << "PR_SET_CHILD_SUBREAPER: " << std::strerror(errno);
  }
}

AdoptedChildren::~AdoptedChildren() {
  // Takes every current child, including one that a StayingProcess still owns. Declare this object
  // before any StayingProcess, so that it is destroyed after it; otherwise that destructor finds
  // its child already reaped and reports a failure.
  for (const ChildProcess& child : currentChildren()) {
    ::kill(child.pid, SIGKILL);
    reap(child.pid);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::vector<ChildProcess> currentChildren() {
  std::vector<ChildProcess> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read: its file then reads as nothing.
    const std::string stat = readProcFile(entry.path() / "stat");
    // "pid (comm) state ppid ...": comm may hold anything, so read after its last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) Z 7 ..." the rest is " Z 7 ...", which gives state 'Z' and parent 7.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == self) children.push_back({std::stoi(name), state});
  }
  return children;
}

ProgramResult runProgram(const fs::path& executable, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, bool closeStreams) {
  ProgramResult result;
  std::vector<std::string> args{executable.string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Going through a map lets an entry of `environment` replace the inherited one of the same name
  // instead of leaving two in the list.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    const size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : environment) merged[key] = value;
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once envText is complete, since a later push_back could move the
  // strings and leave the pointers dangling. The same holds for args and argv above.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without standard streams nothing in the program refers to the pipe after exec, so the reading
  // loop below meets end of file and the output stays empty.
  if (closeStreams) {
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  }
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (error != 0) {
    ::close(output[0]);
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(error);
    return result;
  }

  // Read until the program (and anything holding its output) lets go, or the deadline.
  const auto deadline = deadlineIn(kDeadlineSeconds);
  char buffer[4096];
  // The deadline covers the whole loop, not each read. The count is a second bound for a program
  // that writes without pause: 100000 reads of at most 4096 bytes, about 410 MB.
  for (int reads = 0; reads < 100000; ++reads) {
    pollfd watch{output[0], POLLIN, 0};
    const int ready = ::poll(&watch, 1, remainingMilliseconds(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << argv[0] << " kept its output open past the deadline";
      break;
    }
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file. It can arrive only because this process closed its own copy of the
    // write end after the spawn.
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(output[0]);

  // Uses the same deadline as the reading, so closing the output early does not earn the program
  // more time. If the deadline has already passed, this is a single check without waiting.
  if (!exitsBy(pid, deadline)) {
    ADD_FAILURE() << argv[0] << " did not exit within " << kDeadlineSeconds << " s";
    ::kill(pid, SIGKILL);
  }
  // This is the raw wait status, not the exit code: on Linux exit code 3 appears as 768 (3 * 256).
  // Take it apart with WIFEXITED and WEXITSTATUS.
  if (auto status = reap(pid)) result.status = *status;
  return result;
}

bool reapWithin(pid_t pid, double seconds) {
  // Also false when the process is gone but cannot be reaped here, for instance because it was
  // reaped before.
  if (exitsBy(pid, deadlineIn(seconds))) return reap(pid).has_value();
  ::kill(pid, SIGKILL);
  reap(pid);
  return false;
}

// Stops calling `condition` as soon as it returns true, so a condition may acquire something, as
// the lock and the FIFO opening do. A call in progress is not interrupted, so it should not block.
bool waitUntil(const std::function<bool()>& condition, double seconds) {
  const auto deadline = deadlineIn(seconds);
  // Half a second gives 501 polls.
  const int maxPolls = static_cast<int>(seconds * 1000) + 1;  // one a millisecond at most
  for (int poll = 0; poll < maxPolls; ++poll) {
    if (condition()) return true;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

std::vector<std::map<std::string, std::string>> launchRecords(const fs::path& folder) {
  std::vector<std::map<std::string, std::string>> records;
  std::error_code error;
  // Records come in directory order, which is unspecified, so tests should not rely on their
  // sequence. A folder that cannot be opened gives none.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with("launched.")) {
      records.push_back(parseRecord(entry.path()));
    }
  }
  return records;
}

bool releaseHold(const fs::path& fifo) {
  int fd = -1;
  const bool opened = waitUntil([&] {
    // With O_NONBLOCK, opening a FIFO for writing fails at once with ENXIO while nobody reads it,
    // where a blocking open would hang past the deadline. A FIFO that does not exist yet is
    // retried in the same way.
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  });
  // Nothing is written: the open lets a reader blocked in its own open go on, and the close gives
  // it end of file.
  if (fd >= 0) ::close(fd);
  return opened;
}

}  // namespace quillo::launcher::testing
