// Runs a program to its end and keeps what it wrote: for the demo, which shows quillo's own
// commands as a user would type them, and for the tests, which run quillo as a user would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

struct ChildResult {
  int exitCode = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::map<std::string, std::string> environment;  // set (or, with an empty value, unset)
  std::optional<std::string> input;                // standard input (else /dev/null)
  std::string workingDirectory;                    // empty: the caller's
  bool standardOutputIsTerminal = false;           // a pseudo-terminal instead of a pipe
};

// Starts `program` with `arguments`, feeds it the input and waits for it. nullopt when it
// could not be started.
std::optional<ChildResult> runChild(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const ChildOptions& options = {});

// The path of the running program.
std::string currentExecutable();

}  // namespace quillo
