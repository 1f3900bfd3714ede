// One run of the engine's sync (a full sync, or a push of the local edits only) as a command
// runs it: started on the main thread, waited for to its end (EngineWait), with the progress
// line on a terminal and the service's rate limit kept across runs of quillo (RateLimit.h).
#pragma once

#include <cstddef>

#include "Commands.h"
#include "SyncProgress.h"

namespace quillo {

struct SyncReport {
  size_t operations = 0;
  size_t slices = 0;
  size_t recordsApplied = 0;
};

// The account must be registered and logged in; CommandError (exit 1) when the run did not end
// or failed (its unsent edits stay for the next one).
SyncReport runSyncRun(CommandRun& run, const RunKind& kind);

// "synced: 1 slice sent, 12 records applied".
std::string syncReportText(const RunKind& kind, const SyncReport& report);

}  // namespace quillo
