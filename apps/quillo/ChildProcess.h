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
  // With a terminal: whether it echoed typed text once the child had ended.
  std::optional<bool> terminalEchoes;
};

// What is typed on the child's terminal: `text` once the terminal has shown `after` (looked
// for in what came after the previous entry's), or, with a signal, that signal sent instead.
struct TerminalInput {
  std::string after;
  std::string text;
  int signal = 0;
};

struct ChildOptions {
  std::map<std::string, std::string> environment;  // set (or, with an empty value, unset)
  std::optional<std::string> input;                // standard input (else /dev/null)
  std::string workingDirectory;                    // empty: the caller's
  // Standard output is a pseudo-terminal instead of a pipe, and the child's controlling
  // terminal (/dev/tty).
  bool standardOutputIsTerminal = false;
  std::vector<TerminalInput> typed;  // with standardOutputIsTerminal, in order
};

// Starts `program` with `arguments`, feeds it the input and waits for it. The child runs in a
// session of its own: without standardOutputIsTerminal it has no terminal at all, so it never
// reads from the caller's. nullopt when it could not be started.
std::optional<ChildResult> runChild(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const ChildOptions& options = {});

// The path of the running program.
std::string currentExecutable();

}  // namespace quillo
