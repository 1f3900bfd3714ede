// The tracker's low-priority workers: a few threads that run handed-over work in any order.
//
// Thread-safe. shutdown() runs what is already queued, then joins the threads; work handed over
// after it is dropped. A worker thread must not shut down its own worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fhmetrics {

class FHMetricsWorker {
 public:
  FHMetricsWorker(size_t threadCount, const char* threadName);
  ~FHMetricsWorker();
  FHMetricsWorker(const FHMetricsWorker&) = delete;
  FHMetricsWorker& operator=(const FHMetricsWorker&) = delete;

  // False when the worker is shut down and `job` was dropped.
  bool post(std::function<void()> job);
  // Waits until nothing is queued or running; false after `timeoutSeconds` of real time.
  bool waitUntilIdle(double timeoutSeconds);
  void shutdown();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  const char* threadName_;
};

// Names the calling thread (as debuggers and sanitizer reports show it).
void nameCurrentThread(const char* name);

}  // namespace fhmetrics
