/*
 * Runs a program as a child process and learns its address from the first line it prints. start()
 * spawns the child with its output on a pipe, readLine() waits for that line up to a deadline, and
 * the resulting object owns both the process and the read end. Ownership moves with the object,
 * and the destructor of the last owner stops the child.
 */
#include "ServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

extern char** environ;

namespace {

// Reads one line from `fd` until `deadline`; nullopt on end of file or time-out.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the top, where the deadline decides, so
    // a signal cannot shorten the wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

std::string executableDirectory() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

std::optional<ServiceProcess> ServiceProcess::start(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    double timeoutSeconds) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // argv holds pointers into these strings, so `all` must not change before the spawn.
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write end; otherwise the read would never see end of file when the
  // child exits without printing a line.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  auto line = readLine(pipeFds[0], deadline);
  ServiceProcess process(pid, pipeFds[0], line.value_or(""));
  if (!line || line->rfind("http://", 0) != 0) return std::nullopt;  // ~ServiceProcess reaps it
  return process;
}

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : pid_(other.pid_), output_(other.output_), baseURL_(std::move(other.baseURL_)) {
  other.pid_ = -1;
  other.output_ = -1;
}

ServiceProcess::~ServiceProcess() {
  if (output_ >= 0) close(output_);
  // kill() with 0 or -1 would signal a whole set of processes; a moved-from object holds -1 and
  // stops here.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}
