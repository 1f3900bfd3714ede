// The factory's requests and filters outside the task views: refused names, missing contexts,
// events, shares, reminders and the sync-state selections.
#include <fstream>
#include <functional>

#include "fhapi/FHEvent.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHShare.h"
#include "queries/FHQueriesTestSupport.h"

namespace {

using Titles = std::vector<std::string>;
using FHFetchRequestFactoryTest = FHQueriesTest;

// Both no-context tests compare the last report with this whole string, so a change to the
// wording, or to the trailing nulls, breaks them together.
constexpr const char* kNoContextReport =
    "ELog: Unable to retrieve managed object context (null) (null)";

// Only the filters of the table are called by name: anything else is reported, never run.
TEST_F(FHFetchRequestFactoryTest, AnUnknownFilterNameIsReportedAndGivesNoRequest) {
  const char* unknown[] = {
      "bogusPredicate",
      "predicateForTaskList",        // takes a list, so it is spelled with its colon
      "starredTasksPredicate:",      // takes nothing
      "undeletedRemindersForTask:",  // not a filter of tasks
      "predicateForTasksFromDate:",  // takes two arguments
      "",
  };
  for (auto name : unknown) {
    // Reports pile up over the loop, so the count is taken again before each call. A refusal must
    // add exactly one, and only after that check is the last report sure to belong to this name.
    size_t before = reports().size();
    EXPECT_FALSE(factory().tasksRequestMatchingPredicate(name)) << name;
    ASSERT_EQ(reports().size(), before + 1) << name;
    // The refused name closes the message as it was passed: for the first entry the report ends in
    // "factory: bogusPredicate".
    EXPECT_EQ(reports().back(),
              std::string("ALog: ([self respondsToSelector:predicateSelector]), Unknown predicate "
                          "for factory: ") +
                  name);
  }
}

TEST_F(FHFetchRequestFactoryTest, KnownNamesBuildATaskRequestWithThatFilter) {
  auto request = factory().tasksRequestMatchingPredicate("starredTasksPredicate");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->entityName, "Task");
  // With faults turned off, fetched tasks arrive with their values loaded instead of being read
  // one by one on first access.
  EXPECT_FALSE(request->returnsObjectsAsFaults);
  // The request comes without an order, so a caller that needs one has to add its own sort
  // descriptors.
  EXPECT_TRUE(request->sortDescriptors.empty());
  // Predicates are compared by their text, so the test needs no stored tasks and does not depend
  // on object identity.
  EXPECT_EQ(request->predicate->predicateFormat(),
            factory().starredTasksPredicate()->predicateFormat());
  // A filter without an argument ignores the object.
  auto list = addList({"Work", 1});
  auto withObject = factory().tasksRequestMatchingPredicate("laterTasksPredicate", list);
  ASSERT_TRUE(withObject);
  EXPECT_EQ(withObject->predicate->predicateFormat(),
            factory().laterTasksPredicate()->predicateFormat());
  // An object passed to a filter that takes none must be ignored silently, not reported.
  EXPECT_TRUE(reports().empty());
}

// The odd separators of two format strings read as white space.
TEST_F(FHFetchRequestFactoryTest, TheFormatsWithOddSeparatorsParse) {
  auto me = addUser("Me", true);
  auto assigned = factory().assignedToMeTasksPredicate(me);
  ASSERT_TRUE(assigned);
  // Finding deletedAt in the text shows that this condition came through parsing, not merely that
  // some predicate was returned.
  EXPECT_NE(assigned->predicateFormat().find("deletedAt"), std::string::npos);
  ASSERT_TRUE(factory().laterTasksPredicate());
  EXPECT_TRUE(reports().empty());
}

// Pairs a label for failure messages with a callable that reduces the returned optional to a bool,
// so factory calls with different arguments can share one checking loop.
struct NoContextCase {
  const char* name;
  std::function<bool()> buildsRequest;
};

