// A push of 1,000 edits: 1,000 synced tasks in the store, each given a new title in the main
// context and saved, then FHAPI::pushObjectsIgnoreRateLimit until the caller's success block
// runs (scan, change records, 20 batch calls of 50 sent one after another, their answers
// applied and saved). The floor of the same run, turn about: the same batch bodies (captured
// through the facade's changeInterceptBlock from the engine's run just before, with titles of
// their own so every write changes the stored value) posted raw with libcurl to the same
// service, one after another on one connection.
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "EngineSession.h"
#include "RawClient.h"
#include "SeededService.h"
#include "SyncBenchmarks.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHChange.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHTask.h"

namespace sync_bench {

namespace {

namespace json = boost::json;

constexpr const char* kPair = "Push1000Edits";
constexpr double kPushTimeoutSeconds = 300;
constexpr size_t kSliceSize = 50;

// The operations of one push, as the engine built them.
struct Operation {
  std::string method;
  std::string url;
  json::object params;
};

std::mutex gCapturedMutex;
std::vector<Operation> gCaptured;

void captureChanges(std::vector<std::shared_ptr<FHChange>>& changes) {
  std::vector<Operation> ops;
  ops.reserve(changes.size());
  for (auto& change : changes) ops.push_back({change->method(), change->url(), change->changes()});
  std::lock_guard lock(gCapturedMutex);
  gCaptured = std::move(ops);
}

std::vector<Operation> takeCaptured() {
  std::lock_guard lock(gCapturedMutex);
  return std::exchange(gCaptured, {});
}

// Captured by the engine's run of the same repetition, for the floor's.
std::vector<Operation> gLastPush;
int gRepetition = 0;

// Unique to this process: every edit must change the stored value, or SQLite skips the write.
const std::string& runStamp() {
  static const std::string stamp = std::to_string(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::milliseconds(1));
  return stamp;
}

size_t updates(const std::vector<Operation>& ops) {
  return static_cast<size_t>(
      std::count_if(ops.begin(), ops.end(), [](auto& op) { return op.method == "PUT"; }));
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives every task of the main context a title of its own and saves; answers how many.
size_t editEveryTask(const std::string& prefix) {
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  auto fetched = moc->executeFetchRequest(FHFetchRequest::fetchRequestWithEntityName("Task"));
  if (fetched.error) return 0;
  size_t n = 0;
  for (auto& object : fetched.objects)
    if (auto task = std::dynamic_pointer_cast<FHTask>(object))
      task->setTitle(prefix + " " + std::to_string(n++));
  if (moc->save()) return 0;
  return n;
}

// The store holds the push account's tasks, synced.
std::optional<std::string> prepareStore(EngineSession& session) {
  session.signInAs(AccountKind::Push1k);
  if (session.storedTasks() == session.account().tasks) return std::nullopt;
  session.removeSyncedRecords();
  RunResult result = session.fullSync(kPushTimeoutSeconds);
  if (result.failure) return "the full sync before the pushes failed: " + *result.failure;
  if (session.storedTasks() != session.account().tasks)
    return "the full sync before the pushes stored " + std::to_string(session.storedTasks()) +
           " tasks";
  return std::nullopt;
}

void pushEngine(benchmark::State& state) {
  auto& session = EngineSession::shared();
  if (auto error = prepareStore(session)) {
    state.SkipWithError(error->c_str());
    return;
  }
  auto& api = FHAPI::shared();
  const int tasks = session.account().tasks;
  for (auto _ : state) {
    ++gRepetition;
    auto prefix = "Pushed " + runStamp() + " " + std::to_string(gRepetition);
    if (editEveryTask(prefix) != static_cast<size_t>(tasks)) {
      state.SkipWithError("the edits of the tasks were not saved");
      break;
    }
    api.setChangeInterceptBlock(captureChanges);
    RunResult result = session.push(kPushTimeoutSeconds);
    api.setChangeInterceptBlock(nullptr);
    session.takeReports();
    if (result.failure) {
      state.SkipWithError(("the push failed: " + *result.failure).c_str());
      break;
    }
    state.SetIterationTime(result.seconds);
    gLastPush = takeCaptured();
    size_t left = api.unsyncedObjectsCount();
    if (updates(gLastPush) != static_cast<size_t>(tasks) || left != 0) {
      state.SkipWithError(("the push sent " + std::to_string(updates(gLastPush)) +
                           " updates and left " + std::to_string(left) + " tasks unsynced")
                              .c_str());
      break;
    }
    state.counters["edits_per_s"] = tasks / result.seconds;
  }
}

// The captured operations in slices of 50, each with new titles.
std::vector<std::string> floorBodies(const std::vector<Operation>& ops, const std::string& prefix) {
  std::vector<std::string> bodies;
  for (size_t start = 0; start < ops.size(); start += kSliceSize) {
    json::array slice;
    for (size_t i = start; i < std::min(ops.size(), start + kSliceSize); ++i) {
      json::object params = ops[i].params;
      if (params.contains("title")) params["title"] = prefix + " " + std::to_string(i);
      slice.push_back({{"method", ops[i].method}, {"url", ops[i].url}, {"params", params}});
    }
    bodies.push_back(
        json::serialize(json::object{{"ops", std::move(slice)}, {"sequential", "true"}}));
  }
  return bodies;
}

size_t confirmedResults(const std::string& answer) {
  size_t n = 0;
  for (auto at = answer.find("{\"status\":200,"); at != std::string::npos;
       at = answer.find("{\"status\":200,", at + 1))
    ++n;
  return n;
}

void pushFloor(benchmark::State& state) {
  auto& service = SeededService::shared();
  RawClient client(service.account(AccountKind::Push1k).token);
  const std::string url = service.baseURL() + "/batch";
  for (auto _ : state) {
    if (gLastPush.empty()) {
      state.SkipWithError("no push of the engine to take the bodies from");
      break;
    }
    auto bodies =
        floorBodies(gLastPush, "Posted " + runStamp() + " " + std::to_string(gRepetition));
    std::string answer;
    size_t confirmed = 0;
    bool ok = true;
    auto start = Clock::now();
    for (auto& body : bodies) {
      ok = client.post(url, body, answer) == 200 && ok;
      confirmed += confirmedResults(answer);
    }
    state.SetIterationTime(secondsSince(start));
    if (!ok || confirmed != gLastPush.size()) {
      state.SkipWithError(("the service confirmed " + std::to_string(confirmed) + " of " +
                           std::to_string(gLastPush.size()) + " raw edits")
                              .c_str());
      break;
    }
    state.counters["batches"] = static_cast<double>(bodies.size());
  }
}

}  // namespace

void registerPushBenchmarks() {
  quillo::bench::RunOptions options;
  options.repetitions = 5;
  options.iterations = 1;
  options.manualTime = true;
  quillo::bench::registerPair(kPair, {"engine", pushEngine}, {"rawCurl", pushFloor}, options);
}

void addPushGoals(GoalTable& table, const SampleReporter& samples) {
  table.ratioAtMost("push of 1,000 edits vs the same batch bodies posted raw with libcurl",
                    samples.pairedRatio(kPair), 2);
}

}  // namespace sync_bench
