// The request pipeline: ordering, priorities, the immediate-start slot, cancelling, waiting
// for the queue, the queues of the facade and the sync-manager slot.
#include <algorithm>
#include <thread>

#include "facade/api/FHFacadeTestSupport.h"
#include "platform/FHReport.h"
#include "sync/FHSyncManager.h"

namespace {

// Drives the shared facade against the loopback server and judges it by the dependencies and
// priorities on the request objects, the queue's concurrency limit, and the order in which paths
// reach the server. Many tests start with enqueueHold(), which takes the queue's one slot so that
// later requests stay queued and can be inspected. release() lets the queue drain, and
// waitForAll() follows it, except where cancelling has to end the held request. What callers heard
// is counted in FHCallerLog, and reports from the engine's checks collect in the fixture's list.
// Later tests cover the dispatch queues, the sync manager and the exception logger.
bool dependsOn(const FHRequestPtr& request, const FHRequestPtr& other) {
  for (const auto& d : request->dependencies())
    if (d == other) return true;
  return false;
}

}  // namespace

TEST_F(FHFacadeTest, DependentRequestsWaitForQueuedGetPutDeleteButOvertakePosts) {
  auto hold = enqueueHold();
  auto post = makeRequest("order/P", "POST");
  auto get1 = makeRequest("order/G1", "GET");
  auto put = makeRequest("order/U", "PUT");
  put->setPostBody(boost::json::object{{"title", "x"}}, FHJSONParameterEncoding);
  auto del = makeRequest("order/D", "DELETE");
  auto get2 = makeRequest("order/G2", "GET");
  for (const auto& r : {post, get1, put, del, get2}) ASSERT_TRUE(api().enqueueRequest(r));

  // With the slot held, the graph can be read before anything moves: G1 waits for the hold, U for
  // G1, and G2 for both U and D.
  EXPECT_TRUE(dependsOn(get1, hold));
  EXPECT_TRUE(dependsOn(put, get1));
  EXPECT_TRUE(dependsOn(get2, put));
  EXPECT_TRUE(dependsOn(get2, del));
  EXPECT_FALSE(dependsOn(get1, post)) << "nothing waits for a queued POST";
  EXPECT_FALSE(dependsOn(get2, post));
  EXPECT_EQ(post->queuePriority(), FHOperationQueuePriorityNormal);
  EXPECT_EQ(get1->queuePriority(), FHOperationQueuePriorityVeryHigh);

  release();
  waitForAll({hold, post, get1, put, del, get2});
  // P was enqueued before the other four but arrives last: nothing depends on it, and its normal
  // priority lets the very high G1 go first once the hold ends.
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"hold", "order/G1", "order/U", "order/D",
                                                  "order/G2", "order/P"}));
}

TEST_F(FHFacadeTest, IndependentRequestWaitsForNothing) {
  auto hold = enqueueHold();
  auto independent = makeRequest("order/I", "GET");
  // Set before enqueueing, because the dependencies are already in place when enqueueRequest
  // returns. An ordinary GET here would depend on the held one, as G1 does in the test above.
  independent->setIsIndependentRequest(true);
  ASSERT_TRUE(api().enqueueRequest(independent));
  EXPECT_TRUE(independent->dependencies().empty());
  // Having no dependencies does not give the request a slot; the hold still occupies the only one,
  // so it has to be released first.
  release();
  waitForAll({hold, independent});
}

TEST_F(FHFacadeTest, CancelledDependencyStillReleasesTheRequestBehindIt) {
  auto hold = enqueueHold();
  auto first = std::make_shared<FHCallerLog>();
  auto second = std::make_shared<FHCallerLog>();
  auto get1 = makeRequest("order/G1", "GET", first);
  auto get2 = makeRequest("order/G2", "GET", second);
  ASSERT_TRUE(api().enqueueRequest(get1));
  ASSERT_TRUE(api().enqueueRequest(get2));
  // get2 depends on get1, so a cancelled get1 must still reach the finished state or get2 would
  // never start. It gets there without contacting the server, which is why order/G1 is absent from
  // the arrivals.
  api().cancelRequest(get1);
  release();
  waitForAll({hold, get1, get2});
  // waitForAll only looks at isFinished(). Draining also runs whatever is still posted to the main
  // queue, so the caller counters are final when they are read.
  FHDrainMainQueue();
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"hold", "order/G2"}));
  EXPECT_EQ(first->failures, 1);
  EXPECT_EQ(first->successes, 0);
  EXPECT_EQ(second->successes, 1);
}

