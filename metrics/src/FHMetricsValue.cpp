/*
 * Implements the dictionary of metrics values and turns values, dictionaries and events into JSON
 * text. The dictionary keeps its entries in the order their keys were first set, and that order
 * carries through to the JSON. The appendJSON() overloads call one another for nested data and add
 * to one shared buffer. utf8SequenceLength() decides what is well-formed for both the JSON writer
 * and FHMetricsValidUTF8(), so the two replace the same bytes.
 */
#include "fhmetrics/FHMetricsValue.h"

#include <charconv>
#include <cmath>

#include "FHMetricsJSON.h"

FHMetricsDictionary::FHMetricsDictionary(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Goes through set(), so a repeated key keeps its first position and takes the last value: a:1,
  // b:2, a:3 becomes a:3, b:2.
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

void FHMetricsDictionary::set(std::string key, FHMetricsValue value) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Scans the entries in order. The pointer leads into the entry storage, so a later set() that adds
// a key may invalidate it.
const FHMetricsValue* FHMetricsDictionary::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::string FHMetricsDictionary::stringForKey(std::string_view key) const {
  const FHMetricsValue* value = find(key);
  // A value of another type reads as empty text, the same as a missing key.
  const std::string* text = value ? value->get<std::string>() : nullptr;
  return text ? *text : std::string();
}

// Compares entry by entry in order, so two dictionaries with the same pairs set in a different
// order are unequal.
bool operator==(const FHMetricsDictionary& a, const FHMetricsDictionary& b) {
  return a.entries_ == b.entries_;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8SequenceLength(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continuation = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  // Reads the first byte unchecked, so `s` must not be empty; both callers test their position
  // first.
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF cannot begin a sequence, so
  // these fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned char hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    return continuation(1, lo, hi) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return continuation(1, lo, hi) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Calls `ascii(c)` for each byte below 0x80 and `other(sequence)` for each longer sequence,
// with every malformed byte handed on as U+FFFD.
template <typename Ascii, typename Other>
void forEachCharacter(std::string_view text, Ascii ascii, Other other) {
  size_t i = 0;
  while (i < text.size()) {
    size_t length = utf8SequenceLength(text.substr(i));
    if (length == 1) {
      ascii(text[i]);
    } else if (length == 0) {
      other(kReplacementCharacter);
      // Skips one byte, not the whole broken sequence: the truncated pair 0xE2 0x82 gives two
      // replacement characters.
      length = 1;
    } else {
      other(text.substr(i, length));
    }
    i += length;
  }
}

void appendJSONText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Runs of characters that need nothing go in at once.
    size_t run = i;
    while (run < text.size()) {
      auto byte = static_cast<unsigned char>(text[run]);
      if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      size_t length = utf8SequenceLength(text.substr(i));
      out.append(length ? text.substr(i, length) : kReplacementCharacter);
      i += length ? length : 1;
      continue;
    }
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

template <typename Number>
void appendNumber(std::string& out, Number number) {
  // 64 characters hold the longest 64-bit integer and the shortest round-trip form of a double, so
  // the result's error code is not looked at. to_chars() ignores the locale, so the decimal mark
  // is a point; 1.0 is written as 1.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

}  // namespace

namespace fhmetrics {

void appendJSON(std::string& out, const FHMetricsDictionary& dictionary) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (!first) out.push_back(',');
    first = false;
    appendJSONText(out, key);
    out.push_back(':');
    appendJSON(out, value);
  }
  out.push_back('}');
}

void appendJSON(std::string& out, const FHMetricsValue& value) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& text) { appendJSONText(out, text); }
    void operator()(int64_t number) { appendNumber(out, number); }
    void operator()(double number) {
      // JSON has no form for infinities or NaN.
      if (std::isfinite(number)) {
        appendNumber(out, number);
      } else {
        out.append("null");
      }
    }
    // Flags are written as the numbers 1 and 0, so a reader of the JSON cannot tell true from the
    // integer 1.
    void operator()(bool flag) { out.push_back(flag ? '1' : '0'); }
    void operator()(const FHMetricsArray& array) {
      out.push_back('[');
      for (size_t i = 0; i < array.size(); ++i) {
        if (i) out.push_back(',');
        appendJSON(out, array[i]);
      }
      out.push_back(']');
    }
    void operator()(const FHMetricsDictionary& dictionary) { appendJSON(out, dictionary); }
  };
  std::visit(Visitor{out}, value.storage());
}

void appendJSON(std::string& out, const FHMetricsEvent& event) {
  out.push_back('[');
  appendJSONText(out, event.name);
  out.push_back(',');
  appendNumber(out, event.time);
  out.push_back(',');
  appendJSON(out, event.properties);
  out.push_back(']');
}

}  // namespace fhmetrics

std::string fhm_toJSON(const FHMetricsValue& value) {
  std::string out;
  fhmetrics::appendJSON(out, value);
  return out;
}

std::string fhm_toJSON(const FHMetricsEvent& event) {
  std::string out;
  fhmetrics::appendJSON(out, event);
  return out;
}

std::string FHMetricsValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCharacter(
      text, [&](char c) { out.push_back(c); },
      [&](std::string_view sequence) { out.append(sequence); });
  return out;
}

std::string fhmetrics::payloadJSON(const FHMetricsDictionary& defaults,
                                   const std::vector<FHMetricsEvent>& events) {
  std::string out;
  // A first guess at the size to save reallocations; a longer body still grows past it.
  out.reserve(256 + events.size() * 160);
  out.push_back('[');
  // The defaults take the first place even without events: one event gives
  // [{"a":1},["open",5,{}]], none gives [{"a":1}].
  appendJSON(out, defaults);
  for (const FHMetricsEvent& event : events) {
    out.push_back(',');
    appendJSON(out, event);
  }
  out.push_back(']');
  return out;
}
