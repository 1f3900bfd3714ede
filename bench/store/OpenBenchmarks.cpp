// Opening a 1,000,000-task store and fetching one list, as a launch does: the time against a
// raw open and the same query written by hand, and the resident memory it adds. The memory
// is measured in a fresh child process each time (this program's earlier benchmarks would
// otherwise have left the allocator's caches warm and the figure too low).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHPredicate.h"
#include "model/FHEngineModel.h"
#include "store/FHPersistentStoreCoordinator.h"

// Two measurements share openAndFetch. The timed one repeats it in this process beside a
// hand-written query and compares the row counts. The memory one starts this program again for
// every sample: the child opens the store, prints its growth and row count, and the parent reads
// both from a pipe. The printed format and the parsing must therefore stay in step.
extern char** environ;

namespace store_bench {

namespace {

constexpr int kList = 17;

// The list's open top-level tasks in their order, as the list view fetches them.
FHFetchRequest listRequest(FHManagedObjectContext& context,
                           const FHPersistentStoreCoordinator& coordinator) {
  // The lookup may give no list; the predicate then gets a null value in place of an object
  // address, so nothing is dereferenced.
  auto list = context.existingObjectWithID(
      coordinator.objectIDForKey(*coordinator.model().entityNamed("TaskList"), kList));
  FHFetchRequest request;
  request.entityName = "Task";
  request.predicate = FHPredicate::predicateWithFormat(
      "(taskList == %@) AND (completedAt == NULL) AND (parentTask == NULL) AND "
      "(deletedAt == NULL)",
      {list ? FHValue(list->objectID().URIRepresentation()) : FHValue()});
  request.sortDescriptors = {{"orderIndexDouble", true}};
  return request;
}

// Keeps the stack alive for as long as the result is in use. Members are destroyed in reverse
// order, so the result goes first and the coordinator last.
struct Opened {
  std::shared_ptr<FHPersistentStoreCoordinator> coordinator;
  FHManagedObjectContext::Ptr context;
  FHFetchResult result;
};

Opened openAndFetch(const std::filesystem::path& path) {
  Opened out;
  out.coordinator = std::make_shared<FHPersistentStoreCoordinator>(FHEngineModel());
  // A returned error leaves the context null, which is how callers recognise a failed open; they
  // must test it before they look at the result.
  if (out.coordinator->addPersistentStore(kFHSQLiteStoreType, path)) return out;
  out.context = mainContext(out.coordinator);
  out.result = out.context->executeFetchRequest(listRequest(*out.context, *out.coordinator));
  return out;
}

// The same list written by hand: open, query, read every row, close.
size_t openAndQueryRaw(const TaskStore& store) {
  RawDatabase db(store.path());
  RawStatement stmt(db.get(),
                    "SELECT * FROM Resource WHERE Z_ENT = 5 AND taskList = ? AND "
                    "completedAt IS NULL AND parentTask IS NULL AND deletedAt IS NULL "
                    "ORDER BY orderIndexDouble, Z_PK");
  stmt.bind(1, store.listKey(kList));
  return readRows(stmt);
}

void openEngine(benchmark::State& state) {
  auto& store = TaskStore::large1M();
  // The expected count is taken before the loop, so it isn't timed.
  size_t rows = 0, expected = openAndQueryRaw(store);
  for (auto _ : state) {
    // Destroyed at the end of each pass, so tearing the stack down is timed, as closing the
    // database is on the raw side.
    auto opened = openAndFetch(store.path());
    if (!opened.context || !opened.result) {
      state.SkipWithError("the engine could not open the store or fetch the list");
      return;
    }
    rows = opened.result.objects.size();
  }
  if (rows != expected) state.SkipWithError("the engine's list differs from the SQL's");
  state.counters["rows"] = static_cast<double>(rows);
}

void openRaw(benchmark::State& state) {
  auto& store = TaskStore::large1M();
  size_t rows = 0;
  for (auto _ : state) rows = openAndQueryRaw(store);
  state.counters["rows"] = static_cast<double>(rows);
}

// Runs this program again as the measuring child; its first line of output is the figure.
bool measureInChild(const std::filesystem::path& path, long* growthKB, long* rows) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The link leads to the running executable, whatever path it was started by. The strings are
  // plain variables because argv needs writable pointers, and they must live until the spawn
  // returns.
  std::string self = "/proc/self/exe", flag = kOpenChildFlag, file = path.string();
  char* argv[] = {self.data(), flag.data(), file.data(), nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its own write end before reading: while it stays open, the pipe
  // never reports its end and the loop below would hang after the child exits.
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  if (spawned != 0) return false;
  int status = 0;
  // Waiting comes after the pipe is drained, so a child can't block on a full pipe while the
  // parent waits for it; it also reaps the child. Output such as "20480 100" then gives 20480 KB
  // and 100 rows, and a non-zero exit or a missing number counts as failure.
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "%ld %ld", growthKB, rows) == 2;
}

void openMemory(benchmark::State& state) {
  auto& store = TaskStore::large1M();
  long growthKB = 0, rows = 0;
  for (auto _ : state) {
    if (!measureInChild(store.path(), &growthKB, &rows)) {
      state.SkipWithError("the measuring child process failed");
      return;
    }
  }
  state.counters["rss_growth_MB"] = static_cast<double>(growthKB) / 1024;
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int measureOpenInThisProcess(const std::string& path) {
  long before = residentKB();
  auto opened = openAndFetch(path);
  if (!opened.context || !opened.result) return 1;
  // Taken while the opened stack is still alive, so the figure covers what an open store with its
  // fetched list holds, and before printing can add to it.
  long growth = residentKB() - before;
  std::printf("%ld %zu\n", growth, opened.result.objects.size());
  return 0;
}

void registerOpenBenchmarks() {
  quillo::bench::registerPair("OpenAndFetchOneList1M", {"engine", openEngine},
                              {"rawSQLite", openRaw}, {.repetitions = 5, .minTime = 0.2});
  // One iteration per repetition means one child per sample, so the goal below takes the median of
  // three fresh processes.
  quillo::bench::registerRepeated("OpenAndFetchOneList1M/residentMemory", openMemory,
                                  {.repetitions = 3, .iterations = 1});
}

void addOpenGoals(GoalTable& table, const SampleReporter& samples) {
  table.ratioAtMost("open a 1,000,000-task store + fetch one list vs raw open + query",
                    samples.pairedRatio("OpenAndFetchOneList1M"), 1.5);
  table.below("open a 1,000,000-task store + fetch one list: RSS growth",
              quillo::bench::median(
                  samples.counter("OpenAndFetchOneList1M/residentMemory", "rss_growth_MB")),
              "MB", 50);
}

}  // namespace store_bench