TEST_F(FHFacadeTest, ImmediateRequestGetsOneExtraSlotUntilTheNextOrdinaryEnqueue) {
  auto hold = enqueueHold();
  ASSERT_EQ(api().queue()->maxConcurrentOperationCount(), 1);
  auto immediate = makeRequest("order/I", "GET");
  // Both flags are needed: the extra slot alone would not help a GET that depends on the held
  // request.
  immediate->setIsIndependentRequest(true);
  immediate->setStartRequestImmediately(true);
  ASSERT_TRUE(api().enqueueRequest(immediate));
  EXPECT_EQ(api().queue()->maxConcurrentOperationCount(), 2);
  EXPECT_EQ(immediate->queuePriority(), FHOperationQueuePriorityVeryHigh);
  // It runs beside the held request.
  waitForAll({immediate});
  EXPECT_FALSE(hold->isFinished());

  auto ordinary = makeRequest("order/O", "POST");
  ASSERT_TRUE(api().enqueueRequest(ordinary));
  // The ordinary enqueue takes the limit from 2 back to 1 while the hold is still running, so this
  // POST has to wait for release().
  EXPECT_EQ(api().queue()->maxConcurrentOperationCount(), 1);
  release();
  waitForAll({hold, ordinary});
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"hold", "order/I", "order/O"}));
}

TEST_F(FHFacadeTest, ImmediateRequestRaisesTheLimitOnlyWhenTheQueueIsExactlyFull) {
  struct Case {
    int taken;  // requests in the queue before the immediate one: running, then waiting
    int expectedLimit;
  };
  // The rule is "operation count equals the limit": an empty queue has room, and an
  // over-full one (a running and a waiting request) is not raised either.
  const Case cases[] = {{0, 1}, {1, 2}, {2, 1}};
  for (const auto& c : cases) {
    // The release() at the end of the previous round leaves "/hold" answering at once. Without
    // rearming, the held request could finish before the immediate one is enqueued, and the
    // operation count would be wrong.
    rearm();
    api().setRunRequestsInMainQueue(false);
    std::vector<FHRequestPtr> all;
    if (c.taken >= 1) all.push_back(enqueueHold());
    if (c.taken >= 2) {
      all.push_back(makeRequest("order/W", "POST"));
      ASSERT_TRUE(api().enqueueRequest(all.back()));
    }
    auto immediate = makeRequest("order/I", "POST");
    immediate->setStartRequestImmediately(true);
    immediate->setIsIndependentRequest(true);
    ASSERT_TRUE(api().enqueueRequest(immediate));
    // With the limit at 1, the counts before the immediate request are 0, 1 and 2. Only 1 equals
    // the limit, so only the second case goes up to 2.
    EXPECT_EQ(api().queue()->maxConcurrentOperationCount(), c.expectedLimit) << c.taken;
    all.push_back(immediate);
    release();
    waitForAll(all);
  }
}

