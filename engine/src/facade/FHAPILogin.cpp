// FHAPI: logging in by e-mail or Facebook and signing up, and the completion the three share:
// whose store this is, the account's user loaded from the answer, the unregistered user's
// data carried into the account, the account's locale.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/serialize.hpp>

#include "facade/FHAPIInternal.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCollections.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFacebookCredentials.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHTimeZone.h"
#include "fhapi/FHUser.h"
#include "platform/FHReport.h"

namespace {

constexpr const char* kAccountLocaleKey = "account_locale";

// The user's "id" in a login answer as text; nothing when it is missing, JSON null, empty or of
// another kind. Without it the answer names no account.
std::optional<std::string> accountIDOf(const boost::json::object& answer) {
  const boost::json::value* id = jsonForKey(answer, "id");
  if (!id) return std::nullopt;
  if (id->is_string()) {
    if (id->get_string().empty()) return std::nullopt;
    return std::string(id->get_string());
  }
  // The service writes identifiers as text; a number is taken in its JSON form.
  if (id->is_int64() || id->is_uint64()) return boost::json::serialize(*id);
  return std::nullopt;
}

// An answer that gives a session: the account's id and a token. Anything else would leave a
// registered me-user that can neither sync nor make client identifiers.
bool isSessionAnswer(const boost::json::object* answer) {
  if (!answer || !accountIDOf(*answer)) return false;
  const boost::json::value* token = jsonForKey(*answer, "token");
  return token && token->is_string() && !token->get_string().empty();
}

std::string trimmedLowercase(std::string_view text) {
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The service keeps addresses in lower case: "Ann@Example.com" is the account of
// "ann@example.com", and logging in with it must not wipe that account's unsynced edits.
bool isSameAddress(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return trimmedLowercase(*a) == trimmedLowercase(*b);
}

// A locale name ("de_DE.UTF-8@euro") as a language tag ("de-DE"); "" for the C locale.
std::string languageTagOf(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  if (tag == "C" || tag == "POSIX") return "";
  // What ICU makes of the C locale.
  if (tag == "en-US-POSIX") return "en-US";
  return tag;
}

// The first of the user's preferred languages: the head of LANGUAGE's list (the desktop's
// order of preference), else the user's locale.
std::string firstPreferredLanguage() {
  if (const char* preferred = std::getenv("LANGUAGE")) {
    std::string_view list(preferred);
    std::string tag = languageTagOf(list.substr(0, list.find(':')));
    if (!tag.empty()) return tag;
  }
  std::string tag = languageTagOf(FHLocale::currentLocaleIdentifier());
  return tag.empty() ? "en" : tag;
}

// Sends a login or sign-up request: its answer completes the login for `email`, its failure
// goes through the default handling to `failure`.
void sendLoginRequest(FHAPI& api, const FHRequestPtr& request, const std::string& email,
                      FHAPI::LoginSuccessBlock success, FHAPI::ErrorBlock failure) {
  if (!request) {
    if (failure) failure(FHError::localizedErrorForResponseDictionary(nullptr));
    return;
  }
  request->setSucceededUIBlock(api.wrapSucceededUIBlockWithDefaultBehaviour(
      [&api, email, success, failure](const FHRequestPtr& answered) {
        api.loginOrSignUpSucceededWithEmail(email, answered, success, failure);
      }));
  request->setFailedUIBlock(api.wrapFailBlockWithDefaultRequestBehaviour(failure));
  if (!api.enqueueRequest(request) && failure)
    failure(FHError::localizedErrorForResponseDictionary(nullptr));
}

// Makes `user` the account's me-user from a session answer.
bool loadAccountIntoUser(FHUser& user, const std::string& accountID,
                         const boost::json::object& answer) {
  user.setIsRegistered(true);
  user.setIsMe(true);
  // Set here too: the loader takes only a text id, and an unregistered user has "".
  user.setRemoteID(accountID);
  if (!user.loadFromDictionary(answer, nullptr)) return false;
  // The login answer carries no settings; the account's locale needs a record to live in.
  if (!user.settings())
    user.setSettings(FHSettings::userSettingsForManagedObjectContext(user.managedObjectContext()));
  return true;
}

// The record that becomes the account's me-user: the unregistered user whose data are carried
// over, or else the account's record in a store that is the account's own; nullptr without a
// store.
std::shared_ptr<FHUser> accountUser(FHAPI& api, bool fresh, const std::string& accountID) {
  if (!fresh)
    if (auto unregistered = api.currentUserRecord()) return unregistered;
  // The same address can belong to a new account (the old one was deleted): its store is
  // someone else's all the same, and a second me-user must not appear beside the old one.
  if (auto previous = api.currentUserRecord(); previous && previous->remoteID() != accountID)
    api.logout();
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) {
    FHReportAssertion(
        "moc != nil", "Unexpected nil managedObjectContext",
        "-[FHAPI loginOrSignUpSucceededWithEmail:request:successBlock:failureBlock:]");
    return nullptr;
  }
  return FHUser::fetchOrCreateEntityWithRemoteID(accountID, moc);
}

}  // namespace

