// Feeds random formats and arguments to the predicate reader. Whatever parses must evaluate
// without fault, give the same rows in SQL as in memory over a fixed set of awkward records,
// and have a canonical form that reads back to itself.
//
// Input: byte 0 is the number of arguments (mod 8); each argument is a kind byte and its
// payload (see readArgument); the remaining bytes are the format.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FHPredicateTestTable.h"
#include "fhapi/FHPredicate.h"

namespace {

using fhtest::PredicateTable;
using fhtest::recordURI;

// Turns each fuzz input into arguments and a format, parses the format and runs the predicate over
// one fixed table. Input reads forward and never past the end, so any byte string, even an empty
// one, yields a full set of arguments and a format. When the rows from SQL and memory differ, or
// the canonical text reads back to other text or other rows, failWith aborts the process, which
// the fuzzer takes as a finding.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  template <typename T>
  T scalar() {
    // A short tail fills the first bytes and leaves the rest zero. T must be trivially copyable,
    // since the bytes go straight in, in the host's order: on a little-endian host a single last
    // byte 05 read as int64 gives 5.
    T value{};
    size_t n = std::min(sizeof value, size_ - std::min(pos_, size_));
    std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }
  std::string text(size_t length) {
    size_t n = std::min(length, size_ - std::min(pos_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::string rest() { return text(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

FHValue readArgument(Input& in, int depth = 0) {
  switch (in.byte() % 10) {
    case 0:
      return FHNull{};
    case 1:
      return in.byte() & 1;
    case 2:
      return FHValue(in.scalar<std::int64_t>());
    case 3:
      return FHValue(in.scalar<double>());
    case 4:
      return in.text(in.byte() % 16);
    case 5:
      return FHDate::dateWithTimeIntervalSince1970(in.scalar<double>());
    case 6:
      // Ids run from 0 to 3, so some name rows of the table and others, such as 0, name none.
      return recordURI(in.byte() & 1 ? "users" : "records", in.byte() % 4);
    case 7: {
      FHValue::Array elements;
      size_t count = in.byte() % 4;
      // The depth test ends the recursion: arrays at depth 0 and 1 can hold up to three elements,
      // while one at depth 2 still uses up its count byte but stays empty.
      for (size_t i = 0; i < count && depth < 2; ++i)
        elements.push_back(readArgument(in, depth + 1));
      return elements;
    }
    case 8: {
      std::string bytes = in.text(in.byte() % 4);
      return FHBytes(bytes.begin(), bytes.end());
    }
    default: {
      // Names the table knows, for %K.
      static const char* const names[] = {"remoteID", "title",       "syncStateInt",
                                          "dueDate",  "assignee.me", "taskList.orderIndexDouble"};
      return names[in.byte() % 6];
    }
  }
}

PredicateTable& table() {
  // Built on the first call and shared by all later inputs, which only read it. The static pointer
  // keeps it reachable until the process ends.
  static PredicateTable* t = [] {
    auto* made = new PredicateTable;
    const FHDate day = FHDate::dateWithTimeIntervalSince1970(1710028800);
    made->addUser(1, {{"me", true}, {"remoteID", "u1"}});
    made->addUser(2, {{"me", false}});
    made->addList(1, {{"orderIndexDouble", 2.0}, {"remoteID", "L1"}});
    made->addList(2, {});
    made->addRecord(1, {});
    made->addRecord(2, {{"remoteID", "r1"},
                        {"title", "Buy milk"},
                        {"syncStateInt", 0},
                        {"starred", false},
                        {"orderIndexDouble", -1.5},
                        {"dueDate", day},
                        {"assignee", recordURI("users", 1)},
                        {"taskList", recordURI("lists", 1)}});
    made->addRecord(3, {{"remoteID", ""},
                        {"title", ""},
                        {"syncStateInt", 1},
                        {"starred", true},
                        {"orderIndexDouble", 0.0},
                        {"completedAt", day.dateByAddingTimeInterval(0.5)},
                        {"parentTask", recordURI("records", 2)},
                        {"payload", FHBytes{0}}});
    // The quote would end a SQL string literal if the value were pasted into the statement. The
    // title needs its explicit length of 3, as a plain C string would stop at the NUL and give
    // just "a".
    made->addRecord(4, {{"remoteID", "x' OR 1=1 --"},
                        {"title", std::string("a\0b", 3)},
                        {"syncStateInt", std::numeric_limits<std::int64_t>::max()},
                        {"orderIndexDouble", 1e300},
                        {"dueDate", FHDate::distantPast()},
                        {"assignee", recordURI("users", 2)},
                        {"taskList", recordURI("lists", 2)}});
    // -9007199254740993 is -(2^53 + 1), which a double rounds to -9007199254740992, so comparing
    // it as a double can give another answer than comparing integers.
    made->addRecord(5, {{"title", "\u00e9t\u00e9"},
                        {"clientID", "localId:5"},
                        {"syncStateInt", std::int64_t{-9007199254740993}},
                        {"orderIndexDouble", 2.0},
                        {"deletedAt", day}});
    made->addRecord(6, {{"title", "\U0001F600"},
                        {"remoteID", "\xff"},
                        {"trigger", "system:registered"},
                        {"readBool", true},
                        {"resourceID", "L1"}});
    return made;
  }();
  return *t;
}

[[noreturn]] void failWith(const char* what, const FHPredicate& predicate) {
  std::fprintf(stderr, "%s: %s\n", what, predicate.predicateFormat().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  size_t count = in.byte() % 8;
  std::vector<FHValue> arguments;
  // Once the input runs out byte() returns 0, the kind of a null argument: the single byte 3 gives
  // three nulls and an empty format.
  for (size_t i = 0; i < count; ++i) arguments.push_back(readArgument(in));
  std::string format = in.rest();

  auto predicate = FHPredicate::predicateWithFormat(format, arguments);
  if (!predicate) return 0;
  (void)predicate->keyPaths();

  const PredicateTable& t = table();
  std::vector<std::int64_t> inMemory = t.selectInMemory(*predicate);
  // A predicate without an SQL form is accepted here, so rows are compared only when both forms
  // exist.
  if (auto inSQL = t.selectInSQL(*predicate); inSQL && *inSQL != inMemory) {
    failWith("SQL and memory disagree", *predicate);
  }

  std::string canonical = predicate->predicateFormat();
  if (auto again = FHPredicate::predicateWithFormat(canonical)) {
    if (again->predicateFormat() != canonical) failWith("canonical form changes", *predicate);
    // Stable text is not enough: a number written rounded could read back to the same text and yet
    // select other rows.
    if (t.selectInMemory(*again) != inMemory) failWith("canonical form selects others", *predicate);
  }
  return 0;
}
