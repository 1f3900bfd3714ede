#include "fhmetrics/FHMetrics.h"

#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "FHMetricsActivityCenter.h"
#include "FHMetricsBacklog.h"
#include "FHMetricsCollector.h"
#include "FHMetricsJSON.h"
#include "FHMetricsPropertyList.h"
#include "FHMetricsSystem.h"
#include "FHMetricsWorker.h"

using namespace fhmetrics;

const char* const FHMetrics::kDefaultCollectorBaseURL = "https://metrics.fernhollow.com";
const char* const FHMetrics::kCollectorURLVariable = "FHMETRICS_COLLECTOR_URL";
const char* const FHMetrics::kUnregisteredUIDKey = "FHMetricsUnregisteredUID";

namespace {

// The backlog and the defaults are files of the user, shared by every tracker of the process.
// Lock order: post turn, then file, then a tracker's own mutex; defaults, then a tracker's own.
std::mutex& backlogFileMutex() {
  static std::mutex mutex;
  return mutex;
}

// Posts take turns: two posts reading the same backlog would send its events twice.
std::mutex& postTurnMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& defaultsMutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr size_t kWorkerThreads = 2;
constexpr const char* kBacklogFileName = "FHMetrics.plog";
constexpr const char* kDefaultsFile = "/fhmetrics/defaults.plist";

FHMetricsValue storableValue(const FHMetricsValue& value);

FHMetricsDictionary storableDictionary(const FHMetricsDictionary& dictionary) {
  FHMetricsDictionary result;
  for (const auto& [key, value] : dictionary) {
    result.set(storableText(key), storableValue(value));
  }
  return result;
}

// Texts are made what the backlog keeps when they are tracked (well-formed UTF-8, U+0000 as
// U+FFFD), so the post carries exactly what was tracked, whatever way it goes.
FHMetricsValue storableValue(const FHMetricsValue& value) {
  if (const auto* text = value.get<std::string>()) return storableText(*text);
  if (const auto* dictionary = value.get<FHMetricsDictionary>()) {
    return storableDictionary(*dictionary);
  }
  if (const auto* array = value.get<FHMetricsArray>()) {
    FHMetricsArray result;
    result.reserve(array->size());
    for (const FHMetricsValue& item : *array) result.push_back(storableValue(item));
    return result;
  }
  return value;
}

std::string environmentCollectorURL() {
  const char* value = std::getenv(FHMetrics::kCollectorURLVariable);
  return value && *value ? value : FHMetrics::kDefaultCollectorBaseURL;
}

}  // namespace

struct FHMetrics::State : std::enable_shared_from_this<State> {
  std::string backlogPath;
  std::string defaultsPath;
  std::shared_ptr<FHMetricsClock> clock;
  std::shared_ptr<FHMetricsWorker> worker;
  double requestTimeoutSeconds = 60;
  uint64_t activityToken = 0;

  mutable std::mutex mutex;
  std::string collectorBaseURL;
  std::optional<std::string> trackURL;  // none while the base URL is unusable
  std::optional<FHMetricsDictionary> defaultProperties;
  std::string productVersion;
  std::optional<std::string> sessionKey;
  std::optional<std::string> userID;
  std::optional<std::string> unregisteredUID;
  // Events not yet in the backlog, oldest first. Each has a number: the first one's is
  // firstPendingNumber, the others follow. Events numbered below flushRequestedUpTo are
  // promised to a flush already, so further events do not start another flush of them; they
  // stay here until they are in the file, so a resign meanwhile writes each exactly once.
  std::deque<FHMetricsEvent> pending;
  uint64_t firstPendingNumber = 0;
  uint64_t flushRequestedUpTo = 0;
  bool appIsActive = false;
  bool shouldSubmitData = false;

  std::string currentUserID() {
    {
      std::lock_guard lock(mutex);
      if (userID) return *userID;
      if (unregisteredUID) return *unregisteredUID;
    }
    std::lock_guard defaults(defaultsMutex());
    std::optional<std::string> stored = readDefaultsString(defaultsPath, kUnregisteredUIDKey);
    if (!stored || stored->empty()) {
      stored = "unregistered:" + newUUIDText();
      // Should the write fail, the identifier still holds for the life of the process.
      writeDefaultsString(defaultsPath, kUnregisteredUIDKey, *stored);
    }
    std::lock_guard lock(mutex);
    if (!unregisteredUID) unregisteredUID = *stored;
    return *unregisteredUID;
  }

