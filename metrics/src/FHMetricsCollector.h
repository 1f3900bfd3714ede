// The collector's address and the post of one JSON body to it, over libcurl.
#pragma once

#include <optional>
#include <string>

namespace fhmetrics {

// The "/track" address under `baseURL`, or nullopt when `baseURL` is not an https URL, or an
// http URL of a loopback host, without query, fragment or credentials.
std::optional<std::string> collectorTrackURL(const std::string& baseURL);

struct PostOutcome {
  bool answered = false;  // an HTTP answer arrived, whatever its status
  long status = 0;
  // A server error or no answer: the collector may not have the events.
  bool shouldKeepEvents() const { return !answered || status >= 500; }
};

// Posts `body` with "Content-Type: application/json" synchronously on the calling thread.
PostOutcome postJSON(const std::string& url, const std::string& body, double timeoutSeconds);

}  // namespace fhmetrics
