// A blocking HTTP exchange: sends one request through the engine's HTTP client
// (platform/FHHTTPClient.h) and waits on the calling thread until it has ended.
//
//   FHURLRequest request{.url = avatarURL, .timeoutInterval = 120,
//                        .maximumResponseBodySize = kFHMaximumPictureSize};
//   FHHTTPResult result = FHSendSynchronousRequest(std::move(request));
//   if (!result.error && result.response->statusCode == 200) ... result.body ...
//
// The result is the client's, unchanged: the response and the whole body, or a transport error
// in kFHHTTPClientErrorDomain (a status outside 200-299 is not an error here). The caller
// bounds the wait with the request's timeoutInterval and lowSpeedTimeInterval, and the memory
// with its maximumResponseBodySize; the client always ends an exchange within those.
//
// Blocks the calling thread for as long as the exchange takes, so keep it off threads that
// must stay responsive. On the client's network thread (inside a completion or a block given
// to perform()) the answer could never arrive: the call then makes an assertion report and
// returns an FHHTTPClientErrorUnknown error at once, without sending anything.
//
// Thread-safety: may be called from any thread but the network thread, from several at once.
// Never throws.
#pragma once

#include "fhapi/FHHTTPMessage.h"
#include "platform/FHHTTPClient.h"

FHHTTPResult FHSendSynchronousRequest(FHURLRequest request);