  std::string currentSessionKey() {
    std::lock_guard lock(mutex);
    if (!sessionKey) sessionKey = newUUIDText().substr(0, 23);
    return *sessionKey;
  }

  FHMetricsDictionary currentDefaultProperties() {
    std::lock_guard lock(mutex);
    if (!defaultProperties) {
      defaultProperties = FHMetricsDictionary{
          {"platform", "Mac"},
          {"sender", "Mac"},
          {"mac:hardware", FHMetricsValidUTF8(macMachineName())},
          {"mac:version", kernelVersion()},
          {"language", preferredLanguage()},
          {"product_version", productVersion},
      };
    }
    return *defaultProperties;
  }

  void track(std::string_view name, const FHMetricsDictionary& properties) {
    FHMetricsEvent event;
    event.name = storableText(name);
    event.time = std::llround(clock->now());
    event.properties = storableDictionary(properties);
    event.properties.set("uid", currentUserID());
    event.properties.set("session", currentSessionKey());
    uint64_t flushUpTo = 0;
    {
      std::lock_guard lock(mutex);
      pending.push_back(std::move(event));
      uint64_t end = firstPendingNumber + pending.size();
      uint64_t unpromised = end - std::max(firstPendingNumber, flushRequestedUpTo);
      if (unpromised > kMaxPendingEvents) flushRequestedUpTo = flushUpTo = end;
    }
    if (flushUpTo) {
      worker->post([self = shared_from_this(), flushUpTo] { self->writePending(flushUpTo); });
    }
  }

  // Moves the pending events numbered below `upTo` into the backlog. Events that cannot be
  // written stay pending, so the next flush or resign tries them again.
  void writePending(uint64_t upTo) {
    std::lock_guard file(backlogFileMutex());
    std::vector<FHMetricsEvent> batch;
    {
      std::lock_guard lock(mutex);
      if (upTo > firstPendingNumber) {
        size_t count =
            static_cast<size_t>(std::min<uint64_t>(upTo - firstPendingNumber, pending.size()));
        batch.assign(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(count));
      }
    }
    // Holding the file lock, nothing but new events at the end can change `pending` meanwhile.
    if (batch.empty() || !appendToBacklog(backlogPath, batch)) return;
    std::lock_guard lock(mutex);
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(batch.size()));
    firstPendingNumber += batch.size();
  }

  void scheduleSubmit() {
    std::weak_ptr<State> weak = shared_from_this();
    clock->schedule(clock->now() + kSubmitDelaySeconds, [weak] {
      if (std::shared_ptr<State> self = weak.lock()) {
        self->worker->post([self] { self->submit(nullptr); });
      }
    });
  }

  void maybeSubmit() {
    {
      std::lock_guard lock(mutex);
      if (!appIsActive || !shouldSubmitData) return;
    }
    scheduleSubmit();
  }

  void submit(const std::function<void()>& completion) {
    std::lock_guard turn(postTurnMutex());
    BacklogSnapshot snapshot;
    {
      std::lock_guard file(backlogFileMutex());
      snapshot = readBacklog(backlogPath);
    }
    if (snapshot.itemCount == 0) return;
    std::string body = payloadJSON(currentDefaultProperties(), snapshot.events);
    std::optional<std::string> url;
    {
      std::lock_guard lock(mutex);
      url = trackURL;
    }
    PostOutcome outcome = url ? postJSON(*url, body, requestTimeoutSeconds) : PostOutcome{};
    if (!outcome.shouldKeepEvents()) {
      // Only what this post carried: events appended since then stay for the next one.
      std::lock_guard file(backlogFileMutex());
      removeReadBacklogItems(backlogPath, snapshot);
    }
    if (completion) completion();
  }

  void willQuit() {
    writePending(UINT64_MAX);
    bool submitting;
    {
      std::lock_guard lock(mutex);
      submitting = shouldSubmitData;
    }
    if (submitting) scheduleSubmit();
  }

  void didBecomeActive() {
    {
      std::lock_guard lock(mutex);
      appIsActive = true;
    }
    maybeSubmit();
  }
};

FHMetrics& FHMetrics::shared() {
  static FHMetrics* instance = new FHMetrics();  // lives until the process ends
  return *instance;
}

