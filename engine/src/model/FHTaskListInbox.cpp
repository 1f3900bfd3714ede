// FHTaskList: the inbox (one list object in no context standing for "no list"), its tasks, and
// the manual order of a list's open tasks.
#include <algorithm>
#include <atomic>

#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "model/FHEngineModel.h"
#include "model/FHOrderingSupport.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHReport.h"

namespace {

using Tasks = std::vector<std::shared_ptr<FHTask>>;

// Identifies the inbox from any thread without making it.
std::atomic<const FHTaskList*> theInbox{nullptr};

const FHPredicateRef& inboxTasksPredicate() {
  static const FHNoDestructor<FHPredicateRef> predicate(FHPredicate::predicateWithFormat(
      "(parentTask == NULL) AND (taskList == NULL) AND (deletedAt == NULL)"));
  return *predicate;
}

const FHPredicateRef& uncompletedTopLevelTasksPredicate() {
  static const FHNoDestructor<FHPredicateRef> predicate(FHPredicate::predicateWithFormat(
      "(completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == NULL)"));
  return *predicate;
}

std::shared_ptr<FHTaskList> makeInbox() {
  // The main context's model is the engine's model, which lives as long as the process; it
  // is taken directly so that the inbox exists even while the store cannot be opened.
  auto entity = FHEngineModel()->entityNamed(FHTaskList::kEntityName);
  auto inbox = entity ? std::dynamic_pointer_cast<FHTaskList>(FHStoredObject::makeUnattachedObject(
                            *entity, {{"remoteID", FHValue("inbox")}}))
                      : nullptr;
  if (!inbox) {
    FH_ALOG("The model has no TaskList entity for the inbox");
    return nullptr;
  }
  theInbox.store(inbox.get());
  return inbox;
}

Tasks inboxTasksMatching(const FHPredicateRef& predicate) {
  try {
    auto found = FHManagedObject::fetchObjectsForEntityName(FHTask::kEntityName, predicate);
    Tasks tasks;
    tasks.reserve(found.size());
    for (auto& record : found)
      if (auto task = std::dynamic_pointer_cast<FHTask>(record)) tasks.push_back(std::move(task));
    return tasks;
  } catch (const FHException& e) {
    FH_ELOG("Fetching the inbox failed", e.name, e.reason);
  }
  return {};
}

}  // namespace

std::shared_ptr<FHTaskList> FHTaskList::sharedInbox() {
  static const FHNoDestructor<std::shared_ptr<FHTaskList>> inbox(makeInbox());
  return *inbox;
}

std::vector<std::shared_ptr<FHTask>> FHTaskList::inboxTasks() {
  return inboxTasksMatching(inboxTasksPredicate());
}

std::vector<std::shared_ptr<FHTask>> FHTaskList::inboxTasksWithPredicate(
    std::shared_ptr<const FHPredicate> predicate) {
  if (!predicate) return inboxTasks();
  return inboxTasksMatching(
      FHPredicate::andPredicateWithSubpredicates({inboxTasksPredicate(), std::move(predicate)}));
}

std::vector<std::shared_ptr<FHTask>> FHTaskList::orderableChildrenInSortedOrder() const {
  bool isInbox = !managedObjectContext() && this == theInbox.load();
  Tasks children = isInbox ? inboxTasks() : tasks();
  auto& open = *uncompletedTopLevelTasksPredicate();
  std::erase_if(children, [&](const auto& task) { return !task->matchesPredicate(open); });
  fh_ordering::sortByPosition(children);
  return children;
}

FHManagedObject::FHOrderableChildren FHTaskList::orderableChildrenForReordering() const {
  auto children = orderableChildrenInSortedOrder();
  return {children.begin(), children.end()};
}
