/*
 * Turns engine records into JSON objects or into table rows and done lines. Both forms share the
 * same helpers for ids, list titles, live subtasks and open task counts, so scripts and people see
 * the same facts. JSON keeps each key and uses null for what is missing, while tables leave the
 * cell blank and may drop the whole column. The functions read the records and write to Output;
 * none of them saves.
 */
#include "RecordViews.h"

#include <cmath>
#include <cstdint>

#include <boost/json/array.hpp>

#include "Dates.h"
#include "ShortIDs.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHRecurrenceTexts.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUser.h"

namespace quillo {

namespace json = boost::json;

namespace {

// Keeps a missing text (null) apart from an empty one ("").
json::value orNull(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

json::value instantOrNull(const std::optional<FHDate>& instant) {
  return instant ? json::value(instantText(*instant)) : json::value(nullptr);
}

// Positions are doubles; whole ones read better (and no less exactly) as integers.
json::value positionJSON(double position) {
  // 3.0 becomes 3 and 2.5 stays a double. Below 1e15 each whole double fits an int64 exactly;
  // larger values, infinities and NaN fail the test and stay doubles, so the cast cannot overflow.
  if (std::trunc(position) == position && std::fabs(position) < 1e15)
    return static_cast<std::int64_t>(position);
  return position;
}

const char* unitName(FHRecurrenceType type) {
  // Indexed by the enum's numeric value, so the order here must match FHRecurrenceType and the
  // value must lie between 0 and 4. taskJSON calls this only for a recurring task.
  static constexpr const char* kUnits[] = {"", "day", "week", "month", "year"};
  return kUnits[type];
}

// Done is tested first, so a finished task that was due yesterday shows dim, not red. For open
// tasks -1 day is red, 0 yellow and 1 plain.
Style dueStyle(const FHTask& task, FHDate due) {
  if (task.isCompleted()) return Style::Dim;
  long days = daysFromToday(due);
  if (days < 0) return Style::Red;
  if (days == 0) return Style::Yellow;
  return Style::Plain;
}

std::string repeatText(const FHTask& task) {
  if (!task.isRecurring()) return "";
  return FHRecurrenceTexts::localizedStringForDueDateRecurrenceType(task.recurrenceType(),
                                                                    task.recurrenceCount());
}

// A list's orderable children are its open tasks, the same set that 'quillo move' orders, so done
// tasks are not counted.
size_t openTaskCount(const FHTaskList& list) {
  return list.orderableChildrenInSortedOrder().size();
}

}  // namespace

// Tests identity, not content: it holds only for the shared inbox object itself.
bool isInbox(const FHTaskList& list) {
  return &list == FHTaskList::sharedInbox().get();
}

std::string listID(const FHTaskList& list) {
  return isInbox(list) ? "inbox" : shortID(list);
}

std::string listTitle(const FHTaskList& list) {
  if (!isInbox(list)) return list.title().value_or("");
  // Read through the user: asking the context for its settings would make a record.
  auto user = FHAPI::shared().currentUserRecord();
  auto settings = user ? user->settings() : nullptr;
  // Each missing step (no user, no settings, no text value, an empty name) falls through to the
  // string table's title.
  if (auto name = settings ? settings->objectForKey("inbox_name").stringValue() : std::nullopt;
      name && !name->empty())
    return *name;
  return FHLocalizedString("smart_list_inbox");
}

// orderedSubTasks() may still hold subtasks deleted in this context; they are left out and the
// order of the others is kept.
Tasks liveSubtasks(const FHTask& task) {
  Tasks out;
  for (auto& subtask : task.orderedSubTasks())
    if (!subtask->wasDeletedFromContext()) out.push_back(subtask);
  return out;
}

json::object taskJSON(const FHTask& task) {
  json::object o;
  o["id"] = shortID(task);
  o["title"] = task.title().value_or("");
  // A task without a list gives null here, whereas printTasks names the inbox for it through
  // taskListOrInbox().
  auto list = task.taskList();
  o["list"] = list ? json::value(shortID(*list)) : json::value(nullptr);
  auto parent = task.parentTask();
  o["parent"] = parent ? json::value(shortID(*parent)) : json::value(nullptr);
  auto due = task.dueDate();
  o["due"] = due ? json::value(dayText(*due)) : json::value(nullptr);
  o["done"] = task.isCompleted();
  o["completed_at"] = instantOrNull(task.completedAt());
  o["starred"] = task.isImportant();
  o["note"] = orNull(task.note());
  if (task.isRecurring()) {
    o["repeat"] =
        json::object{{"every", task.recurrenceCount()}, {"unit", unitName(task.recurrenceType())}};
  } else {
    o["repeat"] = nullptr;
  }
  // A reminder without a date is shown as no reminder, in the table as well.
  if (auto reminder = task.reminder(); reminder && reminder->date()) {
    o["reminder"] =
        json::object{{"id", shortID(*reminder)}, {"at", instantText(*reminder->date())}};
  } else {
    o["reminder"] = nullptr;
  }
  o["position"] = positionJSON(task.orderIndex());
  o["subtasks"] = liveSubtasks(task).size();
  o["deleted"] = task.deletedAt().has_value();
  o["created_at"] = instantOrNull(task.createdAt());
  return o;
}

json::array tasksJSON(const Tasks& tasks) {
  json::array out;
  out.reserve(tasks.size());
  for (const auto& task : tasks) out.push_back(taskJSON(*task));
  return out;
}

json::object listJSON(const FHTaskList& list) {
  json::object o;
  o["id"] = listID(list);
  o["title"] = listTitle(list);
  // The inbox is not ordered among the user's lists, so it has no position to show.
  o["position"] = isInbox(list) ? json::value(nullptr) : positionJSON(list.orderIndex());
  o["starter"] = list.isPrePopulated();
  o["open_tasks"] = openTaskCount(list);
  return o;
}

json::object eventJSON(const FHEvent& event) {
  json::object o;
  o["id"] = shortID(event);
  o["message"] = orNull(event.localizedMessage());
  o["trigger"] = orNull(event.trigger());
  o["read"] = event.isRead();
  o["created_at"] = instantOrNull(event.createdAt());
  return o;
}

void printTasks(Output& out, const Tasks& tasks, bool withList) {
  if (tasks.empty()) {
    out.line("no tasks");
    return;
  }
  // The flags are right alignment and keepWhenEmpty. The columns with a false second flag vanish
  // when no row fills them; ID and TITLE stay.
  Table table({{"ID"},
               {"", false, false},
               {"", false, false},
               {"TITLE"},
               {"DUE", false, false},
               {"REPEAT", false, false},
               {"REMINDER", false, false},
               {"SUBTASKS", true, false},
               {"LIST", false, false}});
  for (const auto& task : tasks) {
    const bool done = task->isCompleted();
    auto due = task->dueDate();
    auto reminder = task->reminder();
    // Zero is shown as a blank cell, so the column disappears when no task has subtasks.
    size_t subtasks = liveSubtasks(*task).size();
    // The cells must follow the order of the columns above, since Table matches them by index.
    // Without withList each LIST cell is empty, which is what drops that column.
    table.addRow({
        {shortID(*task), Style::Cyan},
        {done ? "✓" : "", Style::Green},
        {task->isImportant() ? "★" : "", Style::Yellow},
        {task->title().value_or(""), done ? Style::Dim : Style::Plain},
        {due ? dayInWords(*due) : "", due ? dueStyle(*task, *due) : Style::Plain},
        {repeatText(*task)},
        {reminder && reminder->date() ? instantInWords(*reminder->date()) : ""},
        {subtasks ? std::to_string(subtasks) : ""},
        {withList ? listTitle(*task->taskListOrInbox()) : ""},
    });
  }
  table.print(out);
}

// No column here may be dropped, so a list with no open tasks shows 0 instead of a blank.
void printLists(Output& out, const Lists& lists) {
  Table table({{"ID"}, {"TITLE"}, {"OPEN", true}});
  for (const auto& list : lists)
    table.addRow(
        {{listID(*list), Style::Cyan}, {listTitle(*list)}, {std::to_string(openTaskCount(*list))}});
  table.print(out);
}

void printDone(Output& out, const std::string& verb, const std::string& id,
               const std::string& title) {
  out.line(verb + " " + out.styled(id, Style::Cyan) + "  " + title);
}

void printDeleted(Output& out, boost::json::object shown, const std::string& id,
                  const std::string& title) {
  // Works on the caller's snapshot, not on the record. It replaces the "deleted" value a task's
  // object already has and adds the key to a list's object.
  shown["deleted"] = true;
  if (out.json())
    out.document(shown);
  else
    printDone(out, "deleted", id, title);
}

}  // namespace quillo
