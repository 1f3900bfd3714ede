// What the request tests share: a fresh home, the product values, the Local environment
// pointing at a test server, and a way to run a request to its UI block.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHRequest.h"
#include "platform/FHOperationQueue.h"
#include "platform/core/FHTemporaryHome.h"
#include "platform/network/FHTestServers.h"

// How a request ended, as its UI block saw it on the main thread.
struct FHRequestOutcome {
  bool succeeded = false;
  bool failed = false;
  int calls = 0;
  bool onMainThread = false;
  bool finishedBeforeBlock = false;
  std::optional<FHError> error;
  bool done() const { return calls > 0; }
};

class FHRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHAppConfig::setProduct("Quillo", "1.2.3", "abc123", "https://example.com/get");
    FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
    pointAt(server.url());
    queue = FHOperationQueue::create("com.fernhollow.test.requests");
    queue->setMaxConcurrentOperationCount(1);
  }
  void TearDown() override { unsetenv("kFHAPIEnvironmentLocalURL"); }

  static void pointAt(const std::string& url) {
    setenv("kFHAPIEnvironmentLocalURL", url.c_str(), 1);
  }

  // Sets both UI blocks to fill `outcome`.
  static void observe(const FHRequestPtr& request, std::shared_ptr<FHRequestOutcome> outcome) {
    auto record = [outcome](bool success) {
      return [outcome, success](const FHRequestPtr& r) {
        ++outcome->calls;
        outcome->onMainThread = FHIsMainThread();
        outcome->finishedBeforeBlock = r->isFinished();
        (success ? outcome->succeeded : outcome->failed) = true;
        outcome->error = r->error();
      };
    };
    request->setSucceededUIBlock(record(true));
    request->setFailedUIBlock(record(false));
  }

  // Queues `request` and runs the main loop until it has finished (at most `seconds`).
  std::shared_ptr<FHRequestOutcome> run(const FHRequestPtr& request, double seconds = 10) {
    auto outcome = std::make_shared<FHRequestOutcome>();
    observe(request, outcome);
    EXPECT_TRUE(queue->addOperation(request));
    EXPECT_TRUE(FHRunLoop::runUntil([&] { return request->isFinished(); }, seconds))
        << "the request did not finish within " << seconds << " s";
    EXPECT_EQ(outcome->calls, 1) << "exactly one UI block runs";
    return outcome;
  }

  FHTemporaryHome home;
  FHTestHTTPServer server;
  FHOperationQueuePtr queue;
};
