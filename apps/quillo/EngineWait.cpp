#include "EngineWait.h"

#include "HostRunLoop.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHMainQueue.h"

namespace quillo {

namespace {

constexpr std::chrono::seconds kBound{1800};
constexpr double kTickSeconds = 0.1;
constexpr int kMaxSettlingRounds = 100;
// Delivered on the sync manager's queue: once it arrives, what was handed to that queue before
// has been done.
constexpr const char* kSyncQueueBarrierNotification = "QuilloSyncQueueBarrier";

}  // namespace

EngineWait::EngineWait(std::function<void()> onTick)
    : onTick_(std::move(onTick)), deadline_(std::chrono::steady_clock::now() + kBound) {
  barrierToken_ = FHNotificationCenter::defaultCenter().addObserver(
      kSyncQueueBarrierNotification, nullptr,
      [reached = barrierReached_](const FHNotification&) { reached->store(true); },
      fh_sync_manager_processing_queue());
}

EngineWait::~EngineWait() {
  FHNotificationCenter::defaultCenter().removeObserver(barrierToken_);
}

bool EngineWait::quiet(const std::function<bool()>& answered) const {
  auto& api = FHAPI::shared();
  return answered() && !api.isSyncing() && api.pendingRequestsCount() == 0 &&
         api.rememberedSyncBlocks().empty();
}

bool EngineWait::until(const std::function<bool()>& answered) {
  for (int round = 0; round < kMaxSettlingRounds; ++round) {
    if (!runUntil([&] { return quiet(answered); })) return false;
    // What the sync manager still holds may answer more callers or start a follow-up run
    // (a failed slice's edits are merged back there after the caller heard of the failure).
    barrierReached_->store(false);
    FHNotificationCenter::defaultCenter().post({kSyncQueueBarrierNotification});
    if (!runUntil([this] { return barrierReached_->load(); })) return false;
    HostRunLoop::main().drain();
    if (quiet(answered)) return true;
  }
  return false;
}

bool EngineWait::runUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (onTick_) onTick_();
    if (std::chrono::steady_clock::now() > deadline_) return false;
    FHRunLoop::runUntil(done, kTickSeconds);
    // The actions of answered sheets wait here.
    HostRunLoop::main().drain();
  }
  return true;
}

}  // namespace quillo
