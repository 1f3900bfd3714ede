/*
 * Turns request data into the text that goes on the wire, and counts characters of UTF-8 text.
 * formString walks nested parameters recursively, with one output string shared by all levels, and
 * passes each leaf through leafText and then percentEscape. multipartBody instead wraps raw bytes
 * in a single part and escapes nothing but quotes in the names. The functions keep no state
 * between calls.
 */
#include "rest/FHRequestEncoding.h"

#include <charconv>

#include <boost/json.hpp>

namespace FHRequestEncoding {

size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: C3 starts two bytes and counts 1, F0 starts four
    // and counts 2. A stray continuation byte takes the last branch and counts 1.
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 1;
    // A sequence cut off by the end of the text is counted byte by byte, so `i` cannot run past
    // the end.
    if (i + length > text.size()) length = 1;
    count += length == 4 ? 2 : 1;
    i += length;
  }
  return count;
}

std::string percentEscape(std::string_view text) {
  static constexpr std::string_view kEscaped = "?!@#$^&%*+=,:;'\"`<>()[]{}/\\| ~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that the shift below gives a table index from 0 to 15 for bytes above 0x7F too.
    // A space (0x20) becomes "%20".
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || kEscaped.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

std::string leafText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::int64:
      return std::to_string(v.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
      // The shortest form of a double fits easily in 64 characters, so the conversion cannot run
      // out of room.
      char buffer[64];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, v.get_double());
      return std::string(buffer, result.ptr);
    }
    case boost::json::kind::bool_:
      return v.get_bool() ? "1" : "0";
    default:
      return std::string();
  }
}

// Appends the pairs of `value` under `key`. Recursion follows the nesting of the parameters,
// which the engine builds itself and keeps shallow.
void appendPairs(std::string& out, const std::string& key, const boost::json::value& value) {
  // {"a":{"b":[1,true]}} gives "a[b][]=1&a[b][]=1". An empty object or array adds no pair at all.
  if (value.is_object()) {
    for (const auto& member : value.get_object())
      appendPairs(out, key + "[" + std::string(member.key()) + "]", member.value());
  } else if (value.is_array()) {
    for (const auto& element : value.get_array()) appendPairs(out, key + "[]", element);
  } else {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += percentEscape(leafText(value));
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string formString(const boost::json::value& parameters) {
  std::string out;
  if (!parameters.is_object()) return out;
  for (const auto& member : parameters.get_object())
    appendPairs(out, std::string(member.key()), member.value());
  return out;
}

std::string multipartBody(std::string_view data, std::string_view fileName,
                          std::string_view contentType, std::string_view key,
                          std::string_view boundary) {
  // The data is copied unchanged and not searched for the boundary, so the caller must choose one
  // that does not occur in it.
  std::string body;
  body.reserve(data.size() + 256);
  body += "--";
  body += boundary;
  body += "\r\n";
  body += "Content-Disposition: form-data; name=\"" + quoted(key) + "\"; filename=\"" +
          quoted(fileName) + "\"\r\n";
  body += "Content-Type: ";
  body += contentType;
  body += "\r\n\r\n";
  body += data;
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

}  // namespace FHRequestEncoding
