/*
 * Logs HTTP requests as they start and finish, with the values of known secret names masked.
 * startLogging registers two observers, which hand the request to HTTPOperationDidStart or
 * HTTPOperationDidFinish; these copy what the entry needs at once and leave masking, formatting
 * and writing to the log queue. A body that parses as a JSON object or array is masked as a tree,
 * other text by scanning it, and a URL by its query pairs. Entries are written only at one exact
 * level, which is held in an atomic, while a mutex guards the observer tokens.
 */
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

// Compared for equality, not as a threshold: levels 1 and 3 log nothing.
constexpr int kLoggingLevel = 2;

// One list serves JSON members, form keys and query keys, so a name added here is masked in all
// three. The match is exact, including case, and the array size must grow with the list.
constexpr std::array<std::string_view, 5> kSecretMembers = {"password", "password_confirmation",
                                                            "auth", "token", "oauth_access_token"};

bool isSecret(std::string_view key) {
  for (auto secret : kSecretMembers)
    if (key == secret) return true;
  return false;
}

// Returns -1 for a character that is no hex digit, which decodedFormKey uses to tell a real escape
// from a plain percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A form or query key as the server reads it: "%XX" decoded, "+" a space.
std::string decodedFormKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '+') {
      out += ' ';
    } else if (key[i] == '%' && i + 2 < key.size() && hexValue(key[i + 1]) >= 0 &&
               hexValue(key[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(key[i + 1]) * 16 + hexValue(key[i + 2]));
      i += 2;
    } else {
      out += key[i];
    }
  }
  return out;
}

// A form key names a secret when it is a secret's name, or when its name before the brackets
// or any bracketed part is: "password", "user[password]", "password[]".
bool isSecretFormKey(std::string_view rawKey) {
  std::string key = decodedFormKey(rawKey);
  // A view into `key`, which must stay alive and unchanged while the brackets are searched.
  std::string_view rest = key;
  size_t open = rest.find('[');
  // Without a bracket `open` is npos and substr yields the whole key.
  if (isSecret(rest.substr(0, open))) return true;
  // Tests one bracketed part per round: for "user[a][token]" first "a", then "token", which
  // matches.
  while (open != std::string_view::npos) {
    size_t close = rest.find(']', open);
    if (close == std::string_view::npos) return false;
    if (isSecret(rest.substr(open + 1, close - open - 1))) return true;
    open = rest.find('[', close);
  }
  return false;
}

void maskJSON(boost::json::value& v) {
  if (v.is_object()) {
    for (auto& member : v.get_object()) {
      // A secret member is replaced whole, even when its value is an object or array, so nothing
      // beneath it is visited. Null stays null, which lets the log show that no value was there.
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

// The caller has already placed the cursor where the value begins, so only inner lines and the
// closing bracket are indented here. `depth` is the level of the line the value starts on: members
// sit at depth + 1, two spaces a level, and the closing bracket returns to depth.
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
      // Serialized as a JSON string so that quotes and control characters in a name come out
      // escaped.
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
  // Deeper text fails to parse and is masked by the text scanner instead. The limit also bounds
  // the recursion of maskJSON and writePretty, which walk the parsed value.
  options.max_depth = 128;
  boost::json::value v = boost::json::parse(text, ec, {}, options);
  // A lone scalar such as 123 is valid JSON but is refused, so it is treated as plain text.
  if (ec || !(v.is_object() || v.is_array())) return std::nullopt;
  return v;
}

// "key=value&..." with the values of secret keys masked.
std::string maskPairs(std::string_view pairs) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = pairs.find('&', start);
    std::string_view pair = pairs.substr(start, end == std::string_view::npos ? end : end - start);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (eq != std::string_view::npos && isSecretFormKey(key)) {
      out += key;
      out += '=';
      out += FHRequestOperationLogger::kMask;
    } else {
      out += pair;
    }
    // Leaving before the "&" is added keeps the number of separators equal to that of the input.
    if (end == std::string_view::npos) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

// The end of the JSON string literal that starts at `at` (just past its closing quote), or
// the end of the text for one cut short; `closed` tells which.
size_t stringLiteralEnd(std::string_view text, size_t at, bool& closed) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character, so a \" inside the literal does not end it.
      ++i;
    } else if (text[i] == '"') {
      closed = true;
      return i + 1;
    }
  }
  closed = false;
  return text.size();
}

