// The filters of FHFetchRequestFactory. The format strings are the ones the application's views
// and the sync engine have always used, kept letter for letter (two of them carry an odd
// separator, which the filter reader takes as white space all the same).
#include <initializer_list>
#include <string>
#include <string_view>

#include "fhapi/FHCalendar.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHNoDestructor.h"
#include "queries/FHFilterFormats.h"

namespace {

// Completed tasks stay in, because completedAt is not tested. The text has no placeholder, so it
// parses to the same predicate every time and its method can keep one parsed copy.
constexpr std::string_view kAllTasksFormat = "(parentTask == NULL) AND (deletedAt == NULL)";
constexpr std::string_view kUncompletedTasksFormat =
    "(completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == NULL)";
constexpr std::string_view kCompletedTasksFormat =
    "(completedAt != NULL) AND (parentTask == NULL) AND (deletedAt == NULL)";
// A task counts as being in the inbox when it belongs to no list; completed ones are included.
constexpr std::string_view kInboxTasksFormat =
    "(parentTask == NULL) AND (taskList == NULL) AND (deletedAt == NULL)";
constexpr std::string_view kStarredTasksFormat =
    "(starred == TRUE) AND (completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == NULL)";
// The user is found through the me flag of the assignee, so no record has to be passed and the
// parsed predicate can be kept.
constexpr std::string_view kAssignedToMeTasksFormat =
    "(assignee.me == TRUE) AND (completedAt == NULL) AND (parentTask == NULL) AND "
    "(deletedAt == NULL)";
// The separator before the last AND is U+2002 EN SPACE.
constexpr std::string_view kAssignedToUserTasksFormat =
    "(assignee == %@) AND (completedAt == NULL) AND (parentTask == NULL)\u2002AND "
    "(deletedAt == NULL)";
// The bound is strict: a task due exactly at the given midnight is left to the next range. The
// today and overdue filters share this text and differ only in the date they pass.
constexpr std::string_view kDueBeforeTasksFormat =
    "(dueDate < %@) AND (completedAt == NULL) AND (parentTask == NULL) AND (deletedAt == NULL)";
// Two blanks before the third AND.
constexpr std::string_view kLaterTasksFormat =
    "(dueDate >= %@) AND (completedAt == NULL) AND (parentTask == NULL)  AND (deletedAt == NULL)";
constexpr std::string_view kNoDueDateTasksFormat =
    "(dueDate == FALSE) AND (parentTask == NULL) AND (deletedAt == NULL)";
constexpr std::string_view kTrashTasksFormat =
    "(starred == FALSE) AND (parentTask == NULL) AND (deletedAt != NULL)";
// A half-open range, start included and end excluded. Ranges that share a midnight therefore
// neither overlap nor leave a gap: a task due exactly at the end belongs to the range that starts
// there.
constexpr std::string_view kDueBetweenTasksFormat =
    "(dueDate >= %@) AND (dueDate < %@) AND (completedAt == NULL) AND (parentTask == NULL) AND "
    "(deletedAt == NULL)";
// Completed subtasks match as well; only deleted ones are left out.
constexpr std::string_view kSubtasksFormat = "parentTask == %@ AND deletedAt == NULL";
constexpr std::string_view kTasksOfListFormat =
    "(taskList == %@) AND (parentTask == NULL) AND (deletedAt == NULL)";
constexpr std::string_view kUndeletedTaskListsFormat = "(deletedAt == NULL)";
// Shares point to their list by the remote identifier, so the argument comes from
// remoteIDArgument() and not from recordArgument().
constexpr std::string_view kSharesFormat = "(resourceID == %@)";
constexpr std::string_view kUndeletedSharesFormat = "(resourceID == %@ AND deletedAt == NULL)";
constexpr std::string_view kUndeletedRemindersFormat = "(deletedAt == NULL AND task == %@)";
// Templates: their %@ take attribute names first, %% leaves a placeholder for the values.
constexpr std::string_view kIsNullTemplate = "%@ == NULL";
// Filled in two rounds. With the names a, b, b, withKeys() gives "a == NO OR b == %@ OR b == %@ ",
// and parse() then puts the two trigger values into the placeholders that are left.
constexpr std::string_view kUnreadTemplate = "%@ == NO OR %@ == %%@ OR %@ == %%@ ";
constexpr const char* kRegisteredTrigger = "system:registered";
constexpr const char* kUnconfirmedTrigger = "system:unconfirmed";
// An object without a remote identifier counts as unsynced unless it is being synced right now.
// One that has a remote identifier matches only in the unsynced state.
constexpr std::string_view kUnsyncedFormat =
    "(syncStateInt == %d) OR ((remoteID == NULL) AND syncStateInt != %d)";
// Unlike the unsynced filter, this one takes in every object without a remote identifier, whatever
// its state.
constexpr std::string_view kStuckInSyncFormat = "(syncStateInt == %d) OR (remoteID == NULL)";

// The arguments fill the placeholders from left to right, so their order and number must follow
// the format text.
FHPredicateRef parse(std::string_view format, std::vector<FHPredicateArgument> arguments = {}) {
  return FHPredicate::predicateWithFormat(format, std::move(arguments));
}

// The template with each %@ replaced by the next name and each %% by %.
std::string withKeys(std::string_view format, std::initializer_list<std::string_view> keys) {
  std::string out;
  auto key = keys.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A % that is the last character has nothing to pair with and is copied as it stands.
    if (format[i] == '%' && i + 1 < format.size()) {
      // Once the names are used up, a further %@ is copied unchanged and so remains a placeholder
      // for parse().
      if (format[i + 1] == '@' && key != keys.end()) {
        out += *key++;
        ++i;
        continue;
      }
      // Both signs are consumed in one step, so the @ after them is not taken for a name's place:
      // %%@ comes out as %@.
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

// A missing list and a list that has no remote identifier yet give the same empty value.
FHValue remoteIDArgument(const std::shared_ptr<FHTaskList>& list) {
  auto remoteID = list ? list->remoteID() : std::nullopt;
  return remoteID ? FHValue(*remoteID) : FHValue();
}

// Joins parsed predicates rather than texts, so each side keeps its own arguments and its own
// grouping. An OR inside one side needs no extra brackets.
FHPredicateRef both(FHPredicateRef first, FHPredicateRef second) {
  return FHPredicate::andPredicateWithSubpredicates({std::move(first), std::move(second)});
}

}  // namespace

namespace fh_queries {

// Null is accepted, so callers can pass get() of an empty shared_ptr. The pointer is used only
// during the call.
FHValue recordArgument(const FHStoredObject* record) {
  return record ? FHValue(record->objectID().URIRepresentation()) : FHValue();
}

FHPredicateRef openTasksAssignedTo(const FHValue& user) {
  return parse(kAssignedToUserTasksFormat, {user});
}

FHPredicateRef liveSubtasksOf(const FHValue& task) {
  return parse(kSubtasksFormat, {task});
}

FHPredicateRef topLevelTasksOfList(const FHValue& list) {
  return parse(kTasksOfListFormat, {list});
}

// Only the list half is parsed for each call; the other half is the factory's kept predicate. Both
// test parentTask and deletedAt, which repeats a condition but does not change the result.
FHPredicateRef openTopLevelTasksOfList(const FHValue& list) {
  return both(topLevelTasksOfList(list),
              FHFetchRequestFactory::shared().uncompletedTasksPredicate());
}

FHPredicateRef doneTopLevelTasksOfList(const FHValue& list) {
  return both(topLevelTasksOfList(list), FHFetchRequestFactory::shared().completedTasksPredicate());
}

}  // namespace fh_queries

using fh_queries::recordArgument;

// If the calendar cannot reset the time, the day is returned as it was, so callers always get a
// date.
FHDate FHFetchRequestFactory::midnightWithDaysFromNow(long days) {
  auto day = FHDate::dateWithDaysFromNow(days);
  return FHCalendar::resetDateToMidnight(day, kFHGregorianCalendarIdentifier).value_or(day);
}

FHPredicateRef FHFetchRequestFactory::allTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kAllTasksFormat));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::uncompletedTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kUncompletedTasksFormat));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::completedTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kCompletedTasksFormat));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::inboxTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kInboxTasksFormat));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::starredTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kStarredTasksFormat));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::assignedToMeTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kAssignedToMeTasksFormat));
  return *predicate;
}

