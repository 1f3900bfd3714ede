// The user calls: sign-up, login, profile changes and the account's deletion.
#include <string_view>

#include <boost/json.hpp>

#include "fhapi/FHFacebookCredentials.h"
#include "fhapi/FHRequest.h"
#include "rest/FHRequestCatalogue.h"

const char* const kFHTestAccountEmailSuffix = "@example.com";

namespace {

using FHRequestCatalogue::jsonRequest;
using FHRequestCatalogue::queryValue;

// Compares exactly, so case matters; an empty suffix matches any text.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Both passwords are sent as given; they are not compared here, so a mismatch does not stop the
// request from being built.
FHRequestPtr FHRequest::requestSignUpWithEmail(const std::string& email, const std::string& name,
                                               const std::string& password,
                                               const std::string& passwordConfirmation) {
  boost::json::object body{{"name", name},
                           {"email", email},
                           {"password", password},
                           {"password_confirmation", passwordConfirmation}};
  // The service keeps test accounts apart; any other address sends no "test" member at all.
  if (endsWith(email, kFHTestAccountEmailSuffix)) body["test"] = true;
  return jsonRequest("signup", "POST", boost::json::value(std::move(body)));
}

// Sets no body itself. The email and Facebook variants start from this request and add their
// credentials, so a change of path or method here reaches both.
FHRequestPtr FHRequest::requestLogin() {
  return jsonRequest("login", "POST");
}

FHRequestPtr FHRequest::requestLoginWithEmail(const std::string& email,
                                              const std::string& password) {
  auto request = requestLogin();
  // A null request skips the body and is returned as null, so callers have to check the result.
  if (request)
    request->setPostBody(boost::json::object{{"email", email}, {"password", password}},
                         FHJSONParameterEncoding);
  return request;
}

// Uses the same endpoint as the email login; only the "oauth_access_token" member in the body sets
// the two apart.
FHRequestPtr FHRequest::requestLoginWithFacebookCredentials(
    const FHFacebookCredentials& credentials) {
  auto request = requestLogin();
  if (request)
    request->setPostBody(boost::json::object{{"oauth_access_token", credentials.accessToken}},
                         FHJSONParameterEncoding);
  return request;
}

FHRequestPtr FHRequest::requestSubscribeToNewsletter() {
  return jsonRequest("me/newsletter", "POST");
}

FHRequestPtr FHRequest::requestRemoveAvatar() {
  return jsonRequest("me/avatar", "DELETE");
}

// Goes to "me" like the other profile changes, but carries the image bytes under the name "avatar"
// instead of a JSON body. The type is fixed as image/png and the data is not checked here.
FHRequestPtr FHRequest::requestUploadAvatarWithFilename(const std::string& fileName,
                                                        std::string_view pngData) {
  auto request = jsonRequest("me", "PUT");
  if (request) request->setPostBodyData(pngData, fileName, "image/png", "avatar");
  return request;
}

FHRequestPtr FHRequest::requestChangeUsername(const std::string& name) {
  return jsonRequest("me", "PUT", boost::json::value(boost::json::object{{"name", name}}));
}

FHRequestPtr FHRequest::requestPasswordResetWithEmail(const std::string& email) {
  return jsonRequest("forgotpassword", "POST",
                     boost::json::value(boost::json::object{{"email", email}}));
}

// The password goes out as "auth" next to the new address; "password" is the member that
// requestUpdatePassword uses for a new one.
FHRequestPtr FHRequest::requestUpdateEmailAddress(const std::string& email,
                                                  const std::string& password) {
  return jsonRequest("me", "PUT",
                     boost::json::value(boost::json::object{{"email", email}, {"auth", password}}));
}

// Mind the names: the parameter password fills "auth", while the "password" member takes
// newPassword. Swapping them would send the new password as the authorization.
FHRequestPtr FHRequest::requestUpdatePassword(const std::string& password,
                                              const std::string& newPassword,
                                              const std::string& confirmPassword) {
  return jsonRequest(
      "me", "PUT",
      boost::json::value(boost::json::object{{"auth", password},
                                             {"password", newPassword},
                                             {"password_confirmation", confirmPassword}}));
}

FHRequestPtr FHRequest::requestDeleteAccountWithPassword(const std::string& password) {
  return jsonRequest("me?password=" + queryValue(password), "DELETE",
                     boost::json::value(boost::json::object{}));
}

// Sends neither a body nor an address, unlike the password reset, which names the email.
FHRequestPtr FHRequest::requestResendingOfConfirmationEmail() {
  return jsonRequest("resendconfirmation", "POST");
}