// --- Starting a login or sign-up -----------------------------------------------------------

void FHAPI::loginWithEmail(const std::string& email, const std::string& password,
                           LoginSuccessBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  impl_->userSignedUp = false;
  sendLoginRequest(*this, FHRequest::requestLoginWithEmail(email, password), email,
                   std::move(success), std::move(failure));
}

void FHAPI::loginWithFacebookCredentials(const FHFacebookCredentials& credentials,
                                         LoginSuccessBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  impl_->userSignedUp = false;
  sendLoginRequest(*this, FHRequest::requestLoginWithFacebookCredentials(credentials),
                   credentials.email, std::move(success), std::move(failure));
}

void FHAPI::signupWithEmail(const std::string& email, const std::string& password,
                            const std::string& passwordConfirmation, const std::string& userName,
                            LoginSuccessBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  impl_->userSignedUp = true;
  sendLoginRequest(
      *this, FHRequest::requestSignUpWithEmail(email, userName, password, passwordConfirmation),
      email, std::move(success), std::move(failure));
}

// --- Whose store this is -------------------------------------------------------------------

bool FHAPI::resetCoreDataContextOnLoginOrSignupIfUserHasNewEMail(
    const std::optional<std::string>& email) {
  FHAppConfig::setValue(std::nullopt, kFHAPIBatchLastOpaqueTimeStampsKey);
  auto user = currentUserRecord();
  if (!user) return true;
  // Taken now: a logout below deletes the record.
  const std::optional<std::string> previousEmail =
      user->isRegistered() ? user->email() : std::nullopt;
  if (!user->isRegistered()) {
    if (wantsToMigrateOfflineData()) return false;
    logout();
  }
  if (!isSameAddress(previousEmail, email)) logout();
  return true;
}

// --- Completing a login or sign-up ---------------------------------------------------------

void FHAPI::loginOrSignUpSucceededWithEmail(const std::optional<std::string>& email,
                                            const FHRequestPtr& request, LoginSuccessBlock success,
                                            ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto fail = [&failure](FHError error) {
    if (failure) failure(std::move(error));
  };
  const bool fresh = resetCoreDataContextOnLoginOrSignupIfUserHasNewEMail(email);
  const boost::json::object* answer = request ? request->responseDictionary() : nullptr;
  if (FHAppConfig::shouldSimulateOddMinuteErrorNow())
    return fail(FHError::localizedErrorForChaosMonkey());
  // Checked before any record is touched: a bad answer changes nothing more.
  if (!isSessionAnswer(answer))
    return fail(FHError::localizedErrorForLoginResponseDataParsingFailed());
  const std::string accountID = *accountIDOf(*answer);

  auto user = accountUser(*this, fresh, accountID);
  if (!user) return fail(FHError::localizedErrorForLoginResponseDataParsingFailed());
  if (!loadAccountIntoUser(*user, accountID, *answer))
    return fail(FHError::localizedErrorForLoginResponseDataParsingFailed());

  auto* moc = user->managedObjectContext();
  if (!fresh) {
    migrateUnsyncedObjectsInManagedObjectContext(moc, !userSignedUp());
  } else if (userSignedUp() && createsPrePopulatedLists()) {
    FHTaskList::createPrePopulatedLists();
  }
  if (moc) {
    if (auto error = moc->save()) {
      // The store cannot record the session (a full disk): the login must not seem to have
      // happened, or a sync would send the carried records for an account this store never
      // learns of, and they would go again, as duplicates, after the next login.
      FH_ELOG("Saving the login failed", error->localizedDescription, "(null)");
      moc->rollback();
      return fail(FHError::localizedErrorForLoginResponseDataParsingFailed());
    }
  }
  setSettingsValue(FHValue(firstPreferredLanguage()), kAccountLocaleKey);
  FHAppConfig::setLastSuccessfulSyncDate(std::nullopt);
  if (success) success(currentUserRecord());
  FHAPINotifications::postNotificationUserLoginWithSender(this);
}