TEST_F(FHFetchRequestFactoryTest, ARequestWithoutAContextIsReportedAndNotMade) {
  // A task of a context that was reset no longer belongs to any context.
  auto other = contextOn(openStore("other.sqlite"));
  auto detached = FHTask::insertInManagedObjectContext(other.get());
  // The shared pointer keeps the task object alive after the reset; what it loses is its context.
  // The next assertion confirms that state, because the detached cases below would prove nothing
  // without it.
  other->reset();
  ASSERT_EQ(detached->managedObjectContext(), nullptr);
  const NoContextCase cases[] = {
      {"subtasks of no task",
       [] { return factory().orderedSubtasksForParentTaskRequest(nullptr).has_value(); }},
      {"subtasks of a detached task",
       [&] { return factory().orderedSubtasksForParentTaskRequest(detached).has_value(); }},
      {"a filter with a detached task",
       [&] {
         // The name ends in a colon, so the filter takes the task as its argument. The fixture's
         // main context is open at this point, and the refusal shows that the request does not
         // fall back to it when its argument has no context.
         return factory()
             .tasksRequestMatchingPredicate("subtaskPredicateForParentTask:", detached)
             .has_value();
       }},
      // The shared inbox list belongs to no context.
      {"the shared inbox list",
       [] {
         // This list is a real object without a context. It differs from passing a null list,
         // which makes the factory use the main context, as the test without a store shows.
         return factory()
             .orderedTasksRequestForTaskList(FHTaskList::sharedInbox(), false)
             .has_value();
       }},
  };
  for (auto& c : cases) {
    size_t before = reports().size();
    EXPECT_FALSE(c.buildsRequest()) << c.name;
    ASSERT_EQ(reports().size(), before + 1) << c.name;
    EXPECT_EQ(reports().back(), kNoContextReport) << c.name;
  }
}

// The requests that use the main context, when the store cannot be opened.
class FHFetchRequestFactoryWithoutAStoreTest : public FHStoreTest {};

// Built on FHStoreTest because the SetUp of FHQueriesTest asserts that the main context exists,
// which is exactly what must fail here.
TEST_F(FHFetchRequestFactoryWithoutAStoreTest, RequestsOfTheMainContextAreReportedAndNotMade) {
  // The store file's place is taken by a folder.
  std::filesystem::create_directories(root_ / "XDG_DATA_HOME" / "QuilloTest" / "FHModel.sqlite" /
                                      "x");
  // The blocking folder has to be in place before the context is asked for, or a working store
  // could be opened and the three requests below would succeed.
  ASSERT_EQ(FHCoreDataContext::shared().managedObjectContext(), nullptr);
  auto& factory = FHFetchRequestFactory::shared();
  // Counted after the failed opening, so that anything reported by that attempt is not mistaken
  // for a report of the three requests.
  size_t before = reports().size();
  EXPECT_FALSE(factory.taskListsRequest());
  EXPECT_FALSE(factory.tasksRequestMatchingPredicate("allTasksPredicate"));
  EXPECT_FALSE(factory.orderedTasksRequestForTaskList(nullptr, false));
  ASSERT_EQ(reports().size(), before + 3);
  for (size_t i = before; i < reports().size(); ++i) EXPECT_EQ(reports()[i], kNoContextReport);
}

// ---- events, shares, reminders ----

Titles messagesOf(const std::vector<FHStoredObject::Ptr>& records) {
  Titles out;
  // Keeps the fetch order so that callers can check sorting. A record without a message shows up
  // as "-" instead of being dropped.
  for (auto& r : records) out.push_back(r->valueForKey("message").stringValue().value_or("-"));
  return out;
}

