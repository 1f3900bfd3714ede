// What went through the proxy, kept so a test can read exactly what a device put on the wire
// and which session tokens it used or was handed: every call with its answer, and of the batch
// calls how many arrived, the operations of each that reached the service, and the operations
// the service itself failed. Safe to use from the proxy's handler threads and the test at once.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "FaultPlan.h"

namespace e2e {

// One call as it arrived at the proxy, and what the caller was answered.
struct WireCall {
  std::string method;
  std::string target;                             // as sent: path and query, still percent-escaped
  std::string path;                               // decoded
  std::multimap<std::string, std::string> query;  // decoded
  bool carriedToken = false;                      // an Authorization header came with it
  std::string token;                              // the bearer token it carried, if any
  std::string body;                               // empty for a multipart body: see parts
  httplib::MultipartFormDataItems parts;
  Fault fault = Fault::None;  // the trouble the proxy put in its way
  int status = 0;
  std::string answer;

  // The body as a JSON object (empty when it is none).
  boost::json::object json() const {
    boost::system::error_code error;
    auto value = boost::json::parse(body, error);
    return !error && value.is_object() ? value.as_object() : boost::json::object{};
  }
};

class WireRecord {
 public:
  // Every call that ended, in order of their ends.
  std::vector<WireCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls of one method to one decoded path (without the query), e.g. "/me".
  std::vector<WireCall> callsTo(const std::string& method, const std::string& path) const {
    std::vector<WireCall> found;
    for (auto& call : calls())
      if (call.method == method && call.path == path) found.push_back(std::move(call));
    return found;
  }
  // Every session token seen: sent as a bearer token, or handed out in an answer's "token".
  std::set<std::string> tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  // Batch calls that arrived, failed, held or dropped ones included.
  size_t batchesArrived() const {
    std::lock_guard lock(mutex_);
    return batchesArrived_;
  }
  // The operations of each batch call passed on to the service, in order.
  std::vector<size_t> batchSizes() const {
    std::lock_guard lock(mutex_);
    return batchSizes_;
  }
  // Single operations the service itself failed inside the batches that reached it.
  size_t operationsFailedByService() const {
    std::lock_guard lock(mutex_);
    return operationsFailed_;
  }
  // Forgets what was recorded so far.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    tokens_.clear();
    batchesArrived_ = 0;
    batchSizes_.clear();
    operationsFailed_ = 0;
  }

  void batchArrived() {
    std::lock_guard lock(mutex_);
    ++batchesArrived_;
  }
  void batchPassedOn(const std::string& batchBody) {
    const size_t operations = operationCount(batchBody);
    std::lock_guard lock(mutex_);
    batchSizes_.push_back(operations);
  }
  // The service's answer to a batch, before anything of the proxy's is done to it.
  void batchAnswered(const std::string& answer) {
    const size_t failed = failedOperationCount(answer);
    std::lock_guard lock(mutex_);
    operationsFailed_ += failed;
  }
  void callEnded(WireCall call) {
    const std::string handedOut = tokenIn(call.answer);
    std::lock_guard lock(mutex_);
    if (!call.token.empty()) tokens_.insert(call.token);
    if (!handedOut.empty()) tokens_.insert(handedOut);
    calls_.push_back(std::move(call));
  }

 private:
  static size_t operationCount(const std::string& batchBody) {
    boost::system::error_code error;
    auto body = boost::json::parse(batchBody, error);
    const boost::json::object* o = error ? nullptr : body.if_object();
    const boost::json::value* ops = o ? o->if_contains("ops") : nullptr;
    return ops && ops->is_array() ? ops->as_array().size() : 0;
  }
  static size_t failedOperationCount(const std::string& answer) {
    static const std::string failed = "{\"status\":500";
    size_t count = 0;
    for (size_t at = answer.find(failed); at != std::string::npos; at = answer.find(failed, at + 1))
      ++count;
    return count;
  }
  static std::string tokenIn(const std::string& answer) {
    boost::system::error_code error;
    auto parsed = boost::json::parse(answer, error);
    const boost::json::object* o = error ? nullptr : parsed.if_object();
    const boost::json::value* token = o ? o->if_contains("token") : nullptr;
    return token && token->is_string() ? std::string(token->as_string()) : "";
  }

  mutable std::mutex mutex_;
  std::vector<WireCall> calls_;
  std::set<std::string> tokens_;
  size_t batchesArrived_ = 0;
  std::vector<size_t> batchSizes_;
  size_t operationsFailed_ = 0;
};

}  // namespace e2e
