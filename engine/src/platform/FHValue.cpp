/*
 * Reads a variant value leniently and prints it as text. The scalar readers try each numeric kind
 * in turn and use the caller's fallback for the rest, while strings are never parsed into numbers
 * or made from them. The printer visits the stored kind and recurses through arrays and
 * dictionaries, appending to one shared string.
 */
#include "fhapi/FHValue.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

// Any nonzero number is true, so 0.5 gives true here although integerValue turns it into 0.
bool FHValue::boolValue(bool fallback) const {
  if (auto b = get<bool>()) return *b;
  if (auto i = get<std::int64_t>()) return *i != 0;
  if (auto d = get<double>()) return *d != 0.0;
  return fallback;
}

std::int64_t FHValue::integerValue(std::int64_t fallback) const {
  if (auto i = get<std::int64_t>()) return *i;
  // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (auto d = get<double>()) return static_cast<std::int64_t>(*d);
  if (auto b = get<bool>()) return *b ? 1 : 0;
  return fallback;
}

double FHValue::doubleValue(double fallback) const {
  if (auto d = get<double>()) return *d;
  if (auto i = get<std::int64_t>()) return static_cast<double>(*i);
  if (auto b = get<bool>()) return *b ? 1.0 : 0.0;
  return fallback;
}

std::optional<std::string> FHValue::stringValue() const {
  if (auto s = get<std::string>()) return *s;
  return std::nullopt;
}

// Null means either that this is no dictionary or that the key is absent. The pointer refers into
// this value's own dictionary, so it must not outlive the value or the entry.
const FHValue* FHValue::find(const std::string& key) const {
  auto dict = get<Dictionary>();
  if (!dict) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

namespace {

void describe(const FHValue& value, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        char buffer[64];
        if constexpr (std::is_same_v<T, FHNull>) {
          out += "<null>";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "YES" : "NO";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // The shortest text that reads back as the same number: 0.1, not 0.10000000000000001.
          auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
          // If the conversion fails the range is empty and nothing is appended.
          out.append(buffer, ec == std::errc() ? end : buffer);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, FHDate>) {
          std::snprintf(buffer, sizeof buffer, "<date %.6f>", v.timeIntervalSince1970());
          out += buffer;
        } else if constexpr (std::is_same_v<T, FHBytes>) {
          out += "<";
          for (size_t i = 0; i < v.size(); ++i) {
            // Groups the bytes by four: 01 02 03 04 05 prints as <01020304 05>.
            if (i && i % 4 == 0) out += ' ';
            std::snprintf(buffer, sizeof buffer, "%02x", v[i]);
            out += buffer;
          }
          out += ">";
        } else if constexpr (std::is_same_v<T, FHURI>) {
          // Strings, URIs and keys go out without quotes or escapes, so the text is for people to
          // read and cannot be parsed back reliably.
          out += v.text;
        } else if constexpr (std::is_same_v<T, FHValue::Array>) {
          out += "(";
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            describe(v[i], out);
          }
          out += ")";
        } else {
          out += "{";
          bool first = true;
          for (const auto& [key, member] : v) {
            if (!first) out += "; ";
            first = false;
            out += key;
            out += " = ";
            describe(member, out);
          }
          out += "}";
        }
      },
      value.storage());
}

}  // namespace

std::string FHValue::description() const {
  std::string out;
  describe(*this, out);
  return out;
}
