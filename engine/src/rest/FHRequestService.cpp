// The service calls: linking, updating and unlinking an outside account.
#include <boost/json.hpp>

#include "fhapi/FHRequest.h"
#include "fhapi/FHService.h"
#include "rest/FHRequestCatalogue.h"

namespace {

using FHRequestCatalogue::jsonRequest;
using FHRequestCatalogue::remoteIDOf;

void putIfGiven(boost::json::object& body, const char* key,
                const std::optional<std::string>& value) {
  if (value) body[key] = *value;
}

}  // namespace

FHRequestPtr FHRequest::requestCreateServiceWithProviderID(
    const std::string& providerID, const std::string& providerType,
    const std::optional<std::string>& username, const std::string& accessToken) {
  boost::json::object body{{"provider_id", providerID}, {"provider_type", providerType}};
  putIfGiven(body, "username", username);
  body["oauth_access_token"] = accessToken;
  return jsonRequest("/me/services", "POST", boost::json::value(std::move(body)));
}

FHRequestPtr FHRequest::requestUpdateService(const FHService& service) {
  // A member the record does not hold is left out rather than sent as null.
  boost::json::object body;
  putIfGiven(body, "provider_id", service.providerID());
  putIfGiven(body, "provider_type", service.providerType());
  putIfGiven(body, "username", service.userName());
  putIfGiven(body, "oauth_access_token", service.accessToken());
  return jsonRequest(remoteIDOf(service), "PUT", boost::json::value(std::move(body)));
}

FHRequestPtr FHRequest::requestDeleteService(const FHService& service) {
  return jsonRequest(remoteIDOf(service), "DELETE");
}
