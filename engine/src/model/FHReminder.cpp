// FHReminder: whether it is due, and loading.
#include "fhapi/FHReminder.h"

#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHUser.h"
#include "model/FHLoadedValues.h"
#include "model/FHLoaderSupport.h"

bool FHReminder::isReminderDateInPast() const {
  auto when = date();
  return when && when->isEarlierThanDate(FHDate::date());
}

bool FHReminder::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  auto moc = managedObjectContext();
  // A record outside any context holds nothing.
  if (!moc) return true;

  using fh_loader::storeIfChanged;
  auto date = jsonForKey(json, "date");
  storeIfChanged(*this, &FHReminder::date, &FHReminder::setDate,
                 date && date->is_string()
                     ? FHDateFormatter::dateFromRFC3339String(std::string_view(date->get_string()))
                     : std::nullopt);

  // Only a named user or task is looked up: a lookup without an identifier would match any
  // record that has none (the unregistered me-user, a task not yet synced).
  if (auto ownerID = fh_loader::textOrNothing(json, "user_id"))
    storeIfChanged(*this, &FHReminder::owner, &FHReminder::setOwner,
                   fh_loader::relatedRecord<FHUser>(*ownerID, moc, cache, true).record);
  if (auto taskID = fh_loader::textOrNothing(json, "task_id"))
    if (auto task = fh_loader::relatedRecord<FHTask>(*taskID, moc, cache, false).record;
        task && task != this->task())
      task->setReminder(std::static_pointer_cast<FHReminder>(shared_from_this()));

  return FHManagedObject::loadFromDictionary(json, cache);
}
