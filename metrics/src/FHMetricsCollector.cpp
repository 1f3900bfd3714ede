/*
 * Checks collector addresses and posts one JSON body with libcurl, walking redirects by hand
 * instead of leaving them to the library. postJSON() runs the loop: postOnce() makes one exchange
 * and hands back a redirect target, which has to pass isAllowedCollectorURL() before the body goes
 * there. collectorTrackURL() applies the same check to a base URL before it builds the address
 * from it. One easy handle and one deadline serve the hops of a post.
 */
#include "FHMetricsCollector.h"

#include <curl/curl.h>

#include <chrono>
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

// Copies the text before freeing it, because curl_url_get() hands over memory that has to go back
// through curl_free(). A component the URL lacks reads as nullopt, which is how callers test for a
// query, a fragment or credentials.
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

bool isAllowedCollectorURL(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  std::optional<std::string> scheme = part(parsed.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  // Events name the user: they travel encrypted unless they never leave the machine.
  bool allowed = *scheme == "https" || (*scheme == "http" && isLoopbackHost(*host));
  return allowed && !part(parsed.get(), CURLUPART_USER) && !part(parsed.get(), CURLUPART_PASSWORD);
}

std::optional<std::string> collectorTrackURL(const std::string& baseURL) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, baseURL.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  if (!isAllowedCollectorURL(baseURL) || part(url.get(), CURLUPART_QUERY) ||
      part(url.get(), CURLUPART_FRAGMENT)) {
    return std::nullopt;
  }
  // Trailing slashes go first so the join yields a single one: "/base/" becomes "/base" and then
  // "/base/track", while a bare "/" becomes empty and then "/track".
  std::string path = part(url.get(), CURLUPART_PATH).value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += "/track";
  if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

namespace {

constexpr int kMaxRedirects = 5;

bool isLoopbackURL(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  return parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
         isLoopbackHost(part(parsed.get(), CURLUPART_HOST).value_or(""));
}

// One exchange with `url`; false when no answer came.
bool postOnce(CURL* c, const std::string& url, curl_slist* headers, const std::string& body,
              long timeoutMs, PostOutcome& outcome, std::optional<std::string>& redirect) {
  // Clears the options of the previous hop, so the proxy bypass set for a loopback host does not
  // carry over to the next address.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer and does not copy the data, so `body` has to outlive the transfer.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  // A proxy of the environment must not see what never leaves the machine.
  if (isLoopbackURL(url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (curl_easy_perform(c) != CURLE_OK) return false;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.answered = outcome.status != 0;
  redirect.reset();
  char* location = nullptr;
  // libcurl is not told to follow redirects, so it reports the address it would have gone to. That
  // text belongs to the handle and is copied before the next hop resets it.
  if ((outcome.status == 307 || outcome.status == 308) &&
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    redirect = location;
  }
  return outcome.answered;
}

}  // namespace

PostOutcome postJSON(const std::string& url, const std::string& body, double timeoutSeconds) {
  initialiseCurlOnce();
  PostOutcome outcome;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return outcome;
  std::unique_ptr<curl_slist, ListFree> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  // A body waits for no "100 Continue": some collectors never send one.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
  std::string target = url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    long timeoutMs = 0;  // none
    if (timeoutSeconds > 0) {
      // Each hop gets what the earlier ones left: of 10 seconds with 4 spent, about 6000 ms.
      timeoutMs = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // A remainder below one millisecond is cut to 0, which libcurl would read as no limit, so
      // the post ends here as unanswered.
      if (timeoutMs <= 0) return PostOutcome{};
    }
    std::optional<std::string> redirect;
    if (!postOnce(easy.get(), target, headers.get(), body, timeoutMs, outcome, redirect)) {
      return PostOutcome{};
    }
    // Only a redirect that repeats the post can bring the events to a collector.
    if (!redirect || !isAllowedCollectorURL(*redirect)) return outcome;
    target = std::move(*redirect);
  }
  // Reached after six exchanges that each asked for another hop; the status is 307 or 308, so
  // shouldKeepEvents() is true.
  return outcome;  // still a redirect: kept
}

}  // namespace fhmetrics
