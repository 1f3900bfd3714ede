// FHAPI: who the current user is, and the start of an unregistered session.
#include <memory>
#include <optional>

#include "facade/FHAPIInternal.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHReport.h"

namespace {

constexpr const char* kMainThreadCondition = "[NSThread isMainThread]";
constexpr const char* kCurrentUserOffMain =
    "The current user is only valid for the main thread and should be only requested in that one.";
constexpr const char* kNoContextCondition = "moc != nil";
constexpr const char* kNoContext = "Unexpected nil managedObjectContext";
// The remote id an unregistered user is looked up by before it is given the empty one.
constexpr const char* kUnregisteredLookupRemoteID = "nil";

// The me-user as the facade's token holder (the request pipeline and the session time-out
// read and clear the token through it).
class FHMeUserAsCurrentUser : public FHCurrentUser {
 public:
  explicit FHMeUserAsCurrentUser(std::shared_ptr<FHUser> user) : user_(std::move(user)) {}
  bool isLoggedIn() const override { return user_->isLoggedIn(); }
  std::string authToken() const override { return user_->authToken().value_or(""); }
  void setAuthToken(const std::string& token) override { user_->setAuthToken(token); }
  void saveContext() override {
    if (auto* moc = user_->managedObjectContext()) moc->saveChanges();
  }

 private:
  std::shared_ptr<FHUser> user_;
};

// Still the main context's me-user: a reset detaches the record (it then has no context), a
// delete or a moved flag ends it too.
bool isStillCurrent(const std::shared_ptr<FHUser>& user, FHManagedObjectContext* moc) {
  return user && moc && user->managedObjectContext() == moc && !user->wasDeletedFromContext() &&
         user->isMe();
}

// The number of records a request gives in `moc`, or nothing when there is no request or the
// count failed.
std::optional<size_t> countOf(FHManagedObjectContext* moc,
                              const std::optional<FHFetchRequest>& request) {
  if (!request) return std::nullopt;
  return moc->countForFetchRequest(*request);
}

}  // namespace

std::shared_ptr<FHUser> FHAPI::currentUserRecord() {
  if (!FHIsMainThread())
    FHReportAssertion(kMainThreadCondition, kCurrentUserOffMain, "-[FHAPI currentUser]");
  if (!impl_->currentUserProvider) {
    setCurrentUserProvider([this]() -> std::shared_ptr<FHCurrentUser> {
      auto user = currentUserRecord();
      return user ? std::make_shared<FHMeUserAsCurrentUser>(std::move(user)) : nullptr;
    });
  }
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  // Only the main thread reads or writes the cached user.
  auto& cached = impl_->cachedCurrentUser;
  if (isStillCurrent(cached, moc)) return cached;
  cached.reset();
  if (!moc) {
    FHReportAssertion(kNoContextCondition, kNoContext, "-[FHAPI currentUser]");
    return nullptr;
  }
  cached = FHUser::meUserInManagedObjectContext(moc);
  return cached;
}

bool FHAPI::shouldShowLoginDialog() {
  auto user = currentUserRecord();
  if (!user) return true;
  if (!user->isRegistered()) return false;
  return !user->isLoggedIn();
}

bool FHAPI::hasLocalDataFromUnregisteredUser() {
  auto user = currentUserRecord();
  if (user && user->isRegistered()) return false;
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) return false;
  // The list view's lists without the starter lists, and the all-tasks selection.
  const auto& factory = FHFetchRequestFactory::shared();
  auto listRequest = factory.taskListsRequest();
  if (listRequest) {
    // "!= YES" rather than "= NO": a list made here has no value for the flag at all, and a
    // missing value compares unequal to everything.
    listRequest->predicate = FHPredicate::andPredicateWithSubpredicates(
        {listRequest->predicate,
         FHPredicate::predicateWithFormat("%K != YES",
                                          {FHValue(FHTaskList::Attributes::prePopulated)})});
  }
  auto lists = countOf(moc, listRequest);
  auto tasks = countOf(moc, factory.tasksRequestMatchingPredicate("allTasksPredicate"));
  if (!lists || !tasks) return false;
  return *lists + *tasks != 0;
}

void FHAPI::createUserForUnregisteredMode() {
  if (currentUserRecord()) {
    FHReportAssertion("self.currentUser == nil",
                      "A current user already exists, we shouldn't create a dummy one!",
                      "-[FHAPI createUserForUnregisteredMode]");
    return;
  }
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) {
    FHReportAssertion(kNoContextCondition, kNoContext, "-[FHAPI createUserForUnregisteredMode]");
    return;
  }
  auto user = FHUser::fetchOrCreateEntityWithRemoteID(kUnregisteredLookupRemoteID, moc);
  if (!user) return;
  user->setRemoteID(std::string());
  user->setAvatar(std::nullopt);
  user->setIsRegistered(false);
  user->setIsMe(true);
  user->setSettings(FHSettings::insertInManagedObjectContext(moc));
  if (createsPrePopulatedLists()) FHTaskList::createPrePopulatedLists();
  moc->saveChanges();
}
