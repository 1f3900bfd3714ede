// FHUser: the me-user lookup, derived flags and loading. The picture is FHUserPicture.cpp.
#include "fhapi/FHUser.h"

#include "fhapi/FHImage.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHService.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTaskList.h"
#include "model/FHLoaderSupport.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHReport.h"

std::shared_ptr<FHUser> FHUser::meUserInManagedObjectContext(FHManagedObjectContext* moc) {
  static const FHNoDestructor<FHPredicateRef> isMe(FHPredicate::predicateWithFormat("me == YES"));
  // Asked for at every save of a record without a client identifier: kept per context (the
  // record itself, since a weakly held one may be gone by the next save), and checked on every
  // use (the flag may have moved, the record been deleted).
  static const FHNoDestructor<std::string> kCacheKey("FHMeUserObjectID");
  if (!moc) return fetchEntityWithPredicate(*isMe, moc);
  auto& info = moc->contextUserInfo();
  if (auto it = info.find(*kCacheKey); it != info.end())
    if (auto cached = std::any_cast<std::shared_ptr<FHUser>>(&it->second))
      if ((*cached)->managedObjectContext() == moc && !(*cached)->isDeleted() &&
          (*cached)->meValue())
        return *cached;
  auto me = fetchEntityWithPredicate(*isMe, moc);
  if (me)
    info[*kCacheKey] = me;
  else
    info.erase(*kCacheKey);
  return me;
}

bool FHUser::isLoggedIn() const {
  auto token = authToken();
  return token && !token->empty();
}

std::optional<std::string> FHUser::shareName() const {
  // Someone known only by an address or an outside account has no name of their own yet.
  if (providerID()) return std::nullopt;
  return name();
}

std::optional<std::string> FHUser::shareEmail() const {
  if (providerType()) return providerID();
  return email();
}

std::shared_ptr<FHService> FHUser::facebookService() const {
  for (auto& service : services())
    if (service->providerType() == "facebook") return service;
  return nullptr;
}

std::vector<std::shared_ptr<FHShare>> FHUser::shares() const {
  std::vector<std::shared_ptr<FHShare>> all = ownedShares();
  // A share with oneself is both sent and received: it counts once.
  for (auto& share : receivedShares())
    if (share->owner().get() != this) all.push_back(share);
  return all;
}

std::vector<std::shared_ptr<FHTaskList>> FHUser::orderableChildrenInSortedOrder() const {
  static const FHNoDestructor<FHPredicateRef> undeleted(
      FHPredicate::predicateWithFormat("(deletedAt == NULL)"));
  static const FHNoDestructor<std::vector<FHSortDescriptor>> byPosition(std::vector{
      FHSortDescriptor::sortDescriptorWithKey(FHResource::Attributes::orderIndexDouble, true),
      FHSortDescriptor::sortDescriptorWithKey(FHResource::Attributes::title, true)});
  if (!managedObjectContext()) return {};
  return FHTaskList::fetchEntitiesWithPredicate(*undeleted, 0, true, *byPosition,
                                                managedObjectContext())
      .value_or(std::vector<std::shared_ptr<FHTaskList>>{});
}

FHManagedObject::FHOrderableChildren FHUser::orderableChildrenForReordering() const {
  auto children = orderableChildrenInSortedOrder();
  return {children.begin(), children.end()};
}

namespace {

// "provider_id" and "provider_type" of a user known through an outside provider: the
// identifier is also the e-mail address or the Facebook identifier it stands for.
void loadProvider(FHUser& user, const boost::json::object& json, bool isProviderUser) {
  auto providerID = fh_loader::nonEmptyText(json, "provider_id");
  if (isProviderUser && providerID) {
    std::string id(*providerID);
    auto type = fh_loader::textOrNothing(json, "provider_type");
    user.setProviderID(id);
    user.setProviderType(type);
    if (type == "email") user.setEmail(id);
    if (type == "facebook") user.setFacebookID(id);
    return;
  }
  if (auto facebook = fh_loader::nonEmptyText(json, "facebook"))
    user.setFacebookID(std::string(*facebook));
  if (auto email = fh_loader::nonEmptyText(json, "email")) user.setEmail(std::string(*email));
}

// "email_confirmed" comes as the text "true"/"false" or as a JSON flag; anything else keeps
// what the user had.
void loadEmailConfirmed(FHUser& user, const boost::json::object& json) {
  const boost::json::value* confirmed = jsonForKey(json, "email_confirmed");
  if (!confirmed) return;
  if (confirmed->is_string()) {
    user.setEmailConfirmedValue(confirmed->get_string() == "true");
  } else if (auto flag = fh_loader::flagOf(confirmed)) {
    user.setEmailConfirmedValue(*flag);
  }
}

void loadSettings(FHUser& user, const boost::json::object& json, FHLoaderCache* cache) {
  const boost::json::value* values = jsonForKey(json, "settings");
  if (!values) return;
  auto settings = FHSettings::userSettingsForManagedObjectContext(user.managedObjectContext());
  if (!settings) return;
  if (values->is_object()) settings->loadFromDictionary(values->get_object(), cache);
  user.setSettings(settings);
}

}  // namespace

bool FHUser::loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) {
  const bool isProviderUser = jsonForKey(json, "provider_type") != nullptr;
  loadProvider(*this, json, isProviderUser);
  loadEmailConfirmed(*this, json);
  if (auto shown = fh_loader::nonEmptyText(json, isProviderUser ? "username" : "name"))
    setName(std::string(*shown));
  if (auto token = fh_loader::textOrNothing(json, "token")) setAuthToken(token);

  const std::optional<std::string> oldAvatar = avatar();
  if (auto url = fh_loader::nonEmptyText(json, "avatar")) setAvatar(std::string(*url));
  auto current = picture();
  const bool pictureMissing = !current || !current->hasImageData();
  const bool loggedIn = isLoggedIn();
  if (pictureMissing || !oldAvatar || oldAvatar != avatar())
    // Without a token the service's own address would refuse us: go to the avatar itself.
    updateUserImageFromURLWithDirectURL(!loggedIn);

  if (loggedIn) setIsRegistered(true);
  loadSettings(*this, json, cache);
  return FHManagedObject::loadFromDictionary(json, cache);
}

void FHUser::awakeFromInsert() {
  FHManagedObject::awakeFromInsert();
  setPrimitiveMeValue(false);
}
