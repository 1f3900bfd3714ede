// FHReminder: a moment at which the user wants to be reminded of a task.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"

class FHReminder : public FHRecordClass<FHReminder, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHReminder.def"
#include "fhapi/FHEntityMembers.h"

  // Whether `date` lies before now.
  bool isReminderDateInPast() const;
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
};
using FHReminderAttributes = FHReminder::Attributes;
using FHReminderRelationships = FHReminder::Relationships;
using FHReminderFetchedProperties = FHReminder::FetchedProperties;
