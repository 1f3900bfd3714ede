// The second process of the store-opening tests.
//
//   store_opening_child hold <store file> <seconds>
//     Takes the store's write lock with plain SQLite (BEGIN IMMEDIATE), writes "locked\n" and
//     keeps the lock until the seconds have passed or its standard input closes.
//   store_opening_child open [as-nobody] [file-size-limit=<bytes>]
//     Starts the engine's store as a launch does (product "QuilloTest", folders from the
//     environment), optionally as the unprivileged user 65534 (when started as root) or with
//     a limit on file sizes (a full disk), and writes what it saw, one "key=value" a line:
//     "valid=0|1", "tasks=<count>", "markers=0|1" (sync markers remembered), "report=<text>".
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "platform/FHReport.h"

namespace {

int hold(const char* path, int seconds) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 3;
  char* message = nullptr;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "hold: %s\n", message ? message : "?");
    return 4;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 0) break;  // input closed: stop early
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

bool dropPrivileges() {
  if (geteuid() != 0) return true;  // the test's own modes already bind this user
  const uid_t nobody = 65534;
  return setgid(nobody) == 0 && setuid(nobody) == 0;
}

int open(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "as-nobody" && !dropPrivileges()) return 5;
    if (arg.rfind("file-size-limit=", 0) == 0) {
      // A write past the limit fails (EFBIG) instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      rlim_t limit = std::strtoull(arg.c_str() + std::strlen("file-size-limit="), nullptr, 10);
      rlimit r{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 6;
    }
  }
  FHSetExceptionSink([](const FHException& e) { std::printf("report=%s\n", e.name.c_str()); });
  FHAppConfig::setProduct("QuilloTest", "1.0", "abc", "https://example.invalid/app");
  auto& store = FHCoreDataContext::shared();
  std::printf("valid=%d\n", store.isPersistentStoreValid() ? 1 : 0);
  if (auto main = store.managedObjectContext()) {
    FHFetchRequest request;
    request.entityName = "Task";
    auto count = main->countForFetchRequest(request);
    std::printf("tasks=%ld\n", count ? static_cast<long>(*count) : -1L);
  }
  std::printf("markers=%d\n", FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 2;
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
    rc = hold(argv[2], std::atoi(argv[3]));
  else if (argc >= 2 && std::strcmp(argv[1], "open") == 0)
    rc = open(argc, argv);
  std::fflush(stdout);
  // The engine's process-wide objects live until the process ends; nothing to tear down.
  _exit(rc);
}
