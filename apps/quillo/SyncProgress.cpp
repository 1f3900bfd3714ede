/*
 * Counts what an engine run does and draws the counts as one terminal line. The change intercept
 * block posts the size of the change list; changesBuilt turns that into operations and slices and
 * opens the counting of records, and recordsSaved then adds up the ids of later saves.
 * ProgressLine reads the totals whenever it is asked to draw.
 */
#include "SyncProgress.h"

#include <cmath>
#include <cstdio>

#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHValue.h"

namespace quillo {

namespace {

// The engine's batch calls carry at most this many operations.
constexpr size_t kSliceSize = 50;
// Posted (on the main queue) from the change intercept block with the run's operations. It
// arrives after the announcement of the scan's own save, which marks the records it sends:
// those are no records applied.
constexpr const char* kChangesBuiltNotification = "QuilloSyncChangesBuilt";
constexpr const char* kOperationsKey = "operations";

}  // namespace

SyncProgress::SyncProgress() {
  auto& center = FHNotificationCenter::defaultCenter();
  builtToken_ = center.addObserver(kChangesBuiltNotification, nullptr,
                                   [this](const FHNotification& n) { changesBuilt(n); });
  modifiedToken_ = center.addObserver(FHNotificationAPIModifiedObjectIDsKey, nullptr,
                                      [this](const FHNotification& n) { recordsSaved(n); });
  // Set after the observers, so the first count posted has a receiver. The block captures nothing;
  // the counters change only in the observers.
  FHAPI::shared().setChangeInterceptBlock([](std::vector<std::shared_ptr<FHChange>>& changes) {
    FHAPINotifications::postNotificationOnMainThread(
        {kChangesBuiltNotification, nullptr, {{kOperationsKey, FHValue(changes.size())}}});
  });
}

// The observers capture this, so they must go with it. The block belongs to the shared FHAPI: keep
// one SyncProgress alive at a time, as the end of one clears it for all.
SyncProgress::~SyncProgress() {
  FHAPI::shared().setChangeInterceptBlock(nullptr);
  auto& center = FHNotificationCenter::defaultCenter();
  center.removeObserver(builtToken_);
  center.removeObserver(modifiedToken_);
}

// The queue may hold more requests than this run's slices, and the unsigned subtraction would then
// wrap, hence the 0. With 3 slices and 1 waiting, 2 are answered.
size_t SyncProgress::slicesAnswered() const {
  const size_t waiting = FHAPI::shared().pendingRequestsCount();
  return waiting >= slices_ ? 0 : slices_ - waiting;
}

void SyncProgress::changesBuilt(const FHNotification& n) {
  auto found = n.userInfo.find(kOperationsKey);
  const size_t count =
      found == n.userInfo.end() ? 0 : static_cast<size_t>(found->second.integerValue());
  operations_ += count;
  // Rounds up: 120 operations give 169 / 50 = 3 slices, 50 give 1 and 0 give none.
  slices_ += (count + kSliceSize - 1) / kSliceSize;
  counting_ = true;
}

void SyncProgress::recordsSaved(const FHNotification& n) {
  auto byClient = n.userInfo.find(kFHAPIModifiedTriggeredOnClientKey);
  // A save without the client flag counts as the service's.
  if (!counting_ || (byClient != n.userInfo.end() && byClient->second.boolValue())) return;
  auto ids = n.userInfo.find(kFHAPIModifiedObjectIDsKey);
  if (ids != n.userInfo.end())
    if (auto* list = ids->second.get<FHValue::Array>()) recordsApplied_ += list->size();
}

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string waitingText(double seconds) {
  // Rounded up, so 19.2 shows as 20 and the line does not reach 0 while time is left.
  return "waiting " + std::to_string(static_cast<long>(std::ceil(seconds))) +
         " s for the service's rate limit";
}

void ProgressLine::show(const RunKind& kind, const SyncProgress& progress) {
  if (!shown_) return;
  std::string text = std::string(kind.name) + "ing: ";
  // Worked out at each call, so the shown wait counts down.
  const double wait = waitUntil_ ? waitUntil_->timeIntervalSinceDate(FHDate::date()) : 0;
  if (progress.slices() == 0 && wait > 0)
    text += waitingText(wait);
  else if (progress.slices() == 0)
    text += "looking for changes";
  else
    text += std::to_string(progress.slicesAnswered()) + " of " +
            plural(progress.slices(), "slice", "slices") + " sent, " +
            plural(progress.recordsApplied(), "record", "records") + " applied";
  showText(text);
}

void ProgressLine::showText(const std::string& text) {
  if (!shown_) return;
  // Returns to the line's start and erases it, so a shorter text leaves no remains. Without a
  // newline the flush is needed to make it appear.
  std::fprintf(stdout, "\r\033[K%s", text.c_str());
  std::fflush(stdout);
  visible_ = true;
}

void ProgressLine::clear() {
  // Makes a second call do nothing, as when the destructor follows an explicit clear().
  if (!visible_) return;
  std::fprintf(stdout, "\r\033[K");
  std::fflush(stdout);
  visible_ = false;
}

}  // namespace quillo
