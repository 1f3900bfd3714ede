// FHAPI: the signed-in user's profile at the service (picture, name, address, password) and the
// mails the service sends on request (password reset, account confirmation, newsletter).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "facade/FHAPIRequestSending.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCollections.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUser.h"
#include "platform/FHImageCodec.h"

namespace {

constexpr std::uint8_t kPNGSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool currentUserIsLoggedIn(FHAPI& api) {
  api.currentUserRecord();
  auto user = api.currentUser();
  return user && user->isLoggedIn();
}

// The answer is the updated user: it goes into the user record before the caller hears (code
// 26 when it does not load, or 25 when errors are simulated now).
void sendLoadingUser(FHAPI& api, const FHRequestPtr& request, FHAPI::VoidBlock success,
                     FHAPI::ErrorBlock failure) {
  FHRequest::Block load = [&api, success, failure](const FHRequestPtr& answered) {
    api.parseAPIRequest<FHUser>(answered, success, failure);
  };
  FHSendWithDefaultOutcomes(api, request, FHCurrentUserToken(api), std::move(load),
                            std::move(failure));
}

bool hasPNGSignature(const FHBytes& data) {
  return data.size() >= sizeof(kPNGSignature) &&
         std::equal(std::begin(kPNGSignature), std::end(kPNGSignature), data.begin());
}

// The bytes as a whole PNG picture: a readable PNG as it is, another picture format encoded
// anew, anything else (an error page, a cut-off file) nothing.
std::optional<FHBytes> pngPicture(const FHBytes& data) {
  if (hasPNGSignature(data))
    return FHIsImageData(data) ? std::optional<FHBytes>(data) : std::nullopt;
  return FHPNGDataFromImageData(data);
}

FHError noPictureError() {
  return FHError::errorWithDescription(kFHAPIErrorDomain, FHErrorCodeValidationError,
                                       FHLocalizedString("api_error_validation_error"));
}

}  // namespace

void FHAPI::removeAvatarWithSuccessBlock(VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!currentUserIsRegistered()) return;
  sendLoadingUser(*this, FHRequest::requestRemoveAvatar(), std::move(success), std::move(failure));
}

void FHAPI::uploadAvatarWithData(const FHBytes& pngData, VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!currentUserIsRegistered()) return;
  std::optional<FHBytes> png = pngPicture(pngData);
  if (!png) {
    // The service would keep whatever it is given as the user's picture: send only pictures.
    if (failure) failure(noPictureError());
    return;
  }
  auto user = currentUserRecord();
  const std::string fileName = user->generateClientIDForObject() + ".png";
  std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  sendLoadingUser(*this, FHRequest::requestUploadAvatarWithFilename(fileName, bytes),
                  std::move(success), std::move(failure));
}

void FHAPI::changeUsernameTo(const std::string& name, VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!currentUserIsRegistered()) return;
  sendLoadingUser(*this, FHRequest::requestChangeUsername(name), std::move(success),
                  std::move(failure));
}

void FHAPI::changeOldPassword(const std::string& oldPassword, const std::string& newPassword,
                              VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  sendLoadingUser(*this, FHRequest::requestUpdatePassword(oldPassword, newPassword, newPassword),
                  std::move(success), std::move(failure));
}

void FHAPI::changeMailTo(const std::string& address, const std::string& password, VoidBlock success,
                         ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto request = FHRequest::requestUpdateEmailAddress(address, password);
  if (success) {
    sendLoadingUser(*this, request, std::move(success), std::move(failure));
    return;
  }
  // Nobody waits for the new address: the record keeps the old one until the next load.
  FHSendWithDefaultOutcomes(*this, request, FHCurrentUserToken(*this), nullptr, std::move(failure));
}

void FHAPI::forgotPasswordWithEmail(const std::string& email, VoidBlock success,
                                    ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  // Asked for by someone who cannot log in: no token goes with it.
  FHSendWithDefaultOutcomes(*this, FHRequest::requestPasswordResetWithEmail(email), std::string(),
                            FHCallingBack(std::move(success)), std::move(failure));
}

void FHAPI::requestResendingOfConfirmationEmailWithSuccessBlock(VoidBlock success,
                                                                ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  FHSendWithDefaultOutcomes(*this, FHRequest::requestResendingOfConfirmationEmail(),
                            FHCurrentUserToken(*this), FHCallingBack(std::move(success)),
                            std::move(failure));
}

void FHAPI::subscribeToNewsletter() {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!currentUserIsLoggedIn(*this)) return;
  auto request = FHRequest::requestSubscribeToNewsletter();
  if (!request) return;
  // Fire and forget: neither the caller nor the default handling hears of the outcome.
  request->setAuthToken(FHCurrentUserToken(*this));
  enqueueRequest(request);
}
