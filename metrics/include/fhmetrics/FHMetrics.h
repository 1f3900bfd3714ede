// FHMetrics: records the application's interface events and posts them to the collector.
//
// Events are kept in memory, moved to the backlog ("FHMetrics.plog" in the user's XDG data
// folder and the numbered files of "FHMetrics.plog.d" beside it: binary property lists that any
// reader takes) once more than 100 are pending and whenever the application resigns or quits,
// and posted as one JSON array to the collector's "/track" once the application has become
// active and allowed submission. An event leaves the backlog only when a post of it was
// answered with neither a server error nor a redirect that was not followed (307 and 308 are
// followed to https, or to http on a loopback host); other posts are repeated with the next
// one. Texts are kept as tracked, except bytes that are no UTF-8 and U+0000, which become
// U+FFFD when tracked.
//
//   FHMetrics& metrics = FHMetrics::shared();
//   metrics.setProductVersion("1.4.2");
//   metrics.track(kFHMetricsEventTaskCreated, {{kFHMetricsPropertyListID, "42"}});
//   metrics.startSubmittingData();
//
// Settings read when a tracker is made: XDG_DATA_HOME (the backlog's folder), XDG_CONFIG_HOME
// (where the unregistered identifier is kept) and FHMETRICS_COLLECTOR_URL (the collector's base
// URL: https, or plain http to a loopback address).
//
// Thread-safety: every member function may be called from any thread; the application calls
// them from its main thread. File writes of flushes and all posts run on the tracker's own
// low-priority worker threads; posts block a worker, never the caller, except
// submitEventsWithCompletion(), which posts on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhmetrics/FHMetricsActivity.h"
#include "fhmetrics/FHMetricsClock.h"
#include "fhmetrics/FHMetricsEvents.h"
#include "fhmetrics/FHMetricsExport.h"
#include "fhmetrics/FHMetricsValue.h"

// How a tracker is made. A field left empty takes the setting from the environment.
struct FHMETRICS_EXPORT FHMetricsOptions {
  // Folder of the backlog file; XDG_DATA_HOME, else ~/.local/share.
  std::optional<std::string> dataDirectory;
  // Folder of the stored unregistered identifier; XDG_CONFIG_HOME, else ~/.config.
  std::optional<std::string> configDirectory;
  // The collector's base URL; FHMETRICS_COLLECTOR_URL, else the product's collector.
  std::optional<std::string> collectorBaseURL;
  // Time and delays; FHMetricsClock::current().
  std::shared_ptr<FHMetricsClock> clock;
  // Listen to FHMetricsPostApplicationActivity().
  bool observeApplicationActivity = true;
  // Longest a post may take, connection included.
  double requestTimeoutSeconds = 60;
};

class FHMETRICS_EXPORT FHMetrics {
 public:
  // Pending events that trigger a flush to the backlog when exceeded.
  static constexpr size_t kMaxPendingEvents = 100;
  // Delay between an activity change and the post it schedules.
  static constexpr double kSubmitDelaySeconds = 3.7;
  // The collector's base URL when no setting names one.
  static const char* const kDefaultCollectorBaseURL;
  // The environment variable of the collector's base URL.
  static const char* const kCollectorURLVariable;
  // The user-defaults key of the stored unregistered identifier.
  static const char* const kUnregisteredUIDKey;

  // The tracker of the process, made on first use with the environment's settings and kept
  // until the process ends.
  static FHMetrics& shared();

  explicit FHMetrics(FHMetricsOptions options = {});
  // Stops listening, drops posts not yet due, and waits for the flushes and posts already
  // handed to the workers. Events still pending in memory are not written: the application's
  // resign or quit does that.
  ~FHMetrics();
  FHMetrics(const FHMetrics&) = delete;
  FHMetrics& operator=(const FHMetrics&) = delete;

  // Records one event; a null or empty name records an empty name. The properties' "uid" and
  // "session" are replaced by userID() and sessionKey().
  void track(const char* name, const FHMetricsDictionary& properties = {});
  void track(std::string_view name, const FHMetricsDictionary& properties = {});

  // Allows posts from now on (there is no way back) and schedules one if the application is
  // active.
  void startSubmittingData();
  // The next event gets a new session key.
  void startSession();

  // The host's user identifier; nullopt goes back to the stored unregistered identifier.
  void setUserID(std::optional<std::string> userID);
  // The identifier events carry: the host's, else "unregistered:" and 32 hexadecimal digits,
  // made once and kept under kUnregisteredUIDKey across restarts.
  std::string userID();

  // Schedules a post kSubmitDelaySeconds from now, on a worker, when the application is active
  // and submission is allowed.
  void maybeSubmitEvents();
  // Posts the whole backlog on the calling thread, then clears from the backlog what the post
  // carried unless the exchange failed, the collector answered with a server error (5xx), or a
  // redirect was left unfollowed (3xx).
  // `completion` runs on the calling thread after the post; with an empty or missing backlog
  // nothing is sent and `completion` is not called.
  void submitEventsWithCompletion(const std::function<void()>& completion);
  // Adds `events` at the end of the backlog, in new files (each written whole, then named); the
  // files already there are not touched, so the cost is that of the events added. False when
  // a file could not be written; the backlog is then unchanged.
  bool appendEventsToBacklog(const std::vector<FHMetricsEvent>& events);

  // Activity handlers. Resign and quit write the pending events to the backlog at once and,
  // when submission is allowed, schedule a post; becoming active schedules a post.
  void macAppWillQuit();
  void appDidBecomeActive();

  // "platform", "sender", "mac:hardware", "mac:version", "language", "product_version": the
  // object at the head of every post. Built on first use.
  FHMetricsDictionary defaultProperties();
  // The application's version, sent as "product_version".
  void setProductVersion(std::string version);
  // 23 hexadecimal digits, made when first needed and again after startSession().
  std::string sessionKey();
  // Full path of the backlog's first file; the others are the numbered files of the folder of
  // the same name with ".d" added.
  std::string backLogFileName() const;
  // Events tracked and not yet in the backlog, oldest first.
  std::vector<FHMetricsEvent> pendingEvents() const;
  bool appIsActive() const;
  bool shouldSubmitData() const;

  // Sets the collector's base URL ("https://host[:port][/path]", or "http://" with a loopback
  // host). Throws std::invalid_argument for anything else and keeps the old one.
  void setCollectorBaseURL(const std::string& url);
  std::string collectorBaseURL() const;

  // Waits until the workers have nothing queued or running; false when `timeoutSeconds` of real
  // time passed first. For a host that wants the backlog written before it exits, and tests.
  bool waitForBackgroundWork(double timeoutSeconds);

  // A new UUID's 32 upper-case hexadecimal digits.
  static std::string makeUUID();
  // The machine's product name (DMI), read once per process; empty when the system has none.
  static std::string macMachineName();

 private:
  struct State;
  std::shared_ptr<State> state_;
};
