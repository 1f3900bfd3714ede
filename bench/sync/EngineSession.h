// The engine as the application runs it, for the sync benchmarks: the process's facade and
// store, a home folder kept in the build tree (bench-fixtures/sync-home), the Local environment
// pointing at the seeded service, and a registered me-user holding a session of one of its
// accounts. Logging in is the application's work; here the me-user is made in the main context
// with the account's remote id and token, as a login leaves it.
//
// Between runs the records a sync brought are removed with raw SQL (rows, not files: deleting
// files slows the writes that follow on these machines), and the sync markers with them, so
// the next full sync is an initial one again.
//
// Main thread only (the process's initial thread, which drives the engine's run loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RawSQLite.h"
#include "SeededService.h"

namespace sync_bench {

using Clock = std::chrono::steady_clock;

// How a run ended: its failure (nullopt on success) and the time from the call to the
// caller's block.
struct RunResult {
  std::optional<std::string> failure;
  double seconds = 0;
};

class EngineSession {
 public:
  // Sets up the home and the environment before the engine's first use.
  static EngineSession& shared();

  // The me-user holds `kind`'s account and the store nothing else; nothing changes when the
  // account is the current one already.
  void signInAs(AccountKind kind);
  const Account& account() const { return *account_; }
  // Removes every record added since signInAs and the sync markers.
  void removeSyncedRecords();

  // Runs a full sync (or a push) ignoring the rate limit until the caller's block ran, then
  // until the facade is idle again.
  RunResult fullSync(double timeoutSeconds);
  RunResult push(double timeoutSeconds);

  // Rows of the store (read raw, as committed).
  std::int64_t storedTasks() const;
  std::int64_t storedLists() const;
  // Engine failure reports since the last call, in order.
  std::vector<std::string> takeReports();

  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

 private:
  EngineSession();
  RunResult run(bool full, double timeoutSeconds);
  void removeEveryRecordButTheMeUser();
  void noteBaseline();

  std::unique_ptr<store_bench::RawDatabase> raw_;
  const Account* account_ = nullptr;
  std::optional<AccountKind> kind_;
  // Table -> the largest key when the account was signed in: rows above it came with runs.
  std::map<std::string, std::int64_t> baseline_;
};

}  // namespace sync_bench
