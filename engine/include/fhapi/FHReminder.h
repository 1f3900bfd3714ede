// FHReminder: a moment at which the user wants to be reminded of a task.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHReminderTexts.h"

class FHReminder : public FHRecordClass<FHReminder, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHReminder.def"
#include "fhapi/FHEntityMembers.h"

  // Whether `date` lies before now.
  bool isReminderDateInPast() const;
  // Kept for the application; nothing reads it (the reader above is computed).
  void setReminderDateInPast(bool inPast) {
    reminderDateInPast_ = inPast;
  }
  // The default time of a new reminder: the next full hour.
  static FHDate dateForNextValidReminderIncrement() {
    return FHReminderTexts::dateForNextValidReminderIncrement();
  }
  static FHDate dateForNextValidReminderIncrementWithDate(FHDate date) {
    return FHReminderTexts::dateForNextValidReminderIncrementWithDate(date);
  }
  // "label_remind_me_at_$" with the reminder's time (zoneMode 1: local time, else UTC).
  std::string localizedRemindMeAtStringForTimeZone(int zoneMode) const {
    return FHReminderTexts::localizedRemindMeAtStringForTimeZone(date(), zoneMode);
  }
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;

 private:
  bool reminderDateInPast_ = false;
};
using FHReminderAttributes = FHReminder::Attributes;
using FHReminderRelationships = FHReminder::Relationships;
using FHReminderFetchedProperties = FHReminder::FetchedProperties;
