// FHTaskList: the five lists a new account starts with.
#include <string_view>

#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

namespace {

struct StarterList {
  std::string_view key;
  const char* titleKey;
};

constexpr StarterList kStarterLists[] = {
    {"private", "prenamed_list_private"},   {"work", "prenamed_list_work"},
    {"shopping", "prenamed_list_shopping"}, {"movies", "prenamed_list_movies"},
    {"wishlist", "prenamed_list_wishlist"},
};

// The host's title, or nothing when its table has no text for the key: a list named after
// a localisation key would look broken.
std::string titleFor(const char* titleKey) {
  std::string text = FHLocalizedString(titleKey);
  return text == titleKey ? std::string() : text;
}

}  // namespace

void FHTaskList::createPrePopulatedLists() {
  auto moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) return;
  auto owner = FHUser::meUserInManagedObjectContext(moc);
  double position = 1.0;
  for (const auto& starter : kStarterLists) {
    auto list = insertInManagedObjectContext(moc);
    if (!list) return;
    list->setTitle(titleFor(starter.titleKey));
    list->setOwner(owner);
    // Provisional until sign-in; the first save after it gives the account-wide form.
    list->setClientID("prepopulated:" + std::string(starter.key));
    list->setPrePopulatedValue(true);
    list->setOrderIndex(position);
    position += 1.0;
  }
  moc->saveChanges();
}
