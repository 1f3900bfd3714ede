#include "platform/FHHTTPClient.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/FHReport.h"
#include "platform/FHThreadName.h"

namespace {

constexpr long kBufferSize = 512 * 1024;  // a fraction of the per-read cost on big answers
constexpr int kMaxRedirects = 5;

// Why a callback ended the transfer (it then returns a count libcurl takes as an error).
enum class Abort { None, TooLarge, OutOfMemory };

struct Transfer {
  FHHTTPClient::TransferID id = 0;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  FHURLRequest request;
  FHHTTPClient::Completion completion;
  FHHTTPResponse response;
  std::string body;
  bool reserved = false;
  Abort abort = Abort::None;
  int redirects = 0;
  // The whole exchange, redirects included, ends by this time.
  std::chrono::steady_clock::time_point deadline;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Transfer() { releaseHandle(); }

  void releaseHandle() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
    easy = nullptr;
    headerList = nullptr;
  }

  // Ends the transfer from inside a callback; the body received so far is let go at once.
  size_t abortWith(Abort reason) {
    abort = reason;
    std::string().swap(body);
    return 0;
  }
};

// libcurl callbacks are C: nothing may be thrown through them. Each one catches everything and
// ends the transfer instead.
size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    // libcurl itself ends an answer whose headers exceed 300 KiB.
    FHHTTP::parseHeaderLine(std::string_view(data, length), t->response);
    return length;
  } catch (...) {
    return t->abortWith(Abort::OutOfMemory);
  }
}

size_t onBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  const size_t limit = t->request.maximumResponseBodySize;
  try {
    if (length > limit - std::min(limit, t->body.size())) return t->abortWith(Abort::TooLarge);
    if (!t->reserved) {
      t->reserved = true;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0)
        t->body.reserve(std::min(static_cast<size_t>(announced), limit));
    }
    t->body.append(data, length);
    return length;
  } catch (...) {
    return t->abortWith(Abort::OutOfMemory);
  }
}

FHError makeError(int code, const std::string& description, const std::string& url) {
  return FHError(kFHHTTPClientErrorDomain, code,
                 {{kFHErrorLocalizedDescriptionKey, FHValue(description)},
                  {kFHErrorFailingURLKey, FHValue(url)}});
}

bool isToken(const std::string& s) {
  return FHHTTPHeaderFields::isValidField(s, "");
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string result = text;
  curl_free(text);
  return result;
}

FHError abortError(Abort reason, const FHURLRequest& request) {
  if (reason == Abort::TooLarge) {
    return makeError(FHHTTPClientErrorDataLengthExceedsMaximum,
                     "the answer is larger than the " +
                         std::to_string(request.maximumResponseBodySize) +
                         " bytes this request accepts",
                     request.url);
  }
  return makeError(FHHTTPClientErrorUnknown, "out of memory while receiving the answer",
                   request.url);
}

}  // namespace

namespace FHHTTP {

FHError errorForCurlCode(int curlCode, const std::string& url, const std::string& detail) {
  int code;
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
      code = FHHTTPClientErrorTimedOut;
      break;
    case CURLE_COULDNT_CONNECT:
      code = FHHTTPClientErrorCannotConnectToHost;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      code = FHHTTPClientErrorCannotFindHost;
      break;
    case CURLE_URL_MALFORMAT:
      code = FHHTTPClientErrorBadURL;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      code = FHHTTPClientErrorUnsupportedURL;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      code = FHHTTPClientErrorHTTPTooManyRedirects;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      code = FHHTTPClientErrorCannotDecodeContentData;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      code = FHHTTPClientErrorCannotParseResponse;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      code = FHHTTPClientErrorNetworkConnectionLost;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      code = FHHTTPClientErrorSecureConnectionFailed;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      code = FHHTTPClientErrorCancelled;
      break;
    default:
      code = FHHTTPClientErrorUnknown;
      break;
  }
  std::string description = curl_easy_strerror(static_cast<CURLcode>(curlCode));
  if (!detail.empty()) description += ": " + detail;
  return makeError(code, description, url);
}

