// What the session tests share, beside the engine's service set-up: the host's sheets and
// string table, the facade's session operations run to their answer, and the store's and the
// service's lists and tasks by title.
//
// A "second device" is the same process after FHAPI::logout(): the store is fresh, and the
// next login fills it from the service alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EngineE2ETest.h"
#include "facade/api/FHFacadeTestSupport.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUIFactory.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"

namespace e2e {

// How one facade call ended, as its blocks told.
struct Outcome {
  bool answered = false;
  bool succeeded = false;
  std::optional<FHError> error;
  int calls = 0;  // blocks called, of either kind

  void succeed() {
    ++calls;
    answered = succeeded = true;
  }
  void fail(const std::optional<FHError>& e) {
    ++calls;
    answered = true;
    error = e;
  }
  long code() const { return error ? error->code() : -1; }
  std::string why() const {
    if (!answered) return "no answer";
    return error ? error->localizedDescription() + " (code " + std::to_string(error->code()) + ")"
                 : std::string("failure without an error");
  }
};
using OutcomePtr = std::shared_ptr<Outcome>;

// Counts the notifications of one name while it lives.
class NotificationCount {
 public:
  explicit NotificationCount(const char* name)
      : token_(FHNotificationCenter::defaultCenter().addObserver(name, nullptr,
                                                                 [this](const FHNotification&) {
                                                                   std::lock_guard lock(mutex_);
                                                                   ++count_;
                                                                 })) {}
  ~NotificationCount() { FHNotificationCenter::defaultCenter().removeObserver(token_); }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  FHNotificationCenter::Token token_;
};

// The host's texts: the starter lists' titles, and "<key>" for every other key, so a test can
// tell which text the engine asked for.
inline std::optional<std::string> hostText(const std::string& key) {
  static const std::map<std::string, std::string> kTitles{
      {"prenamed_list_private", "Private"},   {"prenamed_list_work", "Work"},
      {"prenamed_list_shopping", "Shopping"}, {"prenamed_list_movies", "Movies"},
      {"prenamed_list_wishlist", "Wishlist"},
  };
  auto found = kTitles.find(key);
  return found != kTitles.end() ? found->second : "<" + key + ">";
}
inline const std::multiset<std::string> kStarterListTitles{"Private", "Work", "Shopping", "Movies",
                                                           "Wishlist"};

class SessionE2ETest : public EngineE2ETest {
 protected:
  SessionE2ETest() { serviceOptions.allowTestIdentities = true; }

  void SetUp() override {
    EngineE2ETest::SetUp();
    FHSetStringLookup(hostText);
    FHUIFactory::shared().setActionSheetFactory([this] {
      auto sheet = std::make_shared<FHTestSheet>();
      sheets.push_back(sheet);
      return sheet;
    });
    api().setHasOnlineConnection(true);
    api().setWantsToMigrateOfflineData(true);
    api().setCreatesPrePopulatedLists(true);
    ASSERT_NE(FHCoreDataContext::shared().managedObjectContext(), nullptr);
  }

  void TearDown() override {
    EngineE2ETest::TearDown();
    FHUIFactory::shared().setActionSheetFactory(nullptr);
    FHSetStringLookup(nullptr);
  }

  static FHAPI& api() { return FHAPI::shared(); }
  static FHManagedObjectContext& main() {
    return *FHCoreDataContext::shared().managedObjectContext();
  }
  static bool runUntil(const std::function<bool()>& done, double seconds = 60) {
    return FHRunLoop::runUntil(done, seconds);
  }
  static void save() { ASSERT_FALSE(main().save()); }

  // --- The facade's operations, run until their blocks were called ---------------------------

  static FHAPI::LoginSuccessBlock loginSuccess(const OutcomePtr& o) {
    return [o](const std::shared_ptr<FHUser>&) { o->succeed(); };
  }
  static FHAPI::VoidBlock success(const OutcomePtr& o) {
    return [o] { o->succeed(); };
  }
  static FHAPI::ErrorBlock failure(const OutcomePtr& o) {
    return [o](const std::optional<FHError>& e) { o->fail(e); };
  }
  // Runs the main loop until the call was answered and what it posted to the main queue
  // meanwhile (its notifications) has been delivered.
  static OutcomePtr await(OutcomePtr o) {
    EXPECT_TRUE(runUntil([&] { return o->answered; })) << "the engine never answered";
    drainMainQueue();
    return o;
  }
  static void drainMainQueue() {
    bool reached = false;
    FHDispatchAsyncMain([&reached] { reached = true; });
    EXPECT_TRUE(runUntil([&] { return reached; })) << "the main queue is stuck";
  }

