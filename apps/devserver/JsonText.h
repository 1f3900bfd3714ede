// JSON text in and out for the service: numbers read exactly, stored texts that never fail a
// read, and answers written straight into the buffer that goes out.
//
// The library's own parser rounds some decimal texts to a neighbour of the nearest double, and
// it writes infinities as the bare word Infinity, which is no JSON at all. Everything the service
// reads goes through JsonReader; everything it writes through JsonOut.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devserver {

namespace json = boost::json;

// Reads JSON texts. Doubles become the double nearest to their decimal text; a number beyond the
// range of doubles becomes an infinity, for the caller to refuse by name (see findNonFinite).
// One reader serves one thread; reusing it saves its scratch memory between texts.
class JsonReader {
 public:
  JsonReader();
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Nothing when `text` is not one whole JSON value.
  std::optional<json::value> parse(std::string_view text, json::storage_ptr sp = {});

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The reader of the calling thread.
JsonReader& threadJsonReader();
// Reads with the reader of the calling thread.
std::optional<json::value> parseJson(std::string_view text);

// Reads a JSON text the service stored itself. Text written by earlier builds may hold the bare
// words Infinity and NaN; those read as null, and text that still cannot be read as nothing (an
// empty object), so that no stored row can make a read fail.
json::object parseStoredObject(std::string_view text, JsonReader& reader,
                               json::storage_ptr sp = {});
json::value parseStoredValue(std::string_view text, JsonReader& reader);

// The name of the first member (as "key" or "key.inner", array positions as "key.3") that holds
// a number that is not finite; nothing when every number is finite.
std::optional<std::string> findNonFinite(const json::value& v);
std::optional<std::string> findNonFinite(const json::object& o);

// Text of a double that reads back as the same double: the shortest such text.
std::string exactNumberText(double d);

// Writes JSON text at the end of a buffer. Containers are opened and closed explicitly; keys are
// written as given (they are the service's own names) and values are escaped. Commas between
// members and elements are the writer's business. Non-finite doubles are written as null.
class JsonOut {
 public:
  explicit JsonOut(std::string& buffer) : out_(buffer) {}
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  std::string& buffer() { return out_; }

  JsonOut& beginObject();
  JsonOut& endObject();
  JsonOut& beginArray();
  JsonOut& endArray();
  // The next member's name; the value follows with one of the calls below.
  JsonOut& key(std::string_view name);

  JsonOut& string(std::string_view text);
  JsonOut& integer(std::int64_t n);
  JsonOut& real(double d);
  JsonOut& boolean(bool b);
  JsonOut& null();
  JsonOut& value(const json::value& v);
  JsonOut& value(const json::object& o);
  // A value that is JSON text already (a rendered record), taken as it stands.
  JsonOut& rawValue(std::string_view text);

  // Optional members: null when empty.
  JsonOut& stringOrNull(const std::optional<std::string>& text);
  JsonOut& idOrNull(const std::optional<std::int64_t>& id);
  // An identifier as the service sends it: decimal text in a JSON string.
  JsonOut& id(std::int64_t id);

 private:
  void beforeValue();
  template <typename Source>
  void serialize(const Source& source);

  struct Level {
    bool array;
    bool empty;
  };
  std::string& out_;
  json::serializer sr_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace devserver