bool isAcceptableURL(const std::string& url) {
  if (url.empty()) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

void parseHeaderLine(std::string_view line, FHHTTPResponse& response) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a redirect or an interim 1xx): only the last one counts.
    response.headers.clear();
    auto space = line.find(' ');
    response.statusCode = 0;
    if (space != std::string_view::npos) {
      long status = 0;
      for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + (line[i] - '0');
      }
      response.statusCode = status;
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  response.headers.append(std::string(name), std::string(value));
}

std::optional<std::string> originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
  auto host = urlPart(parsed.get(), CURLUPART_HOST);
  auto port = urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  std::string s = lowercase(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  return s + "://" + lowercase(*host) + ":" + *port;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::variant<FHURLRequest, FHError> redirectedRequest(const FHURLRequest& request, long status,
                                                      const std::string& location) {
  std::optional<std::string> to = originOf(location);
  if (!to) {
    return makeError(FHHTTPClientErrorUnsupportedURL,
                     "redirect to a location that is not http or https refused", request.url);
  }
  FHURLRequest next = request;
  next.url = location;
  // 303 always, and 301/302 of a POST as every client does, go on as a GET without a body.
  bool becomesGet = (status == 303 && request.method != "HEAD") ||
                    ((status == 301 || status == 302) && request.method == "POST");
  if (becomesGet) {
    next.method = "GET";
    next.body.reset();
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  }
  if (to != originOf(request.url)) {
    // The body and the credentials were meant for the host the caller named.
    if (request.method != "GET") {
      return makeError(
          FHHTTPClientErrorRedirectRefused,
          "redirect of a " + request.method + " request to another origin (" + *to + ") refused",
          request.url);
    }
    next.headers.remove("Authorization");
    next.headers.remove("Cookie");
  }
  return next;
}

}  // namespace FHHTTP

struct FHHTTPClient::Impl {
  struct Start {
    std::unique_ptr<Transfer> transfer;
  };
  struct Cancel {
    TransferID id;
  };
  struct Perform {
    std::function<void()> block;
  };
  using Command = std::variant<Start, Cancel, Perform>;

  CURLM* multi = nullptr;
  std::atomic<std::thread::id> networkThread;
  std::mutex mutex;
  std::deque<Command> commands;  // guarded by mutex
  std::atomic<TransferID> nextID{1};
  std::atomic<size_t> active{0};
  // Network thread only.
  std::unordered_map<TransferID, std::unique_ptr<Transfer>> transfers;

  void post(Command command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    networkThread.store(std::this_thread::get_id());
    FHSetCurrentThreadName("com.fernhollow.fhapiengine.network");
    // A peer that closes while we write must not kill the host: SIGPIPE stays pending on this
    // thread instead of being delivered. The resolver threads curl makes inherit the mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
      try {
        turn();
      } catch (...) {
        // Only running out of memory gets here; the thread must outlive it, or every later
        // request would hang.
        FH_ELOG("Network thread ran out of memory", "(unknown)", "(null)");
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // One turn of the network loop: the commands handed over, then the sockets.
  void turn() {
    std::deque<Command> now;
    {
      std::lock_guard lock(mutex);
      now.swap(commands);
    }
    for (auto& command : now) handle(command);
    int running = 0;
    curl_multi_perform(multi, &running);
    // Collected first: completing one may remove its handle or add the next hop's.
    std::vector<std::pair<TransferID, CURLcode>> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      if (t) done.emplace_back(t->id, msg->data.result);
    }
    for (auto [id, code] : done) complete(id, code);
  }

  void handle(Command& command) {
    if (auto* start = std::get_if<Start>(&command)) {
      begin(std::move(start->transfer));
    } else if (auto* cancel = std::get_if<Cancel>(&command)) {
      auto it = transfers.find(cancel->id);
      if (it == transfers.end()) return;
      FHError cancelled =
          makeError(FHHTTPClientErrorCancelled, "cancelled", it->second->request.url);
      finish(std::move(it->second), std::move(cancelled));
    } else if (auto* perform = std::get_if<Perform>(&command)) {
      try {
        perform->block();
      } catch (...) {
        FH_ELOG("Network thread block threw", "(unknown)", "(null)");
      }
    }
  }

  void begin(std::unique_ptr<Transfer> t) {
    double timeout = t->request.timeoutInterval > 0 ? t->request.timeoutInterval : 60.0;
    t->deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(std::ceil(timeout * 1000.0)));
    if (std::optional<FHError> refused = open(*t)) {
      deliver(std::move(t), std::move(*refused));
      return;
    }
    TransferID id = t->id;
    transfers.emplace(id, std::move(t));
  }