TEST_F(FHFacadeTest, CancelAllRequestsTellsEveryCallerExactlyOnce) {
  auto held = std::make_shared<FHCallerLog>();
  auto queuedGet = std::make_shared<FHCallerLog>();
  auto queuedPost = std::make_shared<FHCallerLog>();
  auto hold = enqueueHold(held);
  auto get = makeRequest("order/G", "GET", queuedGet);
  auto post = makeRequest("order/P", "POST", queuedPost);
  ASSERT_TRUE(api().enqueueRequest(get));
  ASSERT_TRUE(api().enqueueRequest(post));
  ASSERT_EQ(api().pendingRequestsCount(), 3u);

  // There is no release() before the wait. The server would keep the answer back for up to 30
  // seconds while waitForAll gives up after 20, so cancelling has to end the running request by
  // itself.
  api().cancelAllRequests();
  waitForAll({hold, get, post});
  FHDrainMainQueue();
  for (const auto& log : {held, queuedGet, queuedPost}) {
    EXPECT_EQ(log->failures, 1);
    EXPECT_EQ(log->successes, 0);
    ASSERT_EQ(log->errors.size(), 1u);
    // No readable answer: the caller hears the connection error.
    ASSERT_TRUE(log->errors[0]);
    EXPECT_EQ(log->errors[0]->code(), FHErrorCodeBadRequest);
    EXPECT_EQ(log->errors[0]->localizedDescription(), FHText("api_error_connection_error"));
  }
  EXPECT_EQ(api().pendingRequestsCount(), 0u);
  // The hold had already reached the server; the two queued requests were cancelled before they
  // were sent.
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"hold"}));
}

TEST_F(FHFacadeTest, CancelAllGetRequestsLeavesOtherMethodsRunning) {
  auto held = std::make_shared<FHCallerLog>();
  auto queuedGet = std::make_shared<FHCallerLog>();
  auto queuedPost = std::make_shared<FHCallerLog>();
  auto hold = enqueueHold(held);
  auto post = makeRequest("order/P", "POST", queuedPost);
  auto get = makeRequest("order/G", "GET", queuedGet);
  ASSERT_TRUE(api().enqueueRequest(post));
  ASSERT_TRUE(api().enqueueRequest(get));

  // The held request is a GET too, so cancelling it frees the slot and the POST can run without
  // any release().
  api().cancelAllGetRequests();
  waitForAll({hold, get, post});
  FHDrainMainQueue();
  EXPECT_EQ(held->failures, 1);
  EXPECT_EQ(queuedGet->failures, 1);
  EXPECT_EQ(queuedPost->successes, 1);
  EXPECT_EQ(queuedPost->failures, 0);
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"hold", "order/P"}));
}

TEST_F(FHFacadeTest, EnqueueingNothingIsRefused) {
  // A null request is turned down quietly: false comes back and no report is made, unlike the
  // reported refusal of a request that is already queued.
  EXPECT_FALSE(api().enqueueRequest(nullptr));
  EXPECT_EQ(api().pendingRequestsCount(), 0u);
  EXPECT_TRUE(reportNames().empty());
}

TEST_F(FHFacadeTest, EnqueueingARequestTwiceIsRefusedTheSecondTime) {
  auto hold = enqueueHold();
  EXPECT_FALSE(api().enqueueRequest(hold));
  EXPECT_EQ(api().pendingRequestsCount(), 1u);
  release();
  waitForAll({hold});
}

TEST_F(FHFacadeTest, ARefusedSecondEnqueueLeavesTheQueuedRequestAsItWas) {
  auto hold = enqueueHold();
  auto post = makeRequest("order/P", "POST");
  auto get = makeRequest("order/G", "GET");
  ASSERT_TRUE(api().enqueueRequest(post));
  ASSERT_TRUE(api().enqueueRequest(get));
  // Taken before the second attempt as the reference. get was queued after post, so working out
  // the dependencies again could make post wait for a request that came later.
  const auto dependencies = post->dependencies();
  const size_t reportsBefore = reportNames().size();

  EXPECT_FALSE(api().enqueueRequest(post));
  EXPECT_EQ(post->dependencies(), dependencies) << "a refused request gains no dependency";
  EXPECT_FALSE(dependsOn(post, get));
  EXPECT_EQ(post->queuePriority(), FHOperationQueuePriorityNormal);
  EXPECT_EQ(api().pendingRequestsCount(), 3u);
  EXPECT_EQ(reportNames().size(), reportsBefore + 1) << "the refusal is reported";

  release();
  waitForAll({hold, post, get});
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"hold", "order/G", "order/P"}));
  // A request that has run is refused as well, and stays finished.
  EXPECT_FALSE(api().enqueueRequest(get));
  EXPECT_EQ(api().pendingRequestsCount(), 0u);
}

