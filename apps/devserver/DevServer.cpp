#include "DevServer.h"

#include <httplib.h>

#include <cstdio>
#include <sstream>

#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

bool isLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

void sendJson(httplib::Response& res, int status, const json::value& body) {
  res.status = status;
  // The charset keeps the HTTP library from compressing answers on its own: it compresses only
  // the bare "application/json", and a client that asked for gzip without decoding it would
  // read garbage.
  res.set_content(json::serialize(body), kJsonType);
}

json::object faultsJSON(const FaultSettings& f, const ServiceHeaderSettings& h) {
  return {{"latency_ms", f.latencyMs},
          {"fail_rate", f.failRate},
          {"batch_op_fail_rate", f.batchOpFailRate},
          {"truncate_rate", f.truncateRate},
          {"drop_rate", f.dropRate},
          {"ratelimit_soft", h.softRateLimit},
          {"ratelimit_hard", h.hardRateLimit},
          {"client_status", h.clientStatus}};
}

}  // namespace

DevServer::DevServer(Options options) : options_(std::move(options)) {
  if (options_.adminEnabled && options_.adminToken.empty()) options_.adminToken = randomHex(16);
  faults_ = options_.faults;
  headers_ = options_.headers;
  dice_.seed(options_.faultSeed ? *options_.faultSeed : std::random_device{}());
  Service::Config config;
  config.allowTestIdentities = options_.allowTestIdentities;
  config.passwordHashCost = options_.passwordHashCost;
  config.now = options_.now;
  config.batchOperationFault = [this] {
    double rate;
    {
      std::lock_guard lock(settingsMutex_);
      rate = faults_.batchOpFailRate;
    }
    return roll(rate);
  };
  service_ = std::make_unique<Service>(options_.dbPath, std::move(config));
  server_ = std::make_unique<httplib::Server>();
  if (options_.threads > 0) {
    const size_t threads = static_cast<size_t>(options_.threads);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
  server_->set_payload_max_length(16 * 1024 * 1024);
  // stop() waits for idle kept-alive connections to time out: keep that wait short, so a
  // SIGTERM or a test's tear-down ends the server promptly. Reconnecting costs a client little.
  server_->set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
}

DevServer::~DevServer() {
  stop();
  if (thread_.joinable()) thread_.join();
}

int DevServer::bind() {
  port_ = options_.port == 0
              ? server_->bind_to_any_port("127.0.0.1")
              : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ < 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options_.port));
  }
  service_->setBaseURL(baseURL());
  return port_;
}

void DevServer::serve() {
  server_->listen_after_bind();
}

