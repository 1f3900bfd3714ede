// FHRequest: one call to the product's REST service.
//
// A request is an asynchronous operation (fhapi/FHOperation.h): made by a factory, configured
// (method, body, token, blocks), added to an operation queue, which starts it. Starting adds
// the product and authorisation headers and opens the connection on the HTTP client's network
// thread. When the exchange ends (answer, transport failure or cancellation) the finishing
// work reads the client-status and rate-limit headers, parses the JSON body, turns an
// "errors" answer into an FHError, runs the worker block (only after a successful exchange),
// and then, on the main thread, exactly one of the UI blocks:
//
//   auto request = FHRequest::requestWithPath("me");       // nullptr when the URL is too long
//   request->setRequestMethod("PUT");
//   request->setPostBody(boost::json::object{{"name", "Ann"}}, FHJSONParameterEncoding);
//   request->setAuthToken(token);
//   request->setSucceededUIBlock([](const FHRequestPtr& r) { use(r->responseDictionary()); });
//   request->setFailedUIBlock([](const FHRequestPtr& r) { show(*r->error()); });
//   queue->addOperation(request);
//
// Guarantees:
// - exactly one of succeededUIBlock / failedUIBlock runs (when set), on the main queue, never
//   inside the call that started or cancelled the request; cancellation never suppresses it
//   (a cancelled request fails with -999 of kFHHTTPClientErrorDomain);
// - the request holds its slot in the queue until its UI block has run; it then reports
//   itself finished and drops its three blocks (so blocks may capture the request freely);
// - the finishing work runs on workerDispatchQueue when set, otherwise on the network thread;
// - an exception thrown by a block is reported as an error report and the request still
//   finishes;
// - header values with CR or LF are refused with an error report; the header is not sent;
// - an answer whose body grows beyond FHAppConfig::maximumResponseBodySize() (taken when the
//   request is made) once decoded ends the exchange with the transport error
//   FHHTTPClientErrorDataLengthExceedsMaximum (httpError()); like every transport failure it
//   then fails with the -1011 parsing error in error();
// - an answer object with an "errors" member fails the request, whatever the member holds
//   (JSON null included).
//
// Thread-safety: configure a request on one thread before it is queued; while it runs, its
// fields are written by one thread at a time (start, network thread, worker queue, main
// thread, in that order); read the answer from the blocks. cancel() is safe from any thread
// at any time. debugID numbers are unique across threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "fhapi/FHError.h"
#include "fhapi/FHHTTPMessage.h"
#include "fhapi/FHOperation.h"
#include "fhapi/FHValue.h"

class FHDispatchQueue;
class FHChange;
class FHManagedObject;
class FHService;
class FHShare;
class FHUser;
struct FHFacebookCredentials;

// Sign-up addresses of test accounts end with this (a domain reserved for examples).
extern const char* const kFHTestAccountEmailSuffix;  // "@example.com"

// Time-out of every request unless set otherwise (setTimeoutInterval).
constexpr double kFHApplicationHTTPRequestTimeoutInSeconds = 120.0;
// A rate limit the response did not announce.
constexpr double kFHRequestUnknownRateLimit = -1.0;
// Sent as "X-FH-Platform"; the service knows the desktop clients by this name.
extern const char* const kFHAPIPlatformName;

// HTTP status codes the engine names.
constexpr long kFHHTTPResponseOK = 200;
constexpr long kFHHTTPResponseCreated = 201;
constexpr long kFHHTTPResponseNoContent = 204;
constexpr long kFHHTTPResponseTemporaryRedirect = 307;
constexpr long kFHHTTPResponseBadRequest = 400;
constexpr long kFHHTTPResponseUnauthorized = 401;
constexpr long kFHHTTPResponseAccessDenied = 403;
constexpr long kFHHTTPResponseNotFound = 404;
constexpr long kFHHTTPResponseNotAllowed = 405;
constexpr long kFHHTTPResponseNotAcceptable = 406;
constexpr long kFHHTTPResponseConflict = 409;
constexpr long kFHHTTPResponseUnprocessableEntity = 422;
constexpr long kFHHTTPResponseInternalServerError = 500;

