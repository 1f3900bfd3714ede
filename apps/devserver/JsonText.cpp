/*
 * Reads JSON text into Boost.JSON values with correctly rounded doubles, and writes JSON text
 * piece by piece. When reading, a JsonReader feeds the text to a parser whose handler builds the
 * value on a stack; the parser is kept and reset for the next text, and the parseStored functions
 * fall back to a second pass that turns non-finite words into null. When writing, the JsonOut
 * calls append in document order, and beforeValue settles the comma from the state that key and
 * the begin calls leave behind, so begin and end calls must pair and a value must follow a key.
 */
#include "JsonText.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace devserver {

namespace {

// Builds values like the library's own parser, but reads each double again from its text with
// std::from_chars, which rounds correctly.
struct ExactNumbersHandler {
  // The parser checks sizes against these four; set to the containers' own maxima, they add no
  // tighter limit.
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::string numberText;  // the parts of a number that arrived in pieces

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t n, json::error_code&) {
    // The members already lie on the stack: for {"a":1,"b":2}, n is 2 and two key/value pairs are
    // folded into one object.
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    // The stack joins these characters with the rest that push_key or push_string brings later.
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    numberText.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    // Drops the pieces of an integer too, or they would be put in front of the next double's
    // digits.
    numberText.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    numberText.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    std::string_view text(s.data(), s.size());
    // Here s is only the last piece if the number was split: after "0.12", a final "5" must be
    // read as "0.125".
    if (!numberText.empty()) {
      numberText.append(s.data(), s.size());
      text = numberText;
    }
    double exact = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
    // Out of range, the library's value stands: an infinity, or zero for a vanishing number.
    if (ec == std::errc() && end == text.data() + text.size()) d = exact;
    numberText.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Replaces the bare words Infinity, -Infinity and NaN outside strings by null.
std::string withNonFiniteWordsAsNull(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      out += c;
      // Copies an escaped character along with its backslash, so that \" does not end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    bool replaced = false;
    // "-Infinity" needs its own entry: matching only "Infinity" would leave the minus sign and
    // give "-null", which is not JSON.
    for (std::string_view word : {"-Infinity", "Infinity", "NaN"}) {
      if (text.compare(i, word.size(), word) == 0 &&
          (i + word.size() == text.size() || !isWordChar(text[i + word.size()]))) {
        out += "null";
        // The loop's ++i takes the last step: NaN found at 5 sets i to 7, and reading goes on at
        // 8.
        i += word.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += c;
  }
  return out;
}

// Declared ahead because the two overloads call each other. Both stop at the first hit, so found
// keeps the earliest path.
void findNonFiniteIn(const json::value& v, const std::string& path,
                     std::optional<std::string>& found);

void findNonFiniteIn(const json::object& o, const std::string& path,
                     std::optional<std::string>& found) {
  for (const auto& member : o) {
    if (found) return;
    const json::value& v = member.value();
    // Only containers and doubles can hold what is looked for: no path is made for the rest.
    if (!v.is_double() && !v.is_structured()) continue;
    std::string key(member.key());
    // Joins keys and array indexes with dots: an infinity in {"a":[1,{"b":1e999}]} is reported as
    // "a.1.b".
    findNonFiniteIn(v, path.empty() ? key : path + "." + key, found);
  }
}

void findNonFiniteIn(const json::value& v, const std::string& path,
                     std::optional<std::string>& found) {
  if (found) return;
  if (v.is_double() && !std::isfinite(v.get_double())) {
    found = path;
  } else if (v.is_object()) {
    findNonFiniteIn(v.get_object(), path, found);
  } else if (v.is_array()) {
    const auto& a = v.get_array();
    for (size_t i = 0; i < a.size() && !found; ++i) {
      findNonFiniteIn(a[i], path + "." + std::to_string(i), found);
    }
  }
}

}  // namespace

struct JsonReader::Parser {
  json::basic_parser<ExactNumbersHandler> parser{json::parse_options{}};
};

JsonReader::JsonReader() : parser_(std::make_unique<Parser>()) {}
// Defined here, where Parser is complete, as the unique_ptr must be able to delete it.
JsonReader::~JsonReader() = default;

std::optional<json::value> JsonReader::parse(std::string_view text, json::storage_ptr sp) {
  auto& p = parser_->parser;
  p.reset();
  // Clears what a failed earlier parse may have left, and makes the new value allocate from sp.
  p.handler().st.reset(std::move(sp));
  p.handler().numberText.clear();
  json::error_code ec;
  std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  // The text must be exactly one document: "1 x" parses as 1 but leaves the x unused, and so gives
  // nullopt.
  if (ec || used != text.size() || !p.done()) return std::nullopt;
  return p.handler().st.release();
}

JsonReader& threadJsonReader() {
  // One reader per thread needs no lock; the reference must not be handed to another thread.
  thread_local JsonReader reader;
  return reader;
}

std::optional<json::value> parseJson(std::string_view text) {
  return threadJsonReader().parse(text);
}

json::value parseStoredValue(std::string_view text, JsonReader& reader) {
  if (auto v = reader.parse(text)) return std::move(*v);
  // Only text that failed as it stands pays for the rewritten copy: {"x":NaN} becomes {"x":null}.
  // If that fails as well, the result is null, just as for a stored null.
  if (auto v = reader.parse(withNonFiniteWordsAsNull(text))) return std::move(*v);
  return nullptr;
}

json::object parseStoredObject(std::string_view text, JsonReader& reader, json::storage_ptr sp) {
  // sp is copied, not moved, because the second parse and the empty fallback object need it too.
  auto v = reader.parse(text, sp);
  if (!v) v = reader.parse(withNonFiniteWordsAsNull(text), sp);
  if (v && v->is_object()) return std::move(v->get_object());
  return json::object(sp);
}

std::optional<std::string> findNonFinite(const json::value& v) {
  std::optional<std::string> found;
  findNonFiniteIn(v, "", found);
  return found;
}

std::optional<std::string> findNonFinite(const json::object& o) {
  std::optional<std::string> found;
  findNonFiniteIn(o, "", found);
  return found;
}

std::string exactNumberText(double d) {
  // The shortest text that reads back as the same double, such as 0.1, takes at most 24
  // characters.
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, d);
  return ec == std::errc() ? std::string(text, end) : std::string("null");
}

// ---- JsonOut ----

void JsonOut::beforeValue() {
  // key() has already placed the comma, so the value after it adds none and leaves the level's
  // state alone.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!levels_.empty()) {
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
  }
}

