// The main thread while a worker context saves 100,000 new tasks: how long its list fetches
// take during the save (a fetch must never wait for another context's save), and how long
// merging that save into the main context blocks it afterwards. A benchmark, not a test: the
// figures go to the goal table, nothing asserts a duration.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHTask.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSavedRows = 100000;
// The fetches made before the worker starts, which give the idle median to compare with.
constexpr int kIdleFetches = 20;
constexpr int kList = 17;
// Bounds the main thread's loop should a save never end.
constexpr auto kGiveUpAfter = std::chrono::minutes(5);

double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Built once per iteration and used for both the idle fetches and those during the save. The
// worker's new tasks get no list, so they never match, and the result does not grow while the save
// runs.
FHFetchRequest listRequest(const FHPersistentStoreCoordinator& coordinator) {
  auto listID = coordinator.objectIDForKey(*coordinator.model().entityNamed("TaskList"), kList);
  FHFetchRequest request;
  request.entityName = "Task";
  request.predicate = FHPredicate::predicateWithFormat(
      "(taskList == %@) AND (completedAt == NULL) AND (parentTask == NULL) AND "
      "(deletedAt == NULL)",
      {FHValue(listID.URIRepresentation())});
  request.sortDescriptors = {{"orderIndexDouble", true}};
  return request;
}

// Fills the worker with new tasks and saves them; notes when the save itself ran.
struct WorkerSave {
  // Set last, after the times and the error. Once the main thread reads true, it can read those
  // plain fields without a lock.
  std::atomic<bool> done{false};
  Clock::time_point began, ended;  // written before `done`
  std::optional<FHStoreError> error;

  // Must run on the worker's own queue. A failed save also sets done, so the waiting loop ends and
  // the error is looked at afterwards.
  void run(FHManagedObjectContext& worker) {
    for (int i = 0; i < kSavedRows; ++i) {
      auto t = FHTask::insertInManagedObjectContext(&worker);
      t->setTitle("Synced task " + std::to_string(i) + " with a usual length title");
      t->setRemoteID("W" + std::to_string(i));
      t->setOrderIndexDoubleValue(i);
      t->setSyncState(FHSyncStateSynced);
      t->setCreatedAt(FHDate::dateWithTimeIntervalSince1970(kToday));
    }
    // The clock starts after the records are made: only the save counts, not the 100,000 inserts
    // into the context.
    began = Clock::now();
    error = worker.save();
    ended = Clock::now();
    done.store(true);
  }
};

struct Fetch {
  Clock::time_point began, ended;
};

