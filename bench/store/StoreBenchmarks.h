// The store's benchmark groups. Each registers its engine/floor pairs (PairedRuns.h) and,
// after the run, adds its rows to the goal table. main() calls them in a fixed order, so the
// program always runs its benchmarks in the same sequence.
#pragma once

#include <memory>
#include <string>

#include "common/GoalTable.h"
#include "common/PairedRuns.h"
#include "fhapi/FHManagedObjectContext.h"

class FHPersistentStoreCoordinator;

namespace store_bench {

using quillo::bench::GoalTable;
using quillo::bench::SampleReporter;

// Insert + save 10,000 tasks; one edited task saved in a 100,000-task store.
void registerSaveBenchmarks();
void addSaveGoals(GoalTable& table, const SampleReporter& samples);
// Smart lists over 100,000 tasks against hand-written SQL.
void registerSmartListBenchmarks();
void addSmartListGoals(GoalTable& table, const SampleReporter& samples);
// Fetch-or-create by remote id, and looking up and editing stored tasks.
void registerLookupBenchmarks();
void addLookupGoals(GoalTable& table, const SampleReporter& samples);
// Loading 10,000 and 100,000 task JSON objects through the loaders and saving them.
void registerLoadBenchmarks();
void addLoadGoals(GoalTable& table, const SampleReporter& samples);
// Opening a 1,000,000-task store and fetching one list: time and resident memory.
void registerOpenBenchmarks();
void addOpenGoals(GoalTable& table, const SampleReporter& samples);
// The main thread's fetches while a worker saves 100,000 rows.
void registerLatencyBenchmarks();
void addLatencyGoals(GoalTable& table, const SampleReporter& samples);
// 1,000 manual moves into one gap of a list in a 100,000-task store against raw SQL.
void registerOrderingBenchmarks();
void addOrderingGoals(GoalTable& table, const SampleReporter& samples);

// The child process of the memory figure: opens the store at `path`, fetches one list and
// prints "<resident growth kB> <rows>". Returns the exit status.
int measureOpenInThisProcess(const std::string& path);
inline constexpr const char* kOpenChildFlag = "--quillo-measure-open";

// ---- Shared by the groups ----

// The application's main context: main-queue kind, one snapshot between merges.
FHManagedObjectContext::Ptr mainContext(const std::shared_ptr<FHPersistentStoreCoordinator>& c);
// A worker context, used inside performBlockAndWait as the sync uses it.
FHManagedObjectContext::Ptr workerContext(const std::shared_ptr<FHPersistentStoreCoordinator>& c);
// Unique to this process: measured edits must change the stored value, or SQLite skips them.
const std::string& runStamp();
// VmRSS of this process in kB.
long residentKB();

}  // namespace store_bench