// Compares the assignee with the given record instead of testing the me flag, so the predicate
// depends on the argument and is built anew each time.
FHPredicateRef FHFetchRequestFactory::assignedToMeTasksPredicate(
    const std::shared_ptr<FHUser>& user) const {
  return fh_queries::openTasksAssignedTo(recordArgument(user.get()));
}

// There is no lower bound, so overdue tasks are included. The predicate is not kept in a static,
// because its midnight would be out of date the next day.
FHPredicateRef FHFetchRequestFactory::todayTasksPredicate() const {
  return parse(kDueBeforeTasksFormat, {FHDate::tomorrowMidnight()});
}

// A task due today at 00:00 is not overdue yet, since the comparison with today's midnight is
// strict.
FHPredicateRef FHFetchRequestFactory::overdueTasksPredicate() const {
  return parse(kDueBeforeTasksFormat, {FHDate::todayMidnight()});
}

FHPredicateRef FHFetchRequestFactory::tomorrowTasksPredicate() const {
  return predicateForTasksFromDate(FHDate::tomorrowMidnight(), FHDate::dayAfterTomorrowMidnight());
}

// Without a start, overdue tasks and today's are included. Asked on a Monday, it reaches up to,
// but not including, midnight at the start of the next Monday.
FHPredicateRef FHFetchRequestFactory::weekTasksPredicate() const {
  return predicateForTasksFromDate(std::nullopt, midnightWithDaysFromNow(7));
}