  // Makes the easy handle of the transfer's current request and adds it to the multi handle;
  // the error instead when it cannot be sent.
  std::optional<FHError> open(Transfer& t) {
    try {
      if (std::optional<FHError> refused = configure(t)) return refused;
    } catch (...) {
      return makeError(FHHTTPClientErrorUnknown, "out of memory", t.request.url);
    }
    if (curl_multi_add_handle(multi, t.easy) != CURLM_OK)
      return makeError(FHHTTPClientErrorUnknown, "could not start the transfer", t.request.url);
    return std::nullopt;
  }

  std::optional<FHError> configure(Transfer& t) {
    const FHURLRequest& r = t.request;
    if (!FHHTTP::isAcceptableURL(r.url) || !isToken(r.method))
      return makeError(FHHTTPClientErrorBadURL, "bad URL", r.url);
    t.easy = curl_easy_init();
    if (!t.easy) return makeError(FHHTTPClientErrorUnknown, "out of memory", r.url);
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop, so each one can be judged (see redirectTo).
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    if (curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) != CURLE_OK)
      return makeError(FHHTTPClientErrorBadURL, "bad URL", r.url);

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    t.deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return makeError(FHHTTPClientErrorTimedOut, "timed out", r.url);
    auto timeoutMs = static_cast<long>(left);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    double timeout = r.timeoutInterval > 0 ? r.timeoutInterval : 60.0;
    double lowSpeed = r.lowSpeedTimeInterval > 0 ? r.lowSpeedTimeInterval : timeout;
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(std::ceil(lowSpeed))));

    bool hasContentType = false, hasExpect = false;
    for (const auto& [name, value] : r.headers.fields()) {
      if (!FHHTTPHeaderFields::isValidField(name, value))
        return makeError(FHHTTPClientErrorBadURL, "header field refused: " + name, r.url);
      std::string lower = lowercase(name);
      if (lower == "accept-encoding") {
        // curl sends it itself and then also decodes what comes back.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, value.c_str());
        continue;
      }
      if (lower == "content-type") hasContentType = true;
      if (lower == "expect") hasExpect = true;
      // "Name;" is curl's spelling of a field sent with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // Methods that carry a body always state its length, also an empty one: a server may
    // otherwise wait for a body that never comes.
    bool sendsBody = r.body || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    // Send exactly what the request says: no form type guessed, no 100-continue round trip.
    if (sendsBody && !hasContentType)
      t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    if (!hasExpect) t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    if (r.method == "GET" && !r.body) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD" && !r.body) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      static const char kEmpty[] = "";
      const char* data = r.body ? r.body->data() : kEmpty;
      curl_off_t size = r.body ? static_cast<curl_off_t>(r.body->size()) : 0;
      if (sendsBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
      }
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    return std::nullopt;
  }

  void complete(TransferID id, CURLcode code) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    Transfer& t = *it->second;
    std::optional<FHError> error;
    if (t.abort != Abort::None) {
      error = abortError(t.abort, t.request);
    } else if (code != CURLE_OK) {
      error = FHHTTP::errorForCurlCode(code, t.request.url, t.errorBuffer);
    } else if (std::optional<std::string> location = redirectLocation(t)) {
      if (t.redirects >= kMaxRedirects) {
        error =
            makeError(FHHTTPClientErrorHTTPTooManyRedirects,
                      "more than " + std::to_string(kMaxRedirects) + " redirects", t.request.url);
      } else {
        error = redirectTo(t, *location);
        if (!error) return;  // the next hop runs under the same transfer
      }
    }
    finish(std::move(it->second), std::move(error));
  }

  // Where a redirect answer points, when the transfer's answer is one.
  static std::optional<std::string> redirectLocation(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!FHHTTP::isRedirectStatus(status)) return std::nullopt;
    char* location = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
      return std::nullopt;
    return std::string(location);
  }

  // Starts the next hop of `t` in place of the answered one; the error that ends the
  // exchange instead.
  std::optional<FHError> redirectTo(Transfer& t, const std::string& location) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    auto next = FHHTTP::redirectedRequest(t.request, status, location);
    if (auto* refused = std::get_if<FHError>(&next)) return std::move(*refused);
    curl_multi_remove_handle(multi, t.easy);
    t.releaseHandle();
    t.request = std::move(std::get<FHURLRequest>(next));
    t.response = FHHTTPResponse();
    std::string().swap(t.body);
    t.reserved = false;
    t.errorBuffer[0] = '\0';
    ++t.redirects;
    return open(t);
  }

  // Removes a running transfer from the multi handle and delivers its result.
  void finish(std::unique_ptr<Transfer> t, std::optional<FHError> error) {
    transfers.erase(t->id);
    if (t->easy) curl_multi_remove_handle(multi, t->easy);
    deliver(std::move(t), std::move(error));
  }

  void deliver(std::unique_ptr<Transfer> t, std::optional<FHError> error) {
    FHHTTPResult result;
    if (t->easy) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status > 0) {
        t->response.statusCode = status;
        char* url = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
        t->response.url = url ? url : t->request.url;
        result.response = std::move(t->response);
      }
    }
    // A failed exchange has no body: a cut-off one must never pass for the whole answer.
    if (!error) result.body = std::move(t->body);
    result.error = std::move(error);
    Completion completion = std::move(t->completion);
    t.reset();  // the connection's handle goes before the caller hears of the end
    active.fetch_sub(1);
    if (!completion) return;
    try {
      completion(std::move(result));
    } catch (...) {
      FH_ELOG("HTTP completion threw", "(unknown)", "(null)");
    }
  }
};