TEST_F(FHFacadeTest, BlockAfterAllRequestsOnAnEmptyQueueRunsLaterNotInsideTheCall) {
  bool ran = false;
  // The block writes to a local by reference, so the test must keep running the loop until the
  // block has run.
  api().performBlockAfterAllRequestsAreFinished([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return ran; }, 10));
}

TEST_F(FHFacadeTest, BlockAfterAllRequestsWaitsForRequestsAddedMeanwhile) {
  std::vector<std::string> order;
  api().setSearchQueueForRequestWithProgressHUDAndShow([&] { order.push_back("hook"); });
  auto hold = enqueueHold();
  // Any value other than 0 will do here; it shows whether the block really stored the count.
  size_t pendingWhenRun = 99;
  bool allFinished = false;
  FHRequestPtr late;
  api().performBlockAfterAllRequestsAreFinished([&] {
    order.push_back("block");
    pendingWhenRun = api().pendingRequestsCount();
    allFinished = hold->isFinished() && late && late->isFinished();
  });
  late = makeRequest("order/L", "POST");
  // This request joins the queue after the block was handed over, yet the block must wait for it
  // as well. That is why it checks late and not only hold.
  ASSERT_TRUE(api().enqueueRequest(late));
  EXPECT_TRUE(order.empty());
  release();
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return order.size() == 2; }, 20));
  // The progress hook comes first, then the block, each exactly once.
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "block"}));
  EXPECT_EQ(pendingWhenRun, 0u);
  EXPECT_TRUE(allFinished);
  EXPECT_TRUE(reportNames().empty()) << "the wait must not run on the main thread";
}

TEST_F(FHFacadeTest, PendingRequestsDescriptionListsEachRequestInQueueOrder) {
  EXPECT_EQ(api().pendingRequestsDescription(), "(\n)");
  auto hold = enqueueHold();
  auto post = makeRequest("order/P", "POST");
  ASSERT_TRUE(api().enqueueRequest(post));
  std::string text = api().pendingRequestsDescription();
  auto first = text.find(hold->description());
  auto second = text.find(post->description());
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  // find() returns npos, the largest size_t, for a missing text, so this comparison alone would
  // pass if only the second description were absent. The two checks above rule that out.
  EXPECT_LT(first, second);
  release();
  waitForAll({hold, post});
}

TEST_F(FHFacadeTest, RequestsCanRunOnTheMainQueueAndBackOnANewPrivateQueue) {
  EXPECT_FALSE(api().runRequestsInMainQueue());
  auto privateQueue = api().queue();
  EXPECT_EQ(privateQueue->maxConcurrentOperationCount(), kFHApplicationMaxConcurrentHTTPRequests);

  api().setRunRequestsInMainQueue(true);
  EXPECT_TRUE(api().runRequestsInMainQueue());
  EXPECT_TRUE(api().queue()->isMainQueue());
  auto log = std::make_shared<FHCallerLog>();
  // Operations on the main queue need the main loop to turn, and runRequest does that while it
  // waits.
  runRequest(makeRequest("order/M", "GET", log));
  EXPECT_EQ(log->successes, 1);

  api().setRunRequestsInMainQueue(false);
  EXPECT_FALSE(api().runRequestsInMainQueue());
  EXPECT_NE(api().queue(), privateQueue);
  EXPECT_FALSE(api().queue()->isMainQueue());
  EXPECT_EQ(api().queue()->maxConcurrentOperationCount(), 1);
}

TEST_F(FHFacadeTest, CallsOffTheMainThreadAreReportedAndCarriedOut) {
  auto request = makeRequest("order/T", "GET");
  bool enqueued = false;
  // The main thread sits in join() for the whole call, so enqueueRequest must not wait for the
  // main thread. The join also makes it fine to read enqueued afterwards.
  std::thread([&] { enqueued = FHAPI::shared().enqueueRequest(request); }).join();
  EXPECT_TRUE(enqueued) << "the thread check reports but refuses nothing";
  waitForAll({request});
  auto names = reportNames();
  auto has = [&](const std::string& text) {
    return std::find(names.begin(), names.end(), text) != names.end();
  };
  // Two separate checks fire for the one call, one on the current queue and one on the thread, and
  // each must show up with its exact text.
  EXPECT_TRUE(
      has("ALog: (dispatch_get_current_queue() == dispatch_get_main_queue()), FHAPI is "
          "intended to be used from the main queue only."));
  EXPECT_TRUE(
      has("ALog: ([NSThread isMainThread]), FHAPI must only be called in context of "
          "main thread (not thread safe)"));
}

