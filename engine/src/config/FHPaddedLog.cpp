/*
 * Formats log entries as indented, wrapped text and writes them to standard error and to a file in
 * the application folder. Callers only queue their text; one serial queue does the formatting and
 * writing, which keeps entries in order and guards the remembered function name without a lock.
 * The file is opened afresh for each entry, so its size and permissions are checked every time.
 */
#include "config/FHPaddedLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fhapi/FHAppConfig.h"
#include "platform/FHDispatchQueue.h"

namespace {

constexpr long kMaxLogSize = 1024 * 1024;  // emptied once beyond this
constexpr size_t kLineLength = 108;
constexpr std::string_view kIndent = "        ";

// Written only on the log queue.
std::string& lastFunctionName() {
  static auto* name = new std::string();
  return *name;
}

// The byte length of the first `count` characters of `text` (whole UTF-8 sequences).
size_t prefixBytes(std::string_view text, size_t count) {
  size_t i = 0;
  // Counts characters, not bytes: a byte of the form 10xxxxxx continues the one before it. For
  // "éa" and a count of 1 the result is 2, so a cut never splits a character.
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

FHDispatchQueuePtr FHGetLoggingQueue() {
  static auto* queue =
      new FHDispatchQueuePtr(FHDispatchQueue::createSerial("com.fernhollow.fhapiengine.logging"));
  return *queue;
}

FHLogFile FHLogFileHandle() {
  auto folder = FHAppConfig::appSupportDir();
  if (!folder) return nullptr;
  auto path = (*folder / kFHApplicationLogFileName).string();
  // O_APPEND keeps two processes writing the same file from overwriting each other's entries.
  // The log holds mail addresses, names and task titles: the user's alone, also when an older
  // version made it readable for others.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Strips the rights of group and others and keeps the owner's: 0644 becomes 0600.
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 0700);
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end > kMaxLogSize) {
    if (::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  // On success the stream owns the descriptor; on failure it must still be closed by hand.
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  return FHLogFile(file);
}

void FHLogQueueSync(const std::function<void()>& block) {
  FHGetLoggingQueue()->sync(block);
}

void FHLogFileAppend(std::string text) {
  FHGetLoggingQueue()->async([text = std::move(text)] {
    if (auto file = FHLogFileHandle()) std::fwrite(text.data(), 1, text.size(), file.get());
  });
}

std::string FHPaddedLogText(std::string& previousName, std::string_view functionName,
                            std::string_view message) {
  std::string text;
  // The name is printed only when it changes, so consecutive entries of one function share a
  // heading.
  if (functionName != previousName) {
    text += functionName;
    text += '\n';
    previousName = std::string(functionName);
  }
  size_t start = 0;
  for (;;) {
    // A message ending in a newline yields an empty last piece, hence a blank line.
    size_t end = message.find('\n', start);
    std::string_view piece =
        message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    text += kIndent;
    if (piece.empty()) {
      text += '\n';
    } else {
      for (;;) {
        size_t run = prefixBytes(piece, kLineLength);
        // A piece of exactly 108 characters stays on one line; 250 characters become lines of 108,
        // 108 and 34.
        if (run >= piece.size()) break;
        text += piece.substr(0, run);
        text += '\n';
        text += kIndent;
        piece.remove_prefix(run);
      }
      text += piece;
      text += '\n';
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return text;
}

void FHPaddedLog(const char* functionName, std::string_view message) {
  // Both texts are copied, because the caller's may be gone when the block runs.
  FHGetLoggingQueue()->async(
      [name = std::string(functionName ? functionName : ""), message = std::string(message)] {
        std::string text = FHPaddedLogText(lastFunctionName(), name, message);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        if (auto file = FHLogFileHandle()) std::fwrite(text.data(), 1, text.size(), file.get());
      });
}
