// FHAPI: lifecycle, failure reports, the request queue and the dispatch queues.
#include "fhapi/FHAPI.h"

#include <chrono>
#include <thread>

#include "facade/FHAPIInternal.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"

namespace {

constexpr const char* kMainThreadCondition = "[NSThread isMainThread]";
constexpr const char* kMainThreadMessage =
    "FHAPI must only be called in context of main thread (not thread safe)";
constexpr const char* kRequestQueueName = "com.fernhollow.fhapiengine.fhapi.requests";

bool isPost(const FHRequest& request) {
  return request.requestMethod() == "POST";
}

std::string describeException(const std::exception& e) {
  return e.what();
}

// False for a request that has started or finished, or that `queue` holds already.
bool isEnqueueable(const FHRequest& request, const FHOperationQueue& queue) {
  if (request.isExecuting() || request.isFinished()) return false;
  for (const auto& operation : queue.operations())
    if (operation.get() == &request) return false;
  return true;
}

}  // namespace

const char* const kFHAPIClientStatusCodeKey = "kFHAPIClientStatusCodeKey";
const char* const kFHAPIClientUpdatePreviouslyDismissedKey =
    "kFHAPIClientUpdatePreviouslyDismissedKey";
const char* const kFHAPIClientUpdatePreviouslyDismissedForSessionKey =
    "kFHAPIClientUpdatePreviouslyDismissedForSessionKey";
const char* const kFHAPIClientLastInstalledVersionKey = "kFHAPIClientLastInstalledVersionKey";
const char* const kFHAPIBatchLastOpaqueTimeStampsKey = "kFHAPIBatchLastOpaqueTimeStamps";

std::shared_ptr<FHDispatchQueue> fh_request_processing_queue() {
  static const FHDispatchQueuePtr queue =
      FHDispatchQueue::createSerial("com.fernhollow.fhapiengine.fhapi.requests.processing",
                                    FHDispatchQueue::global(FHQueuePriority::Background));
  return queue;
}

std::shared_ptr<FHDispatchQueue> fh_sync_manager_processing_queue() {
  // "fhapiegine" is the label debuggers and crash reports have always shown.
  static const FHDispatchQueuePtr queue =
      FHDispatchQueue::createSerial("com.fernhollow.fhapiegine.fhapi.syncmanager",
                                    FHDispatchQueue::global(FHQueuePriority::Background));
  return queue;
}

FHOperationQueuePtr FHMakeRequestQueue() {
  auto queue = FHOperationQueue::create(kRequestQueueName);
  queue->setMaxConcurrentOperationCount(kFHApplicationMaxConcurrentHTTPRequests);
  return queue;
}

namespace {

// Routes every report of the engine to the facade.
void routeReportsTo(FHAPI* api) {
  FHSetExceptionSink([api](const FHException& e) { api->logException(e); });
}

}  // namespace

FHAPI& FHAPI::shared() {
  // Never destroyed: reports and queued blocks may reach it while the process exits.
  static FHAPI* const instance = [] {
    auto* api = new FHAPI();
    routeReportsTo(api);
    return api;
  }();
  FH_ASSERT(FHIsMainThread(), "dispatch_get_current_queue() == dispatch_get_main_queue()",
            "FHAPI is intended to be used from the main queue only.");
  return *instance;
}

FHAPI::FHAPI() : impl_(std::make_unique<Impl>()) {
  setRunRequestsInMainQueue(false);
  // A picture the user sets or removes on the record goes to the service through the profile
  // calls.
  FHUser::setAvatarTransport(
      [this](const FHBytes& png, FHUser::SuccessBlock success, FHUser::FailureBlock failure) {
        uploadAvatarWithData(png, std::move(success), std::move(failure));
      },
      [this] { removeAvatarWithSuccessBlock(nullptr, nullptr); });
}

FHAPI::~FHAPI() = default;

void FHAPI::checkMainThread(const char* signature) const {
  if (!FHIsMainThread()) FHReportAssertion(kMainThreadCondition, kMainThreadMessage, signature);
}

// --- Failure reports -----------------------------------------------------------------------

void FHAPI::logException(const FHException& exception) {
  ExceptionLogger logger = exceptionLogger();
  if (!logger) return;
  try {
    logger(exception);
  } catch (...) {
    // The application's logger must not take the engine down with it.
  }
}

