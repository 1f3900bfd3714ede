// The parsed form of a predicate, shared by the parser, the evaluator, the SQL compiler and
// the text form. Nodes are immutable once built and may be shared between predicates.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHValue.h"

enum class FHPredicateOperator {
  Equal,
  NotEqual,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
  BeginsWith,
  EndsWith,
  Contains,
  In,
};

struct FHPredicateOptions {
  bool caseInsensitive = false;
  bool diacriticInsensitive = false;
  bool any() const { return caseInsensitive || diacriticInsensitive; }
};

// One side of a comparison: a key path read from the subject, or a constant.
struct FHPredicateOperand {
  std::optional<std::string> keyPath;  // set for a key path
  FHValue constant;                    // the value otherwise
  bool isKeyPath() const { return keyPath.has_value(); }
};

class FHPredicateNode {
 public:
  enum class Kind { Constant, And, Or, Not, Comparison };

  Kind kind = Kind::Constant;
  bool value = false;                                            // Constant
  std::vector<std::shared_ptr<const FHPredicateNode>> children;  // And, Or, Not (one child)
  FHPredicateOperand lhs, rhs;                                   // Comparison
  FHPredicateOperator op = FHPredicateOperator::Equal;
  FHPredicateOptions options;
};

using FHPredicateNodeRef = std::shared_ptr<const FHPredicateNode>;

// The meaning of one comparison of two values, shared by the evaluator and the compiler
// (which settles comparisons of two constants at compile time).
bool FHPredicateCompare(const FHValue& lhs, FHPredicateOperator op, const FHValue& rhs,
                        FHPredicateOptions options);

// The parser. On failure returns nullptr and sets `error` to a message for the report.
FHPredicateNodeRef FHPredicateParse(std::string_view format, const std::vector<FHValue>& arguments,
                                    std::string& error);

// The same, reusing the tree of an earlier parse of the format where that gives the same
// result (formats whose placeholders are all %@).
FHPredicateNodeRef FHPredicateParseReusing(std::string_view format,
                                           const std::vector<FHValue>& arguments,
                                           std::string& error);

// Whether `text` is a key path the language can read: dotted names of letters, digits, _ and $.
bool FHPredicateIsKeyPath(std::string_view text);

// The keyword spelled by `word` (case-insensitive), so key paths that look like one are escaped.
bool FHPredicateIsReservedWord(std::string_view word);

// Text of an operator as the canonical form writes it.
const char* FHPredicateOperatorText(FHPredicateOperator op);
