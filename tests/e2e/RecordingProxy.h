// An HTTP proxy on loopback in front of the substitute service. It passes every call on as it
// arrived and records it with its answer (WireRecord.h), and it stands in for trouble on the way
// to the service for batch calls (FaultPlan.h, FaultAnswers.h): what a test asks for by hand
// (fail the next batches with a 503, as a service that is down would; hold the next one, before
// the service sees it or after the service has carried it out, until the test lets it go or
// drops it; fail one read inside the next answer), and faults picked by seeded dice from a mix
// (500, 503, 429, connection resets, stalls, answers cut short, answers lost after the service
// carried the batch out). Every other call passes on untouched.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FaultAnswers.h"
#include "FaultPlan.h"
#include "WireRecord.h"

namespace e2e {

class RecordingProxy {
 public:
  using HoldAt = e2e::HoldAt;

  // On `port` when given (a device offline for a while comes back on the same address), else
  // on a free one. The dice of the fault mix start from `seed`.
  explicit RecordingProxy(int servicePort, std::uint64_t seed = 0,
                          std::optional<int> port = std::nullopt)
      : servicePort_(servicePort), plan_(seed) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    server_.Get(".*", pass);
    server_.Post(".*", pass);
    server_.Put(".*", pass);
    server_.Patch(".*", pass);
    server_.Delete(".*", pass);
    // One request per connection: an idle kept-alive connection would hold stop() for the
    // server's keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    if (port)
      port_ = server_.bind_to_port("127.0.0.1", *port) ? *port : -1;
    else
      port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 10000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RecordingProxy() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      letGo_ = LetGo::Drop;
      changed_.notify_all();
    }
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  bool listening() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // What was recorded: see WireRecord.
  std::vector<WireCall> calls() const { return record_.calls(); }
  std::vector<WireCall> callsTo(const std::string& method, const std::string& path) const {
    return record_.callsTo(method, path);
  }
  std::set<std::string> tokens() const { return record_.tokens(); }
  size_t batchesArrived() const { return record_.batchesArrived(); }
  std::vector<size_t> batchSizes() const { return record_.batchSizes(); }
  size_t operationsFailedByService() const { return record_.operationsFailedByService(); }
  void clear() { record_.clear(); }
  // Called with each call once it has ended, one call at a time.
  void watch(std::function<void(const WireCall&)> watcher) {
    std::lock_guard lock(watchMutex_);
    watcher_ = std::move(watcher);
  }

  // After the next `skip` batch calls, `count` are answered with a 503 and not passed on.
  void failNextBatches(size_t count, size_t skip = 0) {
    std::lock_guard lock(mutex_);
    plan_.failNextBatches(count, skip);
  }
  // The next batch call waits at `where` until release() or dropHeld().
  void holdNextBatch(HoldAt where) {
    std::lock_guard lock(mutex_);
    plan_.holdNextBatch(where);
    letGo_ = LetGo::Waiting;
  }
  bool isHolding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  // The held call goes on: to the service, or its answer back to the caller.
  void release() { letGoOfHeld(LetGo::Release); }
  // The held call is answered with a 503 by the proxy: held before the service, the service
  // never hears of it; held after, its answer is lost.
  void dropHeld() { letGoOfHeld(LetGo::Drop); }
  // The next batch answer that holds a read of `collection` ("me/lists") has that one read
  // failed with a 500, the rest of the answer as the service gave it.
  void failNextReadOf(const std::string& collection) {
    std::lock_guard lock(mutex_);
    readToFail_ = collection;
  }

  // From now on each batch call meets the faults of `mix` at its rates.
  void setMix(const FaultMix& mix) {
    std::lock_guard lock(mutex_);
    plan_.setMix(mix);
  }
  // The faults batch calls met so far, by name (faultName), those asked for by hand included.
  std::map<std::string, size_t> faults() const {
    std::lock_guard lock(mutex_);
    return plan_.faults();
  }

 private:
  enum class LetGo { Waiting, Release, Drop };

  void forward(const httplib::Request& req, httplib::Response& res) {
    WireCall call = arrived(req);
    if (req.path == "/batch")
      call.fault = passOnBatch(req, call.parts, res);
    else
      passOn(req, call.parts, res);
    call.status = res.status;
    call.answer = res.body;
    {
      std::lock_guard lock(watchMutex_);
      if (watcher_) watcher_(call);
    }
    record_.callEnded(std::move(call));
  }

