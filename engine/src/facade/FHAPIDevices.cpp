// FHAPI: registering this installation for push notifications, and undoing it.
#include <memory>
#include <optional>
#include <string>

#include "facade/FHAPIRequestSending.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"

namespace {

// How this installation shows in the user's list of devices.
constexpr const char* kDeviceName = "Mac";
constexpr const char* kDevicePlatform = "osx";

}  // namespace

void FHAPI::registerDeviceForPushWithUrbanAirshipAppKey(const std::string& appKey,
                                                        const std::string& pushToken,
                                                        VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto request = FHRequest::requestRegisterDeviceWithName(
      kDeviceName, kDevicePlatform, pushToken, FHAppConfig::uniqueDeviceIdentifier(), appKey);
  FHSendWithDefaultOutcomes(*this, request, FHCurrentUserToken(*this),
                            FHCallingBack(std::move(success)), std::move(failure));
}

void FHAPI::unregisterDeviceForPushWithUrbanAirshipAppKey(const std::string& appKey,
                                                          const std::string& pushToken,
                                                          VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto request = FHRequest::requestUnregisterDeviceWithUrbanAirshipAppKey(
      appKey, FHAppConfig::uniqueDeviceIdentifier(), pushToken);
  // The push token is the proof; the session token stays home (the device may be going away
  // because the session ended).
  if (request) request->setAllowsSilentFailure(true);
  FHSendWithDefaultOutcomes(*this, request, std::string(), FHCallingBack(std::move(success)),
                            std::move(failure));
}