FHHTTPClient::FHHTTPClient() : impl_(new Impl()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!(info->features & CURL_VERSION_ASYNCHDNS))
    FH_ELOG("libcurl has no threaded resolver; name lookups cannot time out", info->version,
            "(null)");
  impl_->multi = curl_multi_init();
  std::thread thread([impl = impl_] { impl->run(); });
  impl_->networkThread.store(thread.get_id());
  thread.detach();
}

FHHTTPClient::~FHHTTPClient() = default;  // never runs: the client lives as long as the process

FHHTTPClient& FHHTTPClient::shared() {
  static auto* client = new FHHTTPClient();
  return *client;
}

FHHTTPClient::TransferID FHHTTPClient::start(FHURLRequest request, Completion completion) {
  auto t = std::make_unique<Transfer>();
  t->id = impl_->nextID.fetch_add(1);
  t->request = std::move(request);
  t->completion = std::move(completion);
  TransferID id = t->id;
  impl_->active.fetch_add(1);
  impl_->post(Impl::Start{std::move(t)});
  return id;
}

void FHHTTPClient::cancel(TransferID id) {
  impl_->post(Impl::Cancel{id});
}

void FHHTTPClient::perform(std::function<void()> block) {
  impl_->post(Impl::Perform{std::move(block)});
}

bool FHHTTPClient::isNetworkThread() const {
  return std::this_thread::get_id() == impl_->networkThread.load();
}

size_t FHHTTPClient::activeTransferCount() const {
  return impl_->active.load();
}
