// FHAPI: sharing lists with other people, accepting and removing shares, and the outside
// accounts linked to the user (services).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "facade/FHAPIRequestSending.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCollections.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFacebookCredentials.h"
#include "fhapi/FHService.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"
#include "sync/FHSyncDependencyLoader.h"

namespace {

constexpr const char* kFacebookProviderType = "facebook";

// True when the record can be named to the service: it is still in a store (a logout or a
// reset detaches the records the host holds) and the service gave it an identifier. Anything
// else would be sent to an empty path segment, or as somebody else's record.
bool isKnownToService(const FHManagedObject* record) {
  if (!record || !record->managedObjectContext()) return false;
  auto remoteID = record->remoteID();
  return remoteID && !remoteID->empty();
}

void send(FHAPI& api, const FHRequestPtr& request, FHRequest::Block onAnswer,
          FHAPI::ErrorBlock failure) {
  FHSendWithDefaultOutcomes(api, request, FHCurrentUserToken(api), std::move(onAnswer),
                            std::move(failure));
}

// The record the answer describes, loaded into the main context; nullptr after `failure` was
// told (code 26, or 25 when errors are simulated now).
template <class Record>
std::shared_ptr<Record> loadAnswer(FHAPI& api, const FHRequestPtr& request,
                                   FHAPI::VoidBlock success, const FHAPI::ErrorBlock& failure) {
  return api.parseAPIRequest<Record>(request, std::move(success), failure);
}

void sendCreateShare(FHAPI& api, const FHRequestPtr& request, FHAPI::ShareSuccessBlock success,
                     FHAPI::ErrorBlock failure) {
  FHRequest::Block load = [&api, success, failure](const FHRequestPtr& answered) {
    auto share = loadAnswer<FHShare>(api, answered, nullptr, failure);
    if (share && success) success(share);
  };
  send(api, request, std::move(load), std::move(failure));
}

// The store's copy of the share goes once the service has dropped it. A share whose store is
// gone meanwhile has nothing left to delete.
// A list share this user received from someone else: leaving it leaves the list too.
bool isReceivedListShare(const FHShare& share) {
  auto me = FHUser::meUserInManagedObjectContext(share.managedObjectContext());
  const char* type = share.sharedResourceTypeClass();
  return me && share.owner() != me && share.recipient() == me && type &&
         std::string_view(type) == FHTaskList::kEntityName;
}

void removeFromStore(const std::shared_ptr<FHShare>& share) {
  if (!share->managedObjectContext() || share->isDeleted()) return;
  auto& store = FHCoreDataContext::shared();
  if (isReceivedListShare(*share)) {
    // The service shows the list to this user no more and never says so: a later read would
    // leave it here for good, and edits in it would be refused.
    FHSyncDependencyLoader::deleteDependenciesOfObject(share);
  } else {
    store.deleteObject(share);
  }
  store.saveChanges();
}

void failWithoutError(const FHAPI::ErrorBlock& failure) {
  if (failure) failure(std::nullopt);
}

}  // namespace

void FHAPI::shareResource(const std::shared_ptr<FHTaskList>& list, const std::string& email,
                          ShareSuccessBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!isKnownToService(list.get())) return failWithoutError(failure);
  sendCreateShare(*this, FHRequest::requestCreateShareWithEmail(email, *list), std::move(success),
                  std::move(failure));
}

void FHAPI::shareResourceWithFacebookID(const std::shared_ptr<FHTaskList>& list,
                                        const std::string& facebookID, ShareSuccessBlock success,
                                        ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!isKnownToService(list.get())) return failWithoutError(failure);
  sendCreateShare(*this, FHRequest::requestCreateShareWithFacebookID(facebookID, *list),
                  std::move(success), std::move(failure));
}

void FHAPI::acceptShare(const std::shared_ptr<FHShare>& share, VoidBlock success,
                        ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!isKnownToService(share.get())) return failWithoutError(failure);
  // The caller hears of success only once the shared list has arrived with the next full sync.
  FHRequest::Block load = [this, success, failure](const FHRequestPtr& answered) {
    if (!loadAnswer<FHShare>(*this, answered, nullptr, failure)) return;
    FHDispatchAsyncMain([this, success, failure] {
      syncObjectsWithSuccessBlock(
          [success] {
            if (success) success();
          },
          [failure](const std::optional<FHError>& error) {
            if (failure) failure(error);
          });
    });
  };
  send(*this, FHRequest::requestAcceptShare(*share), std::move(load), std::move(failure));
}

void FHAPI::deleteShare(const std::shared_ptr<FHShare>& share, VoidBlock success,
                        ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (FHAppConfig::shouldSimulateOddMinuteErrorNow()) {
    if (failure) failure(FHError::localizedErrorForChaosMonkey());
    return;
  }
  if (!isKnownToService(share.get())) return failWithoutError(failure);
  FHRequest::Block removeLocally = [share, success](const FHRequestPtr&) {
    removeFromStore(share);
    if (success) success();
  };
  send(*this, FHRequest::requestDeleteShare(*share), std::move(removeLocally), std::move(failure));
}

void FHAPI::createServiceWithFacebookCredentials(const FHFacebookCredentials& credentials,
                                                 VoidBlock success, ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto request = FHRequest::requestCreateServiceWithProviderID(
      credentials.userID, kFacebookProviderType, credentials.username, credentials.accessToken);
  FHRequest::Block load = [this, success, failure](const FHRequestPtr& answered) {
    loadAnswer<FHService>(*this, answered, success, failure);
  };
  send(*this, request, std::move(load), std::move(failure));
}

void FHAPI::deleteService(const std::shared_ptr<FHService>& service, VoidBlock success,
                          ErrorBlock failure) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!isKnownToService(service.get())) return failWithoutError(failure);
  // Only the service's link goes here; the local record is left as it is.
  send(*this, FHRequest::requestDeleteService(*service), FHCallingBack(std::move(success)),
       std::move(failure));
}