void fetchDuringSave(benchmark::State& state) {
  auto& store = TaskStore::apply100k();
  for (auto _ : state) {
    // Takes out rows that an interrupted run may have left, so each iteration saves into the same
    // store.
    store.removeAddedRows();
    auto coordinator = store.open();
    auto main = mainContext(coordinator);
    auto request = listRequest(*coordinator);

    // Measured before the worker exists, with the same context and request, so the difference to
    // the later fetches comes from the save.
    std::vector<double> idle;
    for (int i = 0; i < kIdleFetches; ++i) {
      auto t0 = Clock::now();
      auto result = main->executeFetchRequest(request);
      idle.push_back(millisecondsBetween(t0, Clock::now()));
      if (!result) {
        state.SkipWithError(("fetch: " + result.error->description()).c_str());
        return;
      }
    }

    // The observer may be called on the worker's thread while this function owns the variable, so
    // both take the lock to touch the notice.
    std::mutex noticeLock;
    std::shared_ptr<const FHContextDidSaveNotice> notice;
    auto worker = workerContext(coordinator);
    auto token = FHNotificationCenter::defaultCenter().addObserver(
        kFHContextDidSaveNotification, worker.get(), [&](const FHNotification& n) {
          // The pointer form of any_cast gives null for a payload of another type instead of
          // throwing; the notice then stays empty and the iteration is reported as an error.
          auto payload = std::any_cast<std::shared_ptr<const FHContextDidSaveNotice>>(&n.payload);
          std::lock_guard lock(noticeLock);
          if (payload) notice = *payload;
        });

    WorkerSave save;
    // Returns at once. The block refers to save and worker on this stack, so the function must not
    // leave before the block has finished; both waits below see to that.
    worker->performBlock([&save, &worker] { save.run(*worker); });
    std::vector<Fetch> fetches;
    auto start = Clock::now();
    bool failed = false;
    // Fetching starts while the worker is still making its records, so the list holds fetches from
    // before the save too; they are sorted out later. After the time limit the fetching stops, but
    // the wait for the save goes on.
    while (!save.done.load() && Clock::now() - start < kGiveUpAfter) {
      Fetch f{Clock::now(), {}};
      // After a first failure no further fetch is made, and the whole iteration is reported as an
      // error below.
      failed = failed || !main->executeFetchRequest(request);
      f.ended = Clock::now();
      fetches.push_back(f);
    }
    while (!save.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    worker->performBlockAndWait([] {});  // the saving block has left the worker's queue
    FHNotificationCenter::defaultCenter().removeObserver(token);

    // Only the fetches that overlapped the save itself count.
    std::vector<double> during;
    // Any overlap is enough. With a save from 100 to 200 ms, a fetch from 90 to 110 counts and one
    // from 80 to 95 does not.
    for (auto& f : fetches)
      if (f.ended > save.began && f.began < save.ended)
        during.push_back(millisecondsBetween(f.began, f.ended));

    // Stays negative if no notice came, which the check below turns into an error.
    double mergeMs = -1;
    {
      std::lock_guard lock(noticeLock);
      if (notice) {
        auto t0 = Clock::now();
        // Runs on this thread, the one that fetched, so the time is how long the merge blocks it.
        main->mergeChangesFromContextDidSaveNotice(*notice);
        mergeMs = millisecondsBetween(t0, Clock::now());
        notice.reset();
      }
    }
    // Both contexts are let go before the added rows are deleted, so no live context holds records
    // of rows that vanish.
    worker.reset();
    main.reset();
    store.removeAddedRows();
    if (save.error || failed || during.empty() || mergeMs < 0) {
      state.SkipWithError(save.error    ? ("save: " + save.error->description()).c_str()
                          : failed      ? "a fetch failed during the save"
                          : mergeMs < 0 ? "the save posted no did-save notice"
                                        : "no fetch ran during the save");
      return;
    }
    // The benchmark uses manual time, so its own figure is the save alone, in seconds; the fetches
    // and the merge are given as counters.
    state.SetIterationTime(millisecondsBetween(save.began, save.ended) / 1000);
    state.counters["fetch_max_ms"] = *std::max_element(during.begin(), during.end());
    state.counters["fetch_median_ms"] = *quillo::bench::median(during);
    state.counters["idle_median_ms"] = *quillo::bench::median(idle);
    state.counters["fetches"] = static_cast<double>(during.size());
    state.counters["merge_ms"] = mergeMs;
  }
}

}  // namespace

void registerLatencyBenchmarks() {
  // One iteration per run keeps each counter tied to a single save; the three repetitions give the
  // goals their samples.
  quillo::bench::registerRepeated("MainThreadFetchWhileWorkerSaves100k", fetchDuringSave,
                                  {.repetitions = 3, .iterations = 1, .manualTime = true});
}

void addLatencyGoals(GoalTable& table, const SampleReporter& samples) {
  const char* name = "MainThreadFetchWhileWorkerSaves100k";
  // The goal takes the worst fetch of all repetitions, not a median, because a single long stall
  // is what it is meant to catch.
  auto maxima = samples.counter(name, "fetch_max_ms");
  if (!maxima.empty())
    table.atMost("main thread: longest list fetch while a worker saves 100,000 rows",
                 *std::max_element(maxima.begin(), maxima.end()), "ms", 50);
  auto during = quillo::bench::median(samples.counter(name, "fetch_median_ms"));
  auto idle = quillo::bench::median(samples.counter(name, "idle_median_ms"));
  // Left out of the table if either median is missing or idle is zero. With an idle median of 2 ms
  // the goal holds up to 3 ms.
  if (during && idle && *idle > 0)
    table.add({"main thread: median list fetch while a worker saves 100,000 rows",
               GoalTable::figure(*during) + " ms (idle " + GoalTable::figure(*idle) + " ms)",
               "<= 1.5x idle", *during <= 1.5 * *idle});
  table.atMost("main thread: merging that save into the main context",
               quillo::bench::median(samples.counter(name, "merge_ms")), "ms", 50);
}

}  // namespace store_bench
