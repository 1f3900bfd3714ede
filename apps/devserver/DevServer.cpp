/*
 * Answers HTTP requests by turning them into service calls and writing the replies back, spoiling
 * some on purpose. Methods that may carry a body go through receive(), which collects it within
 * the limits; GET goes straight to handle(). There the admin path branches off first, then come
 * latency, advisory headers and the drop and fail faults, then the service call, and last the
 * answer, whole, cut in half or streamed. Fault and header settings and the random generator are
 * shared by the workers under settingsMutex_. A port must be bound before serving; start() does
 * both.
 */
#include "DevServer.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "HttpServer.h"
#include "JsonText.h"
#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// Prints without padding zeros: 2.0 becomes "2" and 0.5 stays "0.5", where std::to_string would
// give "2.000000".
std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Compares whole texts: plain IPv4, IPv6, and IPv4 mapped into IPv6. Another 127.x address does
// not match.
bool isLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// A multipart body has at most this many parts.
constexpr size_t kMaxBodyParts = 32;

void sendText(httplib::Response& res, int status, std::string text) {
  res.status = status;
  res.body = std::move(text);
  // The charset keeps the HTTP library from compressing answers on its own: it compresses only
  // the bare "application/json", and a client that asked for gzip without decoding it would
  // read garbage.
  res.set_header("Content-Type", kJsonType);
}

void sendJson(httplib::Response& res, int status, const json::value& body) {
  sendText(res, status, jsonReply(status, body).body);
}

void sendReply(httplib::Response& res, Reply reply) {
  sendText(res, reply.status, reply.takeJson());
}

// Hands out a streamed answer as it is written; a failure while writing ends the connection,
// so that the client sees a broken answer rather than a short one.
void sendStream(httplib::Response& res, int status, std::shared_ptr<AnswerStream> stream) {
  res.status = status;
  // One buffer for every piece: the answer's memory stays at the size of a piece.
  auto piece = std::make_shared<std::string>();
  // The provider runs after the handler has returned, so the lambda shares ownership of the stream
  // and the buffer. By then the status is settled, and a failure can no longer become an error
  // reply.
  res.set_chunked_content_provider(kJsonType, [stream, piece](size_t, httplib::DataSink& sink) {
    piece->clear();
    bool more = false;
    try {
      more = stream->next(*piece);
    } catch (const std::exception&) {
      return false;
    }
    if (!piece->empty() && !sink.write(piece->data(), piece->size())) return false;
    if (!more) sink.done();
    return true;
  });
}

// Workers wait on the writer, on large bodies and on slow readers of large answers: more of them
// than cores.
size_t defaultWorkers() {
  // 2 cores give 8, raised to 16; 8 cores give 32; 32 cores give 128, cut to 64. An unknown core
  // count is reported as 0 and also ends at 16.
  return std::clamp<size_t>(4 * std::thread::hardware_concurrency(), 16, 64);
}

// The keys are the ones handleAdmin() reads, so a settings answer can be edited and sent back.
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

// A multipart request fills parts and leaves text empty; another body fills text. Both are empty
// for a GET.
struct RequestBody {
  std::string text;
  httplib::MultipartFormDataMap parts;
};

DevServer::DevServer(Options options) : options_(std::move(options)) {
  // Makes a token when admin is on and none was given, so handleAdmin() has one to compare with;
  // adminToken() hands it out.
  if (options_.adminEnabled && options_.adminToken.empty()) options_.adminToken = randomHex(16);
  faults_ = options_.faults;
  headers_ = options_.headers;
  // A given seed makes the sequence of draws repeatable.
  dice_.seed(options_.faultSeed ? *options_.faultSeed : std::random_device{}());
  Service::Config config;
  config.allowTestIdentities = options_.allowTestIdentities;
  config.passwordHashCost = options_.passwordHashCost;
  config.now = options_.now;
  config.batchOperationFault = [this] {
    double rate;
    {
      // The lock covers only the copy: roll() takes the same mutex, which is not recursive, so
      // calling it inside this block would deadlock.
      std::lock_guard lock(settingsMutex_);
      rate = faults_.batchOpFailRate;
    }
    return roll(rate);
  };
  config.maxBatchAnswerBytes = options_.maxBatchAnswerBytes;
  service_ = std::make_unique<Service>(options_.dbPath, std::move(config));
  server_ = std::make_unique<HttpServer>(
      options_.limits,
      options_.threads > 0 ? static_cast<size_t>(options_.threads) : defaultWorkers());
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, RequestBody{});
  };
  // Taking a ContentReader leaves the reading of the body to receive(), which can stop it midway.
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& read) { receive(req, res, read); };
  server_->Get(".*", plain);
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Patch(".*", withBody);
  server_->Delete(".*", withBody);
}