FHAPI::ExceptionLogger FHAPI::exceptionLogger() const {
  std::lock_guard lock(impl_->sharedMutex);
  return impl_->exceptionLogger;
}

void FHAPI::setExceptionLogger(ExceptionLogger logger) {
  {
    std::lock_guard lock(impl_->sharedMutex);
    impl_->exceptionLogger = std::move(logger);
  }
  // Whoever took the reports over meanwhile (a test's collector), a logger set now hears them.
  routeReportsTo(this);
}

// --- The request queue ---------------------------------------------------------------------

std::shared_ptr<FHOperationQueue> FHAPI::queue() const {
  return impl_->queue;
}

bool FHAPI::runRequestsInMainQueue() const {
  return impl_->queue && impl_->queue->isMainQueue();
}

void FHAPI::setRunRequestsInMainQueue(bool value) {
  impl_->queue = value ? FHOperationQueue::mainQueue() : FHMakeRequestQueue();
}

bool FHAPI::enqueueRequest(const FHRequestPtr& request) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!request) return false;
  try {
    FHOperationQueue& queue = *impl_->queue;
    // Refused before anything is touched: dependencies or a priority given to a request that
    // is queued already would change its order.
    if (!isEnqueueable(*request, queue)) {
      FH_ALOG("enqueueRequest: the request is queued already or has run");
      return false;
    }
    if (!request->isIndependentRequest()) {
      for (const auto& operation : queue.operations()) {
        auto queued = std::dynamic_pointer_cast<FHRequest>(operation);
        if (queued && queued != request && !isPost(*queued)) request->addDependency(queued);
      }
    }
    if (!isPost(*request)) request->setQueuePriority(FHOperationQueuePriorityVeryHigh);
    if (request->startRequestImmediately()) {
      int count = static_cast<int>(queue.operationCount());
      if (count == queue.maxConcurrentOperationCount())
        queue.setMaxConcurrentOperationCount(count + 1);
      request->setQueuePriority(FHOperationQueuePriorityVeryHigh);
    } else {
      queue.setMaxConcurrentOperationCount(kFHApplicationMaxConcurrentHTTPRequests);
    }
    // The queue reports a request it still refuses (one another queue holds).
    return queue.addOperation(request);
  } catch (const std::exception& e) {
    FH_ELOG("enqueueRequest failed", describeException(e), "(null)");
    return false;
  }
}

void FHAPI::cancelRequest(const FHRequestPtr& request) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (request) request->cancel();
}

void FHAPI::cancelAllGetRequests() {
  checkMainThread(__PRETTY_FUNCTION__);
  try {
    for (const auto& operation : impl_->queue->operations()) {
      auto request = std::dynamic_pointer_cast<FHRequest>(operation);
      if (request && request->requestMethod() == "GET") cancelRequest(request);
    }
  } catch (const std::exception& e) {
    FH_ELOG("cancelAllGetRequests failed", describeException(e), "(null)");
  }
  // Callers rely on the pause: cancelled transfers get to end before the caller goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void FHAPI::cancelAllRequests() {
  checkMainThread(__PRETTY_FUNCTION__);
  try {
    for (const auto& operation : impl_->queue->operations()) {
      if (auto request = std::dynamic_pointer_cast<FHRequest>(operation)) {
        cancelRequest(request);
      } else {
        operation->cancel();
      }
    }
  } catch (const std::exception& e) {
    FH_ELOG("cancelAllRequests failed", describeException(e), "(null)");
  }
}

void FHAPI::performBlockAfterAllRequestsAreFinished(std::function<void()> block) {
  checkMainThread(__PRETTY_FUNCTION__);
  auto run = [block = std::move(block)] {
    if (block) block();
  };
  FHOperationQueuePtr queue = impl_->queue;
  if (queue->operationCount() == 0) {
    FHDispatchAsyncMain(std::move(run));
    return;
  }
  auto waiter = FHBlockOperation::create([queue] {
    FH_ASSERT(!FHIsMainThread(), "[NSThread isMainThread] == NO",
              "waitUntilAllOperationsAreFinished must not be called in main thread to avoid UI "
              "blocking.");
    queue->waitUntilAllOperationsAreFinished();
  });
  waiter->setCompletionBlock([this, run = std::move(run)]() mutable {
    FHDispatchAsyncMain([this] {
      if (impl_->searchQueueHook) impl_->searchQueueHook();
    });
    FHDispatchAsyncMain(std::move(run));
  });
  try {
    // The wait must not hold a slot of any queue: it gets a thread of its own.
    std::thread([waiter] { waiter->start(); }).detach();
  } catch (const std::exception& e) {
    FH_ELOG("performBlockAfterAllRequestsAreFinished failed", describeException(e), "(null)");
  }
}

