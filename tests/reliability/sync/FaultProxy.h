// A proxy on loopback in front of the substitute service that stands in for trouble on the way
// to it: each batch call may meet an injected fault, chosen by seeded dice so a run can be
// replayed. Every other call passes on untouched (the account calls a test makes before the
// trouble starts).
//
// Faults before the service sees the batch: a 500 or 503 of the proxy's own, a 429 with the
// service's rate-limit headers, a connection closed after the answer's headers, a stall longer
// than the device waits. Faults after the service has carried the batch out: the answer cut
// short, or the answer lost (the connection closed, or a 503 in its place), so the device sends
// again what the service already holds.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

namespace reliability {

enum class Fault { None, Error500, Error503, RateLimited, Reset, Stall, Truncated, AnswerLost };

inline const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::Error500:
      return "500";
    case Fault::Error503:
      return "503";
    case Fault::RateLimited:
      return "429";
    case Fault::Reset:
      return "reset";
    case Fault::Stall:
      return "stall";
    case Fault::Truncated:
      return "truncated";
    case Fault::AnswerLost:
      return "answer_lost";
  }
  return "?";
}

// How often each fault meets a batch call; the rest pass on.
struct FaultMix {
  double error500 = 0;
  double error503 = 0;
  double rateLimited = 0;
  double reset = 0;
  double truncated = 0;
  double answerLost = 0;
  double answerLostAsReset = 0.5;  // of the lost answers, the share lost by a closed connection
  size_t stallsLeft = 0;  // stalls are slow (past the device's time-out): a count, not a rate
  double stallRate = 0;
  std::chrono::seconds stallFor{0};
};

class FaultProxy {
 public:
  // On `port` when given (a device offline for a while comes back on the same address), else
  // on a free one.
  FaultProxy(int servicePort, std::uint64_t seed, std::optional<int> port = std::nullopt)
      : servicePort_(servicePort), dice_(seed) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    server_.Get(".*", pass);
    server_.Post(".*", pass);
    server_.Put(".*", pass);
    server_.Patch(".*", pass);
    server_.Delete(".*", pass);
    server_.set_keep_alive_max_count(1);
    if (port) {
      port_ = server_.bind_to_port("127.0.0.1", *port) ? *port : -1;
    } else {
      port_ = server_.bind_to_any_port("127.0.0.1");
    }
    if (port_ < 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 10000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FaultProxy() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  bool listening() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next batch that reads `collection` ("me/lists") gets a 500 for that one read in its
  // answer, the rest of the answer as the service gave it.
  void failNextReadOf(const std::string& collection) {
    std::lock_guard lock(mutex_);
    failRead_ = collection;
  }

  void setMix(const FaultMix& mix) {
    std::lock_guard lock(mutex_);
    mix_ = mix;
  }
  // Batch calls that arrived, and the faults they met, by name.
  size_t batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::map<std::string, size_t> faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
  }
  // Single operations the service itself failed inside batches that reached it.
  size_t operationsFailedByService() const {
    std::lock_guard lock(mutex_);
    return operationFailures_;
  }

 private:
  void forward(const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/batch") return passOn(req, res);
    const Fault fault = arrivingBatch();
    handleBatch(fault, req, res);
    if (const char* trace = std::getenv("QUILLO_RELIABILITY_TRACE")) {
      std::lock_guard lock(mutex_);
      std::ofstream(trace, std::ios::app)
          << "batch " << batches_ << " fault=" << faultName(fault) << " proxy=" << port_
          << " caller=" << req.get_header_value("Authorization").substr(7, 6) << "\n> " << req.body
          << "\n< " << res.status << " " << res.body << "\n";
    }
  }

  void handleBatch(Fault fault, const httplib::Request& req, httplib::Response& res) {
    switch (fault) {
      case Fault::None:
        passOnCounted(req, res);
        return failOneRead(req, res);
      case Fault::Error500:
        return answerError(res, 500, "internal_error");
      case Fault::Error503:
        return answerError(res, 503, "service_down");
      case Fault::RateLimited:
        answerError(res, 429, "rate_limited");
        res.set_header("X-Ratelimit-Delay-Soft", "1");
        res.set_header("X-Ratelimit-Delay-Hard", "1");
        return;
      case Fault::Reset:
        return closeAfterHeaders(res);
      case Fault::Stall:
        return stall(res);
      case Fault::Truncated:
        passOnCounted(req, res);
        res.body = res.body.substr(0, res.body.size() / 2);
        return;
      case Fault::AnswerLost:
        passOnCounted(req, res);
        if (roll(answerLostAsReset())) return closeAfterHeaders(res);
        return answerError(res, 503, "service_down");
    }
  }

