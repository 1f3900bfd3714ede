// The diagnostic log: one text file "fhlog.txt" in the application folder (FHAppConfig
// appSupportDir), appended to and emptied once it has grown beyond 1 MiB.
//
//   FHPaddedLog(__func__, "sync started\nchanges: 12");
//
// writes, on the log queue, the function name (only when it differs from that of the entry
// before) and then each line of the message indented by 8 spaces, long lines cut into runs of
// 108 characters. The text goes to standard error too. Without an application folder only the
// standard-error copy is written. The file is readable by the user only (0600): it holds mail
// addresses, names and task titles.
//
// Thread-safety: every function may be called from any thread; entries never interleave.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class FHDispatchQueue;

inline constexpr const char* kFHApplicationLogFileName = "fhlog.txt";

// Returns at once; the writing happens on the log queue.
void FHPaddedLog(const char* functionName, std::string_view message);

// The serial log queue "com.fernhollow.fhapiengine.logging", made once on first use. Every
// write to the log file happens on it.
std::shared_ptr<FHDispatchQueue> FHGetLoggingQueue();

// The log file, open for writing at its end (closed when released), or nullptr when there is
// no application folder or the file cannot be made. A file of 1,048,577 bytes or more is
// emptied first. Each call opens the file anew; call it on the log queue.
struct FHLogFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FHLogFile = std::unique_ptr<std::FILE, FHLogFileCloser>;
FHLogFile FHLogFileHandle();

// Appends `text` to the log file, on the log queue (not to standard error).
void FHLogFileAppend(std::string text);

// Runs `block` on the log queue after every entry handed over before, and waits for it.
// Tests and shutdown paths use it to know the file is written.
void FHLogQueueSync(const std::function<void()>& block = [] {});
