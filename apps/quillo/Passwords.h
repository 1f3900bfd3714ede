// Passwords for the account commands: typed on the controlling terminal without echo, or,
// with --password-stdin, the lines of standard input. Never taken from the command line,
// never printed, never logged.
//
// On the terminal the echo is turned off only while a password is typed and is turned back
// on however the reading ends: normally, by an error, or by a signal (Ctrl-C, a hang-up, a
// kill), which is then raised again so the program ends as it would have. Main thread only.
#pragma once

#include <string>

namespace quillo {

// A password in memory: one buffer of a fixed capacity (so it is never moved and copied
// while it grows), wiped when it goes.
class Secret {
 public:
  static constexpr size_t kCapacity = 1024;
  Secret();
  ~Secret();
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&&) = delete;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // False when the capacity is reached.
  bool append(char c);

 private:
  void wipe();
  std::string text_;
};

class PasswordSource {
 public:
  // From standard input when `fromStandardInput`; else from the controlling terminal, and when
  // there is none, CommandError (exit 2) saying to use --password-stdin.
  explicit PasswordSource(bool fromStandardInput);
  ~PasswordSource();
  PasswordSource(const PasswordSource&) = delete;
  PasswordSource& operator=(const PasswordSource&) = delete;

  // The next password: asked with `prompt` on the terminal, or the next line of standard
  // input (its newline taken off, nothing else). An empty password is refused (exit 2).
  Secret read(const std::string& prompt);

 private:
  Secret readLineFromStandardInput();
  Secret readFromTerminal(const std::string& prompt);

  bool fromStandardInput_;
  int terminal_ = -1;
};

}  // namespace quillo