DevServer::~DevServer() {
  // The serving thread uses the members, so it must have ended before they are destroyed. Nothing
  // is joined when the owner called serve() on its own thread.
  stop();
  if (thread_.joinable()) thread_.join();
}

int DevServer::bind() {
  port_ = server_->bindLoopback(options_.port);
  if (port_ < 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options_.port));
  }
  // With port 0 the address is known only after binding, so the service learns its base URL here.
  service_->setBaseURL(baseURL());
  return port_;
}

void DevServer::serve() {
  server_->serve();
}

// Binding happens on the caller's thread, so a port that cannot be bound throws to the caller and
// no thread is started.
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

// Rates at or beyond the ends are decided without a draw, so a fault that is off does not shift a
// seeded sequence. A rate of 0.25 hits when the draw is below 0.25. Callers must not hold
// settingsMutex_, which also guards dice_.
bool DevServer::roll(double rate) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  std::lock_guard lock(settingsMutex_);
  return std::uniform_real_distribution<double>(0.0, 1.0)(dice_) < rate;
}

void DevServer::receive(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& read) {
  RequestBody body;
  const size_t limit = options_.limits.maxBodyBytes;
  size_t total = 0;
  bool tooLarge = false;
  // One total runs across all parts. It is checked before storing: with a limit of 100 and 90
  // bytes held, a piece of 20 makes 110 and is refused whole, while a total of exactly 100 passes.
  // Returning false makes read() fail.
  auto take = [&](std::string& into, const char* data, size_t n) {
    total += n;
    if (total > limit) {
      tooLarge = true;
      return false;
    }
    into.append(data, n);
    return true;
  };
  bool complete;
  if (req.is_multipart_form_data()) {
    // Points into the part whose header came last, where the data that follows is appended. The
    // map keeps its entries in place and allows repeated names, so the pointer holds and equal
    // names stay separate parts.
    std::string* part = nullptr;
    complete = read(
        [&](const httplib::MultipartFormData& header) {
          // A part beyond the limit ends the reading and is answered with 400, not 413, since
          // tooLarge stays false.
          if (body.parts.size() >= kMaxBodyParts) return false;
          part = &body.parts.emplace(header.name, header)->second.content;
          return true;
        },
        [&](const char* data, size_t n) { return part && take(*part, data, n); });
  } else {
    complete = read([&](const char* data, size_t n) { return take(body.text, data, n); });
  }
  if (!complete) {
    // The rest of the body stays unread: the connection cannot carry another request.
    HttpServer::closeAfterAnswer();
    // Two limits lead here: the decoded bytes counted above, and the raw bytes counted by the
    // connection's stream.
    if (tooLarge || HttpServer::bodyTooLarge()) {
      return sendReply(res, errorReply(413, "bad_request",
                                       "the body is larger than " + std::to_string(limit) +
                                           " bytes once decoded"));
    }
    // Keeps an error status the library set while reading; a stop made by the callbacks above
    // leaves none and becomes 400.
    const int status = res.status >= 400 ? res.status : 400;
    return sendReply(res, errorReply(status, "bad_request", "the body could not be read"));
  }
  handle(req, res, body);
}

