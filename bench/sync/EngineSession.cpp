/*
 * Drives one engine store from two sides: the engine's main context writes the me-user and runs
 * the syncs, while a raw SQL connection to the same file deletes rows and counts them. The
 * constructor fixes the environment, then opens the store, then the raw connection, and the later
 * steps rely on that order. signInAs clears the store, saves the me-user and notes the largest key
 * of each record table; removeSyncedRecords deletes down to those keys. run starts a sync or push
 * and turns the run loop until its block has answered.
 */
#include "EngineSession.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "StoreFixtures.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHUser.h"

namespace sync_bench {

namespace {

// The tables of the store's records (FH_KEYS and FH_METADATA are the store's own).
constexpr const char* kRecordTables[] = {"Resource", "User",  "Settings", "Reminder",
                                         "Share",    "Event", "Service",  "Image"};

// Guards gReports, which the exception logger appends to and takeReports empties.
std::mutex gReportsMutex;
std::vector<std::string> gReports;

// HOME and the XDG folders under the kept home, so the store, the defaults and the credential
// store of these runs never touch the user's own.
void useKeptHome() {
  auto home = fixtureFolder() / "sync-home";
  for (auto [variable, leaf] :
       {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
        std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"}}) {
    std::filesystem::create_directories(home / leaf);
    setenv(variable, (home / leaf).c_str(), 1);
  }
}

[[noreturn]] void sessionFailed(const std::string& what) {
  std::fprintf(stderr, "the engine session of the sync benchmarks: %s\n", what.c_str());
  std::abort();
}

// What the caller of a run heard; shared with the blocks, which may outlive a timed-out wait.
struct Outcome {
  // Plain fields without a lock: the blocks have to run on the thread that waits in run(), which
  // reads them between turns of its run loop.
  bool done = false;
  Clock::time_point answeredAt;
  std::optional<std::string> failure;
};

}  // namespace

EngineSession& EngineSession::shared() {
  static EngineSession session;
  return session;
}

EngineSession::EngineSession() {
  // Comes first because the calls below may already look up folders; the store path in particular
  // is asked for only once HOME and the XDG variables are replaced.
  useKeptHome();
  FHAppConfig::setProduct("Quillo", "1.0", "bench", "https://quillo.example/get");
  setenv("kFHAPIEnvironmentLocalURL", SeededService::shared().baseURL().c_str(), 1);
  FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
  FHAPI::shared().setExceptionLogger([](const FHException& e) {
    std::lock_guard lock(gReportsMutex);
    gReports.push_back(e.name + " [" + e.reason + "]");
  });
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  auto path = FHCoreDataContext::persistentStoreURL();
  if (!moc || !path) sessionFailed("the engine's store cannot be opened");
  raw_ = std::make_unique<store_bench::RawDatabase>(*path);
}

void EngineSession::removeEveryRecordButTheMeUser() {
  raw_->exec("BEGIN IMMEDIATE");
  // IS NOT also matches users whose me is NULL; with != the comparison would yield NULL and those
  // rows would stay.
  for (auto table : kRecordTables)
    raw_->exec(std::string("DELETE FROM ") + table +
               (std::string(table) == "User" ? " WHERE me IS NOT 1" : ""));
  raw_->exec("COMMIT");
}

// Rows a run adds are recognised by key alone. If the largest User key is 7 here,
// removeSyncedRecords later deletes users from key 8 up and keeps 1 to 7, even if a run changed
// them.
void EngineSession::noteBaseline() {
  for (auto table : kRecordTables)
    baseline_[table] = raw_->integer(std::string("SELECT max(Z_PK) FROM ") + table, 0);
}

void EngineSession::signInAs(AccountKind kind) {
  if (kind_ == kind) return;
  account_ = &SeededService::shared().account(kind);
  // Records of another account (or of a run that was stopped) must not meet this one's.
  removeEveryRecordButTheMeUser();
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  auto me = FHUser::meUserInManagedObjectContext(moc);
  // The store file is kept between program runs, so a me-user from an earlier one is reused and
  // overwritten; one is inserted only when none is found.
  if (!me) {
    me = FHUser::insertInManagedObjectContext(moc);
    me->setIsMe(true);
  }
  me->setRemoteID(account_->remoteID);
  me->setEmail(account_->email);
  me->setName(std::string("Bench"));
  me->setIsRegistered(true);
  me->setAuthToken(account_->token);
  if (auto error = moc->save()) sessionFailed("saving the me-user: " + error->description());
  if (!FHAPI::shared().currentUserRecord()) sessionFailed("the facade finds no current user");
  // Markers left from another account's sync would otherwise carry over to this one, whose records
  // are not in the store yet.
  FHAppConfig::setValue(std::nullopt, kFHAPIBatchLastOpaqueTimeStampsKey);
  kind_ = kind;
  // Has to follow the save: the raw connection sees only committed rows, and a me-user inserted
  // after the baseline would have a key above it and be deleted with the synced records.
  noteBaseline();
}

// Before the first signInAs the baseline is empty, so no rows are deleted and only the markers are
// cleared.
void EngineSession::removeSyncedRecords() {
  raw_->exec("BEGIN IMMEDIATE");
  for (auto& [table, key] : baseline_)
    raw_->exec("DELETE FROM " + table + " WHERE Z_PK > " + std::to_string(key));
  raw_->exec("COMMIT");
  FHAppConfig::setValue(std::nullopt, kFHAPIBatchLastOpaqueTimeStampsKey);
}

RunResult EngineSession::run(bool full, double timeoutSeconds) {
  auto outcome = std::make_shared<Outcome>();
  FHSyncSuccessBlock success = [outcome] {
    // Taken inside the block, so the time the run loop needs to notice done is not counted.
    outcome->answeredAt = Clock::now();
    outcome->done = true;
  };
  FHSyncFailureBlock failure = [outcome](const std::optional<FHError>& error) {
    outcome->answeredAt = Clock::now();
    // A failure without an error still gets a text, because callers tell success from failure only
    // by whether the optional is set.
    outcome->failure = error ? error->localizedDescription() : "failed without an error";
    outcome->done = true;
  };
  auto& api = FHAPI::shared();
  RunResult result;
  auto start = Clock::now();
  if (full)
    api.syncObjectsIgnoreRateLimit(true, success, failure);
  else
    api.pushObjectsIgnoreRateLimit(true, success, failure);
  // On a timeout seconds stays 0 and the sync may still be under way.
  if (!FHRunLoop::runUntil([&] { return outcome->done; }, timeoutSeconds)) {
    result.failure =
        "the caller's block did not run within " + std::to_string(timeoutSeconds) + " s";
    return result;
  }
  // Computed before the wait for idle below, so those up to 10 seconds never enter the figure.
  result.seconds = std::chrono::duration<double>(outcome->answeredAt - start).count();
  result.failure = outcome->failure;
  // The next run must find the facade idle, or it would only be remembered.
  if (!result.failure && !FHRunLoop::runUntil([&] { return !api.isSyncing(); }, 10))
    result.failure = "the facade is still syncing after the caller's block ran";
  return result;
}

RunResult EngineSession::fullSync(double timeoutSeconds) {
  return run(true, timeoutSeconds);
}

RunResult EngineSession::push(double timeoutSeconds) {
  return run(false, timeoutSeconds);
}

// Tasks and lists share the Resource table and differ by Z_ENT.
std::int64_t EngineSession::storedTasks() const {
  return raw_->integer("SELECT count(*) FROM Resource WHERE Z_ENT = " +
                       std::to_string(store_bench::kTaskEntity));
}

std::int64_t EngineSession::storedLists() const {
  // The inbox is a list of the store too, but none of the account's.
  return raw_->integer("SELECT count(*) FROM Resource WHERE Z_ENT = " +
                       std::to_string(store_bench::kTaskListEntity) +
                       " AND remoteID IS NOT NULL AND remoteID != 'inbox'");
}

// The list is process-wide and emptied by each call, so reports nobody took after one run turn up
// in the next caller's.
std::vector<std::string> EngineSession::takeReports() {
  std::lock_guard lock(gReportsMutex);
  return std::exchange(gReports, {});
}

}  // namespace sync_bench
