// FHAPI: the online flag, kept current by a monitor of the service's host.
#include "facade/FHAPIInternal.h"
#include "fhapi/FHAPINotifications.h"
#include "platform/FHReport.h"

bool FHAPI::monitorsReachability() const {
  return impl_->reachability != nullptr;
}

// Turning monitoring off drops the monitor but leaves the online flag at its last value.
void FHAPI::setMonitorsReachability(bool on) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!on) {
    impl_->reachability.reset();
    return;
  }
  // A running monitor is kept as it is; a changed check interval takes effect only after switching
  // off and on again.
  if (impl_->reachability) return;
  auto baseURL = FHRequest::baseURL();  // reports an unknown environment itself
  if (!baseURL) return;
  FHReachability::Options options;
  options.checkInterval = impl_->reachabilityCheckInterval;
  impl_->reachability =
      FHReachability::monitorForURL(*baseURL, options, [this](FHReachability::Status status) {
        bool online = status == FHReachability::Status::Reachable;
        // The flag is set before the post, so observers that read it find the new state.
        impl_->hasOnlineConnection = online;
        FHAPINotifications::postConnectionStatusNotificationWithSender(online);
      });
  if (!impl_->reachability) FH_ELOG("No host to monitor in the base URL", *baseURL, "(null)");
}

FHReachability* FHAPI::reachabilityHTTPClient() const {
  return impl_->reachability.get();
}

bool FHAPI::hasOnlineConnection() const {
  return impl_->hasOnlineConnection;
}

void FHAPI::setHasOnlineConnection(bool value) {
  // Unlike the monitor's callback, this posts no notification.
  impl_->hasOnlineConnection = value;
}

double FHAPI::reachabilityCheckInterval() const {
  return impl_->reachabilityCheckInterval;
}

void FHAPI::setReachabilityCheckInterval(double seconds) {
  // Zero, negative and NaN intervals fall back to 5 seconds: -3 becomes 5.0, while 0.5 is kept.
  impl_->reachabilityCheckInterval = seconds > 0 ? seconds : 5.0;
}
