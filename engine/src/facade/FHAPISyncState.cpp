// FHAPI: the sync bookkeeping the request outcomes rely on: progress state, the callers
// waiting for a run, and the end of a run.
#include <algorithm>

#include "facade/FHAPIInternal.h"
#include "fhapi/FHAppConfig.h"
#include "platform/FHDispatchQueue.h"

int FHAPI::syncProgressState() const {
  return impl_->syncProgressState;
}

void FHAPI::setSyncProgressState(int state) {
  impl_->syncProgressState = state;
}

bool FHAPI::isSyncing() const {
  return impl_->syncProgressState != FHSyncProgressIdle;
}

std::optional<FHDate> FHAPI::lastSyncTimestamp() const {
  return FHAppConfig::lastSuccessfulSyncDate();
}

FHDate FHAPI::lastSyncEnqueuedTime() const {
  return impl_->lastSyncEnqueuedTime;
}

void FHAPI::setLastSyncEnqueuedTime(FHDate date) {
  impl_->lastSyncEnqueuedTime = date;
}

std::vector<FHRememberedSyncEntry>& FHAPI::rememberedSyncBlocks() {
  return impl_->rememberedSyncBlocks;
}

FHRememberedSyncEntry FHAPI::rememberSyncSuccessBlock(FHSyncSuccessBlock success,
                                                      FHSyncFailureBlock failure) {
  auto entry = std::make_shared<FHRememberedSyncBlocks>();
  entry->success = success ? std::move(success) : [] {};
  entry->failure = failure ? std::move(failure) : [](const std::optional<FHError>&) {};
  impl_->rememberedSyncBlocks.push_back(entry);
  return entry;
}

namespace {

// Takes the pairs up to and including `entry` off the front of `list` (all of them when no
// entry is given) and calls `call` on each, in order. An entry no longer in the list was
// answered already, by the failure of a later slice: its batch completing late must not answer
// the callers of a newer run, whose batches may still fail. The list is cut first, so a block
// that remembers new callers does not disturb the walk.
template <typename Call>
void callTill(std::vector<FHRememberedSyncEntry>& list, const FHRememberedSyncEntry& entry,
              Call call) {
  auto end = std::find(list.begin(), list.end(), entry);
  if (entry && end == list.end()) return;
  if (end != list.end()) ++end;
  std::vector<FHRememberedSyncEntry> due(list.begin(), end);
  list.erase(list.begin(), end);
  for (const auto& pair : due) call(*pair);
}

}  // namespace

void FHAPI::callAllRememberedSyncSuccessBlocksTill(const FHRememberedSyncEntry& entry) {
  callTill(impl_->rememberedSyncBlocks, entry,
           [](const FHRememberedSyncBlocks& pair) { pair.success(); });
}

void FHAPI::callAllRememberedSyncFailureBlocksTill(const FHRememberedSyncEntry& entry,
                                                   const std::optional<FHError>& error) {
  callTill(impl_->rememberedSyncBlocks, entry,
           [&error](const FHRememberedSyncBlocks& pair) { pair.failure(error); });
}

void FHAPI::checkSyncProgressStateAndMaybeTriggerAnotherPushObjects() {
  int state = impl_->syncProgressState;
  if (state != FHSyncProgressPushRequested && state != FHSyncProgressFullSyncRequested) {
    impl_->syncProgressState = FHSyncProgressIdle;
    return;
  }
  FHSyncType type = state == FHSyncProgressFullSyncRequested ? FHSyncTypeFull : FHSyncTypePush;
  FHDispatchAsyncMain([this, type] {
    impl_->syncProgressState = FHSyncProgressIdle;
    startFollowUpSync(type);
  });
}

void FHAPI::startFollowUpSync(FHSyncType type) {
  // The callers still waiting are remembered already; the run that follows answers them.
  syncWithType(type, false, nullptr, nullptr);
}