void DevServer::handle(const httplib::Request& req, httplib::Response& res,
                       const RequestBody& body) {
  // Drops leading slashes: "//admin/faults" becomes "admin/faults". For "/" the search finds
  // nothing, and the minimum turns that into the path's size, giving an empty path.
  std::string path = req.path.substr(std::min(req.path.find_first_not_of('/'), req.path.size()));
  // Comes before the faults, so they can still be switched off when every other request fails.
  // With admin off, the path goes to the service like others.
  if (path == "admin/faults" && options_.adminEnabled) return handleAdmin(req, res, body);

  // Copied once, so a change made during the delay below does not alter the drop, fail and
  // truncate rates of this request.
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
  // Set before the faults are rolled, so an injected failure carries the advisory headers too.
  if (headers.softRateLimit > 0) {
    res.set_header("X-Ratelimit-Delay-Soft", number(headers.softRateLimit));
  }
  if (headers.hardRateLimit > 0) {
    res.set_header("X-Ratelimit-Delay-Hard", number(headers.hardRateLimit));
  }
  if (!headers.clientStatus.empty()) res.set_header("X-FH-Client-Status", headers.clientStatus);

  // Drop and fail are decided before the service is called, so such a request changes nothing
  // there. Truncation comes after the call: the work is done and only its answer is damaged.
  if (roll(faults.dropRate)) {
    // The headers go out announcing a body that never follows; the connection is closed.
    res.status = 200;
    res.set_content_provider(1024, kJsonType,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (roll(faults.failRate)) {
    return sendReply(res, errorReply(500, "service_down", "injected fault"));
  }

  Call call;
  call.method = req.method;
  call.path = path;
  for (const auto& [k, v] : req.params) call.query.emplace(k, v);
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0) {
    // "Bearer abc , Bearer xyz" becomes "abc , Bearer xyz", then "abc " at the comma, then "abc".
    // Without a comma the whole rest is the token.
    call.bearerToken = auth.substr(7);
    // A header added twice arrives joined by a comma; the first token counts.
    call.bearerToken = call.bearerToken.substr(0, call.bearerToken.find(','));
    while (!call.bearerToken.empty() && call.bearerToken.back() == ' ') call.bearerToken.pop_back();
  }
  Reply reply;
  if (req.is_multipart_form_data()) {
    for (const auto& [name, part] : body.parts) {
      // The first part named avatar is the upload and later ones are dropped. Other parts count
      // only without a file name, as string parameters; of a repeated name the last one stays.
      if (name == "avatar" && !call.avatar) {
        call.avatar = Upload{part.filename, part.content_type, part.content};
      } else if (name != "avatar" && part.filename.empty()) {
        call.params[name] = part.content;
      }
    }
    reply = service_->handle(call);
  } else if (!body.text.empty()) {
    auto parsed = parseJson(body.text);
    // A body that is not a JSON object never reaches the service. An empty body does, as a call
    // without parameters.
    if (!parsed || !parsed->is_object()) {
      reply = errorReply(400, "bad_request", "the body must be a JSON object");
    } else {
      call.params = std::move(parsed->as_object());
      reply = service_->handle(call);
    }
  } else {
    reply = service_->handle(call);
  }

  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  // A content type marks a reply with raw bytes, which are sent as they are; replies without one
  // are JSON.
  if (!reply.contentType.empty()) {
    std::string raw = std::move(reply.rawBody);
    // 1001 bytes become 500. The length header is made from the shortened body, so the client gets
    // a complete HTTP answer with broken content.
    if (roll(faults.truncateRate)) raw.resize(raw.size() / 2);
    res.status = reply.status;
    res.set_content(raw, reply.contentType);
  } else if (roll(faults.truncateRate)) {
    // Comes before the stream branch because halving needs the length of the whole text.
    std::string text = reply.takeJson();
    text.resize(text.size() / 2);
    sendText(res, reply.status, std::move(text));
  } else if (reply.stream) {
    sendStream(res, reply.status, std::move(reply.stream));
  } else {
    sendText(res, reply.status, std::move(reply.body));
  }
}

// The admin call changes what the server does to every client, so it answers only on the
// loopback interface, only when switched on at start, and only with the start-up token.
void DevServer::handleAdmin(const httplib::Request& req, httplib::Response& res,
                            const RequestBody& requestBody) {
  if (!isLoopback(req.remote_addr)) {
    return sendReply(res, errorReply(403, "access_denied", "loopback only"));
  }
  if (!secretsEqual(req.get_header_value("X-FH-Admin-Token"), options_.adminToken)) {
    return sendReply(res, errorReply(403, "access_denied", "wrong admin token"));
  }
  if (req.method == "GET") return sendJson(res, 200, faultsJSON(faults(), serviceHeaders()));
  if (req.method != "POST" && req.method != "PUT") {
    return sendReply(res, errorReply(405, "bad_request", "use GET or POST"));
  }
  auto parsed = parseJson(requestBody.text);
  if (!parsed || !parsed->is_object()) {
    return sendReply(res, errorReply(400, "bad_request", "the body must be a JSON object"));
  }
  const json::value& body = *parsed;
  // The changes are made to copies, so a key that is absent keeps its current value and one bad
  // key leaves every setting as it was.
  FaultSettings f = faults();
  ServiceHeaderSettings h = serviceHeaders();
  json::object errors;
  // Both ends of the range are allowed. A value that is not a number becomes -1 and fails the same
  // check, and errors gather by key so that one answer names them all.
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
  // The setting is an int, so it passes through a double: 250.9 is stored as 250, and the upper
  // bound fits an int.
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
    // The text is sent as a header value, where a line break would end the header. An empty text
    // is accepted and makes handle() leave the header out.
    if (v->is_string() && v->as_string().find_first_of("\r\n") == json::string::npos) {
      h.clientStatus = std::string(v->as_string());
    } else {
      errors["client_status"] = json::array{"is invalid"};
    }
  }
  if (!errors.empty()) {
    return sendReply(res, errorReply(422, "validation_error", "invalid settings", errors));
  }
  setFaults(f);
  setServiceHeaders(h);
  sendJson(res, 200, faultsJSON(f, h));
}

}  // namespace devserver
