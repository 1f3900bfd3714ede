/*
 * Reads passwords byte by byte into buffers that are wiped when they go. PasswordSource picks the
 * input once, in its constructor, and each read() then takes one line from it into a Secret. For a
 * terminal read, an EchoOff guard keeps the saved terminal settings and signal actions in
 * file-level variables, because a signal handler can reach nothing else. Only one guard may
 * therefore exist at a time.
 */
#include "Passwords.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "CommandError.h"

namespace quillo {

namespace {

// The signals that end a program while it waits for a typed line.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// What a signal handler needs to put the terminal back; set only while the echo is off.
volatile sig_atomic_t echoIsOff = 0;
int echoTerminal = -1;
termios echoSaved{};
// Filled in the order of kEndingSignals: the action at index i belongs to the signal at index i.
struct sigaction previousActions[kSignalCount];

// Puts the terminal back, reinstalls the action the signal had before the guard, then raises the
// signal again. It may call only async-signal-safe functions, which tcsetattr, sigaction and raise
// are.
void restoreEchoAndRaiseAgain(int signal) {
  if (echoIsOff) {
    tcsetattr(echoTerminal, TCSANOW, &echoSaved);
    echoIsOff = 0;
  }
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kEndingSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  // Blocked while this handler runs; delivered, with the program's own action, once it returns.
  raise(signal);
}

// Echo off for the life of the guard, back on when it goes or a signal ends the program.
class EchoOff {
 public:
  explicit EchoOff(int terminal) {
    if (tcgetattr(terminal, &echoSaved) != 0) return;
    echoTerminal = terminal;
    struct sigaction action {};
    action.sa_handler = restoreEchoAndRaiseAgain;
    sigemptyset(&action.sa_mask);
    // The handlers go in before the echo goes off, and after the saved settings are filled, so a
    // signal at any point finds what it needs to restore.
    for (size_t i = 0; i < kSignalCount; ++i)
      sigaction(kEndingSignals[i], &action, &previousActions[i]);
    termios quiet = echoSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Set before the call: a signal in between merely restores unchanged settings, while the other
    // order could leave the terminal silent.
    echoIsOff = 1;
    if (tcsetattr(terminal, TCSAFLUSH, &quiet) != 0) echoIsOff = 0;
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    // TCSAFLUSH also discards typed input not yet read, so the rest of an overlong password does
    // not reach the next reader, such as the shell.
    if (echoIsOff) tcsetattr(echoTerminal, TCSAFLUSH, &echoSaved);
    echoIsOff = 0;
    for (size_t i = 0; i < kSignalCount; ++i)
      sigaction(kEndingSignals[i], &previousActions[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

// One byte, or nothing at the end of the input.
std::optional<char> readByte(int fd) {
  char c = 0;
  for (;;) {
    // One byte per call, so nothing after the newline is consumed and a second password line stays
    // in the input for the next read.
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

void writeText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void tooLong() {
  failUsage("the password is longer than " + std::to_string(Secret::kCapacity - 1) + " characters");
}

}  // namespace

Secret::Secret() {
  text_.reserve(kCapacity);
}

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {
  other.text_.clear();
}

Secret::~Secret() {
  wipe();
}

bool Secret::append(char c) {
  // One place is kept free: 1023 bytes fit, and the 1024th is refused, so the string never
  // outgrows its reserved buffer.
  if (text_.size() + 1 >= kCapacity) return false;
  text_.push_back(c);
  return true;
}

void Secret::wipe() {
  // Clears the whole capacity, not just the current length, and with explicit_bzero, which the
  // compiler may not drop as a dead store.
  if (text_.capacity() > 0) explicit_bzero(text_.data(), text_.capacity());
  text_.clear();
}

PasswordSource::PasswordSource(bool fromStandardInput) : fromStandardInput_(fromStandardInput) {
  if (fromStandardInput_) return;
  terminal_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0)
    failUsage(
        "there is no terminal to type the password on: give --password-stdin and the password "
        "as the first line of standard input");
}

PasswordSource::~PasswordSource() {
  if (terminal_ >= 0) ::close(terminal_);
}

Secret PasswordSource::read(const std::string& prompt) {
  Secret secret = fromStandardInput_ ? readLineFromStandardInput() : readFromTerminal(prompt);
  if (secret.empty()) failUsage("the password may not be empty");
  return secret;
}

Secret PasswordSource::readLineFromStandardInput() {
  Secret secret;
  bool any = false;
  while (auto c = readByte(STDIN_FILENO)) {
    any = true;
    if (*c == '\n') return secret;
    if (!secret.append(*c)) tooLong();
  }
  // Only input with no bytes at all fails here. A last line without a newline is accepted, and a
  // bare newline is refused as empty by read().
  if (!any) failUsage("standard input ended before the password (--password-stdin)");
  return secret;
}

Secret PasswordSource::readFromTerminal(const std::string& prompt) {
  Secret secret;
  {
    EchoOff quiet(terminal_);
    writeText(terminal_, prompt);
    std::optional<char> c;
    while ((c = readByte(terminal_)) && *c != '\n' && *c != '\r')
      if (!secret.append(*c)) {
        writeText(terminal_, "\n");
        tooLong();
      }
    if (!c) {
      writeText(terminal_, "\n");
      failUsage("the terminal closed before the password was typed");
    }
  }
  // The typed newline was not echoed.
  writeText(terminal_, "\n");
  return secret;
}

}  // namespace quillo
