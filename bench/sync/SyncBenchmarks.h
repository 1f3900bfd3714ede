// The sync benchmark groups. Each registers its engine/floor pairs (PairedRuns.h) and, after
// the run, adds its rows to the goal table; main() calls them in a fixed order.
#pragma once

#include "common/GoalTable.h"
#include "common/PairedRuns.h"

namespace sync_bench {

using quillo::bench::GoalTable;
using quillo::bench::SampleReporter;

// Initial full syncs of 10,000 and 100,000 tasks against parse + raw inserts of the same
// answer, and the main thread's longest stall during the 100,000-task one.
void registerFullSyncBenchmarks();
void addFullSyncGoals(GoalTable& table, const SampleReporter& samples);
// A push of 1,000 edits against the same batch bodies posted raw.
void registerPushBenchmarks();
void addPushGoals(GoalTable& table, const SampleReporter& samples);

}  // namespace sync_bench
