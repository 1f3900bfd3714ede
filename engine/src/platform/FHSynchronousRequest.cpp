#include "platform/FHSynchronousRequest.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "fhapi/FHError.h"
#include "platform/FHReport.h"

namespace {

// Shared with the completion: it still holds the mutex when the waiting thread wakes up and
// returns, so the state must not live in the waiting thread's frame.
struct PendingResult {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  FHHTTPResult result;
};

FHHTTPResult failure(const std::string& description, const std::string& url) {
  FHHTTPResult result;
  result.error = FHError(kFHHTTPClientErrorDomain, FHHTTPClientErrorUnknown,
                         {{kFHErrorLocalizedDescriptionKey, FHValue(description)},
                          {kFHErrorFailingURLKey, FHValue(url)}});
  return result;
}

FHHTTPResult sendAndWait(FHURLRequest request) {
  auto pending = std::make_shared<PendingResult>();
  FHHTTPClient::shared().start(std::move(request), [pending](FHHTTPResult result) {
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->done = true;
    pending->ended.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  pending->ended.wait(lock, [&] { return pending->done; });
  return std::move(pending->result);
}

}  // namespace

FHHTTPResult FHSendSynchronousRequest(FHURLRequest request) {
  if (FHHTTPClient::shared().isNetworkThread()) {
    // The completion runs on this very thread, so waiting here would wait for ever.
    FH_ALOG("A synchronous request must not be sent from the network thread");
    return failure("a synchronous request cannot wait on the network thread", request.url);
  }
  try {
    return sendAndWait(std::move(request));
  } catch (...) {
    // Memory ran out before the request was handed over, or the wait itself failed.
    FH_ELOG("Synchronous request could not be sent", "(unknown)", "(null)");
    return failure("out of memory", "");
  }
}
