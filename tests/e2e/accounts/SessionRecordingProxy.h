// A loopback HTTP proxy in front of the service that remembers what a device's session is
// made of: every bearer token the device sent in its Authorization header, every "token" the
// service handed out in an answer, and the method and target of every call. The secrets test
// then knows exactly which bytes must never be found in the device's files or output, and the
// other tests see which calls a command made.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

namespace e2e {

class SessionRecordingProxy {
 public:
  struct Call {
    std::string method;
    std::string target;  // path and query, as sent
    int status = 0;
    bool withToken = false;  // an Authorization header came with it
  };

  explicit SessionRecordingProxy(int servicePort) : servicePort_(servicePort) {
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
  ~SessionRecordingProxy() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  SessionRecordingProxy(const SessionRecordingProxy&) = delete;
  SessionRecordingProxy& operator=(const SessionRecordingProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every token seen so far, sent or handed out.
  std::set<std::string> tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls whose path (without the query) is `path`, e.g. "/me".
  std::vector<Call> callsTo(const std::string& method, const std::string& path) const {
    std::vector<Call> found;
    for (const auto& call : calls())
      if (call.method == method && call.target.substr(0, call.target.find('?')) == path)
        found.push_back(call);
    return found;
  }

 private:
  void forward(const httplib::Request& req, httplib::Response& res) {
    const std::string authorization = req.get_header_value("Authorization");
    httplib::Client client("127.0.0.1", servicePort_);
    client.set_read_timeout(120, 0);
    httplib::Headers headers;
    for (const auto& [name, value] : req.headers)
      if (name == "Authorization" || name.rfind("X-", 0) == 0) headers.emplace(name, value);
    httplib::Result result = send(client, req, headers);
    remember(req, authorization, result ? result->status : 502,
             result ? result->body : std::string());
    if (!result) {
      res.status = 502;
      return;
    }
    res.status = result->status;
    for (const auto& [name, value] : result->headers)
      if (name.rfind("X-", 0) == 0) res.set_header(name, value);
    res.set_content(result->body, result->get_header_value("Content-Type"));
  }

  // The request as it came. A multipart body reaches the handler taken apart into its
  // parts (an avatar upload), and goes on as those parts.
  static httplib::Result send(httplib::Client& client, const httplib::Request& req,
                              const httplib::Headers& headers) {
    if (req.is_multipart_form_data() && (req.method == "POST" || req.method == "PUT")) {
      httplib::MultipartFormDataItems parts;
      for (const auto& [name, part] : req.files) parts.push_back(part);
      return req.method == "POST" ? client.Post(req.target, headers, parts)
                                  : client.Put(req.target, headers, parts);
    }
    const std::string type = req.get_header_value("Content-Type");
    return req.method == "GET"     ? client.Get(req.target, headers)
           : req.method == "POST"  ? client.Post(req.target, headers, req.body, type)
           : req.method == "PUT"   ? client.Put(req.target, headers, req.body, type)
           : req.method == "PATCH" ? client.Patch(req.target, headers, req.body, type)
                                   : client.Delete(req.target, headers, req.body, type);
  }

  void remember(const httplib::Request& req, const std::string& authorization, int status,
                const std::string& answer) {
    std::lock_guard lock(mutex_);
    calls_.push_back({req.method, req.target, status, !authorization.empty()});
    const std::string bearer = "Bearer ";
    if (authorization.rfind(bearer, 0) == 0 && authorization.size() > bearer.size())
      tokens_.insert(authorization.substr(bearer.size()));
    boost::system::error_code error;
    auto body = boost::json::parse(answer, error);
    const boost::json::object* o = error ? nullptr : body.if_object();
    const boost::json::value* token = o ? o->if_contains("token") : nullptr;
    if (token && token->is_string() && !token->as_string().empty())
      tokens_.insert(std::string(token->as_string()));
  }

  int servicePort_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::set<std::string> tokens_;
  std::vector<Call> calls_;
};

}  // namespace e2e
