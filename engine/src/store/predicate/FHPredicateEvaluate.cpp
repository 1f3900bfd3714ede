// The in-memory meaning of comparisons. The SQL compiler must agree with every rule here.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "fhapi/FHPredicate.h"
#include "store/predicate/FHPredicateNode.h"

namespace {

// Values are comparable only within one family. Booleans belong to Number, so a boolean can equal
// an integer, whereas a string never equals a number whatever its text.
enum class Family { Null, Number, String, Date, URI, Data, Array, Dictionary };

Family familyOf(const FHValue& v) {
  if (v.isNull()) return Family::Null;
  if (v.isNumber() || v.isBool()) return Family::Number;
  if (v.isString()) return Family::String;
  if (v.isDate()) return Family::Date;
  if (v.isURI()) return Family::URI;
  if (v.isData()) return Family::Data;
  if (v.isArray()) return Family::Array;
  // Whatever passes none of the tests above is taken for a dictionary, so a new kind of FHValue
  // needs a test of its own here.
  return Family::Dictionary;
}

// Numbers and booleans compare by value; integers against doubles without rounding the
// integer (long double holds every int64 exactly). NaN is unordered and equal to nothing.
std::partial_ordering compareNumbers(const FHValue& a, const FHValue& b) {
  bool aInteger = !a.isDouble(), bInteger = !b.isDouble();
  if (aInteger && bInteger) return a.integerValue() <=> b.integerValue();
  // Converting the integer to double instead would lose precision: 9007199254740993 would round to
  // 9007199254740992 and compare equal to that double, though it is one greater.
  long double x = aInteger ? static_cast<long double>(a.integerValue()) : *a.get<double>();
  long double y = bInteger ? static_cast<long double>(b.integerValue()) : *b.get<double>();
  return x <=> y;
}

// The text that [c] and [d] compare: diacritics dropped after canonical decomposition, then
// case folded. Bytes that are not UTF-8 read as U+FFFD here.
std::string folded(const std::string& text, FHPredicateOptions options) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  if (options.diacriticInsensitive) {
    // Fetched once behind a C++ static, whose guard orders the instance's creation inside ICU
    // before every use on other threads.
    static const icu::Normalizer2* const nfd = [] {
      UErrorCode status = U_ZERO_ERROR;
      const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
      // If ICU cannot supply the normalizer, the diacritic step is skipped and the text keeps its
      // accents; case folding still applies.
      return U_SUCCESS(status) ? instance : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    if (nfd) {
      icu::UnicodeString decomposed = nfd->normalize(s, status);
      if (U_SUCCESS(status)) {
        icu::UnicodeString kept;
        for (int32_t i = 0; i < decomposed.length();) {
          UChar32 c = decomposed.char32At(i);
          // Decomposition turns é into e followed by U+0301, a non-spacing mark, so only the e is
          // kept. The index advances by one or two UTF-16 units, so surrogate pairs stay whole.
          if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
          i += U16_LENGTH(c);
        }
        s = kept;
      }
    }
  }
  if (options.caseInsensitive) s.foldCase();
  std::string out;
  s.toUTF8String(out);
  return out;
}

struct Texts {
  std::string lhs, rhs;
};

// Both values must hold strings, since the pointers are dereferenced unchecked; callers test the
// family or isString first.
Texts textsOf(const FHValue& a, const FHValue& b, FHPredicateOptions options) {
  if (!options.any()) return {*a.get<std::string>(), *b.get<std::string>()};
  return {folded(*a.get<std::string>(), options), folded(*b.get<std::string>(), options)};
}

bool equalValues(const FHValue& a, const FHValue& b, FHPredicateOptions options) {
  Family family = familyOf(a);
  if (family != familyOf(b)) return false;
  switch (family) {
    case Family::Null:
      return true;
    case Family::Number:
      // NaN compares as unordered, which is not equivalent, so NaN == NaN is false and NaN != NaN
      // is true.
      return compareNumbers(a, b) == std::partial_ordering::equivalent;
    case Family::String: {
      // Without options the strings are compared in place, which avoids the two copies that
      // textsOf makes.
      if (!options.any()) return *a.get<std::string>() == *b.get<std::string>();
      Texts t = textsOf(a, b, options);
      return t.lhs == t.rhs;
    }
    case Family::Date:
      return *a.get<FHDate>() == *b.get<FHDate>();
    case Family::URI:
      return a.get<FHURI>()->text == b.get<FHURI>()->text;
    case Family::Data:
      return *a.get<FHBytes>() == *b.get<FHBytes>();
    case Family::Array: {
      const auto& x = *a.get<FHValue::Array>();
      const auto& y = *b.get<FHValue::Array>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        // Elements are compared by these same rules, options included, so nested arrays and mixed
        // integers and doubles behave as they do at the top level.
        if (!equalValues(x[i], y[i], options)) return false;
      }
      return true;
    }
    case Family::Dictionary:
      // Members are compared by FHValue's own operator, so the options do not reach strings inside
      // a dictionary.
      return a == b;
  }
  return false;
}

