// FHSettings: the account's one record of named text settings (the Settings record without a
// remote identifier). It is synced as a whole: each value set records its setting key in the
// change set itself, and every save announces the settings as modified.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"

class FHSettings : public FHRecordClass<FHSettings, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHSettings.def"
#include "fhapi/FHEntityMembers.h"

  // The context's settings record, made when there is none.
  static std::shared_ptr<FHSettings> userSettingsForManagedObjectContext(
      FHManagedObjectContext* moc);

  // Stores the value (a text; anything else is reported and stored all the same), marks the
  // record unsynced and records the pair in the open change bucket.
  void setObject(const FHValue& value, const std::string& key);
  // The value stored under the setting key, or the null marker.
  FHValue objectForKey(const std::string& key) const;
  // Every key is a setting key here: valueForKey answers from the settings, and
  // setValueForKey stores texts only (other values are ignored).
  FHValue valueForKey(const std::string& key) const { return objectForKey(key); }
  void setValueForKey(const FHValue& value, const std::string& key);

  bool tracksChanges() const override { return true; }
  FHValue valueForChangeKey(const std::string& key) const override { return objectForKey(key); }
  void didSave() override;
  // Every member of the JSON object becomes a setting; the sync state is kept and the base
  // step is not run (the record never takes the service's identifier).
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
};
using FHSettingsAttributes = FHSettings::Attributes;
using FHSettingsRelationships = FHSettings::Relationships;
using FHSettingsFetchedProperties = FHSettings::FetchedProperties;
