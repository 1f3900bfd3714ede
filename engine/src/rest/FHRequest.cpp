#include "fhapi/FHRequest.h"

#include <sys/utsname.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <boost/json.hpp>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHRequestOperationLogger.h"
#include "platform/FHDispatchQueue.h"
#include "platform/FHHTTPClient.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHReport.h"
#include "rest/FHRequestEncoding.h"

const char* const kFHAPIPlatformName = "Mac";
const char* const kFHHTTPOperationDidStartNotification = "FHHTTPOperationDidStartNotification";
const char* const kFHHTTPOperationDidFinishNotification = "FHHTTPOperationDidFinishNotification";

namespace {

// Measured in characters, not bytes, by FHRequestEncoding. A URL of exactly 2000 characters still
// passes.
constexpr size_t kMaxURLLength = 2000;
constexpr const char* kBoundary = "Boundary+AaB03xbOuNdArY";

// Atomic, because requests may be created on several threads. The constructor increments before
// reading, so the first request is number 1.
std::atomic<int> RequestDebugIDCounter{0};

// Decided at compile time: it names the architecture this binary was built for, which under
// translation is not that of the processor.
const char* systemArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#else
  return "unknown";
#endif
}

// The build identifier of the running system: the kernel's release string.
const std::string& systemVersion() {
  static const FHNoDestructor<std::string> version([] {
    utsname name{};
    if (uname(&name) != 0) return std::string("unknown");
    return std::string(name.release);
  }());
  return *version;
}

// ASCII is a subset of UTF-8, so such bytes need no conversion. The comparison is exact and
// expects lower case; another spelling goes through the converter.
bool isUTF8Name(const std::string& charset) {
  return charset == "utf-8" || charset == "utf8" || charset == "us-ascii" || charset == "ascii";
}

