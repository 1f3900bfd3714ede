// A format parsed again with new arguments (reusing the earlier parse) means exactly what a
// first parse of it with those arguments means.
#include <gtest/gtest.h>

#include "fhapi/FHPredicate.h"

namespace {

// Stands in for a stored object: key paths are looked up as plain names, and a name that is absent
// reads as a null FHValue instead of failing.
class Record : public FHPredicateSubject {
 public:
  explicit Record(FHValue::Dictionary values) : values_(std::move(values)) {}
  FHValue valueForKeyPath(const std::string& k) const override {
    auto it = values_.find(k);
    return it == values_.end() ? FHValue() : it->second;
  }

 private:
  FHValue::Dictionary values_;
};

TEST(FHPredicateReuseTest, EachUseOfAFormatTakesItsOwnArguments) {
  Record task({{"title", FHValue("b")}, {"remoteID", FHValue("7")}, {"count", FHValue(3LL)}});
  struct Case {
    // Several rows share a format on purpose, so a later row parses text already seen but with
    // other arguments, and an answer left over from the earlier row would show as a wrong match.
    const char* format;
    std::vector<FHValue> arguments;
    bool matches;
  } cases[] = {
      {"title == %@", {FHValue("a")}, false},
      {"title == %@", {FHValue("b")}, true},
      {"title == %@", {FHValue()}, false},
      {"title == %@", {FHValue(3LL)}, false},
      {"%@ == title", {FHValue("b")}, true},
      {"(remoteID == %@) OR (title == %@)", {FHValue("x"), FHValue("b")}, true},
      {"(remoteID == %@) OR (title == %@)", {FHValue("x"), FHValue("y")}, false},
      {"remoteID IN %@", {FHValue(FHValue::Array{FHValue("6"), FHValue("7")})}, true},
      {"remoteID IN %@", {FHValue(FHValue::Array{FHValue("6")})}, false},
      {"count > %@ AND count < %@", {FHValue(2LL), FHValue(4LL)}, true},
      {"count > %@ AND count < %@", {FHValue(3LL), FHValue(4LL)}, false},
      {"title == '%@' OR count == %@", {FHValue(3LL)}, true},  // quoted: plain text
      {"title == '%@' OR count == %@", {FHValue(4LL)}, false},
  };
  // In the second round every format has been seen before, so even the first row of each group is
  // checked as a repeated use.
  for (int round = 0; round < 2; ++round)
    for (auto& c : cases) {
      auto p = FHPredicate::predicateWithFormat(c.format, c.arguments);
      // A null result has to stop the test here, because the next line dereferences it.
      ASSERT_TRUE(p) << c.format;
      EXPECT_EQ(p->evaluateWithObject(task), c.matches) << c.format << " round " << round;
    }
  // A wrong number of arguments is still refused on every use.
  EXPECT_FALSE(FHPredicate::predicateWithFormat("title == %@", {}));
  // The format has one placeholder, so two arguments are as wrong as none.
  EXPECT_FALSE(FHPredicate::predicateWithFormat("title == %@", {FHValue("a"), FHValue("b")}));
}

}  // namespace
