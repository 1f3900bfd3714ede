#include "DataFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CommandError.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace quillo {

namespace {

void makePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw CommandError("cannot make the data folder " + folder.string() + ": " +
                           (error ? error.message() : "a file is in its place"),
                       kExitStore);
  // Titles, notes and addresses live below it: only the user may look in.
  chmod(folder.c_str(), S_IRWXU);
}

void ignoreSignal(int) {}

constexpr long kTickNanoseconds = 50 * 1000 * 1000;

// Waits for an exclusive flock on `fd` for up to `seconds`. A periodic timer aimed at this
// thread alone interrupts the wait now and then to look at the clock (the engine's own threads
// never see the signal, and a tick that comes before the wait begins only costs one period).
bool lockWithin(int fd, double seconds) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK || seconds <= 0) return false;

  struct sigaction quiet {};
  quiet.sa_handler = ignoreSignal;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the signal must end the wait
  // Kept installed afterwards: a tick may still be on its way when the timer is deleted, and
  // the default action would end the program.
  sigaction(SIGALRM, &quiet, nullptr);

  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event.sigev_notify_thread_id = gettid();
  timer_t timer{};
  bool locked = false;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
    itimerspec every{};
    every.it_value.tv_nsec = kTickNanoseconds;
    every.it_interval.tv_nsec = kTickNanoseconds;
    timer_settime(timer, 0, &every, nullptr);
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      if (flock(fd, LOCK_EX) == 0) {
        locked = true;
        break;
      }
      if (errno != EINTR) break;
      clock_gettime(CLOCK_MONOTONIC, &now);
      double waited = static_cast<double>(now.tv_sec - start.tv_sec) +
                      static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
      if (waited >= seconds) break;
    }
    timer_delete(timer);
  }
  return locked;
}

}  // namespace

std::optional<std::filesystem::path> selectDataFolder(const std::optional<std::string>& dataDir) {
  std::optional<std::string> chosen = dataDir;
  if (!chosen) {
    const char* fromEnvironment = std::getenv(kDataDirEnvironmentVariable);
    if (fromEnvironment && *fromEnvironment) chosen = fromEnvironment;
  }
  if (!chosen) return std::nullopt;
  std::error_code error;
  auto root = std::filesystem::absolute(*chosen, error).lexically_normal();
  if (error) throw CommandError("cannot use the data folder " + *chosen, kExitStore);
  makePrivateFolder(root);
  const std::pair<const char*, const char*> folders[] = {
      {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}};
  for (const auto& [variable, leaf] : folders) {
    makePrivateFolder(root / leaf);
    setenv(variable, (root / leaf).c_str(), 1);
  }
  return root;
}

double DataFolderLock::waitSecondsFromEnvironment() {
  const char* text = std::getenv(kLockWaitEnvironmentVariable);
  if (!text || !*text) return 30.0;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  return end && *end == '\0' && seconds >= 0 ? seconds : 30.0;
}

DataFolderLock DataFolderLock::acquire(const std::filesystem::path& appFolder, double waitSeconds) {
  auto path = appFolder / kLockFileName;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0)
    throw CommandError("cannot open the lock " + path.string() + ": " + std::strerror(errno),
                       kExitStore);
  if (!lockWithin(fd, waitSeconds)) {
    close(fd);
    throw CommandError("busy: another quillo is using " + appFolder.string() +
                           "; nothing was changed, try again when it has finished",
                       kExitBusy);
  }
  return DataFolderLock(fd);
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace quillo