size_t FHAPI::pendingRequestsCount() const {
  return impl_->queue->operationCount();
}

std::string FHAPI::pendingRequestsDescription() const {
  std::string text = "(";
  bool first = true;
  for (const auto& operation : impl_->queue->operations()) {
    text += first ? "\n    " : ",\n    ";
    text += operation->description();
    first = false;
  }
  text += "\n)";
  return text;
}

void FHAPI::setSearchQueueForRequestWithProgressHUDAndShow(std::function<void()> hook) {
  impl_->searchQueueHook = std::move(hook);
}

// --- Sync manager slot and current user ----------------------------------------------------

std::shared_ptr<FHSyncManager> FHAPI::publishedSyncManager() const {
  std::lock_guard lock(impl_->sharedMutex);
  return impl_->syncManager;
}

std::shared_ptr<FHSyncManager> FHAPI::syncManager() {
  if (auto manager = publishedSyncManager()) return manager;
  FHDispatchQueuePtr queue = fh_sync_manager_processing_queue();
  std::shared_ptr<FHSyncManager> result;
  // Made on its own queue, which also keeps two first callers from making two. The lock is
  // taken only to publish it: the constructor repairs the store and may report, and every
  // report takes the same lock on its way to the exception logger.
  auto make = [this, &queue, &result] {
    result = publishedSyncManager();
    if (result) return;
    auto made = std::make_shared<FHSyncManager>(queue);
    std::lock_guard lock(impl_->sharedMutex);
    if (!impl_->syncManager) impl_->syncManager = std::move(made);
    result = impl_->syncManager;
  };
  if (queue->isCurrent()) {
    make();
  } else {
    queue->sync(make);
  }
  return result;
}

std::shared_ptr<FHCurrentUser> FHAPI::currentUser() const {
  return impl_->currentUserProvider ? impl_->currentUserProvider() : nullptr;
}

void FHAPI::setCurrentUserProvider(FHCurrentUserProvider provider) {
  impl_->currentUserProvider = std::move(provider);
}

FHAPI::ChangeInterceptBlock FHAPI::changeInterceptBlock() const {
  std::lock_guard lock(impl_->sharedMutex);
  return impl_->changeInterceptBlock;
}

void FHAPI::setChangeInterceptBlock(ChangeInterceptBlock block) {
  std::lock_guard lock(impl_->sharedMutex);
  impl_->changeInterceptBlock = std::move(block);
}

// --- Plain state ---------------------------------------------------------------------------

double FHAPI::softRateLimitDelay() const {
  return impl_->softRateLimitDelay;
}
void FHAPI::setSoftRateLimitDelay(double seconds) {
  impl_->softRateLimitDelay = seconds;
}
double FHAPI::hardRateLimitDelay() const {
  return impl_->hardRateLimitDelay;
}
void FHAPI::setHardRateLimitDelay(double seconds) {
  impl_->hardRateLimitDelay = seconds;
}
bool FHAPI::createsPrePopulatedLists() const {
  return impl_->createsPrePopulatedLists;
}
void FHAPI::setCreatesPrePopulatedLists(bool value) {
  impl_->createsPrePopulatedLists = value;
}
bool FHAPI::wantsToMigrateOfflineData() const {
  return impl_->wantsToMigrateOfflineData;
}
void FHAPI::setWantsToMigrateOfflineData(bool value) {
  impl_->wantsToMigrateOfflineData = value;
}
bool FHAPI::userSignedUp() const {
  return impl_->userSignedUp;
}
void FHAPI::setUserSignedUp(bool value) {
  impl_->userSignedUp = value;
}
