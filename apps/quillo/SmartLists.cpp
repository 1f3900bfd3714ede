/*
 * Maps each smart list name to a function that builds its fetch request, and runs that request for
 * a session. One table, smartLists(), drives the names, the name check and the fetch, so its row
 * order is the order in which the names are given out. smartListTasks() builds the request,
 * executes it in the session's context and keeps the tasks; the inbox has no request and takes its
 * order from the list itself.
 */
#include "SmartLists.h"

#include <functional>

#include "CommandError.h"
#include "Session.h"
#include "fhapi/FHFetchRequestFactory.h"

namespace quillo {

namespace {

using Request = std::optional<FHFetchRequest>;

FHSortDescriptor by(const char* key, bool ascending = true) {
  return FHSortDescriptor::sortDescriptorWithKey(key, ascending);
}

// Lists by day: the day first, then the list's place, then the task's own.
const std::vector<FHSortDescriptor> kByDueDay = {by("dueDate"), by("taskList.orderIndexDouble"),
                                                 by("orderIndexDouble")};
const std::vector<FHSortDescriptor> kByPlace = {by("taskList.orderIndexDouble"),
                                                by("orderIndexDouble")};

// Passes on an empty result when the factory has no request for the filter, which smartListTasks()
// reports as an error. Otherwise the order given here replaces the request's own.
Request named(const char* filter, std::vector<FHSortDescriptor> order) {
  auto request = FHFetchRequestFactory::shared().tasksRequestMatchingPredicate(filter);
  if (request) request->sortDescriptors = std::move(order);
  return request;
}

struct SmartList {
  std::string name;
  std::function<Request()> request;  // empty: the inbox, which has an order of its own
};

const std::vector<SmartList>& smartLists() {
  // Never deleted, so no destructor runs at exit while other code may still use the list. The
  // entries hold functions, so a request such as the one for "today" is built anew at each call
  // and does not keep an earlier day.
  static const auto* lists = new std::vector<SmartList>{
      {"inbox", nullptr},
      {"today",
       [] {
         return FHFetchRequestFactory::shared().orderedTasksRequestWithDueDateWithDaysFromNow(0);
       }},
      {"tomorrow",
       [] {
         return FHFetchRequestFactory::shared().orderedTasksRequestWithDueDateWithDaysFromNow(1);
       }},
      {"week", [] { return named("weekTasksPredicate", kByDueDay); }},
      {"later", [] { return named("laterTasksPredicate", kByDueDay); }},
      {"overdue", [] { return named("overdueTasksPredicate", kByDueDay); }},
      {"starred", [] { return named("starredTasksPredicate", kByPlace); }},
      {"assigned", [] { return named("assignedToMeTasksPredicate", kByPlace); }},
      {"done", [] { return named("completedTasksPredicate", {by("completedAt", false)}); }},
      {"trash", [] { return named("trashTasksPredicate", {by("deletedAt", false)}); }},
  };
  return *lists;
}

}  // namespace

const std::vector<std::string>& smartListNames() {
  static const auto* names = [] {
    auto* out = new std::vector<std::string>();
    for (const auto& list : smartLists()) out->push_back(list.name);
    return out;
  }();
  return *names;
}

bool isSmartListName(std::string_view name) {
  for (const auto& list : smartLists())
    if (list.name == name) return true;
  return false;
}

Tasks smartListTasks(Session& session, std::string_view name) {
  for (const auto& list : smartLists()) {
    if (list.name != name) continue;
    // The inbox's tasks in the order the user gave them.
    if (!list.request) return FHTaskList::sharedInbox()->orderableChildrenInSortedOrder();
    auto request = list.request();
    if (!request) fail("the store has no query for the smart list " + list.name);
    auto result = session.context().executeFetchRequest(*request);
    if (!result)
      fail("the smart list " + list.name +
           " could not be read: " + result.error->localizedDescription);
    Tasks tasks;
    tasks.reserve(result.objects.size());
    // Records that are not FHTask are left out, so the result can be shorter than the space
    // reserved.
    for (auto& record : result.objects)
      if (auto task = std::dynamic_pointer_cast<FHTask>(record)) tasks.push_back(std::move(task));
    return tasks;
  }
  fail("no smart list " + std::string(name));
}

}  // namespace quillo
