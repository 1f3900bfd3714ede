// The service the sync benchmarks talk to: quillo-devserver's library in this process, serving a
// database file that holds the benchmarks' accounts. The file is seeded once through the
// service's own calls (no HTTP) and kept in the build tree (bench-fixtures/, or
// $QUILLO_BENCH_FIXTURES) with a tag naming what it holds; a file of another tag is made anew.
// Runs change it only by their pushes (titles) and their sessions.
//
// Every account has its lists and tasks as a real account would: most tasks in lists, a tenth
// in the inbox, a quarter with notes, two fifths with due dates, some done, starred, repeating,
// and one in twenty a subtask of the task before it. Each record carries the local identifier
// of the device that made it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace devserver {
class DevServer;
}

namespace sync_bench {

enum class AccountKind { Tasks10k, Tasks100k, Push1k };

// One account as this run uses it.
struct Account {
  std::string email;
  std::string remoteID;  // the service's id of the user
  std::string token;     // a session of this run
  int tasks = 0;
  int lists = 0;
};

class SeededService {
 public:
  // Seeds the file when needed, then serves it on 127.0.0.1. Aborts when it cannot.
  static SeededService& shared();

  std::string baseURL() const;
  // The account, logged in on first use (one session per run and account).
  const Account& account(AccountKind kind);

  ~SeededService();
  SeededService(const SeededService&) = delete;
  SeededService& operator=(const SeededService&) = delete;

 private:
  SeededService();

  std::filesystem::path path_;
  std::unique_ptr<devserver::DevServer> server_;
  Account accounts_[3];
};

// The benchmarks' kept files: bench-fixtures/ in the build tree, or $QUILLO_BENCH_FIXTURES.
std::filesystem::path fixtureFolder();

}  // namespace sync_bench