// `bytes` in the charset `charset`, as UTF-8; nullopt when the charset is unknown.
std::optional<std::string> toUTF8(const std::string& bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  // The first pass has no output buffer and only measures. ICU then reports a buffer overflow
  // along with the length it needs, so that status is the normal case here.
  int32_t needed = ucnv_convert("UTF-8", charset.c_str(), nullptr, 0, bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<size_t>(needed), '\0');
  // ICU functions do nothing when they are handed a failed status, so the overflow from the first
  // pass must be cleared.
  status = U_ZERO_ERROR;
  // The buffer has exactly the needed size, with no room for a terminating zero. ICU answers that
  // with a warning, which is no failure, as std::string keeps its own terminator.
  ucnv_convert("UTF-8", charset.c_str(), out.data(), needed, bytes.data(),
               static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return out;
}

// A header value as a number of seconds, read like the platform reads a decimal text: leading
// blanks skipped, the longest number at the front taken, anything else gives 0.
double secondsFromHeader(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0.0;
  double value = 0.0;
  const char* begin = text.data() + i;
  // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
  if (*begin == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  (void)end;
  // "1.5s" gives 1.5, while "abc" and a number out of range give 0. The words inf and nan are
  // accepted by from_chars, hence the test for a finite value.
  if (ec != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

// Raises the library's default nesting limit of 32. An answer nested deeper than 128 levels fails
// to parse and is reported as such by finishingWork().
boost::json::parse_options parseOptions() {
  boost::json::parse_options options;
  options.max_depth = 128;
  return options;
}

// An error of the exchange. It names the URL, and errors end up in reports and with the host,
// so the URL's secret query values (the account deletion carries the password) are masked.
FHError exchangeError(const char* domain, long code, std::string description,
                      std::string_view url) {
  return FHError(domain, code,
                 {{kFHErrorLocalizedDescriptionKey, FHValue(std::move(description))},
                  {kFHErrorFailingURLKey, FHValue(FHRequestOperationLogger::maskedURL(url))}});
}

// The HTTP client's error, with its URL masked the same way.
std::optional<FHError> withMaskedURL(std::optional<FHError> error) {
  if (!error || !error->failingURL()) return error;
  FHValue::Dictionary info = error->userInfo();
  info[kFHErrorFailingURLKey] = FHValue(FHRequestOperationLogger::maskedURL(*error->failingURL()));
  return FHError(error->domain(), error->code(), std::move(info));
}

}  // namespace

struct FHRequest::Impl {
  int debugID = 0;
  FHURLRequest request;
  bool isJSONResponse = false;
  bool allowsSilentFailure = false;
  bool isIndependent = false;
  bool startImmediately = false;
  std::string authToken;
  FHValue::Dictionary userInfo;

  // Stays OK if the answer carries no status header.
  int clientStatus = FHAPIClientStatusOK;
  double softRateLimit = kFHRequestUnknownRateLimit;
  double hardRateLimit = kFHRequestUnknownRateLimit;
  std::optional<FHError> engineError;
  std::optional<boost::json::value> json;
  std::vector<std::shared_ptr<FHChange>> changes;
  std::map<std::string, std::string> syncMarkers;
  std::map<std::string, FHError> batchErrors;

  std::shared_ptr<FHDispatchQueue> workerQueue;
  Block workerBlock, succeededBlock, failedBlock;

  std::optional<FHHTTPResponse> response;
  std::optional<std::string> body;
  std::optional<FHError> httpError;

  // Guards the hand-over between start() and cancel(), which may race.
  std::mutex transferMutex;
  // Zero means that no transfer was started; cancel() relies on this.
  FHHTTPClient::TransferID transfer = 0;
  // Set together with the response and body. Until then description() does not read them, and
  // afterwards cancel() leaves the transfer alone.
  bool exchangeEnded = false;
};

// The timeout and the size limit replace whatever the given request held. Other values have to be
// set after construction.
FHRequest::FHRequest(FHURLRequest request) : impl_(std::make_unique<Impl>()) {
  impl_->request = std::move(request);
  impl_->request.timeoutInterval = kFHApplicationHTTPRequestTimeoutInSeconds;
  impl_->request.maximumResponseBodySize = FHAppConfig::maximumResponseBodySize();
  impl_->debugID = ++RequestDebugIDCounter;
}

FHRequest::~FHRequest() = default;

// Works only while a shared_ptr owns the request, so it must not be called from the constructor or
// destructor.
FHRequestPtr FHRequest::self() {
  return std::static_pointer_cast<FHRequest>(shared_from_this());
}

std::optional<std::string> FHRequest::baseURL() {
  int environment = FHAppConfig::currentAPIEnvironment();
  auto url = FHAppConfig::baseURLForAPIEnvironment(environment);
  if (!url) FH_ALOG("Invalid environment " + std::to_string(environment));
  return url;
}

// Builds base/path/appendix?query. Nothing is escaped here, so the parts must arrive ready for a
// URL, and a path that starts with a slash would produce two in a row.
FHRequestPtr FHRequest::requestWithPath(const std::string& path,
                                        const std::optional<std::string>& appendix,
                                        const std::optional<std::string>& queryString) {
  std::string url = baseURL().value_or(std::string());
  url += '/';
  url += path;
  if (appendix) url += "/" + *appendix;
  if (queryString) url += "?" + *queryString;
  // Callers must be ready for a null pointer: an overlong URL gives no request at all.
  if (FHRequestEncoding::characterCount(url) > kMaxURLLength) {
    // The account deletion carries the password in its query.
    FH_ELOG("Request URL to long", FHRequestOperationLogger::maskedURL(url), "(null)");
    return nullptr;
  }
  FHURLRequest request;
  request.url = std::move(url);
  auto made = initWithRequest(std::move(request));
  // Requests made directly with initWithRequest() keep this flag off, and their answers are then
  // not parsed.
  made->impl_->isJSONResponse = true;
  made->impl_->allowsSilentFailure = false;
  return made;
}

// The new object goes straight into a shared_ptr, which self() depends on.
FHRequestPtr FHRequest::initWithRequest(FHURLRequest request) {
  return FHRequestPtr(new FHRequest(std::move(request)));
}

int FHRequest::debugID() const {
  return impl_->debugID;
}

std::string FHRequest::requestMethod() const {
  return impl_->request.method;
}
void FHRequest::setRequestMethod(std::string method) {
  impl_->request.method = std::move(method);
}
FHURLRequest& FHRequest::mutableURLRequest() {
  return impl_->request;
}
const FHURLRequest& FHRequest::urlRequest() const {
  return impl_->request;
}
void FHRequest::setTimeoutInterval(double seconds) {
  impl_->request.timeoutInterval = seconds;
}

bool FHRequest::setValueForHTTPHeaderField(std::string_view value, std::string_view field) {
  if (impl_->request.headers.setValue(value, field)) return true;
  // The value is left out of the report: it may be a secret.
  FH_ELOG("Header field refused (CR/LF or invalid name)", std::string(field), "(null)");
  return false;
}

bool FHRequest::addValueForHTTPHeaderField(std::string_view value, std::string_view field) {
  if (impl_->request.headers.addValue(value, field)) return true;
  FH_ELOG("Header field refused (CR/LF or invalid name)", std::string(field), "(null)");
  return false;
}

// An encoding other than these two leaves both the body and the headers as they were.
void FHRequest::setPostBody(const boost::json::value& parameters, int encoding) {
  if (encoding == FHJSONParameterEncoding) {
    setValueForHTTPHeaderField("application/json; charset=utf-8", "Content-Type");
    impl_->request.body = boost::json::serialize(parameters);
  } else if (encoding == FHFormURLParameterEncoding) {
    setValueForHTTPHeaderField("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
    impl_->request.body = FHRequestEncoding::formString(parameters);
  }
}

void FHRequest::setPostBodyData(std::string_view data, const std::string& fileName,
                                const std::string& contentType, const std::string& key) {
  // These three texts end up in the header of the part, where a line break would start a new
  // header. The check comes before any change, so a refused call keeps the earlier body.
  for (const std::string* part : {&fileName, &contentType, &key}) {
    // The length is given explicitly because the set contains a zero character, at which a plain
    // literal would end.
    if (part->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      FH_ELOG("Multipart part header refused (CR/LF)", key, fileName);
      return;
    }
  }
  std::string body = FHRequestEncoding::multipartBody(data, fileName, contentType, key, kBoundary);
  setValueForHTTPHeaderField(std::string("multipart/form-data; boundary=") + kBoundary,
                             "Content-Type");
  // Counts the whole multipart text, boundaries and part header included, not just the data. The
  // size must be read before the body is moved away below.
  setValueForHTTPHeaderField(std::to_string(body.size()), "Content-Length");
  impl_->request.body = std::move(body);
}

bool FHRequest::isJSONResponse() const {
  return impl_->isJSONResponse;
}
void FHRequest::setIsJSONResponse(bool value) {
  impl_->isJSONResponse = value;
}
bool FHRequest::allowsSilentFailure() const {
  return impl_->allowsSilentFailure;
}
void FHRequest::setAllowsSilentFailure(bool value) {
  impl_->allowsSilentFailure = value;
}
bool FHRequest::isIndependentRequest() const {
  return impl_->isIndependent;
}
void FHRequest::setIsIndependentRequest(bool value) {
  impl_->isIndependent = value;
}
bool FHRequest::startRequestImmediately() const {
  return impl_->startImmediately;
}
void FHRequest::setStartRequestImmediately(bool value) {
  impl_->startImmediately = value;
}
const std::string& FHRequest::authToken() const {
  return impl_->authToken;
}
void FHRequest::setAuthToken(std::string token) {
  impl_->authToken = std::move(token);
}
const FHValue::Dictionary& FHRequest::userInfo() const {
  return impl_->userInfo;
}
void FHRequest::setUserInfo(FHValue::Dictionary info) {
  impl_->userInfo = std::move(info);
}

int FHRequest::apiClientStatusCode() const {
  return impl_->clientStatus;
}
void FHRequest::setApiClientStatusCode(int code) {
  impl_->clientStatus = code;
}
double FHRequest::softRateLimit() const {
  return impl_->softRateLimit;
}
double FHRequest::hardRateLimit() const {
  return impl_->hardRateLimit;
}
const std::optional<FHError>& FHRequest::apiEngineError() const {
  return impl_->engineError;
}
void FHRequest::setApiEngineError(std::optional<FHError> error) {
  impl_->engineError = std::move(error);
}
// The pointer leads into this request and is no longer valid once the JSON value is replaced or
// dropped.
const boost::json::value* FHRequest::jsonResponseObject() const {
  return impl_->json ? &*impl_->json : nullptr;
}
boost::json::value* FHRequest::mutableJsonResponseObject() {
  return impl_->json ? &*impl_->json : nullptr;
}
void FHRequest::setJsonResponseObject(std::optional<boost::json::value> value) {
  impl_->json = std::move(value);
}

std::vector<std::shared_ptr<FHChange>>& FHRequest::changes() {
  return impl_->changes;
}
void FHRequest::setChanges(std::vector<std::shared_ptr<FHChange>> changes) {
  impl_->changes = std::move(changes);
}
std::map<std::string, std::string>& FHRequest::syncMarkers() {
  return impl_->syncMarkers;
}
std::map<std::string, FHError>& FHRequest::batchErrors() {
  return impl_->batchErrors;
}

const std::shared_ptr<FHDispatchQueue>& FHRequest::workerDispatchQueue() const {
  return impl_->workerQueue;
}
void FHRequest::setWorkerDispatchQueue(std::shared_ptr<FHDispatchQueue> queue) {
  impl_->workerQueue = std::move(queue);
}
void FHRequest::setWorkerBlock(Block block) {
  impl_->workerBlock = std::move(block);
}
void FHRequest::setSucceededUIBlock(Block block) {
  impl_->succeededBlock = std::move(block);
}
void FHRequest::setFailedUIBlock(Block block) {
  impl_->failedBlock = std::move(block);
}
// After delivery this and the two functions below return false, because deliverOnMainThread()
// releases the blocks.
bool FHRequest::hasWorkerBlock() const {
  return static_cast<bool>(impl_->workerBlock);
}
bool FHRequest::hasSucceededUIBlock() const {
  return static_cast<bool>(impl_->succeededBlock);
}
bool FHRequest::hasFailedUIBlock() const {
  return static_cast<bool>(impl_->failedBlock);
}

void FHRequest::start() {
  if (!markExecuting()) return;
  auto& headers = impl_->request.headers;
  if (impl_->isJSONResponse && !headers.valueForField("Content-Type"))
    addValueForHTTPHeaderField("application/json; charset=utf-8", "Content-Type");
  addValueForHTTPHeaderField("gzip", "Accept-Encoding");
  // FHAppConfig reports a missing product value itself; the header is then left out.
  if (auto v = FHAppConfig::productName()) addValueForHTTPHeaderField(*v, "X-FH-Product");
  if (auto v = FHAppConfig::productVersion())
    addValueForHTTPHeaderField(*v, "X-FH-Product-Version");
  if (auto v = FHAppConfig::productGitHash())
    addValueForHTTPHeaderField(*v, "X-FH-Product-Git-Hash");
  if (!impl_->authToken.empty())
    addValueForHTTPHeaderField("Bearer " + impl_->authToken, "Authorization");
  addValueForHTTPHeaderField(kFHAPIPlatformName, "X-FH-Platform");
  addValueForHTTPHeaderField(systemArchitecture(), "X-FH-System");
  addValueForHTTPHeaderField(systemVersion(), "X-FH-System-Version");

  auto me = self();
  FHNotification started;
  started.name = kFHHTTPOperationDidStartNotification;
  started.object = this;
  started.payload = me;
  FHNotificationCenter::defaultCenter().post(started);

  std::lock_guard lock(impl_->transferMutex);
  if (isCancelled()) {
    // Cancelled before its connection was opened: it opens none, and ends like the others do,
    // on the network thread.
    FHHTTPClient::shared().perform([me] {
      me->exchangeDidEnd(std::nullopt, std::nullopt,
                         exchangeError(kFHHTTPClientErrorDomain, FHHTTPClientErrorCancelled,
                                       "cancelled", me->urlRequest().url));
    });
    return;
  }
  impl_->transfer = FHHTTPClient::shared().start(impl_->request, [me](FHHTTPResult result) {
    me->exchangeDidEnd(
        std::move(result.response),
        result.error ? std::nullopt : std::optional<std::string>(std::move(result.body)),
        std::move(result.error));
  });
}

void FHRequest::cancel() {
  // The flag must be set before the lock is taken, so that a start() that gets the lock first or
  // last still notices the cancel.
  FHOperation::cancel();
  FHHTTPClient::TransferID transfer = 0;
  {
    // Only the number is copied under the lock. The client is called after its release, so a
    // callback can enter exchangeDidEnd() without blocking.
    std::lock_guard lock(impl_->transferMutex);
    if (!impl_->exchangeEnded) transfer = impl_->transfer;
  }
  if (transfer) FHHTTPClient::shared().cancel(transfer);
}

void FHRequest::exchangeDidEnd(std::optional<FHHTTPResponse> response,
                               std::optional<std::string> body,
                               std::optional<FHError> transportError) {
  {
    // Under the lock, so description() on another thread sees the answer whole or not at all.
    std::lock_guard lock(impl_->transferMutex);
    if (impl_->exchangeEnded) {
      FH_ALOG("The exchange of a request can only end once.");
      return;
    }
    impl_->response = std::move(response);
    impl_->body = std::move(body);
    impl_->exchangeEnded = true;
  }
  impl_->httpError = withMaskedURL(std::move(transportError));
  const std::string& url = impl_->response ? impl_->response->url : impl_->request.url;
  if (!impl_->httpError && isCancelled()) {
    // Cancelled after the answer was in: it still ends as a cancelled request.
    impl_->httpError =
        exchangeError(kFHHTTPClientErrorDomain, FHHTTPClientErrorCancelled, "cancelled", url);
  }
  if (!impl_->httpError && impl_->response &&
      (impl_->response->statusCode < 200 || impl_->response->statusCode > 299)) {
    impl_->httpError =
        exchangeError(kFHHTTPClientErrorDomain, FHHTTPClientErrorBadServerResponse,
                      "Request failed: status " + std::to_string(impl_->response->statusCode), url);
  }
  finish();
}

void FHRequest::finish() {
  auto me = self();
  if (impl_->workerQueue) {
    // The captured pointer keeps the request alive while it waits in the queue.
    impl_->workerQueue->async([me] { me->finishingWork(); });
  } else {
    finishingWork();
  }
}

void FHRequest::checkAPIClientStatusIsOutdatedHeaders() {
  if (!impl_->response || impl_->response->headers.empty()) return;
  auto value = impl_->response->headers.valueForField("X-FH-Client-Status");
  if (!value) return;
  if (*value == "ok") {
    impl_->clientStatus = FHAPIClientStatusOK;
  } else if (*value == "update-available") {
    impl_->clientStatus = FHAPIClientStatusUpdateAvailable;
  } else if (*value == "update-required") {
    impl_->clientStatus = FHAPIClientStatusUpdateRequired;
  } else if (*value == "deprecated") {
    impl_->clientStatus = FHAPIClientStatusDeprecated;
  } else {
    // A value that is not recognised is told apart from a missing header, which leaves the status
    // untouched.
    impl_->clientStatus = FHAPIClientStatusUnknown;
  }
}

void FHRequest::checkAPIRateLimitHeaders() {
  // Reset first, so a limit is known only if this answer carries it.
  impl_->softRateLimit = kFHRequestUnknownRateLimit;
  impl_->hardRateLimit = kFHRequestUnknownRateLimit;
  if (!impl_->response || impl_->response->headers.empty()) return;
  const auto& headers = impl_->response->headers;
  if (auto v = headers.valueForField("X-Ratelimit-Delay-Soft")) {
    double seconds = secondsFromHeader(*v);
    // Zero, a negative number and unreadable text all leave the limit unknown: "2.5" gives 2.5
    // seconds, "0" gives no limit value.
    if (seconds > 0) impl_->softRateLimit = seconds;
  }
  if (auto v = headers.valueForField("X-Ratelimit-Delay-Hard")) {
    double seconds = secondsFromHeader(*v);
    if (seconds > 0) impl_->hardRateLimit = seconds;
  }
}

void FHRequest::finishingWork() {
  // Read once: a cancel may arrive while this runs (or while it waits on the worker queue),
  // and parsing, the worker block and the choice of UI block must agree on it.
  const bool cancelled = isCancelled();
  if (cancelled && !impl_->httpError) {
    impl_->httpError = exchangeError(kFHHTTPClientErrorDomain, FHHTTPClientErrorCancelled,
                                     "cancelled", impl_->request.url);
  }
  checkAPIClientStatusIsOutdatedHeaders();
  checkAPIRateLimitHeaders();
  if (impl_->clientStatus >= FHAPIClientStatusUpdateRequired)
    impl_->engineError = FHError::localizedErrorForClientStatusDeprecated();

  if (!cancelled && impl_->isJSONResponse && !impl_->engineError) {
    std::optional<boost::json::value> parsed;
    // UTF-8 bodies (nearly all) are parsed where they lie; others are converted first.
    std::optional<std::string> converted;
    const std::string* text = impl_->body ? &*impl_->body : nullptr;
    auto charset = impl_->response ? impl_->response->textEncodingName() : std::nullopt;
    if (text && charset && !isUTF8Name(*charset)) {
      converted = responseString();
      text = converted ? &*converted : nullptr;
    }
    if (text && !text->empty()) {
      boost::system::error_code ec;
      // One arena per answer: a big answer parses several times faster than node by node.
      boost::json::value v = boost::json::parse(
          *text, ec, boost::json::make_shared_resource<boost::json::monotonic_resource>(),
          parseOptions());
      if (!ec) parsed = std::move(v);
    }
    if (parsed) {
      impl_->json = std::move(parsed);
      // An "errors" member fails the answer whatever it holds, JSON null included.
      if (impl_->json->is_object() && impl_->json->get_object().contains("errors"))
        impl_->engineError = FHError::localizedErrorForResponseDictionary(&*impl_->json);
    } else {
      impl_->engineError = exchangeError(kFHAPIErrorDomain, FHHTTPClientErrorBadServerResponse,
                                         "JSON parsing failed.", impl_->request.url);
    }
  }

  if (!cancelled && impl_->workerBlock && !error()) {
    try {
      impl_->workerBlock(self());
    } catch (const std::exception& e) {
      FH_ELOG("Request worker block threw", e.what(), description());
    } catch (...) {
      FH_ELOG("Request worker block threw", "(unknown)", description());
    }
  }
  auto me = self();
  FHDispatchQueue::main()->async([me] { me->deliverOnMainThread(); });
}

void FHRequest::deliverOnMainThread() {
  // At most one of the two blocks runs. Working on a copy keeps the block alive even if it
  // replaces itself on the request.
  Block block = error() ? impl_->failedBlock : impl_->succeededBlock;
  if (block) {
    try {
      block(self());
    } catch (const std::exception& e) {
      FH_ELOG("Request UI block threw", e.what(), description());
    } catch (...) {
      FH_ELOG("Request UI block threw", "(unknown)", description());
    }
  }
  // The blocks often hold the request; dropping them here breaks that cycle.
  block = nullptr;
  impl_->workerBlock = nullptr;
  impl_->succeededBlock = nullptr;
  impl_->failedBlock = nullptr;

  FHNotification finished;
  finished.name = kFHHTTPOperationDidFinishNotification;
  finished.object = this;
  finished.payload = self();
  // Comes after the block has run and been released, so observers see its effects.
  FHNotificationCenter::defaultCenter().post(finished);
  // Last on purpose: the operation does not count as finished before its block and the
  // notification are done.
  finishOperation();
}

std::optional<FHError> FHRequest::error() const {
  // With a 403 that carries a typed error, callers get the specific API error rather than the bare
  // status message.
  if (impl_->engineError) return impl_->engineError;
  return impl_->httpError;
}

const std::optional<FHError>& FHRequest::httpError() const {
  return impl_->httpError;
}

const FHHTTPResponse* FHRequest::response() const {
  return impl_->response ? &*impl_->response : nullptr;
}

// Zero stands for no response, as after a failed connection.
long FHRequest::statusCode() const {
  return impl_->response ? impl_->response->statusCode : 0;
}

const std::string* FHRequest::responseData() const {
  return impl_->body ? &*impl_->body : nullptr;
}

std::optional<std::string> FHRequest::responseString() const {
  if (!impl_->body) return std::nullopt;
  std::optional<std::string> charset =
      impl_->response ? impl_->response->textEncodingName() : std::nullopt;
  // Without a charset the bytes are passed on as UTF-8 unchecked. Nullopt means either no body or
  // a charset that could not be converted.
  if (!charset || isUTF8Name(*charset)) return *impl_->body;
  return toUTF8(*impl_->body, *charset);
}

// No JSON is an ordinary null result, while JSON of another kind is reported as an assertion
// first.
const boost::json::object* FHRequest::responseDictionary() const {
  if (!impl_->json) return nullptr;
  if (!impl_->json->is_object()) {
    FH_ASSERT(false,
              "(self.jsonResponseObject == nil) || [self.jsonResponseObject "
              "isKindOfClass:[NSDictionary class]]",
              "Dictionary in JSON response expected.");
    return nullptr;
  }
  return &impl_->json->get_object();
}

const boost::json::array* FHRequest::responseArray() {
  // An empty object is taken as an empty answer rather than a wrong type. It is removed for good,
  // so pointers obtained earlier from jsonResponseObject() become invalid and later calls find no
  // JSON.
  if (impl_->json && impl_->json->is_object() && impl_->json->get_object().empty())
    impl_->json.reset();
  if (!impl_->json) return nullptr;
  if (!impl_->json->is_array()) {
    FH_ASSERT(false,
              "(self.jsonResponseObject == nil) || [self.jsonResponseObject "
              "isKindOfClass:[NSArray class]]",
              "Array in JSON response expected.");
    return nullptr;
  }
  return &impl_->json->get_array();
}

std::string FHRequest::description() const {
  // Read while the exchange may still be running (pendingRequestsDescription), and handed to
  // reports: the answer is taken under the lock, and secrets in URL and body are masked.
  long status = 0;
  std::optional<std::string> text;
  {
    // The mutex is not recursive, so this function must not be called by code that already holds
    // it.
    std::lock_guard lock(impl_->transferMutex);
    // Before the end of the exchange the text shows code 0 and "(null)", even if data is already
    // arriving.
    if (impl_->exchangeEnded) {
      status = statusCode();
      text = responseString();
    }
  }
  return "<FHRequest: #" + std::to_string(impl_->debugID) + "; " + impl_->request.method + " " +
         FHRequestOperationLogger::maskedURL(impl_->request.url) +
         "; Response Code:" + std::to_string(status) + "; Response: " +
         (text ? FHRequestOperationLogger::maskedCompactBodyText(*text) : std::string("(null)")) +
         ">";
}
