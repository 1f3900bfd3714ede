// libcurl as the floors use it: one easy handle for all requests (its connection kept open
// between them), a 512 KiB receive buffer, no "Expect: 100-continue" round trip, and the body
// of the answer in a string.
#pragma once

#include <string>

typedef void CURL;
struct curl_slist;

namespace sync_bench {

class RawClient {
 public:
  explicit RawClient(const std::string& token);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // POSTs the JSON `body` to `url`; the HTTP status (0 when the exchange failed) and the answer
  // in `answer`.
  long post(const std::string& url, const std::string& body, std::string& answer);

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

}  // namespace sync_bench