// The client status of "X-FH-Client-Status".
enum FHAPIClientStatus : int {
  FHAPIClientStatusOK = 0,               // "ok", or no header
  FHAPIClientStatusUnknown = 1,          // any other value
  FHAPIClientStatusUpdateAvailable = 2,  // "update-available"
  FHAPIClientStatusUpdateRequired = 3,   // "update-required"
  FHAPIClientStatusDeprecated = 4,       // "deprecated"
};

// Body encodings of setPostBody.
enum FHParameterEncoding : int {
  FHFormURLParameterEncoding = 0,
  FHJSONParameterEncoding = 1,
};

// Posted on the default notification center (payload: the FHRequestPtr, object: the request)
// when a request has opened its connection, and when it has finished (after its UI block).
extern const char* const kFHHTTPOperationDidStartNotification;
extern const char* const kFHHTTPOperationDidFinishNotification;

class FHRequest;
using FHRequestPtr = std::shared_ptr<FHRequest>;

class FHRequest : public FHOperation {
 public:
  using Block = std::function<void(const FHRequestPtr& request)>;

  ~FHRequest() override;

  // The base URL of the current environment; nullopt and the assertion report
  // "Invalid environment <n>" for an unknown environment number.
  static std::optional<std::string> baseURL();

  // A request for "<base>/<path>[/<appendix>][?<query>]". Nothing is escaped: pass each part
  // in URL form. A URL of more than 2000 characters gives nullptr and the error report
  // "Request URL to long". Without a base URL the request is still made; it then fails with
  // a bad-URL transport error when it runs.
  static FHRequestPtr requestWithPath(const std::string& path,
                                      const std::optional<std::string>& appendix = std::nullopt,
                                      const std::optional<std::string>& queryString = std::nullopt);
  // A request for `request` as it is, with the default time-out and a new debugID. Its
  // isJSONResponse and allowsSilentFailure are false.
  static FHRequestPtr initWithRequest(FHURLRequest request);

  // Process-wide serial number, from 1 upwards.
  int debugID() const;

  std::string requestMethod() const;  // "GET" when never set
  void setRequestMethod(std::string method);
  // The underlying request; change it only before the request is queued.
  FHURLRequest& mutableURLRequest();
  const FHURLRequest& urlRequest() const;
  // The time-out of the whole exchange, in seconds.
  void setTimeoutInterval(double seconds);

  // Sets the body from `parameters` (an object for the form encoding; any value for JSON),
  // with its "Content-Type": compact JSON (FHJSONParameterEncoding) or a form string
  // (FHFormURLParameterEncoding). Another encoding changes nothing.
  void setPostBody(const boost::json::value& parameters, int encoding);
  // Sets a multipart body of one file part, with "Content-Type" and "Content-Length". A key,
  // file name or content type holding CR or LF is refused with an error report and nothing
  // changes; a double quote in the key or file name is sent as %22.
  void setPostBodyData(std::string_view data, const std::string& fileName,
                       const std::string& contentType, const std::string& key);
  // Header setters that refuse CR/LF with an error report (false).
  bool setValueForHTTPHeaderField(std::string_view value, std::string_view field);
  bool addValueForHTTPHeaderField(std::string_view value, std::string_view field);

  bool isJSONResponse() const;
  void setIsJSONResponse(bool value);
  bool allowsSilentFailure() const;
  void setAllowsSilentFailure(bool value);
  bool isIndependentRequest() const;
  void setIsIndependentRequest(bool value);
  bool startRequestImmediately() const;
  void setStartRequestImmediately(bool value);
  const std::string& authToken() const;
  void setAuthToken(std::string token);  // sent as "Bearer <token>" when not empty
  const FHValue::Dictionary& userInfo() const;
  void setUserInfo(FHValue::Dictionary info);  // the caller's; the engine never reads it

