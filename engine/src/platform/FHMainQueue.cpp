#include "fhapi/FHMainQueue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/FHMainQueueInternal.h"

namespace {

struct MainThreadState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> blocks;
  FHMainDispatcher dispatcher;
  bool hasHostThread = false;
  std::thread::id hostThread;
};

MainThreadState& state() {
  static auto* s = new MainThreadState();  // never destroyed: posts may come during exit
  return *s;
}

bool isInitialThread() {
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

using Clock = std::chrono::steady_clock;

// Takes the next block, waiting until `deadline` at most; empty when none came.
std::function<void()> nextBlock(Clock::time_point deadline) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.wake.wait_until(lock, deadline, [&] { return !s.blocks.empty(); })) return nullptr;
  auto block = std::move(s.blocks.front());
  s.blocks.pop_front();
  return block;
}

}  // namespace

void FHInstallMainDispatcher(FHMainDispatcher dispatcher, std::thread::id mainThread) {
  auto& s = state();
  std::deque<std::function<void()>> stranded;
  {
    std::lock_guard lock(s.mutex);
    s.hasHostThread = static_cast<bool>(dispatcher);
    s.hostThread = mainThread;
    s.dispatcher = dispatcher;
    // Blocks posted before the host took over would otherwise wait for a run loop nobody runs.
    if (dispatcher) stranded.swap(s.blocks);
  }
  for (auto& block : stranded) dispatcher(std::move(block));
}

bool FHIsMainThread() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.hasHostThread) return std::this_thread::get_id() == s.hostThread;
  }
  return isInitialThread();
}

void FHPostToMainThread(std::function<void()> block) {
  auto& s = state();
  FHMainDispatcher dispatcher;
  {
    std::lock_guard lock(s.mutex);
    if (!s.dispatcher) {
      s.blocks.push_back(std::move(block));
      s.wake.notify_all();
      return;
    }
    dispatcher = s.dispatcher;
  }
  dispatcher(std::move(block));
}

bool FHRunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    if (done && done()) return true;
    if (Clock::now() >= deadline) return false;
    // Wake up now and then so a condition set by another thread is seen without a post.
    auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
    if (auto block = nextBlock(slice)) block();
  }
}

void FHRunLoop::runFor(double seconds) {
  runUntil(nullptr, seconds);
}

size_t FHRunLoop::runPending() {
  std::deque<std::function<void()>> now;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    now.swap(s.blocks);
  }
  for (auto& block : now) block();
  return now.size();
}
