/*
 * Turns the service's error answers and the engine's own failures into error values with a domain,
 * a code and a localized text. One table links remote type names, codes and text keys, and it is
 * read in two ways: answers from the service are looked up by type name, while local failures use
 * their code as the row index. Both ways end in errorWithDescription(), which stores the text in
 * the user info that the accessors read back. Answers of an unknown type keep the service's own
 * message under the unknown-error code.
 */
#include "fhapi/FHError.h"

#include <array>

#include <boost/json.hpp>

#include "fhapi/FHStringTable.h"

const char* const kFHAPIErrorDomain = "com.fernhollow.fhapiegine.fhapi.errors";
const char* const kFHHTTPClientErrorDomain = "com.fernhollow.fhapiengine.http.errors";
const char* const kFHErrorLocalizedDescriptionKey = "FHLocalizedDescription";
const char* const kFHErrorFailingURLKey = "FHErrorFailingURL";

namespace {

// The views point at string literals, so a row owns nothing. The key cannot be derived from the
// type: validation_error.email_taken, for example, uses api_error_account_already_exists.
struct RemoteErrorType {
  std::string_view remoteType;
  int code;
  std::string_view key;
};

// The service's error types and the keys of their descriptions; the row's index is its code.
constexpr std::array<RemoteErrorType, 30> kErrorTable{{
    {"bad_request", 0, "api_error_bad_request"},
    {"bad_request.bad_reset_link", 1, "api_error_bad_request_bad_reset_link"},
    {"bad_request.unable_to_confirm_account", 2, "api_error_bad_request_unable_to_confirm_account"},
    {"bad_request.old_user_signup_failed", 3, "api_error_bad_request_old_user_signup_failed"},
    {"unauthorized", 4, "api_error_unauthorized"},
    {"unauthorized.action_requires_reauthentication", 5,
     "api_error_unauthorized_action_requires_reauthentication"},
    {"access_denied", 6, "api_error_access_denied"},
    {"access_denied.not_the_owner", 7, "api_error_access_denied_not_the_owner"},
    {"access_denied.incorrect_credentials", 8, "api_error_access_denied_incorrect_credentials"},
    {"access_denied.only_recipient_can_accept_share", 9,
     "api_error_access_denied_only_recipient_can_accept_share"},
    {"access_denied.cannot_share_with_test_users", 10,
     "api_error_access_denied_cannot_share_with_test_users"},
    {"access_denied.cannot_share_with_real_users", 11,
     "api_error_access_denied_cannot_share_with_real_users"},
    {"access_denied.cannot_share_outside_beta", 12,
     "api_error_access_denied_cannot_share_outside_beta"},
    {"access_denied.uninvited_from_share", 13, "api_error_access_denied_uninvited_from_share"},
    {"not_found", 14, "api_error_not_found"},
    {"not_found.no_such_user", 15, "api_error_not_found_no_such_user"},
    {"validation_error", 16, "api_error_validation_error"},
    {"validation_error.unable_to_move_task", 17, "api_error_validation_error_unable_to_move_task"},
    {"validation_error.unable_to_reset_password", 18,
     "api_error_validation_error_unable_to_reset_password"},
    {"validation_error.unable_to_signup", 19, "api_error_validation_error_unable_to_signup"},
    {"validation_error.unable_to_share", 20, "api_error_validation_error_unable_to_share"},
    {"validation_error.test_users_require_fake_email", 21,
     "api_error_validation_error_test_users_require_fake_email"},
    {"validation_error.email_taken", 22, "api_error_account_already_exists"},
    {"unknown_error", 23, "api_error_unknown"},
    {"service_down", 24, "api_error_service_down"},
    {"chaos_monkey", 25, "api_error_chaos_monkey"},
    {"data_processing_did_fail", 26, "api_error_response_parsing_failed"},
    {"login_data_processing_did_fail", 27, "api_error_login_response_parsing_failed"},
    {"user_logout_aborted", 28, "api_error_user_aborted_logout_sync"},
    {"client_status_deprecated", 29, "api_error_client_status_deprecated"},
}};

// The code is used as an index without a range check, so it must lie between 0 and 29. A row
// inserted or moved in the table without matching its code would give these errors the wrong text.
FHError engineError(int code) {
  return FHError::errorWithDescription(kFHAPIErrorDomain, code,
                                       FHLocalizedString(std::string(kErrorTable[code].key)));
}

// A member of a JSON object; JSON null reads as no member.
const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  // Treating null like a missing member spares the callers a second test before they look at the
  // type of the value.
  const boost::json::value* v = object.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

// Only a list with exactly this one message counts. Two messages, or the same text outside a list,
// leave the error a plain validation_error.
bool isTakenEmail(const boost::json::value* email) {
  if (!email || !email->is_array()) return false;
  const auto& list = email->get_array();
  return list.size() == 1 && list[0].is_string() &&
         list[0].get_string() == "has already been taken";
}

}  // namespace

