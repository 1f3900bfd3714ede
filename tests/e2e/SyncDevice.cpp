// e2e_sync_device: what the sync tests need of a device besides the terminal program itself.
//
//   e2e_sync_device --data-dir DIR [--server URL] signup EMAIL PASSWORD NAME
//   e2e_sync_device --data-dir DIR [--server URL] login EMAIL PASSWORD
//   e2e_sync_device --data-dir DIR dump            the live lists, tasks and shares, with remote
//   ids e2e_sync_device --data-dir DIR counts          task counts and markers (for large stores)
//   e2e_sync_device --data-dir DIR sync-killed-at answer|saved|marked
//
// The folder is quillo's own (the same layout, lock and server setting), so the tests make the
// edits and the ordinary syncs with quillo and use this program only for what quillo cannot
// do yet (an account) or does not show (remote identifiers, sync markers), and for a sync that
// ends by SIGKILL at a chosen moment:
//   answer  the first batch answer reached the main thread (its records are being applied),
//   saved   the first save of applied tasks committed (the markers are not stored yet),
//   marked  the marker of the tasks' collection was written to the user-defaults file.
// Output is one JSON document on standard output; errors go to standard error, exit code 1.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "CommandError.h"
#include "CommandLine.h"
#include "DataFolder.h"
#include "DeviceAccount.h"
#include "HostSetup.h"
#include "Program.h"
#include "ServerSetting.h"
#include "ShortIDs.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

namespace {

namespace json = boost::json;

struct Arguments {
  std::string dataDir;
  std::optional<std::string> server;
  std::vector<std::string> command;
};

Arguments readArguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--data-dir" && i + 1 < argc) {
      a.dataDir = argv[++i];
    } else if (word == "--server" && i + 1 < argc) {
      a.server = quillo::requireServerURL(argv[++i]);
    } else {
      a.command.push_back(word);
    }
  }
  if (a.dataDir.empty() || a.command.empty()) quillo::failUsage("see the head of SyncDevice.cpp");
  return a;
}

FHManagedObjectContext& store() {
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) quillo::fail("the store could not be opened");
  return *moc;
}

json::value textOrNull(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

// A record as other records name it: its remote id, else "local:" and its short id.
json::value reference(const FHManagedObject* record) {
  if (!record) return nullptr;
  if (auto id = record->remoteID(); id && !id->empty()) return json::value(*id);
  return json::value("local:" + quillo::shortID(*record));
}

json::value markers() {
  auto stored = FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey);
  json::object out;
  if (stored)
    if (auto* dictionary = stored->get<FHValue::Dictionary>())
      for (const auto& [path, marker] : *dictionary) out[path] = marker.stringValue().value_or("");
  return out;
}

json::object taskJSON(const FHTask& task) {
  auto list = task.taskList();
  return {{"id", quillo::shortID(task)},
          {"remote_id", reference(&task)},
          {"title", textOrNull(task.title())},
          {"note", textOrNull(task.note())},
          {"completed", task.completedAt().has_value()},
          {"starred", task.starredValue()},
          {"list", list ? reference(list.get()) : json::value("inbox")},
          {"parent", reference(task.parentTask().get())},
          {"position", task.orderIndexDoubleValue()},
          {"sync_state", task.syncState()}};
}

json::object listJSON(const FHTaskList& list) {
  return {{"id", quillo::shortID(list)},
          {"remote_id", reference(&list)},
          {"title", textOrNull(list.title())},
          {"position", list.orderIndexDoubleValue()},
          {"has_synced_tasks", list.hasSyncedTasksValue()},
          {"has_synced_shares", list.hasSyncedSharesValue()},
          {"sync_state", list.syncState()}};
}

json::object shareJSON(const FHShare& share) {
  return {{"remote_id", reference(&share)},
          {"list", textOrNull(share.resourceID())},
          {"accepted", share.acceptedAt().has_value()},
          {"sync_state", share.syncState()}};
}

size_t countOf(const char* entity, const char* format) {
  auto request = FHFetchRequest::fetchRequestWithEntityName(entity);
  request.predicate = FHPredicate::predicateWithFormat(format);
  auto count = store().countForFetchRequest(request);
  if (!count) quillo::fail(std::string("counting ") + entity + " failed");
  return *count;
}

json::object me() {
  auto user = FHUser::meUserInManagedObjectContext(&store());
  if (!user) return {};
  return {{"remote_id", textOrNull(user->remoteID())},
          {"registered", user->isRegistered()},
          {"logged_in", user->isLoggedIn()}};
}

