// quillo remind: the reminder of a task (one at a time; a new one replaces the old).
#include "CommandError.h"
#include "Commands.h"
#include "Dates.h"
#include "RecordViews.h"
#include "Session.h"
#include "ShortIDs.h"

namespace quillo {

namespace {

// The words after the id, as one local date and time ("tomorrow 09:30").
std::optional<FHDate> requestedTime(const Invocation& invocation) {
  // Nothing returned means "remove the reminder"; a missing or unreadable time is a usage error
  // instead, so the two cannot be confused.
  if (invocation.has("--off")) {
    if (invocation.arguments.size() > 1) failUsage("--off takes no time");
    return std::nullopt;
  }
  if (invocation.arguments.size() < 2) failUsage("'quillo remind' needs a time: ID [DAY] HH:MM");
  std::string text;
  // Argument 0 is the task's id. From t12, tomorrow, 09:30 this builds "tomorrow 09:30", so the
  // day and time need no quotes on the command line.
  for (size_t i = 1; i < invocation.arguments.size(); ++i)
    text += (i > 1 ? " " : "") + invocation.arguments[i];
  auto at = parseLocalDateTime(text);
  if (!at)
    failUsage("'" + text + "' is no local date and time: give [DAY] HH:MM, DAY being today, " +
              "tomorrow, a weekday or YYYY-MM-DD");
  return at;
}

}  // namespace

// Parses only for the usage errors and drops the result; runProgram calls a command's check before
// the store is opened.
void checkRemind(const Invocation& invocation) {
  requestedTime(invocation);
}

int runRemind(CommandRun& run) {
  // Parsed again here, because the check hands no value on.
  const auto at = requestedTime(run.invocation);
  Session& session = *run.session;
  auto task = session.task(run.invocation.arguments[0]);
  // Old reminders go in both cases; with --off this is the whole change.
  for (auto& old : task->reminders())
    if (!old->wasDeletedFromContext()) old->softDelete();
  std::shared_ptr<FHReminder> reminder;
  if (at) {
    reminder = FHReminder::insertInManagedObjectContext(&session.context());
    if (!reminder) fail("the store could not make a reminder");
    reminder->setDate(*at);
    reminder->setOwner(session.me());
    task->setReminder(reminder);
  }
  // One save covers the removal and the new reminder. If making the new one fails earlier, the old
  // one's removal is not saved either.
  session.save();
  if (run.out.json()) {
    run.out.document(taskJSON(*task));
  } else if (reminder) {
    run.out.line("reminder " + run.out.styled(shortID(*reminder), Style::Cyan) + " for " +
                 run.out.styled(shortID(*task), Style::Cyan) + "  " + instantInWords(*at) +
                 (reminder->isReminderDateInPast() ? " (in the past)" : ""));
  } else {
    printDone(run.out, "no reminder for", shortID(*task), task->title().value_or(""));
  }
  return kExitOK;
}

}  // namespace quillo
