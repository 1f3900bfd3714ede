/*
 * Posts JSON bodies through one curl handle with a fixed header list. The constructor makes both,
 * each post() sets its options again and blocks until the transfer ends, and append() gathers the
 * answer piece by piece.
 */
#include "RawClient.h"

#include <curl/curl.h>

namespace sync_bench {

namespace {

// curl may call this several times for one answer; returning any other number than the bytes given
// would make it abort the transfer.
size_t append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

RawClient::RawClient(const std::string& token) : curl_(curl_easy_init()) {
  headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
  headers_ = curl_slist_append(headers_, "Content-Type: application/json; charset=utf-8");
  // A header with nothing after the colon makes curl leave out the one it would add itself.
  headers_ = curl_slist_append(headers_, "Expect:");
}

RawClient::~RawClient() {
  curl_slist_free_all(headers_);
  curl_easy_cleanup(curl_);
}

long RawClient::post(const std::string& url, const std::string& body, std::string& answer) {
  answer.clear();
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, 512L * 1024);
  // curl keeps this pointer and copies nothing, so `body` must stay unchanged until the transfer
  // below has ended.
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
  long status = 0;
  if (curl_easy_perform(curl_) == CURLE_OK)
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace sync_bench
