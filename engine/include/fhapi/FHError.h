// FHError: the engine's error value, what failure blocks receive.
//
// An error is a domain, a code and a user info dictionary whose only usual member is the
// localised description. Errors of the engine's own domain (kFHAPIErrorDomain) come from the
// service's "errors" answers through a fixed table of error types, or are made by the engine
// itself; errors of the HTTP client's domain (kFHHTTPClientErrorDomain) describe transport
// failures and bad status codes.
//
// Descriptions are never texts of the engine: each comes from the host's string table
// (FHLocalizedString) for a localisation key ("api_error_not_found"), and reads as the key
// itself when the host has no text for it. The text is looked up when the error is made.
//
//   FHError e = FHError::localizedErrorForResponseDictionary(&answer);
//   if (e.code() == FHErrorCodeNotFound) ...
//
// A plain value: copy it freely, use it from any thread. The constructors never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "fhapi/FHValue.h"

// "com.fernhollow.fhapiegine.fhapi.errors" (the service's spelling, kept for peers).
extern const char* const kFHAPIErrorDomain;
// The HTTP client's own domain: transport failures (-999 cancelled, -1001 timed out, ...) and
// -1011 for a response status outside 200-299.
extern const char* const kFHHTTPClientErrorDomain;

// User info keys.
extern const char* const kFHErrorLocalizedDescriptionKey;  // string
extern const char* const kFHErrorFailingURLKey;            // string

// The engine's codes (FHErrorCode); 0-24 come from the service.
enum FHErrorCode : int {
  FHErrorCodeBadRequest = 0,
  FHErrorCodeBadRequestBadResetLink = 1,
  FHErrorCodeBadRequestUnableToConfirmAccount = 2,
  FHErrorCodeBadRequestOldUserSignupFailed = 3,
  FHErrorCodeUnauthorized = 4,
  FHErrorCodeUnauthorizedActionRequiresReauthentication = 5,
  FHErrorCodeAccessDenied = 6,
  FHErrorCodeAccessDeniedNotTheOwner = 7,
  FHErrorCodeAccessDeniedIncorrectCredentials = 8,
  FHErrorCodeAccessDeniedOnlyRecipientCanAcceptShare = 9,
  FHErrorCodeAccessDeniedCannotShareWithTestUsers = 10,
  FHErrorCodeAccessDeniedCannotShareWithRealUsers = 11,
  FHErrorCodeAccessDeniedCannotShareOutsideBeta = 12,
  FHErrorCodeAccessDeniedUninvitedFromShare = 13,
  FHErrorCodeNotFound = 14,
  FHErrorCodeNotFoundNoSuchUser = 15,
  FHErrorCodeValidationError = 16,
  FHErrorCodeValidationErrorUnableToMoveTask = 17,
  FHErrorCodeValidationErrorUnableToResetPassword = 18,
  FHErrorCodeValidationErrorUnableToSignup = 19,
  FHErrorCodeValidationErrorUnableToShare = 20,
  FHErrorCodeValidationErrorTestUsersRequireFakeEmail = 21,
  FHErrorCodeValidationErrorEmailTaken = 22,  // derived by the engine, never sent
  FHErrorCodeUnknownError = 23,
  FHErrorCodeServiceDown = 24,
  FHErrorCodeChaosMonkey = 25,
  FHErrorCodeDataProcessingDidFail = 26,
  FHErrorCodeLoginDataProcessingDidFail = 27,
  FHErrorCodeUserLogoutAborted = 28,
  FHErrorCodeClientStatusDeprecated = 29,
};

// Codes of kFHHTTPClientErrorDomain.
enum FHHTTPClientErrorCode : int {
  FHHTTPClientErrorUnknown = -1,
  FHHTTPClientErrorCancelled = -999,
  FHHTTPClientErrorBadURL = -1000,
  FHHTTPClientErrorTimedOut = -1001,
  FHHTTPClientErrorUnsupportedURL = -1002,
  FHHTTPClientErrorCannotFindHost = -1003,
  FHHTTPClientErrorCannotConnectToHost = -1004,
  FHHTTPClientErrorNetworkConnectionLost = -1005,
  FHHTTPClientErrorHTTPTooManyRedirects = -1007,
  FHHTTPClientErrorBadServerResponse = -1011,
  FHHTTPClientErrorCannotDecodeContentData = -1016,
  FHHTTPClientErrorCannotParseResponse = -1017,
  FHHTTPClientErrorSecureConnectionFailed = -1200,
};

class FHError {
 public:
  FHError(std::string domain, long code, FHValue::Dictionary userInfo = {});
  // An error whose description is `localizedDescription` (already localised).
  static FHError errorWithDescription(std::string domain, long code,
                                      std::string localizedDescription);

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const FHValue::Dictionary& userInfo() const { return userInfo_; }
  // The description of the user info; empty when it has none.
  std::string localizedDescription() const;
  std::optional<std::string> failingURL() const;
  // "Error Domain=<domain> Code=<code> \"<description>\"", for logs.
  std::string description() const;

  bool operator==(const FHError&) const = default;

  // The row of the table for a service error type: (code, localisation key), or nullopt for
  // a type not in the table (and for none).
  static std::optional<std::pair<int, std::string>> errorTypeForRemoteErrorType(
      std::optional<std::string_view> remoteType);

  // The error a service answer describes. `response` may be null (no answer at all) or any
  // JSON value; only an object's "errors" member is read. Never fails.
  static FHError localizedErrorForResponseDictionary(const boost::json::value* response);

  static FHError localizedErrorForChaosMonkey();                     // 25
  static FHError localizedErrorForResponseDataParsingFailed();       // 26
  static FHError localizedErrorForLoginResponseDataParsingFailed();  // 27
  static FHError localizedErrorForUserAbortedLogoutSync();           // 28
  static FHError localizedErrorForClientStatusDeprecated();          // 29

 private:
  std::string domain_;
  long code_;
  FHValue::Dictionary userInfo_;
};
