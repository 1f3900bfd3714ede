// quillo sync and quillo push: the folder's account with the service.
//
// A command starts one run of the engine (a full sync, or a push of the local edits only) and
// drives the main thread's loop until the run has ended (SyncProgress.h tells what it shows
// meanwhile).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include <boost/json/object.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "Dates.h"
#include "HostRunLoop.h"
#include "RateLimit.h"
#include "Session.h"
#include "SyncProgress.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"

namespace quillo {

namespace {

// A run that has not ended after this long is given up (the engine answers long before: every
// request has its own time-out).
constexpr double kRunBoundSeconds = 1800;
constexpr double kProgressIntervalSeconds = 0.1;
// Delivered on the sync manager's queue: once it arrives, what was handed to that queue before
// has been done.
constexpr const char* kSyncQueueBarrierNotification = "QuilloSyncQueueBarrier";

// The me-user must have an account, and a session with the service.
void requireAccount(Session& session) {
  auto me = session.me();
  if (!me->isRegistered())
    fail(
        "a sync needs an account, and this folder's user has none: it is unregistered, and its "
        "lists and tasks stay on this computer");
  if (!me->isLoggedIn())
    fail("the account of this folder is logged out: it needs to log in again before a sync");
}

struct Outcome {
  bool answered = false;
  bool succeeded = false;
  std::optional<FHError> error;
};

void start(const RunKind& kind, const std::shared_ptr<Outcome>& outcome) {
  auto succeeded = [outcome] {
    outcome->answered = true;
    outcome->succeeded = true;
  };
  auto failed = [outcome](const std::optional<FHError>& error) {
    outcome->answered = true;
    outcome->error = error;
  };
  auto& api = FHAPI::shared();
  if (kind.type == FHSyncTypePush)
    api.pushObjectsWithSuccessBlock(succeeded, failed);
  else
    api.syncObjectsWithSuccessBlock(succeeded, failed);
}

// Runs the main loop until the engine has answered the caller, no slice of the run is still
// waiting or in flight, and the sync manager has done everything it was handed, so nothing of
// the run is left half-applied when the program ends (a failed slice's edits are merged back
// on the sync manager's queue after the caller heard of the failure).
class RunWaiter {
 public:
  RunWaiter(const RunKind& kind, const Outcome& outcome, const SyncProgress& progress,
            ProgressLine& line)
      : kind_(kind), outcome_(outcome), progress_(progress), line_(line) {
    barrierToken_ = FHNotificationCenter::defaultCenter().addObserver(
        kSyncQueueBarrierNotification, nullptr,
        [reached = reached_](const FHNotification&) { reached->store(true); },
        fh_sync_manager_processing_queue());
  }
  ~RunWaiter() { FHNotificationCenter::defaultCenter().removeObserver(barrierToken_); }
  RunWaiter(const RunWaiter&) = delete;
  RunWaiter& operator=(const RunWaiter&) = delete;

  // False when the run did not end within the bound.
  bool wait() {
    for (int round = 0; round < kMaxSettlingRounds; ++round) {
      if (!runUntil([this] { return quiet(); })) return false;
      // What the sync manager still holds may answer more callers or start a follow-up run.
      reached_->store(false);
      FHNotificationCenter::defaultCenter().post({kSyncQueueBarrierNotification});
      if (!runUntil([this] { return reached_->load(); })) return false;
      HostRunLoop::main().drain();
      if (quiet()) return true;
    }
    return false;
  }

 private:
  static constexpr int kMaxSettlingRounds = 100;

  bool quiet() const {
    auto& api = FHAPI::shared();
    return outcome_.answered && !api.isSyncing() && api.pendingRequestsCount() == 0 &&
           api.rememberedSyncBlocks().empty();
  }

  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      line_.show(kind_, progress_);
      if (std::chrono::steady_clock::now() > deadline_) return false;
      FHRunLoop::runUntil(done, kProgressIntervalSeconds);
      HostRunLoop::main().drain();
    }
    return true;
  }

  const RunKind& kind_;
  const Outcome& outcome_;
  const SyncProgress& progress_;
  ProgressLine& line_;
  std::shared_ptr<std::atomic<bool>> reached_ = std::make_shared<std::atomic<bool>>(false);
  FHNotificationCenter::Token barrierToken_ = 0;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<long>(kRunBoundSeconds * 1000));
};

void report(CommandRun& run, const RunKind& kind, const SyncProgress& progress) {
  auto& api = FHAPI::shared();
  const size_t unsynced = api.unsyncedObjectsCount();
  if (run.out.json()) {
    auto last = api.lastSyncTimestamp();
    run.out.document(boost::json::object{
        {"type", kind.name},
        {"operations", progress.operations()},
        {"slices", progress.slices()},
        {"records_applied", progress.recordsApplied()},
        {"unsynced_tasks", unsynced},
        {"last_sync", last ? boost::json::value(instantText(*last)) : nullptr}});
    return;
  }
  if (progress.operations() == 0) {
    run.out.line(std::string("nothing to ") + kind.name);
    return;
  }
  std::string text = std::string(kind.past) + ": " + plural(progress.slices(), "slice", "slices") +
                     " sent, " + plural(progress.recordsApplied(), "record", "records") +
                     " applied";
  if (unsynced > 0) text += ", " + plural(unsynced, "task", "tasks") + " still unsynced";
  run.out.line(text);
}

int runSyncOfKind(CommandRun& run, const RunKind& kind) {
  Session& session = *run.session;
  requireAccount(session);
  restoreRateLimit();
  SyncProgress progress;
  const bool onTerminal = !run.out.json() && isatty(STDOUT_FILENO);
  const auto waitUntil = rateLimitedStart();
  if (waitUntil && !onTerminal && !run.out.json()) {
    run.out.line(waitingText(waitUntil->timeIntervalSinceDate(FHDate::date())));
    std::fflush(stdout);
  }
  ProgressLine line(onTerminal, waitUntil);
  auto outcome = std::make_shared<Outcome>();
  RunWaiter waiter(kind, *outcome, progress, line);
  start(kind, outcome);
  const bool ended = waiter.wait();
  line.clear();
  keepRateLimit();
  if (!ended)
    fail(std::string("the ") + kind.name + " did not end; the unsent edits stay for the next one");
  if (!outcome->succeeded) {
    std::string why = outcome->error ? outcome->error->localizedDescription()
                                     : std::string("the engine's message above says why");
    fail(std::string("the ") + kind.name + " failed: " + why +
         " (the unsent edits stay and go with the next sync)");
  }
  report(run, kind, progress);
  return kExitOK;
}

}  // namespace

int runSync(CommandRun& run) {
  return runSyncOfKind(run, {FHSyncTypeFull, "sync", "synced"});
}

int runPush(CommandRun& run) {
  return runSyncOfKind(run, {FHSyncTypePush, "push", "pushed"});
}

}  // namespace quillo