int dump() {
  static const auto live = FHPredicate::predicateWithFormat("deletedAt == NULL");
  json::array lists, tasks, shares;
  for (auto& list : FHTaskList::fetchEntitiesWithPredicate(live, &store()))
    lists.push_back(listJSON(*list));
  for (auto& task : FHTask::fetchEntitiesWithPredicate(live, &store()))
    tasks.push_back(taskJSON(*task));
  for (auto& share : FHShare::fetchEntitiesWithPredicate(live, &store()))
    shares.push_back(shareJSON(*share));
  std::cout << json::serialize(
                   json::object{{"me", me()},
                                {"lists", std::move(lists)},
                                {"tasks", std::move(tasks)},
                                {"shares", std::move(shares)},
                                {"pending_deletions", countOf("Task", "deletedAt != NULL") +
                                                          countOf("TaskList", "deletedAt != NULL")},
                                {"unsynced_tasks", FHAPI::shared().unsyncedObjectsCount()},
                                {"markers", markers()}})
            << "\n";
  return 0;
}

int counts() {
  std::cout << json::serialize(
                   json::object{{"tasks", countOf("Task", "deletedAt == NULL")},
                                {"tasks_with_remote_id",
                                 countOf("Task", "deletedAt == NULL AND remoteID != NULL")},
                                {"markers", markers()}})
            << "\n";
  return 0;
}

int account(const std::vector<std::string>& command) {
  e2e::DeviceLoginResult result;
  if (command[0] == "signup" && command.size() == 4)
    result = e2e::signUpDevice(command[1], command[2], command[3]);
  else if (command[0] == "login" && command.size() == 3)
    result = e2e::logInDevice(command[1], command[2]);
  else
    quillo::failUsage("signup EMAIL PASSWORD NAME, or login EMAIL PASSWORD");
  if (!result.ok) quillo::fail(command[0] + " failed: " + result.error);
  std::cout << json::serialize(json::object{{"remote_id", result.remoteID}}) << "\n";
  return 0;
}

// What runs in the folder with its lock held and the store open.
int withStore(const Arguments& a) {
  quillo::selectDataFolder(a.dataDir);
  quillo::setUpHost(quillo::GlobalOptions{});
  auto lock = quillo::DataFolderLock::acquire(quillo::applicationFolder(), 30);
  quillo::applyServerSetting(a.server);
  store();
  const std::string& verb = a.command[0];
  int code = verb == "dump" ? dump() : verb == "counts" ? counts() : account(a.command);
  quillo::finishHost();
  return code;
}

[[noreturn]] void killNow() {
  std::fflush(stdout);
  raise(SIGKILL);
  _exit(137);  // not reached
}

bool savedAppliedTasks(const FHNotification& n) {
  auto notice = std::any_cast<std::shared_ptr<const FHContextDidSaveNotice>>(&n.payload);
  if (!notice || !*notice) return false;
  for (const auto& record : (*notice)->insertedObjects)
    if (record && record->entity() && record->entity()->name() == "Task") return true;
  return false;
}

// The marker of the tasks is in the user-defaults file itself (which is replaced whole on
// every write), not only in memory.
bool tasksMarkerOnDisk(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("<key>me/tasks</key>") != std::string::npos;
}

// Arms the SIGKILL at `moment`, then runs quillo's own sync in this process.
int syncKilledAt(const Arguments& a, const std::string& moment) {
  auto& center = FHNotificationCenter::defaultCenter();
  if (moment == "answer") {
    // The facade takes the service's rate limits over in the answer's success block, just
    // before it hands the answer to the sync manager; the notice comes on the main thread.
    center.addObserver(FHAPINotificationSoftRateLimitChanged, nullptr,
                       [](const FHNotification&) { killNow(); });
  } else if (moment == "saved" || moment == "marked") {
    const bool atSave = moment == "saved";
    // Runs on the saving thread, right after the transaction committed.
    const auto defaults = std::filesystem::absolute(a.dataDir) / "config" / quillo::kProductName /
                          "UserDefaults.plist";
    center.addObserver(kFHContextDidSaveNotification, nullptr,
                       [atSave, defaults](const FHNotification& n) {
                         if (!savedAppliedTasks(n)) return;
                         if (atSave) killNow();
                         static std::atomic<bool> watching{false};
                         if (watching.exchange(true)) return;
                         std::thread([defaults] {
                           for (;;) {
                             if (tasksMarkerOnDisk(defaults)) killNow();
                             std::this_thread::sleep_for(std::chrono::microseconds(200));
                           }
                         }).detach();
                       });
  } else {
    quillo::failUsage("sync-killed-at answer, saved or marked");
  }
  std::vector<std::string> arguments{"--data-dir", a.dataDir};
  if (a.server) arguments.insert(arguments.end(), {"--server", *a.server});
  arguments.push_back("sync");
  return quillo::runProgram(arguments);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Arguments a = readArguments(argc, argv);
    if (a.command[0] == "sync-killed-at" && a.command.size() == 2)
      return syncKilledAt(a, a.command[1]);
    return withStore(a);
  } catch (const quillo::CommandError& error) {
    std::fprintf(stderr, "e2e_sync_device: %s\n", error.what());
    return error.exitCode();
  }
}
