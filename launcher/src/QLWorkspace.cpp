#include "QLWorkspace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "QLBundle.h"
#include "QLProcess.h"

extern char** environ;

namespace quillo::launcher {
namespace {

void writeErrno(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
}

// Reads an errno report; 0 (end of file without a word) means there was nothing to report.
ssize_t readReport(int fd, int& error) {
  ssize_t got = -1;
  do {
    got = ::read(fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got;
}

void closeBoth(const int (&fds)[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

// Runs in the application's process between fork and exec: only async-signal-safe calls.
[[noreturn]] void execDetached(char* const argv[], int reportFd) {
  // Keep the report channel clear of the standard descriptors, which are about to be replaced
  // (a caller started without standard streams gets its pipe on 0, 1 or 2).
  int report = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
  if (report < 0) _exit(127);

  if (::chdir("/") != 0) {
    writeErrno(report, errno);
    _exit(127);
  }
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    writeErrno(report, errno);
    _exit(127);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (null != fd && ::dup2(null, fd) < 0) {
      writeErrno(report, errno);
      _exit(127);
    }
  }
  // Nothing the caller had open reaches the application, apart from the report channel,
  // which closes itself on exec.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);

  // Blocked signals and ignored dispositions survive exec; the application starts clean.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);

  ::execve(argv[0], argv, environ);
  writeErrno(report, errno);
  _exit(127);
}

}  // namespace

QLWorkspace& QLWorkspace::sharedWorkspace() {
  static QLWorkspace workspace;
  return workspace;
}

std::vector<QLRunningApplication> QLWorkspace::runningApplications() const {
  std::vector<QLRunningApplication> applications;
  const uid_t user = ::geteuid();
  std::map<std::string, std::optional<std::string>> identifiers;  // one read per bundle
  for (pid_t pid : processIdentifiers()) {
    if (processOwner(pid) != user) continue;
    std::optional<std::string> executable = processExecutablePath(pid);
    if (!executable) continue;
    std::optional<std::string> bundle = QLBundle::bundlePathContainingExecutable(*executable);
    if (!bundle) continue;
    auto known = identifiers.find(*bundle);
    if (known == identifiers.end()) {
      known = identifiers.emplace(*bundle, QLBundle::identifierOfBundle(*bundle)).first;
    }
    applications.push_back({pid, std::move(*executable), std::move(*bundle), known->second});
  }
  return applications;
}

bool QLWorkspace::launchApplication(const std::string& path) const {
  if (!path.starts_with('/')) return false;
  // Everything the children need is made before fork: they may not allocate.
  std::string executable = path;
  char* const argv[] = {executable.data(), nullptr};

  // The application reports a failed exec to the middle process, which reports on to us.
  int toMiddle[2];
  int toCaller[2];
  if (::pipe2(toMiddle, O_CLOEXEC) != 0) return false;
  if (::pipe2(toCaller, O_CLOEXEC) != 0) {
    closeBoth(toMiddle);
    return false;
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    closeBoth(toMiddle);
    closeBoth(toCaller);
    return false;
  }
  if (middle == 0) {
    // The middle process leads a new session and stays only until the application's exec
    // is done: the application is then adopted by the system, never becomes the caller's
    // zombie and, not being a session leader, cannot acquire a controlling terminal. A
    // failed application process is reaped here, so a failed launch leaves nothing behind.
    ::close(toCaller[0]);
    ::setsid();
    const pid_t application = ::fork();
    if (application < 0) {
      writeErrno(toCaller[1], errno);
      _exit(1);
    }
    if (application == 0) {
      ::close(toMiddle[0]);
      ::close(toCaller[1]);
      execDetached(argv, toMiddle[1]);
    }
    ::close(toMiddle[1]);
    int error = 0;
    if (readReport(toMiddle[0], error) == 0) _exit(0);
    while (::waitpid(application, nullptr, 0) < 0 && errno == EINTR) {
    }
    writeErrno(toCaller[1], error);
    _exit(1);
  }
  closeBoth(toMiddle);
  ::close(toCaller[1]);

  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(middle, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // A caller ignoring SIGCHLD has its children reaped by the kernel (ECHILD): the report
  // channel alone tells then.
  const bool middleDone =
      reaped == middle ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : errno == ECHILD;
  int error = 0;
  const ssize_t got = readReport(toCaller[0], error);
  ::close(toCaller[0]);
  return middleDone && got == 0;
}

}  // namespace quillo::launcher
