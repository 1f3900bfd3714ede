// quillo tasks: the open tasks of every list, of one list, of a smart list, or the subtasks
// of a task.
#include "CommandError.h"
#include "Commands.h"
#include "RecordViews.h"
#include "Session.h"
#include "SmartLists.h"

namespace quillo {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The inbox's open tasks, then those of each list, lists in their order.
Tasks tasksOfEveryList(Session& session) {
  Tasks tasks = FHTaskList::sharedInbox()->orderableChildrenInSortedOrder();
  for (auto& list : session.me()->orderableChildrenInSortedOrder())
    for (auto& task : list->orderableChildrenInSortedOrder()) tasks.push_back(task);
  return tasks;
}

}  // namespace

void checkTasks(const Invocation& invocation) {
  if (invocation.has("--smart") && !isSmartListName(invocation.value("--smart")))
    failUsage("no smart list '" + invocation.value("--smart") + "': give one of " +
              joined(smartListNames()));
}

int runTasks(CommandRun& run) {
  checkTasks(run.invocation);
  const Invocation& invocation = run.invocation;
  Session& session = *run.session;
  Tasks tasks;
  bool withList = true;
  if (invocation.has("--list")) {
    tasks = session.listOrInbox(invocation.value("--list"))->orderableChildrenInSortedOrder();
    withList = false;
  } else if (invocation.has("--subtasks")) {
    tasks = liveSubtasks(*session.task(invocation.value("--subtasks")));
    withList = false;
  } else if (invocation.has("--smart")) {
    tasks = smartListTasks(session, invocation.value("--smart"));
  } else {
    tasks = tasksOfEveryList(session);
  }
  if (run.out.json())
    run.out.document(tasksJSON(tasks));
  else
    printTasks(run.out, tasks, withList);
  return kExitOK;
}

}  // namespace quillo
