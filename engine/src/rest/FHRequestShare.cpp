// The share calls: sharing a task list with someone, accepting and ending a share.
#include <boost/json.hpp>

#include "fhapi/FHClock.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHRequest.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHUser.h"
#include "rest/FHRequestCatalogue.h"

namespace {

using FHRequestCatalogue::jsonRequest;
using FHRequestCatalogue::remoteIDOf;

FHRequestPtr createShare(const char* recipientKey, const std::string& recipient,
                         const FHManagedObject& resource) {
  boost::json::object body{{"recipient", boost::json::object{{recipientKey, recipient}}}};
  return jsonRequest("/" + remoteIDOf(resource) + "/shares", "POST",
                     boost::json::value(std::move(body)));
}

}  // namespace

FHRequestPtr FHRequest::requestCreateShareWithEmail(const std::string& email,
                                                    const FHManagedObject& resource) {
  return createShare("email", email, resource);
}

FHRequestPtr FHRequest::requestCreateShareWithFacebookID(const std::string& facebookID,
                                                         const FHManagedObject& resource) {
  return createShare("facebook", facebookID, resource);
}

// A user is addressed by email here, not by a remote ID. Without an email the recipient is an
// empty string, and the request is still built.
FHRequestPtr FHRequest::requestCreateShareWithUser(const FHUser& user,
                                                   const FHManagedObject& resource) {
  return createShare("email", user.email().value_or(std::string()), resource);
}

// If the formatter yields nothing, "accepted_at" is sent as an empty string, so the member is
// present in either case.
FHRequestPtr FHRequest::requestAcceptShare(const FHShare& share) {
  // Read through the engine's clock, so the acceptance time can be fixed.
  std::string acceptedAt =
      FHDateFormatter::rfc3339stringFromDate(FHClock::current().now()).value_or(std::string());
  // The path is the share's own remote ID, not that of the shared resource.
  return jsonRequest(remoteIDOf(share), "PUT",
                     boost::json::value(boost::json::object{{"accepted_at", acceptedAt}}));
}

// The body is an empty JSON object, passed explicitly.
FHRequestPtr FHRequest::requestDeleteShare(const FHShare& share) {
  return jsonRequest(remoteIDOf(share), "DELETE", boost::json::value(boost::json::object{}));
}