// The end of the JSON value that starts at `at`: a string, a container with everything in it,
// or a bare word; the end of the text when the value is cut short.
size_t valueEnd(std::string_view text, size_t at) {
  bool closed = false;
  if (text[at] == '"') return stringLiteralEnd(text, at, closed);
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    for (size_t i = at; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        // Strings are jumped over whole so that a bracket inside one does not change the depth.
        // The -1 offsets the loop's own ++i.
        i = stringLiteralEnd(text, i, closed) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  size_t end = text.find_first_of(",}] \t\r\n", at);
  return end == std::string_view::npos ? text.size() : end;
}

// True when the string literal `literal` (quotes included) reads as the name of a secret.
bool namesSecret(std::string_view literal) {
  std::string_view inner = literal.substr(1, literal.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return isSecret(inner);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(literal, ec);
  return !ec && v.is_string() && isSecret(v.get_string());
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
    ++at;
  return at;
}

// Text that looks like JSON but is none a reader takes (cut short, nested too deep, stray
// bytes): the value after every member name that names a secret is masked, also when the
// text ends inside it. A null value stays, as in a parsed body.
std::string maskJSONLikeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      size_t next = text.find('"', i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    bool closed = false;
    size_t end = stringLiteralEnd(text, i, closed);
    std::string_view literal = text.substr(i, end - i);
    out.append(literal);
    i = end;
    // An unclosed literal reaches to the end of the text, so no value can follow it.
    if (!closed || !namesSecret(literal)) continue;
    size_t colon = skipBlanks(text, i);
    // Without a colon the literal was a value and not a member name, as in ["token"], and the scan
    // goes on right after it.
    if (colon >= text.size() || text[colon] != ':') continue;
    size_t value = skipBlanks(text, colon + 1);
    // Copies the blanks and the colon as they stand, so the layout around a masked value is kept.
    out.append(text.substr(i, value - i));
    i = value;
    if (value >= text.size() || text.substr(value, 4) == "null") continue;
    out += '"';
    out += FHRequestOperationLogger::kMask;
    out += '"';
    // Moves past the real value without copying it; a container is skipped with everything in it.
    i = valueEnd(text, value);
  }
  return out;
}

std::string dateText(FHDate date) {
  time_t seconds = static_cast<time_t>(date.timeIntervalSince1970());
  tm parts{};
  // The conversion is to UTC, which the fixed "+0000" in the format relies on.
  gmtime_r(&seconds, &parts);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

std::string headersText(const FHHTTPHeaderFields& headers) {
  std::string out = "{\n";
  for (const auto& [name, value] : headers.fields()) {
    // The length test is needed because strncasecmp looks at 13 characters only and would also
    // match a longer name with this beginning. Case does not matter, as in HTTP.
    bool secret = name.size() == 13 && strncasecmp(name.c_str(), "Authorization", 13) == 0;
    out += "    " + name + " = " + (secret ? std::string(FHRequestOperationLogger::kMask) : value) +
           ";\n";
  }
  out += "}";
  return out;
}

// `statusLine` is null for a request, which has no response code. It and `middle` must bring their
// own line ends, since none is added here.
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
  // Read for every notification without taking the mutex, which guards `tokens` alone.
  std::atomic<int> level{0};
  std::mutex mutex;
  std::vector<FHNotificationCenter::Token> tokens;
};

FHRequestOperationLogger::FHRequestOperationLogger() : impl_(std::make_unique<Impl>()) {}
FHRequestOperationLogger::~FHRequestOperationLogger() = default;

FHRequestOperationLogger& FHRequestOperationLogger::sharedLogger() {
  // Never deleted, so the reference and the `this` held by the observers stay valid until the
  // process ends.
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
  // Drops earlier observers first, so that starting twice does not log each request twice. It must
  // come before the lock below, because stopLogging takes the same non-recursive mutex.
  stopLogging();
  auto& center = FHNotificationCenter::defaultCenter();
  auto requestOf = [](const FHNotification& n) -> FHRequestPtr {
    // The pointer form of any_cast gives null for a payload of another type instead of throwing,
    // and such a notification is ignored.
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
    // The swap empties the shared list under the lock, so each token is removed once and a second
    // stop finds nothing to do.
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
    // The whole entry goes out in one write; without a log file it is dropped.
    if (auto file = FHLogFileHandle()) std::fwrite(text.data(), 1, text.size(), file.get());
  });
}

}  // namespace

void FHRequestOperationLogger::HTTPOperationDidStart(const FHRequestPtr& request) {
  // Tested before anything is copied, so a request costs almost nothing when logging is off. An
  // entry already queued is still written if the level changes afterwards.
  if (!request || level() != kLoggingLevel) return;
  const FHURLRequest& r = request->urlRequest();
  // `r` refers into the request, so its fields are copied into the closure.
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
  // An error takes the place of the response headers; the response code and the body are logged
  // either way.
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

// Formats only and masks nothing, unlike maskedBodyText. Text that is no JSON object or array
// comes back unchanged.
std::string FHRequestOperationLogger::prettifiedJSONOrStringFromString(std::string_view text) {
  auto parsed = parseContainer(text);
  if (!parsed) return std::string(text);
  std::string out;
  writePretty(out, *parsed, 0);
  return out;
}

namespace {

// `pretty` matters only for text that parses; other text keeps its own layout.
std::string maskedText(std::string_view text, bool pretty) {
  if (auto parsed = parseContainer(text)) {
    maskJSON(*parsed);
    if (!pretty) return boost::json::serialize(*parsed);
    std::string out;
    writePretty(out, *parsed, 0);
    return out;
  }
  // Whatever its shape, no secret is written in the clear: JSON members are found in the text
  // itself, form pairs by their keys.
  return maskPairs(maskJSONLikeText(text));
}

}  // namespace

std::string FHRequestOperationLogger::maskedBodyText(std::string_view text) {
  return maskedText(text, true);
}

std::string FHRequestOperationLogger::maskedCompactBodyText(std::string_view text) {
  return maskedText(text, false);
}

// "/a?token=x&b=1#c" becomes "/a?token=<masked>&b=1#c". The path and the fragment are copied as
// they are.
std::string FHRequestOperationLogger::maskedURL(std::string_view url) {
  size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  size_t fragment = url.find('#', query);
  std::string out(url.substr(0, query + 1));
  // The fragment is cut off first so that it is not taken for part of the last value. In the
  // example "?" is at 2 and "#" at 14, which leaves 14 - 2 - 1 = 11 characters of pairs.
  std::string_view pairs =
      url.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos
                                                               : fragment - query - 1);
  out += maskPairs(pairs);
  if (fragment != std::string_view::npos) out += url.substr(fragment);
  return out;
}