TEST_F(FHFetchRequestFactoryTest, EventsFromSystemTriggersAlwaysCountAsUnread) {
  struct EventSpec {
    const char* message;
    double position;
    bool read;
    const char* trigger;
    bool deleted;
  };
  const EventSpec events[] = {
      {"unread", 1, false, "list:shared", false},
      {"read", 2, true, "list:shared", false},
      {"registered", 3, true, "system:registered", false},
      {"unconfirmed", 4, true, "system:unconfirmed", false},
      {"deleted unread", 5, false, "list:shared", true},
      {"read without trigger", 6, true, nullptr, false},
  };
  for (auto& spec : events) {
    auto event = FHEvent::insertInManagedObjectContext(main_);
    event->setMessage(std::string(spec.message));
    event->setOrderIndexDouble(spec.position);
    event->setReadBoolValue(spec.read);
    // A null trigger leaves the attribute unset, which checks that a read event with no trigger at
    // all is not taken for a system one.
    if (spec.trigger) event->setTrigger(std::string(spec.trigger));
    if (spec.deleted) event->setDeletedAt(FHDate::date());
  }
  save();
  auto fetchMessages = [this](const FHFetchRequest& request) {
    auto result = main_->executeFetchRequest(request);
    // EXPECT is used because the ASSERT macros only work in functions returning void, and this
    // lambda returns the messages.
    EXPECT_TRUE(result);
    return messagesOf(result.objects);
  };
  // Highest position first: 6, 4, 3, 2, 1. Position 5 is missing because that event is deleted,
  // although it is unread.
  EXPECT_EQ(fetchMessages(factory().allEventsOrderedRequest()),
            (Titles{"read without trigger", "unconfirmed", "registered", "read", "unread"}));
  // Positions 4 and 3 stay despite being marked read, because of their system triggers; 1 is truly
  // unread. Positions 6 and 2 are read without such a trigger, and 5 is deleted.
  EXPECT_EQ(fetchMessages(factory().allUnreadEventsOrderedRequest()),
            (Titles{"unconfirmed", "registered", "unread"}));
  auto unordered = fetchMessages(factory().allUnreadEventsRequest());
  // A request without sort descriptors promises no order, so the result is sorted before it is
  // compared.
  std::sort(unordered.begin(), unordered.end());
  EXPECT_EQ(unordered, (Titles{"registered", "unconfirmed", "unread"}));
  EXPECT_TRUE(factory().allUnreadEventsRequest().sortDescriptors.empty());
}

// Unlike messagesOf, this sorts its result, so it suits requests without an order but cannot be
// used to check one.
Titles remoteIDsOf(const std::vector<FHStoredObject::Ptr>& records) {
  Titles out;
  for (auto& r : records) out.push_back(r->valueForKey("remoteID").stringValue().value_or("-"));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FHFetchRequestFactoryTest, SharesAreFoundByTheListsRemoteIdentifier) {
  auto known = addList({"Known", 1});  // remote id "l-Known"
  auto unknown = FHTaskList::insertInManagedObjectContext(main_);
  struct ShareSpec {
    const char* remoteID;
    const char* resourceID;
    bool deleted;
  };
  const ShareSpec shares[] = {{"s1", "l-Known", false},
                              {"s2", "l-Known", true},
                              {"s3", nullptr, false},
                              {"s4", "l-Other", false}};
  for (auto& spec : shares) {
    auto share = FHShare::insertInManagedObjectContext(main_);
    share->setRemoteID(std::string(spec.remoteID));
    if (spec.resourceID) share->setResourceID(std::string(spec.resourceID));
    if (spec.deleted) share->setDeletedAt(FHDate::date());
  }
  save();
  auto fetchIDs = [this](const FHFetchRequest& request) {
    auto result = main_->executeFetchRequest(request);
    EXPECT_TRUE(result);
    return remoteIDsOf(result.objects);
  };
  // The deleted share s2 is included: this request matches on the resource alone. Callers that
  // want live shares need undeletedSharesForTaskList, tested below.
  EXPECT_EQ(fetchIDs(factory().allSharesForTaskList(known)), (Titles{"s1", "s2"}));
  // A list the service has not numbered yet: the shares without a resource.
  EXPECT_EQ(fetchIDs(factory().allSharesForTaskList(unknown)), (Titles{"s3"}));
  auto live = FHFetchRequest::fetchRequestWithEntityName("Share");
  live.predicate = factory().undeletedSharesForTaskList(known);
  EXPECT_EQ(fetchIDs(live), (Titles{"s1"}));
}

