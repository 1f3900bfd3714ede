// FHFetchRequestFactory: the store queries behind the application's views.
//
// The list of lists, the tasks of a list (open or done), the subtasks of a task, the smart
// lists (inbox, today, overdue, tomorrow, week, later, starred, assigned to me, no due date,
// done, trash), the activity events, the shares of a list, the reminders of a task, and the two
// sync-state selections of the sync engine. Each query is a ready fetch request (entity,
// filter, sort order; records come back fully loaded) or a bare filter that a caller combines
// with a request of its own. The factory builds queries; it runs none.
//
// Days are floating days (midnight UTC of the user's local date). The smart lists that depend
// on today read the date cache of FHDate, so they move on to the next day only when the host
// calls FHDate::invalidateCachedDates().
//
// Threads: the factory holds no state. Filters are plain values that any thread may build and
// use. A request that needs the main context is built on the main thread; one built from a
// record uses that record's context and is built on the thread that owns it. A request that
// finds no context makes the error report "Unable to retrieve managed object context" and is
// nullopt.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "fhapi/FHDate.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHPredicate.h"

class FHManagedObject;
class FHTask;
class FHTaskList;
class FHUser;

class FHFetchRequestFactory {
 public:
  // The one factory of the process.
  static const FHFetchRequestFactory& shared();

  FHFetchRequestFactory(const FHFetchRequestFactory&) = delete;
  FHFetchRequestFactory& operator=(const FHFetchRequestFactory&) = delete;

  // ---- Fetch requests ----

  // Live lists by orderIndexDouble, then title. Needs the main context.
  std::optional<FHFetchRequest> taskListsRequest() const;
  // Tasks selected by the filter operation named (its name as the filter table below spells
  // it, a trailing colon for the ones that take a record: "starredTasksPredicate",
  // "predicateForTaskList:"), called with `object` (ignored by filters without an argument).
  // Needs the object's context, or the main context when there is no object. An unknown name
  // makes the assertion report "Unknown predicate for factory: <name>" and gives no request.
  std::optional<FHFetchRequest> tasksRequestMatchingPredicate(
      std::string_view filterName, const std::shared_ptr<FHManagedObject>& object) const;
  std::optional<FHFetchRequest> tasksRequestMatchingPredicate(std::string_view filterName) const;
  // A list's open tasks by position, or its done tasks, latest done first; no list: the
  // inbox's. The shared inbox list object is in no context, so it gives no request.
  std::optional<FHFetchRequest> orderedTasksRequestForTaskList(
      const std::shared_ptr<FHTaskList>& list, bool completed) const;
  // The open tasks due on the day `days` from today (0: today with everything overdue), by
  // their list's position, then their own.
  FHFetchRequest orderedTasksRequestWithDueDateWithDaysFromNow(long days) const;
  // The live subtasks of the task, done or not, by position. Needs the task's context.
  std::optional<FHFetchRequest> orderedSubtasksForParentTaskRequest(
      const std::shared_ptr<FHTask>& task) const;
  // Open tasks due today or earlier.
  FHFetchRequest allOverdueTasksRequest() const;
  // Every share of the list, deleted ones included.
  FHFetchRequest allSharesForTaskList(const std::shared_ptr<FHTaskList>& list) const;
  // Live events, newest position first; the unread ones, unordered or so ordered.
  FHFetchRequest allEventsOrderedRequest() const;
  FHFetchRequest allUnreadEventsRequest() const;
  FHFetchRequest allUnreadEventsOrderedRequest() const;

  // ---- Filters ----
  // Tasks: "top-level" is a task without a parent, "live" one without deletedAt, "open" a
  // live one without completedAt.

  FHPredicateRef allTasksPredicate() const;          // live top-level tasks
  FHPredicateRef uncompletedTasksPredicate() const;  // open top-level tasks
  FHPredicateRef completedTasksPredicate() const;    // done top-level tasks
  FHPredicateRef inboxTasksPredicate() const;        // live top-level tasks of no list
  FHPredicateRef starredTasksPredicate() const;      // open starred top-level tasks
  // Open top-level tasks assigned to the me-user, or to the user given.
  FHPredicateRef assignedToMeTasksPredicate() const;
  FHPredicateRef assignedToMeTasksPredicate(const std::shared_ptr<FHUser>& user) const;
  // Open top-level tasks due before tomorrow (today's and overdue ones), before today, tomorrow,
  // before the seventh day ahead, and from the day after tomorrow on.
  FHPredicateRef todayTasksPredicate() const;
  FHPredicateRef overdueTasksPredicate() const;
  FHPredicateRef tomorrowTasksPredicate() const;
  FHPredicateRef weekTasksPredicate() const;
  FHPredicateRef laterTasksPredicate() const;
  // Compares the due date with FALSE, which no date equals: it selects no task.
  FHPredicateRef noDueDateTasksPredicate() const;
  FHPredicateRef trashTasksPredicate() const;  // deleted top-level tasks that are not starred
  // Open top-level tasks due in [start, end), or before end without a start.
  FHPredicateRef predicateForTasksFromDate(std::optional<FHDate> start, FHDate end) const;
  FHPredicateRef subtaskPredicateForParentTask(const std::shared_ptr<FHTask>& task) const;
  // Live top-level tasks of the list (no list: of the inbox); open ones; done ones.
  FHPredicateRef predicateForTaskList(const std::shared_ptr<FHTaskList>& list) const;
  FHPredicateRef uncompletedTasksPredicateForTaskList(
      const std::shared_ptr<FHTaskList>& list) const;
  FHPredicateRef completedTasksPredicateForTaskList(const std::shared_ptr<FHTaskList>& list) const;

  FHPredicateRef undeletedTaskListsPredicate() const;
  // Shares by the list's remote identifier (none: the shares without one).
  FHPredicateRef sharesForTaskList(const std::shared_ptr<FHTaskList>& list) const;
  FHPredicateRef undeletedSharesForTaskList(const std::shared_ptr<FHTaskList>& list) const;
  FHPredicateRef undeletedRemindersForTask(const std::shared_ptr<FHTask>& task) const;
  FHPredicateRef allEventsPredicate() const;
  // Live events that are unread, or whose trigger is "system:registered" or
  // "system:unconfirmed" (those always count as unread).
  FHPredicateRef unreadEventsPredicate() const;

  // Of any entity: records with local changes, or never sent and not in a running sync; and
  // records left syncing, or without a remote identifier.
  FHPredicateRef unsyncedDatabaseObjectsPredicate() const;
  FHPredicateRef dataBaseObjectStuckInSync() const;

  // ---- Floating-day bounds ----
  // Midnight UTC of the user's local date `days` ahead (negative: back).
  static FHDate midnightWithDaysFromNow(long days);

 private:
  FHFetchRequestFactory() = default;
};
