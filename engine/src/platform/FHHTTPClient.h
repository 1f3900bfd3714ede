// FHHTTPClient: the engine's HTTP transport. One libcurl multi handle, driven by one network
// thread ("com.fernhollow.fhapiengine.network") that does all socket input and output.
//
//   FHURLRequest request{.url = "http://127.0.0.1:8080/me"};
//   auto id = FHHTTPClient::shared().start(request, [](FHHTTPResult result) { ... });
//   FHHTTPClient::shared().cancel(id);   // completion then gets -999, promptly
//
// Contract:
// - The completion runs exactly once per started transfer, on the network thread: with the
//   response (status, all header fields, body bytes) or with a transport error in
//   kFHHTTPClientErrorDomain (-999 cancelled, -1001 timed out, -1004 cannot connect,
//   -1005 connection lost, -1000 bad URL, ...). A status outside 200-299 is not an error
//   here: that is HTTP logic, left to the caller. The completion must be quick (it blocks
//   every other transfer); hand heavy work to another queue.
// - Time-outs: the whole exchange (request.timeoutInterval) and, separately, a transfer that
//   moves less than one byte a second for request.lowSpeedTimeInterval.
// - Bodies are decoded from gzip/deflate when the request's "Accept-Encoding" asked for it.
//   A body that grows beyond request.maximumResponseBodySize once decoded (an endless answer,
//   a compression bomb) ends the exchange at once with
//   FHHTTPClientErrorDataLengthExceedsMaximum; memory running out while a body arrives ends
//   it with FHHTTPClientErrorUnknown ("out of memory"). No exception ever leaves a libcurl
//   callback.
// - Redirects (301, 302, 303, 307, 308; at most 5, then FHHTTPClientErrorHTTPTooManyRedirects)
//   are followed only to http and https. Within the same origin they keep the usual meaning
//   (303, and 301/302 of a POST, go on as a GET without body; 307 and 308 repeat the method
//   and body). To another origin only a GET is followed, without its "Authorization" and
//   "Cookie" fields; any other method fails with FHHTTPClientErrorRedirectRefused, so a body
//   (which may hold a password) never reaches a host the caller did not name.
// - No signals: the resolver runs in its own threads (no SIGALRM), and SIGPIPE is blocked on
//   the network thread instead of being ignored for the whole process.
// - A URL with spaces or control characters, or a header field that could start a line of
//   its own, is refused (bad URL) before anything is sent.
//
// Thread-safety: start(), cancel() and perform() may be called from any thread, including
// from a completion. The client is a process-wide singleton that is never destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "fhapi/FHError.h"
#include "fhapi/FHHTTPMessage.h"

struct FHHTTPResult {
  std::optional<FHHTTPResponse> response;  // set when a response arrived
  std::string body;                        // the (decoded) body bytes
  std::optional<FHError> error;            // set exactly when the transfer failed
};

class FHHTTPClient {
 public:
  using TransferID = std::uint64_t;  // never 0
  using Completion = std::function<void(FHHTTPResult)>;

  static FHHTTPClient& shared();

  // Begins the exchange; returns its id for cancel().
  TransferID start(FHURLRequest request, Completion completion);
  // Ends the transfer now: its completion gets -999. Unknown or finished ids do nothing.
  void cancel(TransferID id);
  // Runs `block` on the network thread, after the work handed over before it.
  void perform(std::function<void()> block);
  // True on the network thread.
  bool isNetworkThread() const;

  // Number of transfers started and not yet completed (for tests and diagnostics).
  size_t activeTransferCount() const;

  FHHTTPClient(const FHHTTPClient&) = delete;
  FHHTTPClient& operator=(const FHHTTPClient&) = delete;

 private:
  FHHTTPClient();
  ~FHHTTPClient();
  struct Impl;
  Impl* impl_;
};

// Kept apart from the transport so it can be tested without sockets.
namespace FHHTTP {
// The transport error for a libcurl result code.
FHError errorForCurlCode(int curlCode, const std::string& url, const std::string& detail);
// True when `url` may be handed to the transport (no spaces, no control characters).
bool isAcceptableURL(const std::string& url);
// Adds one raw header line of a response to `response` (a status line starts a new response,
// as after a redirect or a 100 Continue). Lines that are not fields are skipped.
void parseHeaderLine(std::string_view line, FHHTTPResponse& response);
// "scheme://host:port" of an absolute http or https URL, lower case, with the scheme's default
// port when none is given; nullopt for anything else.
std::optional<std::string> originOf(const std::string& url);
// True for the statuses the client follows when they name a location.
bool isRedirectStatus(long status);
// What follows the redirect answer `status` to `location` (absolute) of `request`: the request
// to send next, or the error that ends the exchange.
std::variant<FHURLRequest, FHError> redirectedRequest(const FHURLRequest& request, long status,
                                                      const std::string& location);
}  // namespace FHHTTP
