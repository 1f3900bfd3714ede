// quillo add, done, reopen, star, unstar, edit, delete: making and changing tasks.
#include <cctype>

#include "CommandError.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "RecordViews.h"
#include "Session.h"
#include "ShortIDs.h"

namespace quillo {

namespace {

// One line of standard input per task; blank lines are skipped.
std::vector<std::string> titlesFromStandardInput(const std::vector<std::string>& lines) {
  std::vector<std::string> titles;
  for (const auto& line : lines) {
    // A line counts as blank when it is empty or all whitespace. Other lines are kept as read,
    // with their outer spaces.
    bool blank = true;
    for (char c : line) blank = blank && std::isspace(static_cast<unsigned char>(c));
    if (!blank) titles.push_back(line);
  }
  if (titles.empty()) failUsage("standard input held no titles");
  return titles;
}

// Everything a new task takes from the command line, checked before the store is touched.
struct NewTaskOptions {
  std::vector<std::string> titles;
  std::optional<FHDate> due;
  std::optional<Repeat> repeat;
  std::optional<std::string> note;
  bool star = false;
};

// Serves both checkAdd(), which wants only the failures, and runAdd(), which uses the result. With
// --stdin the titles stay empty here, and runAdd() fills them in from the lines read.
NewTaskOptions readNewTaskOptions(const Invocation& invocation) {
  NewTaskOptions options;
  if (invocation.has("--stdin")) {
    if (!invocation.arguments.empty())
      failUsage("with --stdin the titles come from standard input, not from the command line");
  } else {
    if (invocation.arguments.empty()) failUsage("'quillo add' needs a TITLE (or --stdin)");
    options.titles.push_back(requireTitle(invocation.arguments[0]));
  }
  if (invocation.has("--due")) options.due = requireDay(invocation.value("--due"), "--due");
  // --every takes two values, read by position and judged together by requireRepeat().
  if (invocation.has("--every"))
    options.repeat = requireRepeat(invocation.value("--every", 0), invocation.value("--every", 1));
  options.note = invocation.optionalValue("--note");
  options.star = invocation.has("--star");
  return options;
}

// Moves a task and, with it, its subtasks (all levels) to `list` (nullptr: the inbox).
void moveWithSubtasks(FHTask& task, const std::shared_ptr<FHTaskList>& list) {
  // The list is stored on each task, subtasks included, so changing only the top one would leave
  // its subtasks in the old list.
  task.setTaskList(list);
  for (auto& subtask : task.subTasks()) moveWithSubtasks(*subtask, list);
}

// A task in the inbox stores no list at all. Callers keep the inbox object for ordering and pass
// it through here just before storing it on a task.
std::shared_ptr<FHTaskList> storedListOrNull(const std::shared_ptr<FHTaskList>& list) {
  return list && !isInbox(*list) ? list : nullptr;
}

// New tasks (or one that came from another list) go below the open tasks there, or above
// them when the user's "new_task_location" setting says "top".
void placeNewTasks(Session& session, FHManagedObject& parent, const Tasks& tasks) {
  if (userSetting(session, "new_task_location") == "top")
    parent.moveChildren(tasks, FHManagedObject::kFHOrderablePseudoChildTop);
  else
    parent.moveChildren(tasks, FHManagedObject::kFHOrderablePseudoChildBottom);
}

void reportTask(CommandRun& run, const std::string& verb, const FHTask& task) {
  if (run.out.json())
    run.out.document(taskJSON(task));
  else
    printDone(run.out, verb, shortID(task), task.title().value_or(""));
}

// The common shape of done, reopen, star and unstar: one change of one task, saved.
int changeTask(CommandRun& run, const std::string& verb, void (*change)(FHTask&)) {
  // The change is a plain function pointer, so the lambdas passed in cannot capture anything. The
  // report comes after the save, so the user is told of a change once save() has returned.
  auto task = run.session->task(run.invocation.arguments[0]);
  change(*task);
  run.session->save();
  reportTask(run, verb, *task);
  return kExitOK;
}

}  // namespace

void checkAdd(const Invocation& invocation) {
  readNewTaskOptions(invocation);
}

// Tests the option values without opening the store. runEdit() calls it again before it touches
// the session.
void checkEdit(const Invocation& invocation) {
  if (invocation.options.empty())
    failUsage("'quillo edit' needs something to change (see quillo edit --help)");
  if (invocation.has("--title")) requireTitle(invocation.value("--title"));
  if (invocation.has("--due")) requireDay(invocation.value("--due"), "--due");
}

int runAdd(CommandRun& run) {
  NewTaskOptions options = readNewTaskOptions(run.invocation);
  if (run.invocation.has("--stdin"))
    options.titles = titlesFromStandardInput(run.invocation.standardInputLines);
  Session& session = *run.session;
  std::shared_ptr<FHTask> parent;
  // The inbox is the default, so there is a list to order the tasks under even when no option
  // names one. A subtask takes its parent's list, because --parent is looked at before --list.
  std::shared_ptr<FHTaskList> list = FHTaskList::sharedInbox();
  if (run.invocation.has("--parent")) {
    parent = session.task(run.invocation.value("--parent"));
    list = parent->taskListOrInbox();
  } else if (run.invocation.has("--list")) {
    list = session.listOrInbox(run.invocation.value("--list"));
  }
  auto me = session.me();
  Tasks added;
  // The options apply to every title: three lines of standard input with --due and --star make
  // three starred tasks with the same due day. Nothing is saved inside the loop; one save after it
  // covers them all.
  for (size_t i = 0; i < options.titles.size(); ++i) {
    auto task = FHTask::insertInManagedObjectContext(&session.context());
    if (!task) fail("the store could not make a task");
    task->setTitle(options.titles[i]);
    task->setTaskList(storedListOrNull(list));
    task->setParentTask(parent);
    task->setOwner(me);
    setDueDay(*task, options.due);
    if (options.star) task->setImportant(true);
    if (options.note) task->setNote(*options.note);
    if (options.repeat) {
      task->setRecurrenceType(options.repeat->unit);
      task->setRecurrenceCount(options.repeat->count);
    }
    added.push_back(std::move(task));
  }
  // Subtasks are ordered among their parent's children, other tasks among those of the list. The
  // cast gives both branches of the conditional the common base type. All new tasks are placed in
  // one call, after the loop, when each has its list and parent.
  placeNewTasks(session, parent ? static_cast<FHManagedObject&>(*parent) : *list, added);
  session.save();

  if (run.out.json()) {
    // The shape of the document follows the option and not the number of tasks: a single title
    // from standard input still goes through tasksJSON().
    if (run.invocation.has("--stdin"))
      run.out.document(tasksJSON(added));
    else
      run.out.document(taskJSON(*added.front()));
    return kExitOK;
  }
  for (const auto& task : added)
    printDone(run.out, "added", shortID(*task), task->title().value_or(""));
  return kExitOK;
}

int runDone(CommandRun& run) {
  return changeTask(run, "done", [](FHTask& task) {
    // A task that is already done is not completed a second time, yet it is still reported as
    // done, so repeating the command is no error. runReopen() mirrors this.
    if (!task.isCompleted()) task.setCompleted(true);
  });
}

int runReopen(CommandRun& run) {
  return changeTask(run, "reopened", [](FHTask& task) {
    if (task.isCompleted()) task.setCompleted(false);
  });
}

int runStar(CommandRun& run) {
  return changeTask(run, "starred", [](FHTask& task) { task.setImportant(true); });
}

int runUnstar(CommandRun& run) {
  return changeTask(run, "unstarred", [](FHTask& task) { task.setImportant(false); });
}

int runEdit(CommandRun& run) {
  const Invocation& invocation = run.invocation;
  checkEdit(invocation);
  // Title and day are read into locals first, so a bad value fails before the task is looked up.
  std::optional<std::string> title;
  if (invocation.has("--title")) title = requireTitle(invocation.value("--title"));
  std::optional<FHDate> due;
  if (invocation.has("--due")) due = requireDay(invocation.value("--due"), "--due");

  Session& session = *run.session;
  auto task = session.task(invocation.arguments[0]);
  std::shared_ptr<FHTaskList> destination;
  if (invocation.has("--list")) destination = session.listOrInbox(invocation.value("--list"));
  // Comes after --list, so the inbox wins if both are given.
  if (invocation.has("--inbox")) destination = FHTaskList::sharedInbox();
  // Refused before the first setter runs, so a rejected move leaves the task's title, day and note
  // as they were.
  if (destination && task->isSubtask())
    fail(shortID(*task) + " is a subtask: it goes where its task goes; move " +
         shortID(*task->parentTask()) + " instead");

  if (title) task->setTitle(*title);
  if (due) setDueDay(*task, due);
  // Runs after --due and so has the last word: with both options the task ends up without a due
  // day.
  if (invocation.has("--no-due")) setDueDay(*task, std::nullopt);
  if (invocation.has("--note")) {
    auto note = invocation.value("--note");
    // An empty --note removes the note instead of storing an empty text.
    task->setNote(note.empty() ? std::nullopt : std::optional<std::string>(note));
  }
  // Naming the list the task is already in is no move, so it keeps its place in the order. The
  // comparison is by object identity.
  if (destination && destination != task->taskListOrInbox()) {
    moveWithSubtasks(*task, storedListOrNull(destination));
    // Ordering needs the real destination object, the inbox included, although the task itself
    // stores null for the inbox. Only the moved task is placed; its subtasks remain ordered under
    // it.
    placeNewTasks(session, *destination, {task});
  }
  session.save();
  reportTask(run, "changed", *task);
  return kExitOK;
}

int runDelete(CommandRun& run) {
  Session& session = *run.session;
  auto task = session.task(run.invocation.arguments[0]);
  // Taken before the delete: a task the service never saw leaves the store at once.
  auto shown = taskJSON(*task);
  const std::string id = shortID(*task);
  const std::string title = task->title().value_or("");
  task->softDelete();
  session.save();
  // Works from the copies taken above and does not touch the task, which may have left the store
  // with the save.
  printDeleted(run.out, std::move(shown), id, title);
  return kExitOK;
}

}  // namespace quillo
