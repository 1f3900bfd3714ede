// The parts of an HTTP exchange: header fields, the request to send, the response received.
//
// Plain values: copy them freely; share one across threads only by copying (or by not
// changing it any more).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields in the order first set, looked up ignoring the case of the name.
// Names must be HTTP tokens and values must not hold CR, LF or NUL: such a field could start
// a line of its own on the wire, so it is refused (the setters return false) and not stored.
class FHHTTPHeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;

  // True when `name` is a token and `value` holds no CR, LF or NUL.
  static bool isValidField(std::string_view name, std::string_view value);

  // Replaces the value of `name` (or adds the field).
  bool setValue(std::string_view value, std::string_view name);
  // Adds `value` to the field `name`: an existing value becomes "old,value" (one field, values
  // joined by a comma as HTTP allows); otherwise the field is added.
  bool addValue(std::string_view value, std::string_view name);
  // The value of `name`, ignoring case, or nullopt.
  std::optional<std::string> valueForField(std::string_view name) const;
  bool remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }

  // Appends a field as received, without joining (response parsing). Refused like setValue.
  bool append(std::string name, std::string value);
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

// The largest answer body a request takes by default, counted after decoding (gzip): room for
// the full sync of a big account, yet far below what would exhaust the machine.
inline constexpr std::size_t kFHDefaultMaximumResponseBodySize = 256u * 1024 * 1024;

// Transport codes of kFHHTTPClientErrorDomain (fhapi/FHError.h) for answers the client refuses:
// a body beyond the request's maximumResponseBodySize, and a redirect it will not follow (a
// request other than GET sent on to another origin).
inline constexpr int FHHTTPClientErrorDataLengthExceedsMaximum = -1103;
inline constexpr int FHHTTPClientErrorRedirectRefused = -1010;

// The request to send. The URL must be absolute (http or https) and in URL form.
struct FHURLRequest {
  std::string url;
  std::string method = "GET";
  FHHTTPHeaderFields headers;
  std::optional<std::string> body;  // bytes; none sends no body
  // The whole exchange must end within this many seconds (connecting included).
  double timeoutInterval = 60.0;
  // The exchange also ends when it moves less than one byte a second for this long;
  // 0 uses the time-out.
  double lowSpeedTimeInterval = 0.0;
  // The exchange fails (FHHTTPClientErrorDataLengthExceedsMaximum) as soon as the decoded body
  // grows beyond this many bytes.
  std::size_t maximumResponseBodySize = kFHDefaultMaximumResponseBodySize;
};

// What came back: the final response after redirects.
struct FHHTTPResponse {
  long statusCode = 0;
  std::string url;  // where the response came from
  FHHTTPHeaderFields headers;
  // The charset the "Content-Type" names ("utf-8"), lower case, or nullopt.
  std::optional<std::string> textEncodingName() const;
};