TEST_F(FHFacadeTest, TheFacadesDispatchQueuesKeepTheirLabels) {
  struct Case {
    FHDispatchQueuePtr queue;
    const char* label;
  };
  const Case cases[] = {
      {fh_request_processing_queue(), "com.fernhollow.fhapiengine.fhapi.requests.processing"},
      {fh_sync_manager_processing_queue(), "com.fernhollow.fhapiegine.fhapi.syncmanager"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.queue->label(), c.label);
    EXPECT_EQ(c.queue->priority(), FHQueuePriority::Background) << c.label;
  }
  // Repeated calls must return the same queue object, since other code compares queues by
  // identity, as the sync manager test does with workerQueue().
  EXPECT_EQ(fh_request_processing_queue(), fh_request_processing_queue());
}

TEST_F(FHFacadeTest, SyncManagerIsMadeOnceOnItsQueue) {
  auto manager = api().syncManager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->workerQueue(), fh_sync_manager_processing_queue());
  std::shared_ptr<FHSyncManager> seenOnQueue;
  FHAPI* facade = &api();
  // Here the getter runs on the manager's own queue. It has to return the manager directly,
  // because dispatching synchronously to the queue it is already on would hang if that queue is
  // serial.
  fh_sync_manager_processing_queue()->sync([&] { seenOnQueue = facade->syncManager(); });
  EXPECT_EQ(seenOnQueue, manager);
  EXPECT_TRUE(reportNames().empty()) << "made on its own queue, read there without blocking";
}

TEST_F(FHFacadeTest, SyncManagerFirstReadOnItsOwnQueueDoesNotBlock) {
  std::shared_ptr<FHSyncManager> made;
  bool done = false;
  FHAPI* facade = &api();
  // Sent with async so that a getter that blocks shows up as a time-out after 10 seconds instead
  // of freezing the test thread. done is set on the main thread only after made was assigned, so
  // made can be read once the wait ends.
  fh_sync_manager_processing_queue()->async([&] {
    made = facade->syncManager();
    FHDispatchAsyncMain([&] { done = true; });
  });
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return done; }, 10));
  EXPECT_TRUE(made);
  EXPECT_EQ(api().syncManager(), made);
  EXPECT_TRUE(reportNames().empty()) << "the manager checks that it is made on its queue";
}

TEST_F(FHFacadeTest, ReportsFromAnyThreadReachTheExceptionLogger) {
  std::thread([] { FH_ALOG("from a worker"); }).join();
  {
    // A collector that takes the reports over for a while...
    FHReportCollector collector;
    FH_ALOG("collected");
  }
  // ...loses them again once the application sets its logger.
  api().setExceptionLogger([this](const FHException& e) {
    std::lock_guard lock(reportsMutex);
    reports.push_back(e.name + " @ " + e.reason);
  });
  FH_ELOG("after", "a", "b");
  auto names = reportNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "ALog: from a worker");
  // rfind with position 0 is a prefix test: the entry must start with this text, the arguments
  // joined by spaces.
  EXPECT_EQ(names[1].rfind("ELog: after a b @ ", 0), 0u) << names[1];
  EXPECT_NE(names[1].find("ReportsFromAnyThreadReachTheExceptionLogger"), std::string::npos);

  // An exception thrown by the host's logger must stop inside logException and not reach the code
  // that was reporting.
  api().setExceptionLogger([](const FHException&) { throw std::runtime_error("logger broke"); });
  EXPECT_NO_THROW(api().logException({"ALog: x", "y", std::nullopt}));
}
