// One device of the secrets harness: a data folder worked on by quillo (the build with the full
// request log on), under a guard that ends a run which has not ended by itself within a bound,
// so a keyring that holds a call forever shows as a figure instead of a test that never ends.
// Every run's output goes to the test's transcript, and its exit and duration to a tally.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AccountE2ESupport.h"
#include "FHCredentialTestSupport.h"

namespace reliability {

// What the runs of a test came to.
struct RunTally {
  int runs = 0;
  // Ended by a signal of its own (not by the guard).
  int crashes = 0;
  // Still running at the bound, and ended by the guard.
  int hangs = 0;
  // The slowest run of each command (its first argument), in milliseconds.
  std::map<std::string, long long> slowestMs;
};

class SecretsDevice : public e2e::QuilloCommands {
 public:
  // How long one run may take before the guard ends it: far past the engine's own time-outs
  // for the keyring (about a second for a first call that gets no answer).
  static constexpr int kBoundSeconds = 60;
  // What the coreutils guard exits with when it had to end the run.
  static constexpr int kGuardExit = 124;

  SecretsDevice(std::filesystem::path folder, std::map<std::string, std::string> environment,
                std::string server, std::shared_ptr<e2e::Transcript> transcript,
                std::shared_ptr<RunTally> tally)
      : folder_(std::move(folder)),
        environment_(std::move(environment)),
        server_(std::move(server)),
        transcript_(std::move(transcript)),
        tally_(std::move(tally)),
        guard_(fhcredtest::programPath("timeout")) {}

  const std::filesystem::path& folder() const { return folder_; }

  ::quillo::ChildResult quillo(std::vector<std::string> arguments,
                               std::optional<std::string> input = std::nullopt) const override {
    const std::string command = commandOf(arguments);
    arguments.insert(arguments.begin(),
                     {"--kill-after=5", std::to_string(kBoundSeconds), LOGGING_QUILLO_PROGRAM,
                      "--data-dir", folder_.string(), "--server", server_});
    ::quillo::ChildOptions options;
    options.environment = environment_;
    options.input = std::move(input);
    const auto start = std::chrono::steady_clock::now();
    auto result = ::quillo::runChild(guard_, arguments, options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(result) << "quillo could not be started (through " << guard_ << ")";
    auto done = result.value_or(::quillo::ChildResult{});
    tally(command, done, took.count());
    transcript_->text += done.out;
    transcript_->text += done.err;
    return done;
  }

  // The user as `status --json` shows it; a damaged credentials file may have the engine say
  // so on standard error, which is no failure here.
  bool loggedIn() const {
    auto result = quillo({"--json", "status"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    boost::system::error_code error;
    auto status = boost::json::parse(result.out, error);
    if (error || !status.is_object()) {
      ADD_FAILURE() << "status is not one JSON document: " << result.out.substr(0, 400);
      return false;
    }
    const auto* user = status.as_object().if_contains("user");
    const auto* flag =
        user && user->is_object() ? user->as_object().if_contains("logged_in") : nullptr;
    return flag && flag->is_bool() && flag->as_bool();
  }

  // Where the engine keeps this folder's store and credentials (the store file's folder).
  std::filesystem::path applicationFolder() const {
    auto status = json({"status"});
    return std::filesystem::path(e2e::member(status, "store")).parent_path();
  }

 private:
  // The command's name: its first argument that is not an option.
  static std::string commandOf(const std::vector<std::string>& arguments) {
    for (const auto& a : arguments)
      if (a.rfind("--", 0) != 0) return a;
    return "";
  }

  void tally(const std::string& command, const ::quillo::ChildResult& done, long long ms) const {
    ++tally_->runs;
    if (done.exitCode == kGuardExit || done.exitCode == 128 + SIGKILL) {
      ++tally_->hangs;
      ADD_FAILURE() << "quillo " << command << " did not end within " << kBoundSeconds << " s";
    } else if (done.exitCode >= 128) {
      ++tally_->crashes;
      ADD_FAILURE() << "quillo " << command << " ended by signal " << done.exitCode - 128 << "\n"
                    << done.err;
    }
    auto& slowest = tally_->slowestMs[command];
    if (ms > slowest) slowest = ms;
  }

  std::filesystem::path folder_;
  std::map<std::string, std::string> environment_;
  std::string server_;
  std::shared_ptr<e2e::Transcript> transcript_;
  std::shared_ptr<RunTally> tally_;
  std::string guard_;
};

}  // namespace reliability