TEST_F(FHFetchRequestFactoryTest, OnlyTheTasksLiveRemindersAreSelected) {
  auto task = addTask({.title = "call", .position = 1});
  auto other = addTask({.title = "write", .position = 2});
  auto reminder = [this](const char* id, const std::shared_ptr<FHTask>& of, bool deleted) {
    auto r = FHReminder::insertInManagedObjectContext(main_);
    r->setRemoteID(std::string(id));
    r->setTask(of);
    if (deleted) r->setDeletedAt(FHDate::date());
  };
  reminder("r1", task, false);
  // r2 differs from r1 only by its deletion and r3 only by its task, so a filter that lost either
  // condition would return an extra id.
  reminder("r2", task, true);
  reminder("r3", other, false);
  save();
  auto request = FHFetchRequest::fetchRequestWithEntityName("Reminder");
  request.predicate = factory().undeletedRemindersForTask(task);
  auto result = main_->executeFetchRequest(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(remoteIDsOf(result.objects), (Titles{"r1"}));
}

TEST_F(FHFetchRequestFactoryTest, ADeletedTaskNeverStarredIsInTheTrash) {
  // Made here, never starred: the trash compares the star with FALSE, which an absent value
  // would never match.
  auto task = FHTask::insertInManagedObjectContext(main_);
  // addTask is not used here because it always sets the star, which would hide the case under
  // test.
  task->setTitle(std::string("made here"));
  task->setRemoteID(std::string("t-local"));
  save();
  task->softDelete();
  save();
  auto request = FHFetchRequest::fetchRequestWithEntityName("Task");
  request.predicate = factory().trashTasksPredicate();
  auto result = main_->executeFetchRequest(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(remoteIDsOf(result.objects), (Titles{"t-local"}));
}

// ---- the sync-state selections ----

TEST_F(FHFetchRequestFactoryTest, TheSyncStateSelectionsFindUnsyncedAndStuckRecords) {
  // The flags spell out the expected rules. Unsynced means the state is unsynced, or there is no
  // remote id and the task is not syncing; "being created" is therefore left out. Stuck means
  // syncing, or no remote id in whatever state, so "new" is in both selections and "synced" in
  // neither.
  struct Record {
    const char* title;
    FHSyncState state;
    bool hasRemoteID;
    bool unsynced;
    bool stuck;
  };
  const Record records[] = {
      {"changed", FHSyncStateUnsynced, true, true, false},
      {"syncing", FHSyncStateSyncing, true, false, true},
      {"synced", FHSyncStateSynced, true, false, false},
      {"never sent", FHSyncStateSynced, false, true, true},
      {"being created", FHSyncStateSyncing, false, false, true},
      {"new", FHSyncStateUnsynced, false, true, true},
  };
  Titles unsynced, stuck;
  for (auto& spec : records) {
    auto task = FHTask::insertInManagedObjectContext(main_);
    task->setTitle(std::string(spec.title));
    if (spec.hasRemoteID) task->setRemoteID(std::string("t-") + spec.title);
    task->setSyncState(spec.state);
    if (spec.unsynced) unsynced.push_back(spec.title);
    if (spec.stuck) stuck.push_back(spec.title);
  }
  save();
  // titlesFor sorts the titles of a request without an order, so the expected lists must be sorted
  // too: unsynced becomes "changed", "never sent", "new".
  std::sort(unsynced.begin(), unsynced.end());
  std::sort(stuck.begin(), stuck.end());
  auto request = FHFetchRequest::fetchRequestWithEntityName("Task");
  request.predicate = factory().unsyncedDatabaseObjectsPredicate();
  EXPECT_EQ(titlesFor(request), unsynced);
  request.predicate = factory().dataBaseObjectStuckInSync();
  EXPECT_EQ(titlesFor(request), stuck);
  // By name, as the facade asks for them.
  EXPECT_EQ(titlesFor(factory().tasksRequestMatchingPredicate("unsyncedDatabaseObjectsPredicate")),
            unsynced);
}

}  // namespace