  // Results of the finishing work.
  int apiClientStatusCode() const;
  void setApiClientStatusCode(int code);
  double softRateLimit() const;
  double hardRateLimit() const;
  const std::optional<FHError>& apiEngineError() const;
  void setApiEngineError(std::optional<FHError> error);
  // The parsed body; nullptr when none was parsed. Owned by the request, and held in one
  // memory arena per answer: a plain copy shares that arena (and may free it on whichever
  // thread lets the request go last). To keep a part beyond the blocks, copy it into storage
  // of your own: boost::json::value(*request->jsonResponseObject(), {}).
  const boost::json::value* jsonResponseObject() const;
  void setJsonResponseObject(std::optional<boost::json::value> value);
  // The same for the worker block, which may take the answer apart (the UI blocks then see
  // what it left).
  boost::json::value* mutableJsonResponseObject();

  // --- The request catalogue: account and collaboration calls ------------------------------
  // Each factory builds one JSON request (nullptr when its URL would be too long); the caller
  // sets the token and the blocks. Paths are taken as listed, so "/me/services" gives two
  // slashes after the host, as the service expects. Record arguments contribute their remote
  // id; an argument without one gives an empty path segment.

  // User calls. A sign-up address that ends with kFHTestAccountEmailSuffix sends "test": true.
  static FHRequestPtr requestSignUpWithEmail(const std::string& email, const std::string& name,
                                             const std::string& password,
                                             const std::string& passwordConfirmation);
  static FHRequestPtr requestLogin();
  static FHRequestPtr requestLoginWithEmail(const std::string& email, const std::string& password);
  static FHRequestPtr requestLoginWithFacebookCredentials(const FHFacebookCredentials& credentials);
  static FHRequestPtr requestSubscribeToNewsletter();
  static FHRequestPtr requestRemoveAvatar();
  static FHRequestPtr requestUploadAvatarWithFilename(const std::string& fileName,
                                                      std::string_view pngData);
  static FHRequestPtr requestChangeUsername(const std::string& name);
  static FHRequestPtr requestPasswordResetWithEmail(const std::string& email);
  static FHRequestPtr requestUpdateEmailAddress(const std::string& email,
                                                const std::string& password);
  static FHRequestPtr requestUpdatePassword(const std::string& password,
                                            const std::string& newPassword,
                                            const std::string& confirmPassword);
  // The password goes in the query, percent-escaped as one value (everything outside RFC 3986's
  // unreserved characters, as UTF-8).
  static FHRequestPtr requestDeleteAccountWithPassword(const std::string& password);
  static FHRequestPtr requestResendingOfConfirmationEmail();

  // Share calls; the resource is a task list.
  static FHRequestPtr requestCreateShareWithEmail(const std::string& email,
                                                  const FHManagedObject& resource);
  static FHRequestPtr requestCreateShareWithFacebookID(const std::string& facebookID,
                                                       const FHManagedObject& resource);
  static FHRequestPtr requestCreateShareWithUser(const FHUser& user,
                                                 const FHManagedObject& resource);
  // Carries the acceptance time (now, RFC 3339 in UTC).
  static FHRequestPtr requestAcceptShare(const FHShare& share);
  static FHRequestPtr requestDeleteShare(const FHShare& share);

  // Service calls (linked outside accounts). No "username" member without a user name.
  static FHRequestPtr requestCreateServiceWithProviderID(const std::string& providerID,
                                                         const std::string& providerType,
                                                         const std::optional<std::string>& username,
                                                         const std::string& accessToken);
  static FHRequestPtr requestUpdateService(const FHService& service);
  static FHRequestPtr requestDeleteService(const FHService& service);

