// Initial full syncs of 10,000 and of 100,000 tasks (in 100 lists) from the seeded service, end
// to end through the engine: FHAPI::syncObjectsIgnoreRateLimit on a store holding only the
// logged-in me-user, timed from the call to the caller's success block on the main thread
// (request, transfer, parse, apply, save, merge into the main context). The floor of the same
// run, turn about: the answer of the same reads, fetched once, parsed with Boost.JSON and its
// rows inserted raw into a store of the same schema (SyncFloor.h). During the engine's runs a
// block kept posted on the main queue measures the main thread's longest stall.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "EngineSession.h"
#include "MainQueueProbe.h"
#include "RawClient.h"
#include "SeededService.h"
#include "StoreFixtures.h"
#include "SyncBenchmarks.h"
#include "SyncFloor.h"

namespace sync_bench {

namespace {

constexpr double kSyncTimeoutSeconds = 600;
constexpr int kSizes[] = {10000, 100000};

AccountKind accountOf(int tasks) {
  return tasks == 10000 ? AccountKind::Tasks10k : AccountKind::Tasks100k;
}

std::string pairName(int tasks) {
  return "FullSync" + std::to_string(tasks / 1000) + "k";
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The answer of the account's full-sync reads, fetched once with a raw batch POST.
const std::string& answerOf(AccountKind kind) {
  static std::map<AccountKind, std::string> answers;
  auto& bytes = answers[kind];
  if (bytes.empty()) {
    auto& service = SeededService::shared();
    RawClient client(service.account(kind).token);
    long status = client.post(service.baseURL() + "/batch", fullSyncReadsBody(), bytes);
    if (status != 200) {
      std::fprintf(stderr, "the raw batch of full-sync reads answered %ld: %.400s\n", status,
                   bytes.c_str());
      std::abort();
    }
  }
  return bytes;
}

// A store of the engine's schema for the floor's inserts; its users' first row stands for the
// me-user. Runs empty it again.
const store_bench::TaskStore& floorStore() {
  static const store_bench::TaskStore store("sync-floor.sqlite", 0, 0);
  return store;
}

void printReports(const std::vector<std::string>& reports) {
  for (size_t i = 0; i < reports.size() && i < 5; ++i)
    std::fprintf(stderr, "engine report: %s\n", reports[i].c_str());
  if (reports.size() > 5) std::fprintf(stderr, "... %zu engine reports in all\n", reports.size());
}

void syncEngine(benchmark::State& state, AccountKind kind) {
  auto& session = EngineSession::shared();
  session.signInAs(kind);
  const Account& account = session.account();
  for (auto _ : state) {
    session.removeSyncedRecords();
    MainQueueProbe probe;
    probe.start();
    RunResult result = session.fullSync(kSyncTimeoutSeconds);
    probe.stop();
    auto reports = session.takeReports();
    printReports(reports);
    if (result.failure) {
      state.SkipWithError(("the full sync failed: " + *result.failure).c_str());
      break;
    }
    state.SetIterationTime(result.seconds);
    auto tasks = session.storedTasks(), lists = session.storedLists();
    if (tasks != account.tasks || lists != account.lists) {
      state.SkipWithError(("the sync stored " + std::to_string(tasks) + " tasks and " +
                           std::to_string(lists) + " lists of " + std::to_string(account.tasks) +
                           " and " + std::to_string(account.lists))
                              .c_str());
      break;
    }
    if (probe.ticks() == 0) {
      state.SkipWithError("the main-queue probe never ran: no stall figure");
      break;
    }
    state.counters["tasks_per_s"] = account.tasks / result.seconds;
    state.counters["stall_ms"] = probe.longestGapSeconds() * 1000;
    state.counters["reports"] = static_cast<double>(reports.size());
  }
}

void syncFloor(benchmark::State& state, AccountKind kind) {
  auto& service = SeededService::shared();
  const Account& account = service.account(kind);
  const std::string& answer = answerOf(kind);
  auto& store = floorStore();
  store_bench::RawDatabase db(store.path());
  for (auto _ : state) {
    store.removeAddedRows();
    auto start = Clock::now();
    InsertedRows rows = insertAnswerRaw(db, answer, account.remoteID, 1);
    double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    if (rows.tasks != account.tasks || store.addedRows() != account.tasks + account.lists) {
      state.SkipWithError("the floor did not insert every task and list of the account");
      break;
    }
    state.counters["tasks_per_s"] = static_cast<double>(rows.tasks) / seconds;
    state.counters["MB"] = static_cast<double>(answer.size()) / 1e6;
  }
}

// Not a floor: what the service and the transfer take of the engine's time (the same reads
// posted raw, the answer only received).
void fetchOnly(benchmark::State& state, AccountKind kind) {
  auto& service = SeededService::shared();
  RawClient client(service.account(kind).token);
  const std::string body = fullSyncReadsBody();
  std::string answer;
  for (auto _ : state) {
    auto start = Clock::now();
    long status = client.post(service.baseURL() + "/batch", body, answer);
    state.SetIterationTime(secondsSince(start));
    if (status != 200) {
      state.SkipWithError("the raw batch of full-sync reads failed");
      break;
    }
    state.counters["MB"] = static_cast<double>(answer.size()) / 1e6;
  }
}

}  // namespace

void registerFullSyncBenchmarks() {
  for (int tasks : kSizes) {
    quillo::bench::RunOptions options;
    options.repetitions = tasks > 10000 ? 3 : 5;
    options.iterations = 1;
    options.manualTime = true;
    AccountKind kind = accountOf(tasks);
    quillo::bench::registerPair(
        pairName(tasks), {"engine", [kind](benchmark::State& s) { syncEngine(s, kind); }},
        {"parseRawSQLite", [kind](benchmark::State& s) { syncFloor(s, kind); }}, options);
    quillo::bench::registerRepeated(
        pairName(tasks) + "/serviceAndTransferOnly",
        [kind](benchmark::State& s) { fetchOnly(s, kind); }, options);
  }
}

void addFullSyncGoals(GoalTable& table, const SampleReporter& samples) {
  for (int tasks : kSizes) {
    auto name = pairName(tasks);
    table.ratioAtMost("full sync of " + GoalTable::figure(tasks) +
                          " tasks from quillo-devserver on loopback, end to end, vs parse + raw "
                          "inserts of the same answer",
                      samples.pairedRatio(name), 2.5);
    auto rate = quillo::bench::median(samples.counter(name + "/engine", "tasks_per_s"));
    auto engine = samples.medianSeconds(name + "/engine");
    auto floor = samples.medianSeconds(name + "/parseRawSQLite");
    auto fetch = samples.medianSeconds(name + "/serviceAndTransferOnly");
    if (engine && floor && fetch)
      std::printf(
          "full sync of %s tasks (medians): engine %s ms (%s tasks/s), parse + raw inserts %s "
          "ms, the service's answer and its transfer alone %s ms\n",
          GoalTable::figure(tasks).c_str(), GoalTable::figure(*engine * 1000).c_str(),
          GoalTable::figure(rate.value_or(0)).c_str(), GoalTable::figure(*floor * 1000).c_str(),
          GoalTable::figure(*fetch * 1000).c_str());
    if (tasks == 100000) {
      table.atLeast("full sync of 100,000 tasks from quillo-devserver on loopback, end to end",
                    rate, "tasks/s", 55000);
      // Every block: the longest stall of all repetitions.
      auto stalls = samples.counter(name + "/engine", "stall_ms");
      if (!stalls.empty())
        table.atMost("longest main-queue stall during the full sync of 100,000 tasks",
                     *std::max_element(stalls.begin(), stalls.end()), "ms", 50);
    }
  }
}

}  // namespace sync_bench
