#include "fhapi/FHRequestOperationLogger.h"

#include <strings.h>
#include <time.h>

#include <any>
#include <array>
#include <atomic>
#include <mutex>

#include <boost/json.hpp>

#include "fhapi/FHDate.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHPaddedLog.h"
#include "platform/FHDispatchQueue.h"

const char* const FHRequestOperationLogger::kMask = "<masked>";

namespace {

constexpr int kLoggingLevel = 2;

constexpr std::array<std::string_view, 5> kSecretMembers = {"password", "password_confirmation",
                                                            "auth", "token", "oauth_access_token"};

bool isSecret(std::string_view key) {
  for (auto secret : kSecretMembers)
    if (key == secret) return true;
  return false;
}

void maskJSON(boost::json::value& v) {
  if (v.is_object()) {
    for (auto& member : v.get_object()) {
      if (isSecret(member.key()) && !member.value().is_null()) {
        member.value() = FHRequestOperationLogger::kMask;
      } else {
        maskJSON(member.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& element : v.get_array()) maskJSON(element);
  }
}

void writePretty(std::string& out, const boost::json::value& v, int depth) {
  auto indent = [&](int d) { out.append(static_cast<size_t>(d) * 2, ' '); };
  if (v.is_object()) {
    const auto& object = v.get_object();
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& member : object) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      out += boost::json::serialize(boost::json::string(member.key()));
      out += " : ";
      writePretty(out, member.value(), depth + 1);
    }
    out += '\n';
    indent(depth);
    out += '}';
  } else if (v.is_array()) {
    const auto& array = v.get_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& element : array) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      writePretty(out, element, depth + 1);
    }
    out += '\n';
    indent(depth);
    out += ']';
  } else {
    out += boost::json::serialize(v);
  }
}

std::optional<boost::json::value> parseContainer(std::string_view text) {
  boost::system::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 128;
  boost::json::value v = boost::json::parse(text, ec, {}, options);
  if (ec || !(v.is_object() || v.is_array())) return std::nullopt;
  return v;
}

// "key=value&..." with the values of secret keys masked; `isQuery` names only "password".
std::string maskPairs(std::string_view pairs, bool isQuery) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = pairs.find('&', start);
    std::string_view pair = pairs.substr(start, end == std::string_view::npos ? end : end - start);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    bool secret = isQuery ? key == "password" : isSecret(key);
    if (eq != std::string_view::npos && secret) {
      out += key;
      out += '=';
      out += FHRequestOperationLogger::kMask;
    } else {
      out += pair;
    }
    if (end == std::string_view::npos) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

std::string dateText(FHDate date) {
  time_t seconds = static_cast<time_t>(date.timeIntervalSince1970());
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

std::string headersText(const FHHTTPHeaderFields& headers) {
  std::string out = "{\n";
  for (const auto& [name, value] : headers.fields()) {
    bool secret = name.size() == 13 && strncasecmp(name.c_str(), "Authorization", 13) == 0;
    out += "    " + name + " = " + (secret ? std::string(FHRequestOperationLogger::kMask) : value) +
           ";\n";
  }
  out += "}";
  return out;
}

std::string entry(const char* title, int debugID, const std::string& time, const std::string& url,
                  const std::string& method, const std::string* statusLine,
                  const std::string& middle, const std::string& body) {
  std::string out = "\n\n\n======================== -- ";
  out += title;
  out += " (#" + std::to_string(debugID) + ") -- ========================\n";
  out += "TIME:\t\t\t\t" + time + "\n";
  out += "URL:\t\t\t\t" + url + "\n";
  out += "METHOD:\t\t\t\t" + method + "\n";
  if (statusLine) out += *statusLine;
  out += middle;
  out += "BODY:\n" + body + "\n";
  out += "===============================================================\n\n\n";
  return out;
}

}  // namespace

struct FHRequestOperationLogger::Impl {
  std::atomic<int> level{0};
  std::mutex mutex;
  std::vector<FHNotificationCenter::Token> tokens;
};

FHRequestOperationLogger::FHRequestOperationLogger() : impl_(std::make_unique<Impl>()) {}
FHRequestOperationLogger::~FHRequestOperationLogger() = default;

FHRequestOperationLogger& FHRequestOperationLogger::sharedLogger() {
  static auto* logger = new FHRequestOperationLogger();
  return *logger;
}

int FHRequestOperationLogger::level() const {
  return impl_->level.load();
}
void FHRequestOperationLogger::setLevel(int level) {
  impl_->level.store(level);
}