FHError::FHError(std::string domain, long code, FHValue::Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

FHError FHError::errorWithDescription(std::string domain, long code,
                                      std::string localizedDescription) {
  // The description is the only entry, so failingURL() gives nullopt for errors made here. Errors
  // that name a URL are built with the constructor.
  return FHError(std::move(domain), code,
                 {{kFHErrorLocalizedDescriptionKey, FHValue(std::move(localizedDescription))}});
}

// A missing entry and one that holds no text both read as an empty string, so callers cannot tell
// them apart.
std::string FHError::localizedDescription() const {
  auto it = userInfo_.find(kFHErrorLocalizedDescriptionKey);
  if (it == userInfo_.end()) return {};
  return it->second.stringValue().value_or(std::string());
}

// Here a missing entry stays visible as nullopt.
std::optional<std::string> FHError::failingURL() const {
  auto it = userInfo_.find(kFHErrorFailingURLKey);
  if (it == userInfo_.end()) return std::nullopt;
  return it->second.stringValue();
}

// Code 4 in domain D with the text Denied reads: Error Domain=D Code=4 "Denied".
std::string FHError::description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
         localizedDescription() + "\"";
}

// Only whole names match. An unlisted subtype such as access_denied.other gives nullopt and does
// not fall back to access_denied.
std::optional<std::pair<int, std::string>> FHError::errorTypeForRemoteErrorType(
    std::optional<std::string_view> remoteType) {
  if (!remoteType) return std::nullopt;
  for (const auto& row : kErrorTable) {
    if (row.remoteType == *remoteType) return std::make_pair(row.code, std::string(row.key));
  }
  return std::nullopt;
}

FHError FHError::localizedErrorForResponseDictionary(const boost::json::value* response) {
  // A member that is there counts, JSON null included (as for the request that failed on it):
  // like any "errors" that is no object, it has no type and no message.
  const boost::json::value* errors =
      response && response->is_object() ? response->get_object().if_contains("errors") : nullptr;
  // Also reached when there is no response at all, or when it is not a JSON object. The code is
  // that of a bad request, but the text speaks of the connection.
  if (!errors) {
    return errorWithDescription(kFHAPIErrorDomain, FHErrorCodeBadRequest,
                                FHLocalizedString("api_error_connection_error"));
  }
  std::optional<std::string> type;
  const boost::json::value* message = nullptr;
  if (errors->is_object()) {
    const auto& object = errors->get_object();
    // A type that is not a string is treated as absent, which leads to the unknown-error branch
    // below.
    if (auto t = member(object, "type"); t && t->is_string()) type = std::string(t->get_string());
    // The type has to be refined before the table lookup; otherwise a taken address would be
    // reported with code 16 instead of 22. An absent type never equals the text, so it passes by.
    if (type == "validation_error" && isTakenEmail(member(object, "email")))
      type = "validation_error.email_taken";
    // Points into the response, which must outlive this call. It is used only if the table does
    // not know the type.
    message = member(object, "message");
  }
  // A known type wins over the service's message, so the user sees the application's own wording.
  if (auto row = errorTypeForRemoteErrorType(type)) {
    return errorWithDescription(kFHAPIErrorDomain, row->first, FHLocalizedString(row->second));
  }
  // The message itself serves as the lookup key. Without a usable message the error has an empty
  // description.
  std::string text;
  if (message && message->is_string()) text = FHLocalizedString(std::string(message->get_string()));
  return errorWithDescription(kFHAPIErrorDomain, FHErrorCodeUnknownError, std::move(text));
}

// This and the four functions below differ only in the code they pass; the text comes from the
// table row with that index.
FHError FHError::localizedErrorForChaosMonkey() {
  return engineError(FHErrorCodeChaosMonkey);
}
FHError FHError::localizedErrorForResponseDataParsingFailed() {
  return engineError(FHErrorCodeDataProcessingDidFail);
}
FHError FHError::localizedErrorForLoginResponseDataParsingFailed() {
  return engineError(FHErrorCodeLoginDataProcessingDidFail);
}
FHError FHError::localizedErrorForUserAbortedLogoutSync() {
  return engineError(FHErrorCodeUserLogoutAborted);
}
FHError FHError::localizedErrorForClientStatusDeprecated() {
  return engineError(FHErrorCodeClientStatusDeprecated);
}
