// How a command of quillo fails: a message for standard error and the program's exit code.
//
// Commands throw CommandError; main() prints "quillo: <message>", drops every unsaved edit of
// the command and exits with the code. Nothing of the engine throws: only this program's own
// code does, and only up to main().
#pragma once

#include <stdexcept>
#include <string>

namespace quillo {

enum ExitCode : int {
  kExitOK = 0,
  kExitFailure = 1,  // the command was understood but cannot be done (an unknown id, ...)
  kExitUsage = 2,    // the command line is wrong (an unknown option, a bad date, ...)
  kExitStore = 74,   // the store could not be opened or written
  kExitBusy = 75,    // another quillo holds the data folder; trying again later will do
};

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int exitCode = kExitFailure)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

[[noreturn]] inline void failUsage(const std::string& message) {
  throw CommandError(message, kExitUsage);
}
[[noreturn]] inline void fail(const std::string& message) {
  throw CommandError(message, kExitFailure);
}

}  // namespace quillo
