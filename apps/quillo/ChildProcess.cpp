/*
 * Runs a program to its end and collects its standard output, error output and exit code.
 * `runChild` opens the channels, spawns the child, closes the child's ends, lets `exchange` move
 * the data until both outputs have ended, and then waits for the exit status. With a
 * pseudo-terminal as standard output, `exchange` also types prepared entries as their cues appear.
 * No result means that the child could not be started; a child that ran and failed still gives
 * one.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace quillo {

namespace {

// -1 marks an end that is not open. `closeBoth` relies on it, so it can be called on a pipe that
// was never opened or is partly closed.
struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the child, which gets only the copies made by
    // the file actions.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void closeBoth() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
    read = write = -1;
  }
};

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto name = text.substr(0, text.find('='));
    // Changed names are left out here and added below, so each appears once. A change with an
    // empty value is not added back, which removes the variable from the child's environment.
    if (!changes.count(name)) out.push_back(std::move(text));
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `texts`, which must stay alive and unmodified until the spawn call has
// returned. The null at the end is the terminator that argument and environment arrays need.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Types the next entries whose cue the terminal has shown.
void typeOnTerminal(int terminal, pid_t pid, const std::string& shown,
                    const std::vector<TerminalInput>& typed, size_t& next, size_t& from) {
  // `next` and `from` belong to the caller and persist between calls, so each cue is searched only
  // behind the previous one. If the cue "Name: " is found at 0, `from` becomes 6, and a second
  // entry with the same cue waits until it is shown again.
  while (next < typed.size()) {
    const auto& entry = typed[next];
    const size_t cue = shown.find(entry.after, from);
    if (cue == std::string::npos) return;
    from = cue + entry.after.size();
    ++next;
    // An entry with a signal sends it to the child and types nothing.
    if (entry.signal) {
      kill(pid, entry.signal);
      continue;
    }
    size_t done = 0;
    while (done < entry.text.size()) {
      ssize_t n = write(terminal, entry.text.data() + done, entry.text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
}

// Writes the input and reads both outputs at once, so that no pipe fills up and stops the
// child.
void exchange(Pipe& in, Pipe& out, Pipe& err, const std::string& input, ChildResult& result,
              pid_t pid, const ChildOptions& options) {
  size_t written = 0;
  size_t nextTyped = 0, typedFrom = 0;
  const int terminal = options.standardOutputIsTerminal ? out.read : -1;
  // With nothing to send, the pipe is closed at once so that a child reading it sees the end of
  // its input.
  if (input.empty()) {
    close(in.write);
    in.write = -1;
  }
  char buffer[65536];
  while (out.read >= 0 || err.read >= 0) {
    // `poll` skips negative descriptors and reports no events for them, so a channel set to -1
    // simply drops out.
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, because output may still be waiting. The channel is closed
      // only when a read returns 0 or fails for a reason other than an interruption.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Pipe& pipe = i == 0 ? out : err;
      ssize_t n = read(pipe.read, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        if (i == 0 && terminal >= 0)
          typeOnTerminal(terminal, pid, result.out, options.typed, nextTyped, typedFrom);
      } else if (n == 0 || errno != EINTR) {
        // (A pseudo-terminal ends with EIO once the child has closed its side.)
        if (i == 0 && terminal >= 0) {
          // Has to happen before the close below: this is the last moment to see whether the child
          // left echo switched on.
          termios modes{};
          if (tcgetattr(terminal, &modes) == 0) result.terminalEchoes = (modes.c_lflag & ECHO) != 0;
        }
        close(pipe.read);
        pipe.read = -1;
      }
    }
    if (in.write >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in.write, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in.write);
        in.write = -1;
      }
    }
  }
}

}  // namespace

std::optional<ChildResult> runChild(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const ChildOptions& options) {
  Pipe in, out, err;
  std::string terminalPath;
  bool opened = in.open() && err.open();
  if (opened && options.standardOutputIsTerminal) {
    opened = openpty(&out.read, &out.write, nullptr, nullptr, nullptr) == 0;
    if (opened) {
      // `openpty` does not set close-on-exec, so it is set here to match the pipes.
      fcntl(out.read, F_SETFD, FD_CLOEXEC);
      fcntl(out.write, F_SETFD, FD_CLOEXEC);
      char path[256];
      opened = ttyname_r(out.write, path, sizeof path) == 0;
      if (opened) terminalPath = path;
    }
  } else if (opened) {
    opened = out.open();
  }
  if (!opened) {
    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input)
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.standardOutputIsTerminal)
    // Opened in the new session by its leader: the child's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, terminalPath.c_str(), O_RDWR, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto environment = environmentWith(options.environment);
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Makes the child the leader of a new session. This takes effect before the file actions, so
  // opening the terminal there can make it the controlling one.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                       environmentPointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its copies of the child's ends. While it held a write end, the
  // matching output would never report its end and `exchange` would not finish.
  close(in.read);
  close(out.write);
  close(err.write);
  in.read = out.write = err.write = -1;
  if (rc != 0) {
    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    return std::nullopt;
  }
  // A child that stops reading must not end us with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  ChildResult result;
  exchange(in, out, err, options.input.value_or(""), result, pid, options);
  in.closeBoth();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention for a child ended by a signal: signal 9 gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Asks Linux for the path of the running program; an empty string means that the link could not be
// read.
std::string currentExecutable() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

}  // namespace quillo
