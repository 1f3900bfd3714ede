// The fetch requests of FHFetchRequestFactory and the dispatch of filters by name.
#include "fhapi/FHFetchRequestFactory.h"

#include <string>

#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "platform/FHReport.h"
#include "queries/FHFilterFormats.h"

namespace {

using Factory = FHFetchRequestFactory;
using fh_queries::recordArgument;

// A filter of the dispatch table, called with the record given (or none).
using NamedFilterMaker = FHPredicateRef (*)(const Factory&, const FHStoredObject*);
// The maker is a plain function pointer, so a table entry's lambda must not capture; what it needs
// comes in through the factory and the record pointer.
struct NamedFilter {
  std::string_view name;
  NamedFilterMaker make;
};

// The filters a task request may be built with by name: the task filters that take at most
// one record (the ones that take one end in a colon), and the sync-state filters, which suit
// every entity. Closed: any other name is refused.
constexpr NamedFilter kNamedTaskFilters[] = {
    {"allTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.allTasksPredicate(); }},
    {"uncompletedTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.uncompletedTasksPredicate(); }},
    {"completedTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.completedTasksPredicate(); }},
    {"inboxTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.inboxTasksPredicate(); }},
    {"starredTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.starredTasksPredicate(); }},
    {"assignedToMeTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.assignedToMeTasksPredicate(); }},
    {"assignedToMeTasksPredicate:",
     [](const Factory&, const FHStoredObject* user) {
       // Calls the query helper directly because only an untyped record pointer is at hand here.
       // The entry of the same name without the colon ignores the record and asks the factory
       // instead.
       return fh_queries::openTasksAssignedTo(recordArgument(user));
     }},
    {"todayTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.todayTasksPredicate(); }},
    {"overdueTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.overdueTasksPredicate(); }},
    {"tomorrowTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.tomorrowTasksPredicate(); }},
    {"weekTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.weekTasksPredicate(); }},
    {"laterTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.laterTasksPredicate(); }},
    {"noDueDateTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.noDueDateTasksPredicate(); }},
    {"trashTasksPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.trashTasksPredicate(); }},
    {"subtaskPredicateForParentTask:",
     [](const Factory&, const FHStoredObject* task) {
       return fh_queries::liveSubtasksOf(recordArgument(task));
     }},
    {"predicateForTaskList:",
     [](const Factory&, const FHStoredObject* list) {
       return fh_queries::topLevelTasksOfList(recordArgument(list));
     }},
    {"uncompletedTasksPredicateForTaskList:",
     [](const Factory&, const FHStoredObject* list) {
       // This entry and the completed one below are the pair that orderedTasksRequestForTaskList
       // picks from by name, so renaming either means changing that method too.
       return fh_queries::openTopLevelTasksOfList(recordArgument(list));
     }},
    {"completedTasksPredicateForTaskList:",
     [](const Factory&, const FHStoredObject* list) {
       return fh_queries::doneTopLevelTasksOfList(recordArgument(list));
     }},
    {"unsyncedDatabaseObjectsPredicate",
     [](const Factory& f, const FHStoredObject*) { return f.unsyncedDatabaseObjectsPredicate(); }},
    {"dataBaseObjectStuckInSync",
     [](const Factory& f, const FHStoredObject*) { return f.dataBaseObjectStuckInSync(); }},
};

// The match is exact, trailing colon included. The result points into the constant table and stays
// valid for the whole run; null means the name is not listed.
const NamedFilter* namedTaskFilter(std::string_view name) {
  for (auto& filter : kNamedTaskFilters)
    if (filter.name == name) return &filter;
  return nullptr;
}

constexpr const char* kNoContextMessage = "Unable to retrieve managed object context";

// May give null, which callers use to refuse a request; the context itself is not put into the
// request.
FHManagedObjectContext* mainContext() {
  return FHCoreDataContext::shared().managedObjectContext();
}

// Every request of the factory is built here, so a setting changed here reaches all of them.
// Leaving out the sort leaves the descriptors empty, and the order of the results is then
// unspecified.
FHFetchRequest requestFor(const char* entityName, FHPredicateRef predicate,
                          std::vector<FHSortDescriptor> sort = {}) {
  auto request = FHFetchRequest::fetchRequestWithEntityName(entityName);
  request.predicate = std::move(predicate);
  request.sortDescriptors = std::move(sort);
  // Asks for filled objects at fetch time, so that reading their attributes needs no further load
  // for each one.
  request.returnsObjectsAsFaults = false;
  return request;
}

FHSortDescriptor ascending(const char* key) {
  return FHSortDescriptor::sortDescriptorWithKey(key, true);
}

FHSortDescriptor descending(const char* key) {
  return FHSortDescriptor::sortDescriptorWithKey(key, false);
}

}  // namespace

// The static local is built once, on first use, even when several threads arrive together.
// Requests are returned by value, so a caller may change its own without touching the shared
// factory.
const FHFetchRequestFactory& FHFetchRequestFactory::shared() {
  static const FHFetchRequestFactory factory;
  return factory;
}

// Lists with the same order index fall back to their title, which keeps their order stable between
// fetches.
std::optional<FHFetchRequest> FHFetchRequestFactory::taskListsRequest() const {
  if (!mainContext()) {
    FH_ELOG(kNoContextMessage, "(null)", "(null)");
    return std::nullopt;
  }
  return requestFor(FHTaskList::kEntityName, undeletedTaskListsPredicate(),
                    {ascending(FHResource::Attributes::orderIndexDouble),
                     ascending(FHResource::Attributes::title)});
}

std::optional<FHFetchRequest> FHFetchRequestFactory::tasksRequestMatchingPredicate(
    std::string_view filterName, const std::shared_ptr<FHManagedObject>& object) const {
  // A given record decides by its own context: if it has none, the request is refused even when
  // the main context exists. The main context is consulted only when no record is given.
  auto context = object ? object->managedObjectContext() : mainContext();
  if (!context) {
    FH_ELOG(kNoContextMessage, "(null)", "(null)");
    return std::nullopt;
  }
  auto filter = namedTaskFilter(filterName);
  // The context was checked first, so an unknown name is reported here only when there is one. The
  // test after the assertion covers the case where the assertion lets control continue, since the
  // filter is dereferenced below.
  FH_ASSERT(filter, "[self respondsToSelector:predicateSelector]",
            "Unknown predicate for factory: " + std::string(filterName));
  if (!filter) return std::nullopt;
  return requestFor(FHTask::kEntityName, filter->make(*this, object.get()));
}

// Passes no record, so a filter whose name ends in a colon is called with a null one; this form is
// meant for the names without a colon.
std::optional<FHFetchRequest> FHFetchRequestFactory::tasksRequestMatchingPredicate(
    std::string_view filterName) const {
  return tasksRequestMatchingPredicate(filterName, nullptr);
}

std::optional<FHFetchRequest> FHFetchRequestFactory::orderedTasksRequestForTaskList(
    const std::shared_ptr<FHTaskList>& list, bool completed) const {
  // The names must match the table letter for letter, as the compiler cannot check them. A null
  // list is not refused here: the call then uses the main context and hands the filter a null
  // record.
  auto request = tasksRequestMatchingPredicate(
      completed ? "completedTasksPredicateForTaskList:" : "uncompletedTasksPredicateForTaskList:",
      list);
  // The dispatch by name returns an unsorted request, so the order is added afterwards. Completed
  // tasks run from the latest completion back, open ones by ascending order index.
  if (request)
    request->sortDescriptors = {completed ? descending(FHTask::Attributes::completedAt)
                                          : ascending(FHResource::Attributes::orderIndexDouble)};
  return request;
}

// The range runs from one midnight to the next: 2 gives the span from midnight 2 to midnight 3
// days from now, and -1 gives yesterday. Both ends come from midnightWithDaysFromNow instead of
// adding 24 hours, which would miss on days when the clocks change.
FHFetchRequest FHFetchRequestFactory::orderedTasksRequestWithDueDateWithDaysFromNow(
    long days) const {
  // Today's view also holds what is overdue; any other day is that day alone.
  auto filter = days == 0 ? todayTasksPredicate()
                          : predicateForTasksFromDate(midnightWithDaysFromNow(days),
                                                      midnightWithDaysFromNow(days + 1));
  // A day's tasks grouped by list in the lists' order; the inbox's (no list) come first.
  return requestFor(FHTask::kEntityName, std::move(filter),
                    {ascending("taskList.orderIndexDouble"),
                     ascending(FHResource::Attributes::orderIndexDouble)});
}

std::optional<FHFetchRequest> FHFetchRequestFactory::orderedSubtasksForParentTaskRequest(
    const std::shared_ptr<FHTask>& task) const {
  // Unlike the dispatch by name, a null task is refused here and does not fall back to the main
  // context.
  if (!task || !task->managedObjectContext()) {
    FH_ELOG(kNoContextMessage, "(null)", "(null)");
    return std::nullopt;
  }
  return requestFor(FHTask::kEntityName, subtaskPredicateForParentTask(task),
                    {ascending(FHResource::Attributes::orderIndexDouble)});
}

// Uses the today filter, the same one as the due-date request for day 0, and not
// overdueTasksPredicate; the tasks come unsorted.
FHFetchRequest FHFetchRequestFactory::allOverdueTasksRequest() const {
  return requestFor(FHTask::kEntityName, todayTasksPredicate());
}

// This request and the event requests below do not look for a context, so they return a plain
// request where others return an optional.
FHFetchRequest FHFetchRequestFactory::allSharesForTaskList(
    const std::shared_ptr<FHTaskList>& list) const {
  return requestFor(FHShare::kEntityName, sharesForTaskList(list));
}

FHFetchRequest FHFetchRequestFactory::allEventsOrderedRequest() const {
  return requestFor(FHEvent::kEntityName, allEventsPredicate(),
                    {descending(FHEvent::Attributes::orderIndexDouble)});
}

FHFetchRequest FHFetchRequestFactory::allUnreadEventsRequest() const {
  return requestFor(FHEvent::kEntityName, unreadEventsPredicate());
}

// Same filter as allUnreadEventsRequest, with the highest order index first; use the unsorted one
// where order does not matter, such as for counting.
FHFetchRequest FHFetchRequestFactory::allUnreadEventsOrderedRequest() const {
  return requestFor(FHEvent::kEntityName, unreadEventsPredicate(),
                    {descending(FHEvent::Attributes::orderIndexDouble)});
}
