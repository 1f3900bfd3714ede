// The test's side of the substitute service: its own REST calls, and a recording proxy in
// front of the service that counts the operations of each batch call and can hold an answer.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

namespace e2e {

namespace json = boost::json;

inline constexpr const char* kPassword = "secret-password";

// A JSON member as text: strings as they are, anything else (numbers, null) serialised.
inline std::string textOf(const json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : json::serialize(value);
}
inline std::string member(const json::value& object, const char* key) {
  const json::object* o = object.if_object();
  const json::value* v = o ? o->if_contains(key) : nullptr;
  return v ? textOf(*v) : "";
}

// The test's own calls to the service, over loopback.
class ServiceClient {
 public:
  struct Answer {
    int status = 0;
    json::value body;
  };

  explicit ServiceClient(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(60, 0);
    client_.set_write_timeout(60, 0);
  }

  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const json::value& body = nullptr) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body.is_null() ? "" : json::serialize(body);
    const std::string target = "/" + path;
    httplib::Result result =
        method == "GET"    ? client_.Get(target, headers)
        : method == "POST" ? client_.Post(target, headers, text, "application/json")
        : method == "PUT"  ? client_.Put(target, headers, text, "application/json")
                           : client_.Delete(target, headers, text, "application/json");
    Answer answer;
    if (!result) {
      ADD_FAILURE() << method << " " << path << ": no answer";
      return answer;
    }
    answer.status = result->status;
    boost::system::error_code error;
    answer.body = json::parse(result->body, error);
    return answer;
  }

  // Signs up a test account; its token and user id.
  std::pair<std::string, std::string> signUp(const std::string& email) {
    auto answer = call("POST", "signup", "",
                       json::object{{"email", email},
                                    {"password", kPassword},
                                    {"password_confirmation", kPassword},
                                    {"name", email.substr(0, email.find('@'))},
                                    {"test", true}});
    EXPECT_EQ(answer.status, 201) << json::serialize(answer.body);
    return {member(answer.body, "token"), member(answer.body, "id")};
  }
  std::string logIn(const std::string& email) {
    auto answer =
        call("POST", "login", "", json::object{{"email", email}, {"password", kPassword}});
    EXPECT_EQ(answer.status, 200) << json::serialize(answer.body);
    return member(answer.body, "token");
  }

  // A collection read whole, by "id".
  std::map<std::string, json::object> collection(const std::string& token,
                                                 const std::string& path) {
    std::map<std::string, json::object> byID;
    auto answer = call("GET", path, token);
    EXPECT_EQ(answer.status, 200) << path << ": " << json::serialize(answer.body);
    if (answer.body.is_array())
      for (const auto& item : answer.body.as_array())
        if (item.is_object()) byID[member(item, "id")] = item.as_object();
    return byID;
  }

  // One batch call of the test's own; the results.
  json::array batch(const std::string& token, json::array ops) {
    auto answer = call("POST", "batch", token, json::object{{"ops", std::move(ops)}});
    EXPECT_EQ(answer.status, 200) << json::serialize(answer.body);
    const json::object* o = answer.body.if_object();
    const json::value* results = o ? o->if_contains("results") : nullptr;
    return results && results->is_array() ? results->as_array() : json::array{};
  }

 private:
  httplib::Client client_;
};

// An HTTP proxy on loopback in front of the service: passes every call on and keeps, for each
// batch call, the number of its operations. It can hold the answer of a batch call (which the
// service has carried out by then) until the test lets it go: a batch in flight for as long as
// the test needs; and it can answer batch calls with a 503 of its own, as a service that is
// down would, without passing them on.
class RecordingProxy {
 public:
  explicit RecordingProxy(int servicePort) : servicePort_(servicePort) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    server_.Get(".*", pass);
    server_.Post(".*", pass);
    server_.Put(".*", pass);
    server_.Patch(".*", pass);
    server_.Delete(".*", pass);
    // One request per connection: an idle kept-alive connection would hold stop() for the
    // server's keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 10000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RecordingProxy() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The operations of each batch call that reached the service, in order.
  std::vector<size_t> batchSizes() const {
    std::lock_guard lock(mutex_);
    return batchSizes_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    batchSizes_.clear();
  }
  // After the next `skip` batch calls, `count` are answered with a 503 and not passed on.
  void failNextBatches(size_t count, size_t skip = 0) {
    std::lock_guard lock(mutex_);
    batchesToPass_ = skip;
    batchesToFail_ = count;
  }
  // The answer of the next batch call waits until release().
  void holdNextBatchAnswer() {
    std::lock_guard lock(mutex_);
    holdArmed_ = true;
    released_ = false;
  }
  bool isHolding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void forward(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/batch" && failThisBatch()) {
      res.status = 503;
      res.set_content(R"({"errors":{"type":"service_down","message":"down for a test"}})",
                      "application/json; charset=utf-8");
      return;
    }
    if (req.path == "/batch") {
      boost::system::error_code error;
      auto body = json::parse(req.body, error);
      const json::object* o = body.if_object();
      const json::value* ops = o ? o->if_contains("ops") : nullptr;
      std::lock_guard lock(mutex_);
      batchSizes_.push_back(ops && ops->is_array() ? ops->as_array().size() : 0);
    }
    httplib::Client client("127.0.0.1", servicePort_);
    client.set_read_timeout(120, 0);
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
    if (req.path == "/batch") holdIfAsked();
    res.status = result->status;
    for (const auto& [name, value] : result->headers)
      if (name.rfind("X-", 0) == 0) res.set_header(name, value);
    res.set_content(result->body, result->get_header_value("Content-Type"));
  }

  bool failThisBatch() {
    std::lock_guard lock(mutex_);
    if (batchesToFail_ == 0) return false;
    if (batchesToPass_ > 0) {
      --batchesToPass_;
      return false;
    }
    --batchesToFail_;
    return true;
  }

  void holdIfAsked() {
    std::unique_lock lock(mutex_);
    if (!holdArmed_) return;
    holdArmed_ = false;
    holding_ = true;
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
    holding_ = false;
  }

  int servicePort_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> batchSizes_;
  size_t batchesToPass_ = 0;
  size_t batchesToFail_ = 0;
  bool holdArmed_ = false;
  bool holding_ = false;
  bool released_ = false;
};

}  // namespace e2e
