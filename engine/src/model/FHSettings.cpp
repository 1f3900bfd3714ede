// FHSettings: the one settings record, its values and their change recording.
#include "fhapi/FHSettings.h"

#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHCollections.h"
#include "fhapi/FHUser.h"
#include "model/FHLoaderSupport.h"
#include "platform/FHReport.h"

std::shared_ptr<FHSettings> FHSettings::userSettingsForManagedObjectContext(
    FHManagedObjectContext* moc) {
  // The settings record is the one without a remote identifier: an absent one matches it.
  return fetchOrCreateEntityWithRemoteID(std::nullopt, moc);
}

void FHSettings::setObject(const FHValue& value, const std::string& key) {
  FH_ASSERT(value.isString(), "[value isKindOfClass:[NSString class]]",
            "Settings are key/value pairs of format " + key + "/" +
                fh_collections_detail::describe(value) + " only!");
  FHValue stored = settingsData();
  FHValue::Dictionary values;
  if (auto* dictionary = stored.get<FHValue::Dictionary>()) values = std::move(*dictionary);
  values.insert_or_assign(key, value);
  setSettingsData(FHValue(std::move(values)));
  setSyncState(FHSyncStateUnsynced);
  // The record's attributes are not tracked: the setting key itself goes into the bucket.
  addChangeForKey(key, value);
}

FHValue FHSettings::objectForKey(const std::string& key) const {
  FHValue stored = settingsData();
  if (const FHValue* value = stored.find(key)) return *value;
  return FHValue();
}

void FHSettings::setValueForKey(const FHValue& value, const std::string& key) {
  if (value.isString()) setObject(value, key);
}

void FHSettings::didSave() {
  FHManagedObject::didSave();
  FHAPINotifications::postAPISettingsModifiedWithSender(nullptr);
}

bool FHSettings::loadFromDictionary(const boost::json::object& json, FHLoaderCache*) {
  // The service's values are what it has already: loading them leaves nothing to send.
  const int state = syncState();
  for (const auto& member : json)
    setObject(fh_loader::valueFromJSON(member.value()), std::string(member.key()));
  setSyncState(state);
  if (auto me = FHUser::meUserInManagedObjectContext(managedObjectContext()))
    me->setSettings(std::static_pointer_cast<FHSettings>(shared_from_this()));
  return true;
}
