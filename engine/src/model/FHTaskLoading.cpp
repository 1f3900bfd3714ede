// Loading a task from the service's JSON. Related users are fetched or made, related lists and
// parent tasks only fetched; all of them go through the loader cache first, since one answer
// names the same few users and lists over and over.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "model/FHLoadedValues.h"
#include "model/FHLoaderSupport.h"

namespace {

// The service's remote identifier of a related record: a string member, viewed in place.
const boost::json::string* identifierMember(const boost::json::object& json, std::string_view key) {
  auto value = jsonForKey(json, key);
  return value && value->is_string() ? &value->get_string() : nullptr;
}

std::shared_ptr<FHUser> userNamed(const boost::json::string& id, FHManagedObjectContext* moc,
                                  FHLoaderCache* cache) {
  return fh_loader::relatedRecord<FHUser>(std::string(id), moc, cache, true).record;
}

template <class T>
std::shared_ptr<T> existingRecordNamed(const boost::json::string& id, FHManagedObjectContext* moc,
                                       FHLoaderCache* cache) {
  return fh_loader::relatedRecord<T>(std::string(id), moc, cache, false).record;
}

FHRecurrenceType recurrenceTypeForText(const boost::json::value* value) {
  if (!value || !value->is_string()) return FHRecurrenceTypeNone;
  static constexpr std::pair<std::string_view, FHRecurrenceType> kTypes[] = {
      {"day", FHRecurrenceTypeDay},
      {"week", FHRecurrenceTypeWeek},
      {"month", FHRecurrenceTypeMonth},
      {"year", FHRecurrenceTypeYear}};
  std::string_view text = value->get_string();
  for (auto [name, type] : kTypes)
    if (text == name) return type;
  // "none" and every unit this engine does not know.
  return FHRecurrenceTypeNone;
}

unsigned recurrenceCountOf(const boost::json::object& json) {
  auto number = fh_loader::numberOrNothing(json, "recurrence_count");
  if (!number || !std::isfinite(*number)) return 0;
  double clamped = std::clamp(std::trunc(*number), 0.0,
                              static_cast<double>(std::numeric_limits<unsigned>::max()));
  return static_cast<unsigned>(clamped);
}

std::optional<FHDate> dateMember(const boost::json::object& json, std::string_view key) {
  auto value = jsonForKey(json, key);
  if (!value || !value->is_string()) return std::nullopt;
  return FHDateFormatter::dateFromRFC3339String(std::string_view(value->get_string()));
}

}  // namespace

bool FHTask::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  auto moc = managedObjectContext();
  // A record outside any context holds nothing.
  if (!moc) return true;
  using fh_loader::storeIfChanged;

  storeIfChanged(*this, &FHTask::title, &FHTask::setTitle, fh_loader::textOrNothing(json, "title"));
  if (auto id = identifierMember(json, "user_id"))
    storeIfChanged(*this, &FHTask::owner, &FHTask::setOwner, userNamed(*id, moc, cache));

  // The service's day is read as midnight UTC; moving it to the local midnight of that day
  // lets the due-day rule bring it back, so the day never shifts with the zone.
  auto due = dateMember(json, "due_date");
  std::optional<FHDate> dueDay = due ? std::optional<FHDate>(due->convertToUTC()) : std::nullopt;
  if (dateForKey(Attributes::dueDate) != storedDueDay(dueDay)) setDueDate(dueDay);

  storeIfChanged(*this, &FHTask::recurrenceCount, &FHTask::setRecurrenceCount,
                 recurrenceCountOf(json));
  storeIfChanged(*this, &FHTask::completedAt, &FHTask::setCompletedAt,
                 dateMember(json, "completed_at"));
  storeIfChanged(*this, &FHTask::starredValue, &FHTask::setStarredValue,
                 fh_loader::flagOrNothing(json, "starred").value_or(false));
  storeIfChanged(*this, &FHTask::note, &FHTask::setNote, fh_loader::textOrNothing(json, "note"));
  storeIfChanged(*this, &FHTask::recurrenceTypeIntValue, &FHTask::setRecurrenceType,
                 recurrenceTypeForText(jsonForKey(json, "recurrence_type")));

  // A list that is not stored yet leaves the task in the inbox until a later load names it
  // again; a member that names no list at all does the same.
  auto listID = identifierMember(json, "list_id");
  storeIfChanged(*this, &FHTask::taskList, &FHTask::setTaskList,
                 listID && *listID != "inbox" ? existingRecordNamed<FHTaskList>(*listID, moc, cache)
                                              : nullptr);

  // Subtasks may arrive before their parent: an unknown parent keeps the link the task has.
  if (auto id = identifierMember(json, "parent_id"))
    if (auto parent = existingRecordNamed<FHTask>(*id, moc, cache))
      storeIfChanged(*this, &FHTask::parentTask, &FHTask::setParentTask, parent);

  auto assigneeID = identifierMember(json, "assignee_id");
  storeIfChanged(*this, &FHTask::assignee, &FHTask::setAssignee,
                 assigneeID ? userNamed(*assigneeID, moc, cache) : nullptr);
  auto creatorID = identifierMember(json, "created_by_id");
  storeIfChanged(*this, &FHTask::creator, &FHTask::setCreator,
                 creatorID ? userNamed(*creatorID, moc, cache) : nullptr);

  return FHResource::loadFromDictionary(json, cache);
}