  static WireCall arrived(const httplib::Request& req) {
    WireCall call;
    call.method = req.method;
    call.target = req.target;
    call.path = req.path;
    for (const auto& [name, value] : req.params) call.query.emplace(name, value);
    call.carriedToken = req.has_header("Authorization");
    const std::string authorization = req.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.rfind(bearer, 0) == 0) call.token = authorization.substr(bearer.size());
    call.body = req.body;
    if (req.is_multipart_form_data())
      for (const auto& [name, part] : req.files) call.parts.push_back(part);
    return call;
  }

  // Faults that keep the batch from the service are answered here; the rest reach it.
  Fault passOnBatch(const httplib::Request& req, const httplib::MultipartFormDataItems& parts,
                    httplib::Response& res) {
    const BatchPlan plan = arrivingBatch();
    if (plan.hold == HoldAt::Call && waitWhileHeld() == LetGo::Drop) {
      answerError(res, 503, "service_down", "dropped by the test");
      return plan.fault;
    }
    switch (plan.fault) {
      case Fault::Error500:
        answerError(res, 500, "internal_error");
        break;
      case Fault::Error503:
        answerError(res, 503, "service_down");
        break;
      case Fault::RateLimited:
        answerRateLimited(res);
        break;
      case Fault::Reset:
        closeAfterHeaders(res);
        break;
      case Fault::Stall:
        stall(plan.stallFor, res);
        break;
      case Fault::None:
      case Fault::Truncated:
      case Fault::AnswerLost:
        passOnToService(req, parts, plan, res);
        break;
    }
    return plan.fault;
  }

  // Faults that meet the batch after the service has carried it out spoil only its answer.
  void passOnToService(const httplib::Request& req, const httplib::MultipartFormDataItems& parts,
                       const BatchPlan& plan, httplib::Response& res) {
    record_.batchPassedOn(req.body);
    passOn(req, parts, res);
    record_.batchAnswered(res.body);
    if (plan.hold == HoldAt::Answer && waitWhileHeld() == LetGo::Drop)
      return answerError(res, 503, "service_down", "answer dropped by the test");
    if (plan.fault == Fault::Truncated) return cutShort(res);
    if (plan.fault == Fault::AnswerLost && plan.lostByReset) return closeAfterHeaders(res);
    if (plan.fault == Fault::AnswerLost) return answerError(res, 503, "service_down");
    std::lock_guard lock(mutex_);
    if (!readToFail_.empty() && failOneRead(req.body, readToFail_, res)) readToFail_.clear();
  }

  BatchPlan arrivingBatch() {
    record_.batchArrived();
    std::lock_guard lock(mutex_);
    return plan_.next();
  }

  void passOn(const httplib::Request& req, const httplib::MultipartFormDataItems& parts,
              httplib::Response& res) const {
    httplib::Client client("127.0.0.1", servicePort_);
    client.set_read_timeout(120, 0);
    // The target goes on exactly as the caller wrote it.
    client.set_url_encode(false);
    httplib::Headers headers;
    for (const auto& [name, value] : req.headers)
      if (name == "Authorization" || name.rfind("X-", 0) == 0) headers.emplace(name, value);
    httplib::Result result = send(client, req, headers, parts);
    if (!result) {
      res.status = 502;
      return;
    }
    res.status = result->status;
    for (const auto& [name, value] : result->headers)
      if (name.rfind("X-", 0) == 0) res.set_header(name, value);
    res.set_content(result->body, result->get_header_value("Content-Type"));
  }

  // A multipart body reaches the handler taken apart into its parts (an avatar upload), and
  // goes on as those parts.
  static httplib::Result send(httplib::Client& client, const httplib::Request& req,
                              const httplib::Headers& headers,
                              const httplib::MultipartFormDataItems& parts) {
    if (req.is_multipart_form_data() && (req.method == "POST" || req.method == "PUT"))
      return req.method == "POST" ? client.Post(req.target, headers, parts)
                                  : client.Put(req.target, headers, parts);
    const std::string type = req.get_header_value("Content-Type");
    return req.method == "GET"     ? client.Get(req.target, headers)
           : req.method == "POST"  ? client.Post(req.target, headers, req.body, type)
           : req.method == "PUT"   ? client.Put(req.target, headers, req.body, type)
           : req.method == "PATCH" ? client.Patch(req.target, headers, req.body, type)
                                   : client.Delete(req.target, headers, req.body, type);
  }

  // Waits until the test lets go of the held call (a minute at most, then it goes on).
  LetGo waitWhileHeld() {
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return letGo_ != LetGo::Waiting; });
    holding_ = false;
    return letGo_ == LetGo::Drop ? LetGo::Drop : LetGo::Release;
  }

  void letGoOfHeld(LetGo how) {
    std::lock_guard lock(mutex_);
    letGo_ = how;
    changed_.notify_all();
  }

  // Holds the call longer than the device waits for an answer (or until the proxy goes).
  void stall(std::chrono::seconds stallFor, httplib::Response& res) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, stallFor, [this] { return stopping_; });
    }
    answerError(res, 503, "service_down");
  }

  int servicePort_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  WireRecord record_;
  std::mutex watchMutex_;  // one watcher call at a time
  std::function<void(const WireCall&)> watcher_;
  mutable std::mutex mutex_;  // guards everything below it
  std::condition_variable changed_;
  FaultPlan plan_;
  LetGo letGo_ = LetGo::Waiting;
  bool holding_ = false;
  bool stopping_ = false;
  std::string readToFail_;
};

}  // namespace e2e
