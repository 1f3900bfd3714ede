// FHAPI: the current user's settings values, the inbox title and the start screen's try button.
#include <memory>
#include <string>

#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUser.h"

namespace {

constexpr const char* kInboxTitleKey = "smart_list_inbox";

// The user's settings record. A user loaded from an answer without settings has none yet; the
// context's one settings record is then attached, so that a value set (the login's locale) is
// kept and synced instead of dropped.
std::shared_ptr<FHSettings> settingsOf(FHUser& user) {
  if (auto settings = user.settings()) return settings;
  auto* moc = user.managedObjectContext();
  if (!moc) return nullptr;
  auto settings = FHSettings::userSettingsForManagedObjectContext(moc);
  if (settings) user.setSettings(settings);
  return settings;
}

}  // namespace

void FHAPI::setSettingsValue(const FHValue& value, const std::string& key) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto user = currentUserRecord();
  if (!user) return;
  auto settings = settingsOf(*user);
  if (!settings) return;
  settings->setObject(value, key);
  if (auto* moc = settings->managedObjectContext()) moc->saveChanges();
}

FHValue FHAPI::settingsValueForKey(const std::string& key) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto user = currentUserRecord();
  if (!user) return FHValue();
  auto settings = user->settings();
  return settings ? settings->objectForKey(key) : FHValue();
}

std::string FHAPI::inboxTitle() const {
  return FHLocalizedString(kInboxTitleKey);
}

bool FHAPI::shouldShowTryQuilloButton() {
  checkMainThread(__PRETTY_FUNCTION__);
  if (FHAppConfig::currentAPIEnvironment() != FHAPIEnvironmentProduction) return false;
  auto user = currentUserRecord();
  if (!user) return true;
  const bool hasRemoteID = !user->remoteID().value_or("").empty();
  return !(hasRemoteID && !user->isLoggedIn());
}
