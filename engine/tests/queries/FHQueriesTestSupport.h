// Test support for the store queries: the engine's own store owner (its main context, which the
// factory's requests use) in a temporary home, a manual clock and a movable local time zone, and
// a small world of lists, users and tasks described as a table.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHClock.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHDate.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHTimeZone.h"
#include "fhapi/FHUser.h"
#include "store/FHStoreTestSupport.h"
#include "text/FHDateTestSupport.h"

// One task of a test world. Days count from the user's local today.
struct FHTaskSpec {
  const char* title;
  double position;
  const char* list = nullptr;  // a list's title; none: the inbox
  std::optional<int> dueInDays = std::nullopt;
  bool starred = false;
  std::optional<int> doneHoursAgo = std::nullopt;
  bool deleted = false;
  const char* assignee = nullptr;  // a user's name
  const char* parent = nullptr;    // a task's title
};

struct FHListSpec {
  const char* title;
  double position;
  bool deleted = false;
};

class FHQueriesTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    FHClock::setCurrent(clock_);
    placeIn(FHTimeZone::UTC(), utcDate(2013, 5, 7, 10, 20, 30), utcDate(2013, 5, 7));
    main_ = FHCoreDataContext::shared().managedObjectContext();
    ASSERT_NE(main_, nullptr);
  }
  void TearDown() override {
    FHTimeZone::setDefaultTimeZone(std::nullopt);
    FHClock::setCurrent(nullptr);
    FHDate::invalidateCachedDates();
    FHDateFormatter::invalidateCachedDateFormatters();
    FHStoreTest::TearDown();
  }

  // Moves the machine into `zone` at `now`, where the local date is `localToday`; the host
  // invalidates the cached days, as after the user travelled.
  void placeIn(const FHTimeZone& zone, FHDate now, FHDate localToday) {
    FHTimeZone::setDefaultTimeZone(zone);
    clock_->setNow(now);
    today_ = localToday;
    FHDate::invalidateCachedDates();
    FHDateFormatter::invalidateCachedDateFormatters();
  }

  static const FHFetchRequestFactory& factory() { return FHFetchRequestFactory::shared(); }
  FHDate dayFromToday(int days) const { return today_.dateByAddingTimeInterval(days * 86400.0); }

  // ---- the world ----

  std::shared_ptr<FHUser> addUser(const char* name, bool me) {
    auto user = FHUser::insertInManagedObjectContext(main_);
    user->setRemoteID(std::string("u-") + name);
    user->setName(std::string(name));
    user->setIsMe(me);
    users_[name] = user;
    return user;
  }
  std::shared_ptr<FHTaskList> addList(const FHListSpec& spec) {
    auto list = FHTaskList::insertInManagedObjectContext(main_);
    list->setRemoteID(std::string("l-") + spec.title);
    list->setTitle(std::string(spec.title));
    list->setOrderIndex(spec.position);
    if (spec.deleted) list->setDeletedAt(FHDate::date());
    list->setSyncState(FHSyncStateSynced);
    lists_[spec.title] = list;
    return list;
  }
  // A task as the service sent it: remote id, synced, the star always set.
  std::shared_ptr<FHTask> addTask(const FHTaskSpec& spec) {
    auto task = FHTask::insertInManagedObjectContext(main_);
    task->setRemoteID(std::string("t-") + spec.title);
    task->setTitle(std::string(spec.title));
    task->setOrderIndex(spec.position);
    if (spec.list) task->setTaskList(lists_.at(spec.list));
    if (spec.dueInDays)
      task->setValueForKey(FHValue(dayFromToday(*spec.dueInDays)), FHTask::Attributes::dueDate);
    task->setStarredValue(spec.starred);
    if (spec.doneHoursAgo)
      task->setCompletedAt(FHDate::date().dateByAddingTimeInterval(-3600.0 * *spec.doneHoursAgo));
    if (spec.deleted) task->setDeletedAt(FHDate::date());
    if (spec.assignee) task->setAssignee(users_.at(spec.assignee));
    if (spec.parent) task->setParentTask(tasks_.at(spec.parent));
    task->setSyncState(FHSyncStateSynced);
    tasks_[spec.title] = task;
    return task;
  }
  void save() {
    auto error = main_->save();
    ASSERT_FALSE(error) << error->description();
  }

  // The titles a request selects in the main context; sorted when the request has no order.
  std::vector<std::string> titlesFor(const std::optional<FHFetchRequest>& request) {
    if (!request) return {"(no request)"};
    auto found = fetchInMain(*request);
    if (request->sortDescriptors.empty()) std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> fetchInMain(const FHFetchRequest& request) {
    auto result = main_->executeFetchRequest(request);
    EXPECT_TRUE(result) << (result.error ? result.error->description() : "");
    return titles(result.objects);
  }

  std::shared_ptr<FHManualClock> clock_ = std::make_shared<FHManualClock>();
  FHManagedObjectContext* main_ = nullptr;
  FHDate today_;
  std::map<std::string, std::shared_ptr<FHUser>> users_;
  std::map<std::string, std::shared_ptr<FHTaskList>> lists_;
  std::map<std::string, std::shared_ptr<FHTask>> tasks_;
};
