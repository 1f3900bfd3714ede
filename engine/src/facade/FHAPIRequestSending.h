// How the facade's account and collaboration operations send one catalogue request: with a
// token (or none), the caller's answer behind the default success handling and the caller's
// failure behind the default failure handling.
#pragma once

#include <string>

#include "fhapi/FHAPI.h"

// The current user's token, or "" without a current user. Looking the record up first makes
// the facade answer from the me-user when the host installed no user of its own.
std::string FHCurrentUserToken(FHAPI& api);

// Sends `request` with `token` ("" sends none). A request that could not be made (nullptr:
// its URL would be too long) fails at once through the default failure handling.
void FHSendWithDefaultOutcomes(FHAPI& api, const FHRequestPtr& request, const std::string& token,
                               FHRequest::Block onAnswer, FHAPI::ErrorBlock failure);

// An answer block that only calls `success`.
FHRequest::Block FHCallingBack(FHAPI::VoidBlock success);