  OutcomePtr signUp(const std::string& email, const std::string& password = kPassword,
                    const std::string& name = "Session user") {
    auto o = std::make_shared<Outcome>();
    api().signupWithEmail(email, password, password, name, loginSuccess(o), failure(o));
    return await(o);
  }
  OutcomePtr logIn(const std::string& email, const std::string& password = kPassword) {
    auto o = std::make_shared<Outcome>();
    api().loginWithEmail(email, password, loginSuccess(o), failure(o));
    return await(o);
  }
  // A full sync run to its end, with the engine at rest afterwards.
  OutcomePtr fullSync() {
    auto o = std::make_shared<Outcome>();
    api().syncObjectsIgnoreRateLimit(true, success(o), failure(o));
    await(o);
    settle();
    return o;
  }
  // Nothing in flight, the sync manager's queue done and its saves merged into the main
  // context.
  void settle() {
    EXPECT_TRUE(runUntil([] {
      return !api().isSyncing() && api().pendingRequestsCount() == 0 &&
             api().rememberedSyncBlocks().empty();
    })) << "the engine did not come to rest";
    bool reached = false;
    fh_sync_manager_processing_queue()->async(
        [&reached] { FHDispatchAsyncMain([&reached] { reached = true; }); });
    EXPECT_TRUE(runUntil([&] { return reached; }));
    FHRunLoop::runPending();
  }

  // --- The store ------------------------------------------------------------------------------

  // An unregistered user, with the starter lists when asked.
  void startUnregistered(bool starterLists) {
    api().setCreatesPrePopulatedLists(starterLists);
    api().createUserForUnregisteredMode();
    ASSERT_NE(api().currentUserRecord(), nullptr);
  }
  static std::shared_ptr<FHTaskList> newList(const std::string& title) {
    auto list = FHTaskList::insertInManagedObjectContext(&main());
    list->setTitle(title);
    list->setOwner(api().currentUserRecord());
    save();
    return list;
  }
  static std::shared_ptr<FHTask> newTask(const std::string& title,
                                         const std::shared_ptr<FHTaskList>& list = nullptr) {
    auto task = FHTask::insertInManagedObjectContext(&main());
    task->setTitle(title);
    task->setTaskList(list);
    task->setOwner(api().currentUserRecord());
    save();
    return task;
  }
  static std::shared_ptr<FHTaskList> storedList(const std::string& title) {
    auto found = FHTaskList::fetchEntitiesWithPredicate(
        FHPredicate::predicateWithFormat("title == %@ AND deletedAt == NULL", {FHValue(title)}),
        &main());
    return found.size() == 1 ? found.front() : nullptr;
  }
  static std::vector<std::shared_ptr<FHTaskList>> storedLists() {
    return FHTaskList::fetchEntitiesWithPredicate(
        FHPredicate::predicateWithFormat("deletedAt == NULL", {}), &main());
  }
  static std::vector<std::shared_ptr<FHTask>> storedTasks() {
    return FHTask::fetchEntitiesWithPredicate(
        FHPredicate::predicateWithFormat("deletedAt == NULL", {}), &main());
  }
  static std::multiset<std::string> storedListTitles() {
    std::multiset<std::string> titles;
    for (const auto& list : storedLists()) titles.insert(list->title().value_or(""));
    return titles;
  }
  // Task title -> its list's title ("" for the inbox), every task of the store.
  static std::multimap<std::string, std::string> storedTasksByList() {
    std::multimap<std::string, std::string> tasks;
    for (const auto& task : storedTasks()) {
      auto list = task->taskList();
      tasks.emplace(task->title().value_or(""), list ? list->title().value_or("") : "");
    }
    return tasks;
  }
  // Every byte of the store file and its log, for what must not be left in it.
  static std::string storeFileBytes() {
    std::string bytes;
    auto path = FHCoreDataContext::persistentStoreURL();
    if (!path) return bytes;
    for (const std::string suffix : {"", "-wal", "-journal"}) {
      std::ifstream in(path->string() + suffix, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  }

  // --- The service ----------------------------------------------------------------------------

  // A session of the test's own for the account (the engine's token stays the engine's).
  std::string serviceToken(const std::string& email, const std::string& password = kPassword) {
    return client->logIn(email, password);
  }
  std::multiset<std::string> serviceListTitles(const std::string& token) {
    std::multiset<std::string> titles;
    for (const auto& [id, list] : client->collection(token, "me/lists"))
      titles.insert(member(list, "title"));
    return titles;
  }
  // Task title -> its list's title ("" for the inbox), every live task of the account.
  std::multimap<std::string, std::string> serviceTasksByList(const std::string& token) {
    auto lists = client->collection(token, "me/lists");
    std::multimap<std::string, std::string> tasks;
    for (const auto& [id, task] : client->collection(token, "me/tasks")) {
      auto list = lists.find(member(task, "list_id"));
      tasks.emplace(member(task, "title"),
                    list == lists.end() ? "" : member(list->second, "title"));
    }
    return tasks;
  }

  std::vector<std::shared_ptr<FHTestSheet>> sheets;  // main thread only
};

}  // namespace e2e
