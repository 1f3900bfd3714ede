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
  long status = 0;        // of the last answer
  // No answer, a server error, or a redirect that was not followed: the collector may not
  // have the events.
  bool shouldKeepEvents() const { return !answered || status >= 500 || (status / 100 == 3); }
};

// Posts `body` with "Content-Type: application/json" synchronously on the calling thread.
// A 307 or 308 (which repeat the post) is followed, at most 5 times, to a location the
// collector's base URL could name (https, or http to a loopback host, no credentials); other
// redirects are the answer. `timeoutSeconds` holds for the whole post.
PostOutcome postJSON(const std::string& url, const std::string& body, double timeoutSeconds);

// True when `url` is one a post may go to: https, or http to a loopback host, without
// credentials.
bool isAllowedCollectorURL(const std::string& url);

}  // namespace fhmetrics
