// FHRequestOperationLogger: writes every REST request and its answer in full to the diagnostic
// log file (fhapi/FHPaddedLog.h), when the host switches it on:
//
//   FHRequestOperationLogger::sharedLogger().setLevel(2);
//   FHRequestOperationLogger::sharedLogger().startLogging();
//
// Only level 2 writes anything. Entries go to the file only (not to standard error). Secrets
// are masked before an entry is written: the "Authorization" header and the values named
// "password", "password_confirmation", "auth", "token" and "oauth_access_token", of requests
// and answers alike, whatever the body's shape:
// - a JSON body: those members at any depth;
// - text that is no JSON a reader takes (an answer cut short, a document nested deeper than
//   128 levels): the value after each such member name, up to its end or the end of the text;
// - form bodies and URL queries: pairs whose key, after percent-decoding, is such a name or
//   has one as its part before or inside brackets ("user[password]").
//
// Thread-safety: every member may be called from any thread; the handlers copy what they need
// and write on the log queue, so entries never interleave.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fhapi/FHRequest.h"

class FHRequestOperationLogger {
 public:
  static FHRequestOperationLogger& sharedLogger();

  int level() const;
  void setLevel(int level);

  // Subscribes to the request started and finished events (after stopLogging()).
  void startLogging();
  void stopLogging();

  // The event handlers.
  void HTTPOperationDidStart(const FHRequestPtr& request);
  void HTTPOperationDidFinish(const FHRequestPtr& request);

  // `text` as indented JSON when it is a JSON object or array, otherwise as it is.
  static std::string prettifiedJSONOrStringFromString(std::string_view text);
  // The same, with the secret members masked.
  static std::string maskedBodyText(std::string_view text);
  // `text` with the secret members masked, a JSON container written compactly.
  static std::string maskedCompactBodyText(std::string_view text);
  // `url` with the values of secret query parameters masked.
  static std::string maskedURL(std::string_view url);
  // The text that replaces a secret.
  static const char* const kMask;

  FHRequestOperationLogger(const FHRequestOperationLogger&) = delete;
  FHRequestOperationLogger& operator=(const FHRequestOperationLogger&) = delete;

 private:
  FHRequestOperationLogger();
  ~FHRequestOperationLogger();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
