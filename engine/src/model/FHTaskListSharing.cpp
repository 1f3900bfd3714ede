// FHTaskList: who a list is shared with, who may still be invited, and the people the user
// shared with lately.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "fhapi/FHPredicate.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHNoDestructor.h"

namespace {

using Users = std::vector<std::shared_ptr<FHUser>>;

// Missing texts sort before any text.
bool textLess(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two missing texts give false both ways, so they count as equal; the sort needs that to have a
  // consistent order.
  if (!a || !b) return !a && b;
  return *a < *b;
}

// The root locale keeps the folding the same whatever language the device uses, so the order does
// not change with the user's settings.
std::optional<icu::UnicodeString> lowerCasedProviderID(const FHUser& user) {
  auto id = user.providerID();
  if (!id) return std::nullopt;
  auto text = icu::UnicodeString::fromUTF8(*id);
  text.toLower(icu::Locale::getRoot());
  return text;
}

}  // namespace

bool FHTaskList::isShareable() const {
  auto id = remoteID();
  return id && !id->empty();
}

bool FHTaskList::isShared() const {
  return !undeletedShares().empty();
}

std::vector<std::shared_ptr<FHShare>> FHTaskList::undeletedShares() const {
  // The vector is a local copy, so dropping the deleted shares here leaves the list's own
  // relationship alone.
  auto all = shares();
  std::erase_if(all, [](const auto& share) { return share->deletedAt().has_value(); });
  return all;
}

std::shared_ptr<FHShare> FHTaskList::shareForUser(const std::shared_ptr<FHUser>& user) const {
  // Without this check a null user would equal the missing recipient of a share that has none. The
  // match below compares pointers, so it takes the very same user object.
  if (!user) return nullptr;
  for (auto& share : undeletedShares())
    if (share->recipient() == user) return share;
  return nullptr;
}

std::shared_ptr<FHShare> FHTaskList::shareForProviderIdentifier(
    const std::string& identifier) const {
  auto live = undeletedShares();
  // An e-mail address names a person more surely than a provider's identifier does.
  for (auto& share : live)
    if (auto recipient = share->recipient(); recipient && recipient->email() == identifier)
      return share;
  // Runs only once no live share matched by e-mail: if the first share matches by provider
  // identifier and the third by e-mail, the third wins. Both comparisons are case-sensitive.
  for (auto& share : live)
    if (auto recipient = share->recipient(); recipient && recipient->providerID() == identifier)
      return share;
  return nullptr;
}

bool FHTaskList::isUserOrProviderInvited(
    const std::variant<std::shared_ptr<FHUser>, std::string>& userOrProvider) const {
  if (auto user = std::get_if<std::shared_ptr<FHUser>>(&userOrProvider))
    return shareForUser(*user) != nullptr;
  return shareForProviderIdentifier(std::get<std::string>(userOrProvider)) != nullptr;
}

bool FHTaskList::isUserOwner(const std::shared_ptr<FHUser>& user) const {
  auto share = shareForUser(user);
  return share && share->isMyShare();
}

std::vector<std::shared_ptr<FHUser>> FHTaskList::recipientsForStatus(int status) const {
  // Members take the accepted shares too, and gain the owner and the signed-in user further down.
  // A status that is none of these three selects no share.
  bool accepted = status == FHRecipientStatusAccepted || status == FHRecipientStatusMembers;
  bool pending = status == FHRecipientStatusPending;
  Users users;
  for (auto& share : undeletedShares()) {
    bool isAccepted = share->acceptedAt().has_value();
    if ((accepted && isAccepted) || (pending && !isAccepted))
      if (auto recipient = share->recipient()) users.push_back(std::move(recipient));
  }
  if (status == FHRecipientStatusMembers)
    if (auto listOwner = owner()) users.push_back(std::move(listOwner));
  std::stable_sort(users.begin(), users.end(), [](const auto& a, const auto& b) {
    auto an = a->name(), bn = b->name();
    if (an != bn) return textLess(an, bn);
    return textLess(a->email(), b->email());
  });
  if (status == FHRecipientStatusMembers) {
    // The signed-in user heads the members, listed or not. The me-user of the list's own
    // context is the current user wherever the list is read from.
    if (auto me = FHUser::meUserInManagedObjectContext(managedObjectContext())) {
      // Erased before being inserted, so that a user who is already a recipient or the owner
      // appears once.
      std::erase(users, me);
      users.insert(users.begin(), me);
    }
  }
  // This second sort is stable, so the name order and the leading me-user survive among users
  // without a provider identifier. A me-user who has one moves down with the others.
  return pushProvidersToBottom(users);
}

std::vector<std::shared_ptr<FHUser>> FHTaskList::recentRecipients() const {
  auto moc = managedObjectContext();
  if (!moc) return {};
  static const FHNoDestructor<FHPredicateRef> kRecentRecipients(FHPredicate::predicateWithFormat(
      "me == FALSE AND (email != NULL OR providerType != NULL) AND name != NULL"));
  // At most 25 users, the latest updated first and names breaking ties. A fetch that yields no
  // result gives an empty list.
  auto found = FHUser::fetchEntitiesWithPredicate(*kRecentRecipients, 25, false,
                                                  {{"updatedAt", false}, {"name", true}}, moc);
  Users users = found.value_or(Users{});
  return pushProvidersToBottom(users);
}

// Reorders the caller's vector in place and returns that same vector; both callers return by
// value, so their local is copied out in time.
std::vector<std::shared_ptr<FHUser>>& FHTaskList::pushProvidersToBottom(Users& users) {
  // Computed once per user: the comparison runs many times per user.
  std::vector<std::pair<std::optional<icu::UnicodeString>, std::shared_ptr<FHUser>>> keyed;
  keyed.reserve(users.size());
  for (auto& user : users)
    keyed.emplace_back(user ? lowerCasedProviderID(*user) : std::nullopt, user);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Users without an identifier come first and keep their order, the rest follow by lower-cased
    // identifier: "Zed", none, "amy" becomes none, "amy", "Zed". A null user counts as having
    // none.
    if (!a.first || !b.first) return !a.first && b.first;
    return a.first->compare(*b.first) < 0;
  });
  for (size_t i = 0; i < users.size(); ++i) users[i] = std::move(keyed[i].second);
  return users;
}
