/*
 * Sets up one process-wide engine store in a temporary home, lets callers work on it and aborts
 * the process when the store proves unsound. Construction redirects the environment first, then
 * wipes the store and saves a me-user, so callers start with a context that has one. Sync work
 * runs on the sync-manager queue, and the main queue is then drained so that the main context
 * catches up. Counts and read-backs use new worker contexts, while the integrity check goes to the
 * file through SQLite directly.
 */
#include "FHFuzzStore.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"

namespace {

// Aborts rather than throws, so no handler around an apply can swallow a broken store.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FHFuzzStore: %s\n", what.c_str());
  std::abort();
}

// mkdtemp fills in the X's in place, hence the writable array. Each subfolder is named after its
// variable, as in <home>/XDG_DATA_HOME, and inherited values are overwritten.
std::filesystem::path makePrivateHome() {
  char pattern[] = "/tmp/fhfuzz-store-XXXXXX";
  if (!mkdtemp(pattern)) fail("no temporary folder");
  std::filesystem::path home = pattern;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    auto dir = home / var;
    std::filesystem::create_directories(dir);
    setenv(var, dir.c_str(), 1);
  }
  setenv("HOME", home.c_str(), 1);
  return home;
}

void confineServiceAddresses() {
  for (const char* setting : {"kFHAPIEnvironmentProductionURL", "kFHAPIEnvironmentBetaURL",
                              "kFHAPIEnvironmentMasterURL", "kFHAPIEnvironmentLocalURL"})
    setenv(setting, FHFuzzStore::kUnreachableURL, 1);
}

// Encodes every byte, letters included: "a/b" becomes "%61%2F%62", so no character of the input
// can act as URL syntax. The bytes are read as unsigned because a negative one would index outside
// kHex.
std::string percentEncoded(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace

// Both storedCounts and readEverythingBack walk this list, so an entity missing here is neither
// counted nor read back.
const std::vector<std::string>& FHFuzzStore::loadedEntities() {
  static const std::vector<std::string> kEntities = {
      "User", "TaskList", "Task", "Reminder", "Share", "Service", "Event", "Settings", "Image"};
  return kEntities;
}

FHFuzzStore& FHFuzzStore::shared() {
  // Kept to the end of the process: the engine's queues may still hold its records at exit.
  static FHFuzzStore* store = new FHFuzzStore();
  return *store;
}

// The environment has to be in place before startAfresh first touches the engine's store; home_ is
// therefore filled in the initializer list.
FHFuzzStore::FHFuzzStore() : home_(makePrivateHome()) {
  confineServiceAddresses();
  FHAppConfig::setProduct("QuilloFuzz", "1.0", "fuzz", kUnreachableURL);
  // The engine reports what it refuses; refusing is the behaviour under test, not a fault.
  FHSetExceptionSink([](const FHException&) {});
  startAfresh();
}

FHManagedObjectContext* FHFuzzStore::mainContext() {
  auto* context = FHCoreDataContext::shared().managedObjectContext();
  if (!context) fail("the store is invalid");
  return context;
}

const FHEntityDescription* FHFuzzStore::entityNamed(const std::string& name) {
  auto entities = FHCoreDataContext::shared().entities();
  auto found = entities.find(name);
  if (found == entities.end()) fail("no entity " + name);
  return found->second;
}

// The manager is made on first use and again after startAfresh drops it. The drain comes after the
// queue's block has returned, when the work's saves are done.
void FHFuzzStore::withSyncManager(const std::function<void(FHSyncManager&)>& work) {
  auto queue = fh_sync_manager_processing_queue();
  queue->sync([&] {
    if (!manager_) manager_ = std::make_unique<FHSyncManager>(queue);
    work(*manager_);
  });
  drainMainQueue();
}

void FHFuzzStore::drainMainQueue() {
  // A merge takes two turns of the main queue: the save's notice hands it to the main queue,
  // which hands it to the main context's queue.
  for (int turn = 0; turn < 2; ++turn) {
    bool reached = false;
    FHDispatchAsyncMain([&reached] { reached = true; });
    // A timeout aborts, so the queued block can never outlive the flag it holds by reference.
    if (!FHRunLoop::runUntil([&] { return reached; }, 30)) fail("the main queue is stuck");
  }
}

std::map<std::string, size_t> FHFuzzStore::storedCounts() {
  std::map<std::string, size_t> counts;
  fh_sync_manager_processing_queue()->sync([&] {
    auto context = FHCoreDataContext::shared().createWorkerManagedObjectContext();
    if (!context) fail("no worker context");
    for (const auto& name : loadedEntities()) {
      FHFetchRequest request;
      request.entityName = name;
      auto count = context->countForFetchRequest(request);
      if (!count) fail("counting " + name + " failed");
      // Entities without records get an entry of 0, so two results can be compared as whole maps.
      counts[name] = *count;
    }
  });
  return counts;
}

void FHFuzzStore::readEverythingBack() {
  fh_sync_manager_processing_queue()->sync([&] {
    auto context = FHCoreDataContext::shared().createWorkerManagedObjectContext();
    if (!context) fail("no worker context");
    for (const auto& name : loadedEntities()) {
      FHFetchRequest request;
      request.entityName = name;
      auto result = context->executeFetchRequest(request);
      if (!result) fail("reading " + name + " back failed");
      for (const auto& record : result.objects)
        for (const auto* property : record->entity()->properties())
          (void)record->valueForKey(property->name).description();
    }
  });
}

void FHFuzzStore::checkIntegrity() {
  auto url = FHCoreDataContext::persistentStoreURL();
  if (!url) fail("no store file");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(url->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    fail(std::string("the store does not open: ") + sqlite3_errmsg(db));
  std::string verdict;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
    // A sound file gives the single row "ok"; several problems are joined as "a; b". If no row
    // arrives, the verdict stays empty and fails the test below.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!verdict.empty()) verdict += "; ";
      verdict += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  } else {
    verdict = sqlite3_errmsg(db);
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (verdict != "ok") fail("integrity check: " + verdict);
}

// The manager is released on its own queue before the store under it is reset. The drain lets
// blocks already waiting on the main queue run before the new me-user is inserted.
void FHFuzzStore::startAfresh() {
  fh_sync_manager_processing_queue()->sync([&] { manager_.reset(); });
  FHCoreDataContext::shared().reset();
  drainMainQueue();
  makeMeUser();
}

void FHFuzzStore::finish() {
  checkIntegrity();
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

void FHFuzzStore::makeMeUser() {
  auto* context = mainContext();
  auto me = FHUser::insertInManagedObjectContext(context);
  me->setIsMe(true);
  me->setRemoteID(std::string("u-1"));
  me->setAuthToken(std::string("fuzz-token"));
  if (auto error = context->save()) fail("the me-user was not saved: " + error->description());
}

// An "avatar" of "a/b" becomes kUnreachableURL + "/avatar/%61%2F%62". Empty ones stay empty, and
// one holding an object or array is searched like any other member. A second call would encode the
// address again.
void FHFuzzStore::confineAddresses(boost::json::value& answer) {
  if (auto* array = answer.if_array()) {
    for (auto& item : *array) confineAddresses(item);
    return;
  }
  auto* object = answer.if_object();
  if (!object) return;
  for (auto& member : *object) {
    auto* text = member.value().if_string();
    if (member.key() == "avatar" && text && !text->empty())
      member.value() = std::string(kUnreachableURL) + "/avatar/" + percentEncoded(*text);
    else
      confineAddresses(member.value());
  }
}
