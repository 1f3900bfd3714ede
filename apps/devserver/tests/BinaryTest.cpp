// The real program: base URL on the first line, serves, ends cleanly on SIGTERM, keeps --db.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "DevServerTestSupport.h"

// POSIX leaves the declaration of environ to the program; posix_spawn gets it below so that the
// child runs with the test's own environment.
extern char** environ;

namespace devserver::testing {
namespace {

// Owns one child process and the read end of a pipe on its standard output. Tests read lines first
// and then call terminate(); a test that stops early leaves the cleanup to the destructor, which
// kills and reaps the child.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), QUILLO_DEVSERVER_BINARY);
    // The pointers refer into the strings of args, so args must not change from here until the
    // spawn. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or read() would never report the end of output
    // after the child exits.
    close(fds[1]);
    out_ = fds[0];
  }

  ~Program() {
    // Once terminate() has reaped the child its pid may belong to another process, so it must not
    // be signalled again.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The next line of output, waiting at most `seconds`.
  std::string readLine(int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (buffered_.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at the deadline even when nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      ssize_t n = read(out_, chunk, sizeof chunk);
      // End of output or an error. Text without a closing newline is not handed out; the caller
      // gets an empty string.
      if (n <= 0) break;
      buffered_.append(chunk, static_cast<size_t>(n));
    }
    auto nl = buffered_.find('\n');
    if (nl == std::string::npos) return {};
    std::string line = buffered_.substr(0, nl);
    // One read may bring several lines, so the rest stays buffered for the next call.
    buffered_.erase(0, nl + 1);
    return line;
  }

  // Sends SIGTERM and answers the exit status, or -1 when it did not end within the time.
  int terminate(int seconds = 20) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Death by a signal becomes 128 plus its number, 143 for SIGTERM, so it can't pass for a
        // clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // poll ignores a negative descriptor, so this is just a pause of 20 ms.
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);
    }
    return -1;
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffered_;
};

TEST(BinaryTest, ServesOnTheAnnouncedURLAndKeepsItsDatabaseAcrossRestarts) {
  auto dir =
      std::filesystem::temp_directory_path() / ("devserver-binary-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string db = (dir / "service.db").string();
  const json::object account{{"name", "Ann"},
                             {"email", "ann@example.com"},
                             {"password", "secret1"},
                             {"password_confirmation", "secret1"},
                             {"test", true}};
  // Only the first run signs up. The login in the second run can succeed only if the account came
  // back from the database file. Port 0 may give each run another port, so the URL is read anew.
  for (int run = 0; run < 2; ++run) {
    Program program({"--port", "0", "--db", db, "--password-hash", "min"});
    ASSERT_TRUE(program.started());
    const std::string url = program.readLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    Client client(url);
    if (run == 0) {
      EXPECT_EQ(client.send("POST", "/signup", account).status, 201);
    }
    Answer login =
        client.send("POST", "/login", {{"email", "ann@example.com"}, {"password", "secret1"}});
    EXPECT_EQ(login.status, 200) << "run " << run;
    EXPECT_EQ(program.terminate(), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(BinaryTest, AdminModePrintsItsTokenOnTheSecondLine) {
  Program program({"--admin"});
  const std::string url = program.readLine();
  const std::string tokenLine = program.readLine();
  ASSERT_EQ(tokenLine.rfind("admin-token: ", 0), 0u) << tokenLine;
  Client client(url);
  // "admin-token: " is 13 characters long, so substr(13) leaves the bare token.
  Answer a =
      client.send("GET", "/admin/faults", {}, {}, {{"X-FH-Admin-Token", tokenLine.substr(13)}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(program.terminate(), 0);
}

// A rate must lie between 0 and 1. The error goes to standard error, so standard output ends
// without a line; by then the program is exiting by itself, and terminate() merely collects its
// status 2.
TEST(BinaryTest, BadArgumentsEndWithAnError) {
  Program program({"--fail-rate", "7"});
  EXPECT_EQ(program.readLine(5), "");
  EXPECT_EQ(program.terminate(), 2);
}

}  // namespace
}  // namespace devserver::testing
