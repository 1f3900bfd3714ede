/*
 * Gives a request its token and wrapped outcome blocks, then queues it; the other two functions
 * make a token and an answer block to pass in.
 */
#include "facade/FHAPIRequestSending.h"

#include <utility>

std::string FHCurrentUserToken(FHAPI& api) {
  api.currentUserRecord();
  auto user = api.currentUser();
  return user ? user->authToken() : std::string();
}

void FHSendWithDefaultOutcomes(FHAPI& api, const FHRequestPtr& request, const std::string& token,
                               FHRequest::Block onAnswer, FHAPI::ErrorBlock failure) {
  // Wrapped before the null check, so a missing request and a later failure reach the same
  // handler.
  FHRequest::Block failed = api.wrapFailBlockWithDefaultRequestBehaviour(std::move(failure));
  if (!request) {
    failed(nullptr);
    return;
  }
  request->setAuthToken(token);
  request->setSucceededUIBlock(api.wrapSucceededUIBlockWithDefaultBehaviour(std::move(onAnswer)));
  request->setFailedUIBlock(std::move(failed));
  api.enqueueRequest(request);
}

FHRequest::Block FHCallingBack(FHAPI::VoidBlock success) {
  // An empty `success` is allowed: the block then does nothing.
  return [success = std::move(success)](const FHRequestPtr&) {
    if (success) success();
  };
}