  // Device calls (push registration).
  static FHRequestPtr requestRegisterDeviceWithName(const std::string& name,
                                                    const std::string& platform,
                                                    const std::string& pushToken,
                                                    const std::string& universalDeviceIdentifier,
                                                    const std::string& urbanAirshipAppKey);
  // "udid=<id>", "push_token=<token>&application_key=<key>", or both joined by "&", for the
  // parts given (an empty text counts as not given). Each value is percent-escaped like the
  // deletion password, which leaves the hexadecimal and UUID texts these values are unchanged.
  static FHRequestPtr requestUnregisterDeviceWithUrbanAirshipAppKey(
      const std::string& urbanAirshipAppKey,
      const std::optional<std::string>& universalDeviceIdentifier,
      const std::optional<std::string>& pushToken);

  // Batch calls: one POST of "batch" carrying the operations of `changes` in order, to be run
  // one after another. Its worker block (parseBatchAnswer) turns the answer into one answered
  // change per record touched (changes()), the markers of the reads (syncMarkers()) and the
  // errors of failed operations (batchErrors()). The caller sets the token and the worker
  // queue.
  static FHRequestPtr requestBatchSyncChanges(std::vector<std::shared_ptr<FHChange>> changes);
  static void parseBatchAnswer(const FHRequestPtr& request);
  std::vector<std::shared_ptr<FHChange>>& changes();
  void setChanges(std::vector<std::shared_ptr<FHChange>> changes);
  std::map<std::string, std::string>& syncMarkers();  // path -> sync marker
  std::map<std::string, FHError>& batchErrors();      // path -> error

  const std::shared_ptr<FHDispatchQueue>& workerDispatchQueue() const;
  void setWorkerDispatchQueue(std::shared_ptr<FHDispatchQueue> queue);
  void setWorkerBlock(Block block);       // on the worker queue, after a successful exchange
  void setSucceededUIBlock(Block block);  // main thread, when error() is empty
  void setFailedUIBlock(Block block);     // main thread, when error() is set
  bool hasWorkerBlock() const;
  bool hasSucceededUIBlock() const;
  bool hasFailedUIBlock() const;

  // The operation.
  bool isAsynchronous() const override { return true; }
  void start() override;
  // Marks the request cancelled and stops its connection; it then fails with -999.
  void cancel() override;

  // apiEngineError() when set, otherwise the HTTP client's error: the transport error, or
  // -1011 of kFHHTTPClientErrorDomain for a status outside 200-299.
  std::optional<FHError> error() const;
  // The HTTP client's error alone (what apiEngineError() may hide).
  const std::optional<FHError>& httpError() const;
  // The response, or nullptr before one arrived (and after a transport failure before one).
  const FHHTTPResponse* response() const;
  long statusCode() const;  // 0 without a response
  // The body bytes, or nullptr when there are none (no response, failed exchange).
  const std::string* responseData() const;
  // The body decoded with the charset the response names (UTF-8 when none), as UTF-8; nullopt
  // without a body or when it cannot be decoded.
  std::optional<std::string> responseString() const;

  // The parsed body as an object, nullptr when there is none; a value of another kind is
  // reported as an assertion ("Dictionary in JSON response expected.").
  const boost::json::object* responseDictionary() const;
  // The parsed body as an array. An empty object is first dropped as no value; another kind
  // is reported as an assertion ("Array in JSON response expected.").
  const boost::json::array* responseArray();

  // Steps of the finishing work.
  void checkAPIRateLimitHeaders();
  void checkAPIClientStatusIsOutdatedHeaders();

  // "<FHRequest: #<id>; <method> <url>; Response Code:<status>; Response: <body text>>".
  std::string description() const override;

  // Hands the end of the exchange to the request and runs the finishing work. The HTTP client
  // calls it once; tests call it to feed an answer without a socket. `response` and `body` are
  // empty after a transport failure; `transportError` is empty when an answer arrived.
  void exchangeDidEnd(std::optional<FHHTTPResponse> response, std::optional<std::string> body,
                      std::optional<FHError> transportError);

 protected:
  explicit FHRequest(FHURLRequest request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  FHRequestPtr self();
  void finish();
  void finishingWork();
  void deliverOnMainThread();
};