// Begins exactly where the tomorrow filter ends. It overlaps the week filter, which reaches
// further ahead than that midnight.
FHPredicateRef FHFetchRequestFactory::laterTasksPredicate() const {
  return parse(kLaterTasksFormat, {FHDate::dayAfterTomorrowMidnight()});
}

FHPredicateRef FHFetchRequestFactory::noDueDateTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kNoDueDateTasksFormat));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::trashTasksPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kTrashTasksFormat));
  return *predicate;
}

// No start means open towards the past, not starting now. The end is excluded in both cases.
FHPredicateRef FHFetchRequestFactory::predicateForTasksFromDate(std::optional<FHDate> start,
                                                                FHDate end) const {
  if (!start) return parse(kDueBeforeTasksFormat, {end});
  return parse(kDueBetweenTasksFormat, {*start, end});
}

FHPredicateRef FHFetchRequestFactory::subtaskPredicateForParentTask(
    const std::shared_ptr<FHTask>& task) const {
  return fh_queries::liveSubtasksOf(recordArgument(task.get()));
}

FHPredicateRef FHFetchRequestFactory::predicateForTaskList(
    const std::shared_ptr<FHTaskList>& list) const {
  return fh_queries::topLevelTasksOfList(recordArgument(list.get()));
}

FHPredicateRef FHFetchRequestFactory::uncompletedTasksPredicateForTaskList(
    const std::shared_ptr<FHTaskList>& list) const {
  return fh_queries::openTopLevelTasksOfList(recordArgument(list.get()));
}

FHPredicateRef FHFetchRequestFactory::completedTasksPredicateForTaskList(
    const std::shared_ptr<FHTaskList>& list) const {
  return fh_queries::doneTopLevelTasksOfList(recordArgument(list.get()));
}

FHPredicateRef FHFetchRequestFactory::undeletedTaskListsPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(parse(kUndeletedTaskListsFormat));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::sharesForTaskList(
    const std::shared_ptr<FHTaskList>& list) const {
  return parse(kSharesFormat, {remoteIDArgument(list)});
}

FHPredicateRef FHFetchRequestFactory::undeletedSharesForTaskList(
    const std::shared_ptr<FHTaskList>& list) const {
  return parse(kUndeletedSharesFormat, {remoteIDArgument(list)});
}

FHPredicateRef FHFetchRequestFactory::undeletedRemindersForTask(
    const std::shared_ptr<FHTask>& task) const {
  return parse(kUndeletedRemindersFormat, {recordArgument(task.get())});
}

FHPredicateRef FHFetchRequestFactory::allEventsPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(
      parse(withKeys(kIsNullTemplate, {FHEvent::Attributes::deletedAt})));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::unreadEventsPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(both(
      allEventsPredicate(),
      parse(withKeys(kUnreadTemplate, {FHEvent::Attributes::readBool, FHEvent::Attributes::trigger,
                                       FHEvent::Attributes::trigger}),
            {kRegisteredTrigger, kUnconfirmedTrigger})));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::unsyncedDatabaseObjectsPredicate() const {
  static const FHNoDestructor<FHPredicateRef> predicate(
      parse(kUnsyncedFormat,
            {static_cast<int>(FHSyncStateUnsynced), static_cast<int>(FHSyncStateSyncing)}));
  return *predicate;
}

FHPredicateRef FHFetchRequestFactory::dataBaseObjectStuckInSync() const {
  static const FHNoDestructor<FHPredicateRef> predicate(
      parse(kStuckInSyncFormat, {static_cast<int>(FHSyncStateSyncing)}));
  return *predicate;
}