void FHRequestOperationLogger::startLogging() {
  stopLogging();
  auto& center = FHNotificationCenter::defaultCenter();
  auto requestOf = [](const FHNotification& n) -> FHRequestPtr {
    if (auto* request = std::any_cast<FHRequestPtr>(&n.payload)) return *request;
    return nullptr;
  };
  std::lock_guard lock(impl_->mutex);
  impl_->tokens.push_back(center.addObserver(kFHHTTPOperationDidStartNotification, nullptr,
                                             [this, requestOf](const FHNotification& n) {
                                               if (auto request = requestOf(n))
                                                 HTTPOperationDidStart(request);
                                             }));
  impl_->tokens.push_back(center.addObserver(kFHHTTPOperationDidFinishNotification, nullptr,
                                             [this, requestOf](const FHNotification& n) {
                                               if (auto request = requestOf(n))
                                                 HTTPOperationDidFinish(request);
                                             }));
}

void FHRequestOperationLogger::stopLogging() {
  std::vector<FHNotificationCenter::Token> tokens;
  {
    std::lock_guard lock(impl_->mutex);
    tokens.swap(impl_->tokens);
  }
  for (auto token : tokens) FHNotificationCenter::defaultCenter().removeObserver(token);
}

namespace {

// Formats on the log queue (masking and indenting a big body is not the caller's work) and
// appends the entry there.
void appendOnLogQueue(std::function<std::string()> format) {
  FHGetLoggingQueue()->async([format = std::move(format)] {
    std::string text = format();
    if (auto file = FHLogFileHandle()) std::fwrite(text.data(), 1, text.size(), file.get());
  });
}

}  // namespace

void FHRequestOperationLogger::HTTPOperationDidStart(const FHRequestPtr& request) {
  if (!request || level() != kLoggingLevel) return;
  const FHURLRequest& r = request->urlRequest();
  appendOnLogQueue([id = request->debugID(), time = dateText(FHDate::date()), url = r.url,
                    method = r.method, headers = headersText(r.headers), body = r.body] {
    return entry("REQUEST", id, time, maskedURL(url), method, nullptr,
                 "HEADERS:\n" + headers + "\n", body ? maskedBodyText(*body) : "(null)");
  });
}

void FHRequestOperationLogger::HTTPOperationDidFinish(const FHRequestPtr& request) {
  if (!request || level() != kLoggingLevel) return;
  const FHHTTPResponse* response = request->response();
  std::string middle;
  if (auto error = request->error()) {
    middle = "ERROR:\t\t\t\t" + error->localizedDescription() + "\n";
  } else {
    middle =
        "HEADERS:\n" + (response ? headersText(response->headers) : std::string("(null)")) + "\n";
  }
  appendOnLogQueue([id = request->debugID(), time = dateText(FHDate::date()),
                    url = response ? response->url : request->urlRequest().url,
                    method = request->requestMethod(),
                    status = "RESPONSE CODE:\t\t" + std::to_string(request->statusCode()) + "\n",
                    middle = std::move(middle), body = request->responseString()] {
    return entry("RESPONSE", id, time, maskedURL(url), method, &status, middle,
                 body ? maskedBodyText(*body) : "(null)");
  });
}

std::string FHRequestOperationLogger::prettifiedJSONOrStringFromString(std::string_view text) {
  auto parsed = parseContainer(text);
  if (!parsed) return std::string(text);
  std::string out;
  writePretty(out, *parsed, 0);
  return out;
}

namespace {

std::string maskedText(std::string_view text, bool pretty) {
  if (auto parsed = parseContainer(text)) {
    maskJSON(*parsed);
    if (!pretty) return boost::json::serialize(*parsed);
    std::string out;
    writePretty(out, *parsed, 0);
    return out;
  }
  // Not JSON: a form body is masked pair by pair; other text has no members to mask.
  if (text.find('=') != std::string_view::npos) return maskPairs(text, false);
  return std::string(text);
}

}  // namespace

std::string FHRequestOperationLogger::maskedBodyText(std::string_view text) {
  return maskedText(text, true);
}

std::string FHRequestOperationLogger::maskedCompactBodyText(std::string_view text) {
  return maskedText(text, false);
}

std::string FHRequestOperationLogger::maskedURL(std::string_view url) {
  size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  size_t fragment = url.find('#', query);
  std::string out(url.substr(0, query + 1));
  std::string_view pairs =
      url.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos
                                                               : fragment - query - 1);
  out += maskPairs(pairs, true);
  if (fragment != std::string_view::npos) out += url.substr(fragment);
  return out;
}
