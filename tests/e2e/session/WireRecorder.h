// A proxy on loopback between the engine and the substitute service that keeps every call as
// it arrived (method, raw target, decoded query, whether it carried a token, body), so a test
// can read exactly what the engine put on the wire. It can also hold the next batch call before
// it reaches the service and then drop it: a sync that is running, and that the service never
// hears of.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

namespace e2e {

struct WireCall {
  std::string method;
  std::string target;                             // as sent: path and query, still percent-escaped
  std::string path;                               // decoded
  std::multimap<std::string, std::string> query;  // decoded
  bool carriedToken = false;
  std::string body;
  int status = 0;  // what the engine was answered

  // The body as a JSON object (empty when it is none).
  boost::json::object json() const {
    boost::system::error_code error;
    auto value = boost::json::parse(body, error);
    return !error && value.is_object() ? value.as_object() : boost::json::object{};
  }
};

class WireRecorder {
 public:
  explicit WireRecorder(int servicePort) : servicePort_(servicePort) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    server_.Get(".*", pass);
    server_.Post(".*", pass);
    server_.Put(".*", pass);
    server_.Delete(".*", pass);
    // One request per connection: an idle kept-alive connection would hold stop() for the
    // server's keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 10000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~WireRecorder() {
    dropHeld();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  WireRecorder(const WireRecorder&) = delete;
  WireRecorder& operator=(const WireRecorder&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every call that arrived, in order (a held call once it has ended).
  std::vector<WireCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls of one method whose decoded path ends with `pathEnd`.
  std::vector<WireCall> callsTo(const std::string& method, const std::string& pathEnd) const {
    std::vector<WireCall> found;
    for (auto& call : calls()) {
      if (call.method == method && call.path.size() >= pathEnd.size() &&
          call.path.compare(call.path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0)
        found.push_back(std::move(call));
    }
    return found;
  }
  // Batch calls that arrived, including a held one.
  size_t batchesArrived() const {
    std::lock_guard lock(mutex_);
    return batchesArrived_;
  }
  // Batch calls passed on to the service.
  size_t batchesPassedOn() const {
    std::lock_guard lock(mutex_);
    return batchesPassedOn_;
  }

  // The next batch call waits here, before the service sees it, until dropHeld().
  void holdNextBatch() {
    std::lock_guard lock(mutex_);
    holdArmed_ = true;
    dropped_ = false;
  }
  bool isHolding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  // The held call is answered 503 by the proxy and never passed on.
  void dropHeld() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    changed_.notify_all();
  }

 private:
  void forward(const httplib::Request& req, httplib::Response& res) {
    WireCall call{req.method, req.target, req.path, {}, req.has_header("Authorization"),
                  req.body,   0};
    for (const auto& [name, value] : req.params) call.query.emplace(name, value);
    if (req.path == "/batch" && holdAndDrop()) {
      res.status = 503;
      res.set_content(R"({"errors":{"type":"service_down","message":"dropped by the test"}})",
                      "application/json");
    } else {
      passOn(req, res);
    }
    call.status = res.status;
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  void passOn(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/batch") {
      std::lock_guard lock(mutex_);
      ++batchesPassedOn_;
    }
    httplib::Client client("127.0.0.1", servicePort_);
    client.set_read_timeout(120, 0);
    // The target goes on exactly as the engine wrote it.
    client.set_url_encode(false);
    httplib::Headers headers;
    for (const auto& [name, value] : req.headers)
      if (name == "Authorization" || name.rfind("X-", 0) == 0) headers.emplace(name, value);
    const std::string type = req.get_header_value("Content-Type");
    httplib::Result result =
        req.method == "GET"    ? client.Get(req.target, headers)
        : req.method == "POST" ? client.Post(req.target, headers, req.body, type)
        : req.method == "PUT"  ? client.Put(req.target, headers, req.body, type)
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

  // True when this batch call was held and is to be dropped.
  bool holdAndDrop() {
    std::unique_lock lock(mutex_);
    ++batchesArrived_;
    if (!holdArmed_) return false;
    holdArmed_ = false;
    holding_ = true;
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return dropped_; });
    holding_ = false;
    return true;
  }

  int servicePort_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WireCall> calls_;
  size_t batchesArrived_ = 0;
  size_t batchesPassedOn_ = 0;
  bool holdArmed_ = false;
  bool holding_ = false;
  bool dropped_ = false;
};

}  // namespace e2e
