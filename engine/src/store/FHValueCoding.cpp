/*
 * Turns an FHValue into a tagged byte string and back. Encoding visits the value recursively and
 * appends to one growing buffer: the magic, then a tag byte and payload for each item, with
 * containers writing a count before their members. Decoding checks the magic and hands the rest to
 * a forward-only cursor whose read methods return false on short or malformed input; that false
 * travels up the recursion and becomes nullopt. Both directions share the tag table, so a layout
 * change on one side needs the same change on the other.
 */
#include "store/FHValueCoding.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr char kMagic[4] = {'F', 'H', 'V', '1'};
constexpr int kMaxDepth = 256;

// These letters are part of the stored layout: changing one makes bytes already written unreadable
// or read as another kind. The two booleans have a tag each and so need no payload.
enum Tag : std::uint8_t {
  kNull = 'N',
  kTrue = 'T',
  kFalse = 'F',
  kInteger = 'I',
  kDouble = 'R',
  kString = 'S',
  kDate = 'D',
  kData = 'B',
  kURI = 'U',
  kArray = 'A',
  kDictionary = 'M',
};

// Seven bits per byte, lowest first, with the top bit set on all but the last. 300 (0x12C) is
// written as 0xAC 0x02: 0x12C | 0x80 cut to a byte is 0xAC, and 300 >> 7 leaves 2.
void putVarint(FHBytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void putFixed(FHBytes& out, std::uint64_t v) {
  // Shifting, rather than copying memory, gives little-endian bytes whatever the host's own order.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putDouble(FHBytes& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  putFixed(out, bits);
}

void putText(FHBytes& out, const std::string& s) {
  putVarint(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

void encode(const FHValue& value, FHBytes& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, FHNull>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.push_back(kInteger);
          putFixed(out, static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kDouble);
          putDouble(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(kString);
          putText(out, v);
        } else if constexpr (std::is_same_v<T, FHDate>) {
          out.push_back(kDate);
          putDouble(out, v.timeIntervalSince1970());
        } else if constexpr (std::is_same_v<T, FHBytes>) {
          out.push_back(kData);
          putVarint(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, FHURI>) {
          out.push_back(kURI);
          putText(out, v.text);
        } else if constexpr (std::is_same_v<T, FHValue::Array>) {
          out.push_back(kArray);
          putVarint(out, v.size());
          for (const auto& item : v) encode(item, out);
        } else {
          out.push_back(kDictionary);
          putVarint(out, v.size());
          for (const auto& [key, item] : v) {
            putText(out, key);
            encode(item, out);
          }
        }
      },
      value.storage());
}

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
  bool atEnd() const { return p_ == end_; }

  bool byte(std::uint8_t& b) {
    if (p_ == end_) return false;
    b = *p_++;
    return true;
  }
  bool varint(std::uint64_t& v) {
    v = 0;
    // The shift runs from 0 to 63, which is ten bytes at most; a tenth byte that still has its
    // continuation bit set fails.
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b;
      if (!byte(b)) return false;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool fixed(std::uint64_t& v) {
    // Checked before anything is consumed, so the eight indexed reads below stay inside the
    // buffer.
    if (end_ - p_ < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return true;
  }
  bool dbl(double& d) {
    std::uint64_t bits;
    if (!fixed(bits)) return false;
    std::memcpy(&d, &bits, sizeof d);
    return true;
  }
  bool length(std::uint64_t& n) {
    // Every item takes at least one byte, so no honest length exceeds what is left.
    return varint(n) && n <= static_cast<std::uint64_t>(end_ - p_);
  }
  bool text(std::string& s) {
    std::uint64_t n;
    if (!length(n)) return false;
    // length() has already established that n bytes remain, so neither the copy nor the advance
    // can pass end_.
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  bool bytes(FHBytes& b) {
    std::uint64_t n;
    if (!length(n)) return false;
    b.assign(p_, p_ + n);
    p_ += n;
    return true;
  }

  bool value(FHValue& out, int depth) {
    // The outermost item is at depth 0 and each container adds one, so depth 256 is still read and
    // 257 is refused before its tag is consumed.
    if (depth > kMaxDepth) return false;
    std::uint8_t tag;
    if (!byte(tag)) return false;
    switch (tag) {
      case kNull:
        out = FHValue();
        return true;
      case kTrue:
        out = FHValue(true);
        return true;
      case kFalse:
        out = FHValue(false);
        return true;
      case kInteger: {
        std::uint64_t v;
        if (!fixed(v)) return false;
        // The inner cast restores the sign: -1 is stored as eight 0xFF bytes and comes back as -1.
        out = FHValue(static_cast<long long>(static_cast<std::int64_t>(v)));
        return true;
      }
      case kDouble: {
        double d;
        if (!dbl(d)) return false;
        out = FHValue(d);
        return true;
      }
      case kDate: {
        double d;
        if (!dbl(d)) return false;
        out = FHValue(FHDate::dateWithTimeIntervalSince1970(d));
        return true;
      }
      case kString: {
        std::string s;
        if (!text(s)) return false;
        out = FHValue(std::move(s));
        return true;
      }
      case kURI: {
        std::string s;
        if (!text(s)) return false;
        out = FHValue(FHURI{std::move(s)});
        return true;
      }
      case kData: {
        FHBytes b;
        if (!bytes(b)) return false;
        out = FHValue(std::move(b));
        return true;
      }
      case kArray: {
        std::uint64_t n;
        if (!length(n)) return false;
        FHValue::Array items;
        // length() caps n at the bytes left, so a corrupt count cannot reserve more elements than
        // the input has bytes.
        items.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
          FHValue item;
          if (!value(item, depth + 1)) return false;
          items.push_back(std::move(item));
        }
        out = FHValue(std::move(items));
        return true;
      }
      case kDictionary: {
        std::uint64_t n;
        if (!length(n)) return false;
        FHValue::Dictionary members;
        for (std::uint64_t i = 0; i < n; ++i) {
          std::string key;
          FHValue item;
          if (!text(key) || !value(item, depth + 1)) return false;
          // If a key occurs twice the later value wins; n counts the pairs to read, not the
          // distinct keys.
          members.insert_or_assign(std::move(key), std::move(item));
        }
        out = FHValue(std::move(members));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace

FHBytes FHEncodeValue(const FHValue& value) {
  FHBytes out(kMagic, kMagic + 4);
  encode(value, out);
  return out;
}

std::optional<FHValue> FHDecodeValue(const std::uint8_t* data, std::size_t size) {
  // The size test has to come first, because memcmp reads four bytes.
  if (size < 4 || std::memcmp(data, kMagic, 4) != 0) return std::nullopt;
  Reader reader(data + 4, size - 4);
  FHValue value;
  // Bytes left over after the one top-level item make the whole input invalid, so a valid encoding
  // with a tail is refused.
  if (!reader.value(value, 0) || !reader.atEnd()) return std::nullopt;
  return value;
}
