#include "FHMetricsWorker.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace fhmetrics {

void nameCurrentThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

FHMetricsWorker::FHMetricsWorker(size_t threadCount, const char* threadName)
    : threadName_(threadName) {
  threads_.reserve(threadCount);
  for (size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { run(); });
}

FHMetricsWorker::~FHMetricsWorker() {
  shutdown();
}

bool FHMetricsWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool FHMetricsWorker::waitUntilIdle(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                        [this] { return jobs_.empty() && running_ == 0; });
}

void FHMetricsWorker::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void FHMetricsWorker::run() {
  nameCurrentThread(threadName_);
  // Background work should never compete with the application for the processor; a failure
  // only leaves the thread at normal priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and everything queued has run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // release what the job held before counting it done
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace fhmetrics