int DevServer::start() {
  int port = bind();
  thread_ = std::thread([this] { serve(); });
  // stop() only reaches a server that is listening, so the caller gets one that is.
  for (int i = 0; i < 10000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

void DevServer::stop() {
  server_->stop();
}

bool DevServer::isServing() const {
  return server_->is_running();
}

std::string DevServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

FaultSettings DevServer::faults() const {
  std::lock_guard lock(settingsMutex_);
  return faults_;
}

void DevServer::setFaults(const FaultSettings& faults) {
  std::lock_guard lock(settingsMutex_);
  faults_ = faults;
}

ServiceHeaderSettings DevServer::serviceHeaders() const {
  std::lock_guard lock(settingsMutex_);
  return headers_;
}

void DevServer::setServiceHeaders(const ServiceHeaderSettings& headers) {
  std::lock_guard lock(settingsMutex_);
  headers_ = headers;
}

bool DevServer::roll(double rate) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  std::lock_guard lock(settingsMutex_);
  return std::uniform_real_distribution<double>(0.0, 1.0)(dice_) < rate;
}

void DevServer::handle(const httplib::Request& req, httplib::Response& res) {
  std::string path = req.path.substr(std::min(req.path.find_first_not_of('/'), req.path.size()));
  if (path == "admin/faults" && options_.adminEnabled) return handleAdmin(req, res);

  FaultSettings faults = this->faults();
  ServiceHeaderSettings headers = serviceHeaders();
  if (faults.latencyMs > 0) {
    auto delay = std::chrono::milliseconds(faults.latencyMs);
    if (options_.sleep) {
      options_.sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  }
  if (headers.softRateLimit > 0) {
    res.set_header("X-Ratelimit-Delay-Soft", number(headers.softRateLimit));
  }
  if (headers.hardRateLimit > 0) {
    res.set_header("X-Ratelimit-Delay-Hard", number(headers.hardRateLimit));
  }
  if (!headers.clientStatus.empty()) res.set_header("X-FH-Client-Status", headers.clientStatus);

  if (roll(faults.dropRate)) {
    // The headers go out announcing a body that never follows; the connection is closed.
    res.status = 200;
    res.set_content_provider(1024, kJsonType,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (roll(faults.failRate)) {
    sendJson(res, 500, errorReply(500, "service_down", "injected fault").body);
    return;
  }

  Call call;
  call.method = req.method;
  call.path = path;
  for (const auto& [k, v] : req.params) call.query.emplace(k, v);
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0) {
    call.bearerToken = auth.substr(7);
    // A header added twice arrives joined by a comma; the first token counts.
    call.bearerToken = call.bearerToken.substr(0, call.bearerToken.find(','));
    while (!call.bearerToken.empty() && call.bearerToken.back() == ' ') call.bearerToken.pop_back();
  }
  Reply reply;
  if (req.is_multipart_form_data()) {
    if (req.has_file("avatar")) {
      auto file = req.get_file_value("avatar");
      call.avatar = Upload{file.filename, file.content_type, file.content};
    }
    for (const auto& [name, file] : req.files) {
      if (name != "avatar" && file.filename.empty()) call.params[name] = file.content;
    }
    reply = service_->handle(call);
  } else if (!req.body.empty()) {
    boost::system::error_code ec;
    json::value body = json::parse(req.body, ec);
    if (ec || !body.is_object()) {
      reply = errorReply(400, "bad_request", "the body must be a JSON object");
    } else {
      call.params = std::move(body.as_object());
      reply = service_->handle(call);
    }
  } else {
    reply = service_->handle(call);
  }

  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  res.status = reply.status;
  std::string body = reply.contentType.empty() ? json::serialize(reply.body) : reply.rawBody;
  if (roll(faults.truncateRate)) body.resize(body.size() / 2);
  res.set_content(body, reply.contentType.empty() ? kJsonType : reply.contentType.c_str());
}

// The admin call changes what the server does to every client, so it answers only on the
// loopback interface, only when switched on at start, and only with the start-up token.
void DevServer::handleAdmin(const httplib::Request& req, httplib::Response& res) {
  if (!isLoopback(req.remote_addr)) {
    return sendJson(res, 403, errorReply(403, "access_denied", "loopback only").body);
  }
  if (!secretsEqual(req.get_header_value("X-FH-Admin-Token"), options_.adminToken)) {
    return sendJson(res, 403, errorReply(403, "access_denied", "wrong admin token").body);
  }
  if (req.method == "GET") return sendJson(res, 200, faultsJSON(faults(), serviceHeaders()));
  if (req.method != "POST" && req.method != "PUT") {
    return sendJson(res, 405, errorReply(405, "bad_request", "use GET or POST").body);
  }
  boost::system::error_code ec;
  json::value body = json::parse(req.body, ec);
  if (ec || !body.is_object()) {
    return sendJson(res, 400,
                    errorReply(400, "bad_request", "the body must be a JSON object").body);
  }
  FaultSettings f = faults();
  ServiceHeaderSettings h = serviceHeaders();
  json::object errors;
  auto rate = [&](const char* key, double& out, double high) {
    const auto* v = body.as_object().if_contains(key);
    if (!v) return;
    double d = v->is_number() ? v->to_number<double>() : -1;
    if (d >= 0 && d <= high) {
      out = d;
    } else {
      errors[key] = json::array{"is out of range"};
    }
  };
  double latency = f.latencyMs;
  rate("latency_ms", latency, 600000);
  f.latencyMs = static_cast<int>(latency);
  rate("fail_rate", f.failRate, 1);
  rate("batch_op_fail_rate", f.batchOpFailRate, 1);
  rate("truncate_rate", f.truncateRate, 1);
  rate("drop_rate", f.dropRate, 1);
  rate("ratelimit_soft", h.softRateLimit, 1e6);
  rate("ratelimit_hard", h.hardRateLimit, 1e6);
  if (const auto* v = body.as_object().if_contains("client_status")) {
    if (v->is_string() && v->as_string().find_first_of("\r\n") == json::string::npos) {
      h.clientStatus = std::string(v->as_string());
    } else {
      errors["client_status"] = json::array{"is invalid"};
    }
  }
  if (!errors.empty()) {
    return sendJson(res, 422, errorReply(422, "validation_error", "invalid settings", errors).body);
  }
  setFaults(f);
  setServiceHeaders(h);
  sendJson(res, 200, faultsJSON(f, h));
}

}  // namespace devserver