  Fault arrivingBatch() {
    std::lock_guard lock(mutex_);
    ++batches_;
    Fault fault = Fault::None;
    if (mix_.stallsLeft > 0 && rollLocked(mix_.stallRate)) {
      --mix_.stallsLeft;
      fault = Fault::Stall;
    } else {
      const std::pair<double, Fault> table[] = {
          {mix_.error500, Fault::Error500},       {mix_.error503, Fault::Error503},
          {mix_.rateLimited, Fault::RateLimited}, {mix_.reset, Fault::Reset},
          {mix_.truncated, Fault::Truncated},     {mix_.answerLost, Fault::AnswerLost}};
      double at = std::uniform_real_distribution<double>(0, 1)(dice_);
      for (const auto& [rate, kind] : table) {
        if (at < rate) {
          fault = kind;
          break;
        }
        at -= rate;
      }
    }
    if (fault != Fault::None) ++faults_[faultName(fault)];
    return fault;
  }
  double answerLostAsReset() const {
    std::lock_guard lock(mutex_);
    return mix_.answerLostAsReset;
  }
  bool roll(double rate) {
    std::lock_guard lock(mutex_);
    return rollLocked(rate);
  }
  bool rollLocked(double rate) {
    return std::uniform_real_distribution<double>(0, 1)(dice_) < rate;
  }

  void failOneRead(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (failRead_.empty()) return;
    boost::system::error_code error;
    auto call = boost::json::parse(req.body, error);
    if (error) return;
    auto answer = boost::json::parse(res.body, error);
    if (error || !answer.is_object() || !answer.as_object().contains("results")) return;
    const auto& ops = call.at("ops").as_array();
    auto& results = answer.at("results").as_array();
    for (size_t i = 0; i < ops.size() && i < results.size(); ++i) {
      const auto& op = ops[i].as_object();
      if (op.at("method") != "GET" || op.at("url") != failRead_.c_str()) continue;
      results[i] = boost::json::object{
          {"status", 500},
          {"body", boost::json::object{{"errors", boost::json::object{{"type", "service_down"},
                                                                      {"message", "injected"}}}}}};
      res.body = boost::json::serialize(answer);
      failRead_.clear();
      return;
    }
  }

  void passOnCounted(const httplib::Request& req, httplib::Response& res) {
    passOn(req, res);
    size_t failed = 0;
    for (size_t at = res.body.find("{\"status\":500"); at != std::string::npos;
         at = res.body.find("{\"status\":500", at + 1))
      ++failed;
    std::lock_guard lock(mutex_);
    operationFailures_ += failed;
  }

  void passOn(const httplib::Request& req, httplib::Response& res) const {
    httplib::Client client("127.0.0.1", servicePort_);
    client.set_read_timeout(120, 0);
    client.set_url_encode(false);
    httplib::Headers headers;
    for (const auto& [name, value] : req.headers)
      if (name == "Authorization" || name.rfind("X-", 0) == 0) headers.emplace(name, value);
    const std::string type = req.get_header_value("Content-Type");
    httplib::Result result =
        req.method == "GET"     ? client.Get(req.target, headers)
        : req.method == "POST"  ? client.Post(req.target, headers, req.body, type)
        : req.method == "PUT"   ? client.Put(req.target, headers, req.body, type)
        : req.method == "PATCH" ? client.Patch(req.target, headers, req.body, type)
                                : client.Delete(req.target, headers, req.body, type);
    if (!result) {
      res.status = 502;
      return;
    }
    res.status = result->status;
    for (const auto& [name, value] : result->headers)
      if (name.rfind("X-", 0) == 0) res.set_header(name, value);
    res.set_content(result->body, result->get_header_value("Content-Type"));
  }

  static void answerError(httplib::Response& res, int status, const std::string& type) {
    res.status = status;
    res.set_content(R"({"errors":{"type":")" + type + R"(","message":"injected by a test"}})",
                    "application/json; charset=utf-8");
  }
  // The headers promise a body that never comes: the caller sees its connection end early.
  static void closeAfterHeaders(httplib::Response& res) {
    res.status = 200;
    res.body.clear();  // a body, when there is one, would be sent in place of the provider
    res.set_content_provider(1024, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  }
  // Holds the call longer than the device waits for an answer (or until the proxy goes).
  void stall(httplib::Response& res) {
    std::unique_lock lock(mutex_);
    const auto stallFor = mix_.stallFor;
    changed_.wait_for(lock, stallFor, [this] { return stopping_; });
    lock.unlock();
    answerError(res, 503, "service_down");
  }

  int servicePort_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::mt19937_64 dice_;
  FaultMix mix_;
  size_t batches_ = 0;
  std::map<std::string, size_t> faults_;
  size_t operationFailures_ = 0;
  std::string failRead_;
};

}  // namespace reliability