// Only numbers, strings and dates have an order; anything else is unordered.
std::partial_ordering orderValues(const FHValue& a, const FHValue& b, FHPredicateOptions options) {
  Family family = familyOf(a);
  if (family != familyOf(b)) return std::partial_ordering::unordered;
  switch (family) {
    case Family::Number:
      return compareNumbers(a, b);
    case Family::String: {
      // std::string compares bytes as unsigned, which is code-point order for UTF-8.
      Texts t = textsOf(a, b, options);
      return t.lhs.compare(t.rhs) <=> 0;
    }
    case Family::Date:
      return *a.get<FHDate>() <=> *b.get<FHDate>();
    default:
      // This covers two nulls as well: NULL == NULL is true, yet NULL <= NULL is false.
      return std::partial_ordering::unordered;
  }
}

bool matchText(const FHValue& a, FHPredicateOperator op, const FHValue& b,
               FHPredicateOptions options) {
  if (!a.isString() || !b.isString()) return false;
  Texts t = textsOf(a, b, options);
  const std::string& text = t.lhs;
  const std::string& part = t.rhs;
  switch (op) {
    case FHPredicateOperator::BeginsWith:
      return text.starts_with(part);
    case FHPredicateOperator::EndsWith:
      return text.ends_with(part);
    default:
      // Contains is the one operator left that FHPredicateCompare sends here. An empty part
      // matches any text under all three operators.
      return text.find(part) != std::string::npos;
  }
}

// A constant is returned by reference into the node, so a large collection is not copied on each
// evaluation. A key path's value is placed in the caller's storage, which must live as long as the
// returned reference.
const FHValue& operandValue(const FHPredicateOperand& operand, const FHPredicateSubject& subject,
                            FHValue& storage) {
  if (!operand.isKeyPath()) return operand.constant;
  storage = subject.valueForKeyPath(*operand.keyPath);
  return storage;
}

bool evaluate(const FHPredicateNode& node, const FHPredicateSubject& subject) {
  switch (node.kind) {
    case FHPredicateNode::Kind::Constant:
      return node.value;
    case FHPredicateNode::Kind::And:
      for (const auto& child : node.children) {
        // Children are tried in order and the first false one ends the walk, so key paths in later
        // children are not read. Or does the same on the first true one.
        if (!evaluate(*child, subject)) return false;
      }
      return true;
    case FHPredicateNode::Kind::Or:
      for (const auto& child : node.children) {
        if (evaluate(*child, subject)) return true;
      }
      return false;
    case FHPredicateNode::Kind::Not:
      return !evaluate(*node.children.front(), subject);
    case FHPredicateNode::Kind::Comparison: {
      // Each side needs its own storage, because both may be key paths and the second read would
      // otherwise overwrite the first.
      FHValue lhsStorage, rhsStorage;
      const FHValue& lhs = operandValue(node.lhs, subject, lhsStorage);
      const FHValue& rhs = operandValue(node.rhs, subject, rhsStorage);
      return FHPredicateCompare(lhs, node.op, rhs, node.options);
    }
  }
  return false;
}

}  // namespace

bool FHPredicateCompare(const FHValue& lhs, FHPredicateOperator op, const FHValue& rhs,
                        FHPredicateOptions options) {
  switch (op) {
    case FHPredicateOperator::Equal:
      return equalValues(lhs, rhs, options);
    case FHPredicateOperator::NotEqual:
      // An exact negation of Equal, so values of different families satisfy it: 1 != "1" is true.
      return !equalValues(lhs, rhs, options);
    case FHPredicateOperator::Less:
      // An unordered result makes all four order tests false. So NOT (a < b) is not the same as a
      // >= b: with a null a, the first is true and the second false.
      return orderValues(lhs, rhs, options) < 0;
    case FHPredicateOperator::LessOrEqual:
      return orderValues(lhs, rhs, options) <= 0;
    case FHPredicateOperator::Greater:
      return orderValues(lhs, rhs, options) > 0;
    case FHPredicateOperator::GreaterOrEqual:
      return orderValues(lhs, rhs, options) >= 0;
    case FHPredicateOperator::BeginsWith:
    case FHPredicateOperator::EndsWith:
    case FHPredicateOperator::Contains:
      // These work on text alone; an array on the left gives false, and membership is tested with
      // IN.
      return matchText(lhs, op, rhs, options);
    case FHPredicateOperator::In: {
      // A right side that is not an array matches nothing. Elements are tested with equalValues,
      // so the options apply to each of them and NULL IN {NULL} is true.
      const auto* elements = rhs.get<FHValue::Array>();
      if (!elements) return false;
      for (const FHValue& element : *elements) {
        if (equalValues(lhs, element, options)) return true;
      }
      return false;
    }
  }
  return false;
}

bool FHPredicate::evaluateWithObject(const FHPredicateSubject& subject) const {
  return evaluate(*root_, subject);
}
