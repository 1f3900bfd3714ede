/*
 * Takes one sync or push from start to end and turns the result into counts or a CommandError. The
 * account check and the restored rate limit come first; then SyncProgress listens, the engine is
 * started, and the wait redraws the line until the outcome is answered.
 */
#include "SyncRun.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "AccountSupport.h"
#include "CommandError.h"
#include "EngineWait.h"
#include "RateLimit.h"
#include "Session.h"
#include "fhapi/FHAPI.h"

namespace quillo {

namespace {

void start(const RunKind& kind, const std::shared_ptr<FacadeOutcome>& outcome) {
  auto& api = FHAPI::shared();
  if (kind.type == FHSyncTypePush)
    api.pushObjectsWithSuccessBlock(outcome->successBlock(), outcome->failureBlock());
  else
    api.syncObjectsWithSuccessBlock(outcome->successBlock(), outcome->failureBlock());
}

}  // namespace

SyncReport runSyncRun(CommandRun& run, const RunKind& kind) {
  // A push is a kind of sync to the user: one message for both.
  requireAccount(*run.session, "a sync");
  restoreRateLimit();
  // Made before start(), so it misses nothing the run announces.
  SyncProgress progress;
  const bool onTerminal = !run.out.json() && isatty(STDOUT_FILENO);
  const auto waitUntil = rateLimitedStart();
  // Plain output gets the wait as a single line, because no progress line is drawn there.
  if (waitUntil && !onTerminal && !run.out.json()) {
    run.out.line(waitingText(waitUntil->timeIntervalSinceDate(FHDate::date())));
    std::fflush(stdout);
  }
  ProgressLine line(onTerminal, waitUntil);
  auto outcome = std::make_shared<FacadeOutcome>();
  EngineWait wait([&] { line.show(kind, progress); });
  start(kind, outcome);
  const bool ended = wait.until([&] { return outcome->answered; });
  line.clear();
  // Stands before both fail() calls, which leave the function, so a failed run keeps the limit
  // too.
  keepRateLimit();
  if (!ended)
    fail(std::string("the ") + kind.name + " did not end; the unsent edits stay for the next one");
  if (!outcome->succeeded) {
    std::string why = outcome->error ? outcome->error->localizedDescription()
                                     : std::string("the engine's message above says why");
    fail(std::string("the ") + kind.name + " failed: " + why +
         " (the unsent edits stay and go with the next sync)");
  }
  return {progress.operations(), progress.slices(), progress.recordsApplied()};
}

std::string syncReportText(const RunKind& kind, const SyncReport& report) {
  return std::string(kind.past) + ": " + plural(report.slices, "slice", "slices") + " sent, " +
         plural(report.recordsApplied, "record", "records") + " applied";
}

}  // namespace quillo
