#include "FHMetricsCollector.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace fhmetrics {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string result = text;
  curl_free(text);
  return result;
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

size_t discardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> collectorTrackURL(const std::string& baseURL) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, baseURL.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = part(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  // Events name the user: they travel encrypted unless they never leave the machine.
  bool allowed = *scheme == "https" || (*scheme == "http" && isLoopbackHost(*host));
  if (!allowed || part(url.get(), CURLUPART_QUERY) || part(url.get(), CURLUPART_FRAGMENT) ||
      part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD)) {
    return std::nullopt;
  }
  std::string path = part(url.get(), CURLUPART_PATH).value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += "/track";
  if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

PostOutcome postJSON(const std::string& url, const std::string& body, double timeoutSeconds) {
  initialiseCurlOnce();
  PostOutcome outcome;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return outcome;
  std::unique_ptr<curl_slist, ListFree> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  // A body waits for no "100 Continue": some collectors never send one.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  long timeoutMs = timeoutSeconds > 0 ? static_cast<long>(timeoutSeconds * 1000) : 0;
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  // A proxy of the environment must not see what never leaves the machine.
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      isLoopbackHost(part(parsed.get(), CURLUPART_HOST).value_or(""))) {
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (curl_easy_perform(c) != CURLE_OK) return outcome;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.answered = outcome.status != 0;
  return outcome;
}

}  // namespace fhmetrics
