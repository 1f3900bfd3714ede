// Dispatch queues: serial queues with labels, the main queue and the global queues.
//
// A serial queue runs its blocks one at a time, in the order they were submitted, on a thread
// of its own named after its label (so debuggers and sanitizer reports read like the code).
// Everything a block wrote is visible to the next block of the same queue. Queues are shared
// objects: the engine's process-wide queues are made once and never released; a queue that is
// released finishes the blocks already submitted first.
//
//   auto q = FHDispatchQueue::createSerial("com.fernhollow.fhapiengine.logging");
//   q->async([] { ... });
//   q->after(3.7, [] { ... });   // 3.7 s on FHClock::current()
//
// sync() on the queue the caller is already running on would deadlock; it is reported as an
// assertion and the block runs inline instead.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fhapi/FHDate.h"

enum class FHQueuePriority { High, Default, Low, Background };

class FHDispatchQueue : public std::enable_shared_from_this<FHDispatchQueue> {
 public:
  virtual ~FHDispatchQueue() = default;

  // A new serial queue. `target` is kept for the platform's sake; its priority is taken over.
  static std::shared_ptr<FHDispatchQueue> createSerial(
      std::string label, std::shared_ptr<FHDispatchQueue> target = nullptr);
  // The queue of the main thread (see FHMainQueue.h).
  static std::shared_ptr<FHDispatchQueue> main();
  // A process-wide concurrent queue of that priority.
  static std::shared_ptr<FHDispatchQueue> global(FHQueuePriority priority);
  // The queue whose block the calling thread is running, or nullptr.
  static FHDispatchQueue* current();

  const std::string& label() const { return label_; }
  FHQueuePriority priority() const { return priority_; }

  virtual void async(std::function<void()> block) = 0;
  // Runs `block` on the queue and waits for it.
  virtual void sync(const std::function<void()>& block);
  // Runs `block` on the queue once `delay` seconds have passed on FHClock::current().
  void after(FHTimeInterval delay, std::function<void()> block);
  // True when the calling thread is running a block of this queue.
  virtual bool isCurrent() const;

 protected:
  FHDispatchQueue(std::string label, FHQueuePriority priority)
      : label_(std::move(label)), priority_(priority) {}

 private:
  std::string label_;
  FHQueuePriority priority_;
};

using FHDispatchQueuePtr = std::shared_ptr<FHDispatchQueue>;

// Shorthands in the platform's spelling.
inline void FHDispatchAsync(const FHDispatchQueuePtr& q, std::function<void()> block) {
  q->async(std::move(block));
}
inline void FHDispatchAsyncMain(std::function<void()> block) {
  FHDispatchQueue::main()->async(std::move(block));
}

// One-time initialisation: `block` runs once per token, the first caller's; later and
// concurrent callers return once it has finished. A block that throws leaves the token unused,
// so the next caller tries again.
using FHDispatchOnceToken = std::once_flag;
template <typename Block>
void FHDispatchOnce(FHDispatchOnceToken& token, Block&& block) {
  std::call_once(token, std::forward<Block>(block));
}