FHMetrics::FHMetrics(FHMetricsOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.backlogPath = options.dataDirectory.value_or(xdgDataHome()) + "/" + kBacklogFileName;
  s.defaultsPath = options.configDirectory.value_or(xdgConfigHome()) + kDefaultsFile;
  s.clock = options.clock ? options.clock : FHMetricsClock::current();
  s.requestTimeoutSeconds = options.requestTimeoutSeconds;
  // An unusable setting keeps every event in the backlog until a usable one is set.
  s.collectorBaseURL = options.collectorBaseURL.value_or(environmentCollectorURL());
  s.trackURL = collectorTrackURL(s.collectorBaseURL);
  s.worker = std::make_shared<FHMetricsWorker>(kWorkerThreads, "fhmetrics.work");
  if (options.observeApplicationActivity) {
    std::weak_ptr<State> weak = state_;
    s.activityToken = addActivityListener([weak](FHMetricsApplicationActivity activity) {
      std::shared_ptr<State> self = weak.lock();
      if (!self) return;
      if (activity == FHMetricsApplicationActivity::DidBecomeActive) {
        self->didBecomeActive();
      } else {
        self->willQuit();
      }
    });
  }
}

FHMetrics::~FHMetrics() {
  if (state_->activityToken) removeActivityListener(state_->activityToken);
  state_->worker->shutdown();
}

void FHMetrics::track(const char* name, const FHMetricsDictionary& properties) {
  state_->track(name ? std::string_view(name) : std::string_view(), properties);
}

void FHMetrics::track(std::string_view name, const FHMetricsDictionary& properties) {
  state_->track(name, properties);
}

void FHMetrics::startSubmittingData() {
  {
    std::lock_guard lock(state_->mutex);
    state_->shouldSubmitData = true;
  }
  state_->maybeSubmit();
}

void FHMetrics::startSession() {
  std::lock_guard lock(state_->mutex);
  state_->sessionKey.reset();
}

void FHMetrics::setUserID(std::optional<std::string> userID) {
  std::lock_guard lock(state_->mutex);
  state_->userID = std::move(userID);
}

std::string FHMetrics::userID() {
  return state_->currentUserID();
}

void FHMetrics::maybeSubmitEvents() {
  state_->maybeSubmit();
}

void FHMetrics::submitEventsWithCompletion(const std::function<void()>& completion) {
  state_->submit(completion);
}

bool FHMetrics::appendEventsToBacklog(const std::vector<FHMetricsEvent>& events) {
  std::lock_guard file(backlogFileMutex());
  return fhmetrics::appendToBacklog(state_->backlogPath, events);
}

void FHMetrics::macAppWillQuit() {
  state_->willQuit();
}

void FHMetrics::appDidBecomeActive() {
  state_->didBecomeActive();
}

FHMetricsDictionary FHMetrics::defaultProperties() {
  return state_->currentDefaultProperties();
}

void FHMetrics::setProductVersion(std::string version) {
  std::lock_guard lock(state_->mutex);
  if (state_->defaultProperties) state_->defaultProperties->set("product_version", version);
  state_->productVersion = std::move(version);
}

std::string FHMetrics::sessionKey() {
  return state_->currentSessionKey();
}

std::string FHMetrics::backLogFileName() const {
  return state_->backlogPath;
}

std::vector<FHMetricsEvent> FHMetrics::pendingEvents() const {
  std::lock_guard lock(state_->mutex);
  return {state_->pending.begin(), state_->pending.end()};
}

bool FHMetrics::appIsActive() const {
  std::lock_guard lock(state_->mutex);
  return state_->appIsActive;
}

bool FHMetrics::shouldSubmitData() const {
  std::lock_guard lock(state_->mutex);
  return state_->shouldSubmitData;
}

void FHMetrics::setCollectorBaseURL(const std::string& url) {
  std::optional<std::string> trackURL = collectorTrackURL(url);
  if (!trackURL) {
    // The text is left out of the message: it may hold credentials.
    throw std::invalid_argument(
        "FHMetrics: the collector's URL must be https, or http to a loopback host, without "
        "query, fragment or credentials");
  }
  std::lock_guard lock(state_->mutex);
  state_->collectorBaseURL = url;
  state_->trackURL = std::move(trackURL);
}

std::string FHMetrics::collectorBaseURL() const {
  std::lock_guard lock(state_->mutex);
  return state_->collectorBaseURL;
}

bool FHMetrics::waitForBackgroundWork(double timeoutSeconds) {
  return state_->worker->waitUntilIdle(timeoutSeconds);
}

std::string FHMetrics::makeUUID() {
  return newUUIDText();
}

std::string FHMetrics::macMachineName() {
  static const std::string name = readMachineName();
  return name;
}
