// The device calls: registering the installation for push notifications, and undoing it.
#include <boost/json.hpp>

#include "fhapi/FHRequest.h"
#include "rest/FHRequestCatalogue.h"

namespace {

using FHRequestCatalogue::jsonRequest;
using FHRequestCatalogue::queryValue;

bool isGiven(const std::optional<std::string>& value) {
  return value && !value->empty();
}

}  // namespace

FHRequestPtr FHRequest::requestRegisterDeviceWithName(const std::string& name,
                                                      const std::string& platform,
                                                      const std::string& pushToken,
                                                      const std::string& universalDeviceIdentifier,
                                                      const std::string& urbanAirshipAppKey) {
  boost::json::object body{{"name", name},
                           {"udid", universalDeviceIdentifier},
                           {"push_token", pushToken},
                           {"application_key", urbanAirshipAppKey},
                           {"platform", platform}};
  return jsonRequest("/me/devices", "POST", boost::json::value(std::move(body)));
}

FHRequestPtr FHRequest::requestUnregisterDeviceWithUrbanAirshipAppKey(
    const std::string& urbanAirshipAppKey,
    const std::optional<std::string>& universalDeviceIdentifier,
    const std::optional<std::string>& pushToken) {
  // Identifiers, tokens and keys are hexadecimal or UUID text, which escaping leaves as it is;
  // it only keeps a stray value from adding parameters of its own.
  std::string query;
  if (isGiven(universalDeviceIdentifier)) query = "udid=" + queryValue(*universalDeviceIdentifier);
  if (isGiven(pushToken)) {
    if (!query.empty()) query += '&';
    query += "push_token=" + queryValue(*pushToken) +
             "&application_key=" + queryValue(urbanAirshipAppKey);
  }
  return jsonRequest("/me/devices", "DELETE", std::nullopt,
                     query.empty() ? std::nullopt : std::optional<std::string>(query));
}
