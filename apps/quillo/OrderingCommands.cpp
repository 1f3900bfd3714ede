// quillo move and quillo list move: manual order, through the engine's moves.
#include "CommandError.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "RecordViews.h"
#include "Session.h"
#include "ShortIDs.h"

namespace quillo {

namespace {

using Anchor = FHManagedObject::FHOrderableAnchor;

// Compares pointers, not ids or titles, so both sides must come from the same session's context,
// where a record and its entry among the siblings are the same object.
template <class Record>
bool contains(const std::vector<std::shared_ptr<Record>>& siblings,
              const std::shared_ptr<Record>& record) {
  for (const auto& sibling : siblings)
    if (sibling == record) return true;
  return false;
}

// The anchor the options name: the top, the bottom or a sibling of `moved`.
template <class Record>
Anchor anchorFrom(const Invocation& invocation, const std::shared_ptr<Record>& moved,
                  const std::vector<std::shared_ptr<Record>>& siblings,
                  std::shared_ptr<Record> (*find)(Session&, const std::string&), Session& session) {
  // The options are tried in a fixed order: with --top present, --bottom and --after are not
  // looked at, and --after is read only when both others are absent.
  if (invocation.has("--top")) return Anchor(FHManagedObject::kFHOrderablePseudoChildTop);
  if (invocation.has("--bottom")) return Anchor(FHManagedObject::kFHOrderablePseudoChildBottom);
  auto after = find(session, invocation.value("--after"));
  if (!contains(siblings, after))
    fail(shortID(*after) + " is not beside " + shortID(*moved) +
         (std::is_same_v<Record, FHTask> ? " (only the open tasks of one list, or the subtasks "
                                           "of one task, are ordered among each other)"
                                         : ""));
  return Anchor(after);
}

// This and findList give anchorFrom a plain function of one common shape, so the same template can
// look up a task or a list for --after.
std::shared_ptr<FHTask> findTask(Session& session, const std::string& id) {
  return session.task(id);
}

std::shared_ptr<FHTaskList> findList(Session& session, const std::string& id) {
  return session.list(id);
}

}  // namespace

int runMove(CommandRun& run) {
  Session& session = *run.session;
  auto task = session.task(run.invocation.arguments[0]);
  // A subtask moves among its task's subtasks, any other task among its list's open tasks.
  std::shared_ptr<FHManagedObject> parent = task->parentTask();
  // The parent chosen here and the siblings chosen next must belong together, because the anchor
  // is checked against the siblings but the move is made on the parent. For a subtask both come
  // from its task, otherwise both come from its list or the inbox.
  if (!parent) parent = task->taskListOrInbox();
  auto siblings = task->isSubtask() ? task->parentTask()->orderedSubTasks()
                                    : task->taskListOrInbox()->orderableChildrenInSortedOrder();
  // A completed subtask passes, since it is still ordered within its task; a completed task
  // directly in a list is refused before anything is changed.
  if (task->isCompleted() && !task->isSubtask())
    fail(shortID(*task) + " is done: only open tasks have a place in their list");
  auto anchor = anchorFrom<FHTask>(run.invocation, task, siblings, findTask, session);
  parent->moveChild(task, anchor);
  session.save();
  if (run.out.json())
    run.out.document(taskJSON(*task));
  else
    printDone(run.out, "moved", shortID(*task), task->title().value_or(""));
  return kExitOK;
}

int runListMove(CommandRun& run) {
  Session& session = *run.session;
  auto list = session.list(run.invocation.arguments[0]);
  requireOwnList(*list, "move");
  auto me = session.me();
  // Siblings are the user's own ordered lists. The inbox cannot be the anchor either: "--after
  // inbox" fails in Session::list(), and --top is the way to put a list first.
  auto anchor = anchorFrom<FHTaskList>(run.invocation, list, me->orderableChildrenInSortedOrder(),
                                       findList, session);
  me->moveChild(list, anchor);
  session.save();
  if (run.out.json())
    run.out.document(listJSON(*list));
  else
    printDone(run.out, "moved", listID(*list), listTitle(*list));
  return kExitOK;
}

}  // namespace quillo