template <typename Source>
void JsonOut::serialize(const Source& source) {
  // The serializer keeps referring to source, which must stay alive until the loop has drained it.
  sr_.reset(source);
  char piece[1024];
  while (!sr_.done()) {
    auto written = sr_.read(piece, sizeof piece);
    out_.append(written.data(), written.size());
  }
}

JsonOut& JsonOut::beginObject() {
  beforeValue();
  out_ += '{';
  // The true marks the level as empty, so its first key gets no comma. beforeValue has already
  // marked the parent as non-empty, ready for the next sibling.
  levels_.push_back({false, true});
  return *this;
}

JsonOut& JsonOut::endObject() {
  out_ += '}';
  levels_.pop_back();
  return *this;
}

JsonOut& JsonOut::beginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({true, true});
  return *this;
}

JsonOut& JsonOut::endArray() {
  out_ += ']';
  levels_.pop_back();
  return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
  beforeValue();
  out_ += '"';
  // The name is written without escaping, so it must hold no quote, backslash or control
  // character.
  out_.append(name);
  out_ += "\":";
  afterKey_ = true;
  return *this;
}

JsonOut& JsonOut::string(std::string_view text) {
  beforeValue();
  // Most texts need no escapes: copied as they are, quoted.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // count as control characters.
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (plain) {
    out_ += '"';
    out_.append(text);
    out_ += '"';
  } else {
    serialize(json::string_view(text.data(), text.size()));
  }
  return *this;
}

JsonOut& JsonOut::integer(std::int64_t n) {
  beforeValue();
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, n);
  // ec needs no check: the longest int64, -9223372036854775808, has 20 characters.
  out_.append(text, end);
  return *this;
}

JsonOut& JsonOut::real(double d) {
  // Leaves before beforeValue, since null() calls it itself; a second call could add a stray
  // comma.
  if (!std::isfinite(d)) return null();
  beforeValue();
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, d);
  out_.append(text, end);
  return *this;
}

JsonOut& JsonOut::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

JsonOut& JsonOut::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonOut& JsonOut::value(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return null();
    case json::kind::bool_:
      return boolean(v.get_bool());
    case json::kind::int64:
      return integer(v.get_int64());
    case json::kind::double_:
      return real(v.get_double());
    case json::kind::string:
      return string(std::string_view(v.get_string().data(), v.get_string().size()));
    // Objects, arrays and uint64 numbers go through the library's serializer, so doubles nested in
    // them are not formatted by real().
    default:
      beforeValue();
      serialize(&v);
      return *this;
  }
}

JsonOut& JsonOut::value(const json::object& o) {
  beforeValue();
  serialize(&o);
  return *this;
}

JsonOut& JsonOut::rawValue(std::string_view text) {
  beforeValue();
  // Nothing is checked: the text must be one complete JSON value, or the whole output breaks.
  out_.append(text);
  return *this;
}

JsonOut& JsonOut::stringOrNull(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonOut& JsonOut::idOrNull(const std::optional<std::int64_t>& id) {
  // this-> is needed because the parameter hides the method of the same name.
  return id ? this->id(*id) : null();
}

JsonOut& JsonOut::id(std::int64_t id) {
  beforeValue();
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, id);
  // Quoted, because readers that hold numbers as doubles lose exactness above 2^53:
  // 9007199254740993 would arrive as 9007199254740992.
  out_ += '"';
  out_.append(text, end);
  out_ += '"';
  return *this;
}

}  // namespace devserver
