// An HTTP proxy on loopback in front of the substitute service. It passes every call on as it
// arrived and keeps it, with its answer, so a test can read exactly what a device put on the
// wire and which session tokens it used or was handed. It counts the operations of each batch
// call, and it can stand in for trouble on the way: answer batch calls with a 503 of its own,
// as a service that is down would, or hold the next batch call (before the service sees it, or
// after the service has carried it out) until the test lets it go or drops it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

namespace e2e {

// One call as it arrived at the proxy, and what the caller was answered.
struct WireCall {
  std::string method;
  std::string target;                             // as sent: path and query, still percent-escaped
  std::string path;                               // decoded
  std::multimap<std::string, std::string> query;  // decoded
  bool carriedToken = false;                      // an Authorization header came with it
  std::string body;                               // empty for a multipart body: see parts
  httplib::MultipartFormDataItems parts;
  int status = 0;
  std::string answer;

  // The body as a JSON object (empty when it is none).
  boost::json::object json() const {
    boost::system::error_code error;
    auto value = boost::json::parse(body, error);
    return !error && value.is_object() ? value.as_object() : boost::json::object{};
  }
};

class RecordingProxy {
 public:
  // Where a held batch call waits.
  enum class HoldAt {
    Call,    // before the service sees it
    Answer,  // after the service has carried it out
  };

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
    dropHeld();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every call that arrived, in order of their ends (a held call once it has ended).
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
  // Batch calls that arrived, a held, failed or dropped one included.
  size_t batchesArrived() const {
    std::lock_guard lock(mutex_);
    return batchesArrived_;
  }
  // The operations of each batch call passed on to the service, in order.
  std::vector<size_t> batchSizes() const {
    std::lock_guard lock(mutex_);
    return batchSizes_;
  }
  // Forgets what was recorded so far: calls, tokens and batches.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    tokens_.clear();
    batchesArrived_ = 0;
    batchSizes_.clear();
  }

  // After the next `skip` batch calls, `count` are answered with a 503 and not passed on.
  void failNextBatches(size_t count, size_t skip = 0) {
    std::lock_guard lock(mutex_);
    batchesToPass_ = skip;
    batchesToFail_ = count;
  }
  // The next batch call waits at `where` until release() or dropHeld().
  void holdNextBatch(HoldAt where) {
    std::lock_guard lock(mutex_);
    holdArmed_ = where;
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

 private:
  enum class LetGo { Waiting, Release, Drop };

  void forward(const httplib::Request& req, httplib::Response& res) {
    WireCall call;
    call.method = req.method;
    call.target = req.target;
    call.path = req.path;
    for (const auto& [name, value] : req.params) call.query.emplace(name, value);
    call.carriedToken = req.has_header("Authorization");
    call.body = req.body;
    if (req.is_multipart_form_data())
      for (const auto& [name, part] : req.files) call.parts.push_back(part);
    if (req.path == "/batch")
      passOnBatch(req, call.parts, res);
    else
      passOn(req, call.parts, res);
    call.status = res.status;
    call.answer = res.body;
    remember(std::move(call), req.get_header_value("Authorization"));
  }

  void passOnBatch(const httplib::Request& req, const httplib::MultipartFormDataItems& parts,
                   httplib::Response& res) {
    const BatchPlan plan = arrivingBatch();
    if (plan.fail) return answerAsDown(res, "down for a test");
    if (plan.hold == HoldAt::Call && waitWhileHeld() == LetGo::Drop)
      return answerAsDown(res, "dropped by the test");
    {
      std::lock_guard lock(mutex_);
      batchSizes_.push_back(operationCount(req.body));
    }
    passOn(req, parts, res);
    if (plan.hold == HoldAt::Answer && waitWhileHeld() == LetGo::Drop)
      answerAsDown(res, "answer dropped by the test");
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

  static void answerAsDown(httplib::Response& res, const std::string& why) {
    res.status = 503;
    res.set_content(R"({"errors":{"type":"service_down","message":")" + why + R"("}})",
                    "application/json; charset=utf-8");
  }

  static size_t operationCount(const std::string& batchBody) {
    boost::system::error_code error;
    auto body = boost::json::parse(batchBody, error);
    const boost::json::object* o = error ? nullptr : body.if_object();
    const boost::json::value* ops = o ? o->if_contains("ops") : nullptr;
    return ops && ops->is_array() ? ops->as_array().size() : 0;
  }

  void remember(WireCall call, const std::string& authorization) {
    std::lock_guard lock(mutex_);
    const std::string bearer = "Bearer ";
    if (authorization.rfind(bearer, 0) == 0 && authorization.size() > bearer.size())
      tokens_.insert(authorization.substr(bearer.size()));
    boost::system::error_code error;
    auto answer = boost::json::parse(call.answer, error);
    const boost::json::object* o = error ? nullptr : answer.if_object();
    const boost::json::value* token = o ? o->if_contains("token") : nullptr;
    if (token && token->is_string() && !token->as_string().empty())
      tokens_.insert(std::string(token->as_string()));
    calls_.push_back(std::move(call));
  }

  // What happens to a batch call: failed, held, or passed on at once.
  struct BatchPlan {
    bool fail = false;
    std::optional<HoldAt> hold;
  };
  BatchPlan arrivingBatch() {
    std::lock_guard lock(mutex_);
    ++batchesArrived_;
    if (batchesToFail_ > 0) {
      if (batchesToPass_ == 0) {
        --batchesToFail_;
        return {true, std::nullopt};
      }
      --batchesToPass_;
    }
    BatchPlan plan{false, holdArmed_};
    holdArmed_.reset();
    return plan;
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

  int servicePort_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WireCall> calls_;
  std::set<std::string> tokens_;
  size_t batchesArrived_ = 0;
  std::vector<size_t> batchSizes_;
  size_t batchesToPass_ = 0;
  size_t batchesToFail_ = 0;
  std::optional<HoldAt> holdArmed_;
  LetGo letGo_ = LetGo::Waiting;
  bool holding_ = false;
};

}  // namespace e2e
