// Runs one exchange through the shared HTTP client and waits for its result on the engine's
// run loop (a failed expectation, not a hang, when it does not end in time).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "fhapi/FHMainQueue.h"
#include "platform/FHHTTPClient.h"

inline FHHTTPResult FHTransfer(FHURLRequest request, double seconds = 20) {
  struct Outcome {
    std::mutex mutex;
    bool done = false;
    FHHTTPResult result;
  };
  auto outcome = std::make_shared<Outcome>();
  FHHTTPClient::shared().start(std::move(request), [outcome](FHHTTPResult r) {
    std::lock_guard lock(outcome->mutex);
    outcome->result = std::move(r);
    outcome->done = true;
  });
  EXPECT_TRUE(FHRunLoop::runUntil(
      [&] {
        std::lock_guard lock(outcome->mutex);
        return outcome->done;
      },
      seconds))
      << "the transfer did not end";
  std::lock_guard lock(outcome->mutex);
  return outcome->result;
}
