// What the launcher reads about processes from /proc. Every function answers for the
// moment it is called: a process may be gone by the time the caller looks again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillo::launcher {

// The identifiers of the processes visible in /proc, ascending.
std::vector<pid_t> processIdentifiers();

// The real path of the file a process runs (symbolic links resolved by the kernel). A process
// whose file was replaced or removed while it runs still answers with that file's path.
// Nothing when the process is gone, has no file (kernel threads, zombies) or is not ours
// to inspect.
std::optional<std::string> processExecutablePath(pid_t pid);

// The real path of this process's own executable.
std::optional<std::string> currentExecutablePath();

// The user owning a process, or nothing when it is gone.
std::optional<uid_t> processOwner(pid_t pid);

}  // namespace quillo::launcher
