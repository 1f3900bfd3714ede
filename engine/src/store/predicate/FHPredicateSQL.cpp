// Compiles a predicate to an SQL condition that selects exactly what evaluateWithObject selects.
//
// SQL compares with three-valued logic (NULL < 1 is NULL, and NOT NULL is NULL), the engine with
// two. Every comparison is therefore written so that it never yields NULL: equality as IS / IS
// NOT, orderings and text tests guarded by "IS NOT NULL AND ...". NOT, AND and OR of such terms
// then mean in SQL what they mean in memory. NULL tests stay the bare "column IS NULL" that
// SQLite matches against partial indexes. Constants only ever travel as bound parameters; the
// only text this file writes into the SQL is its own, plus the expressions the resolver gives.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHPredicate.h"
#include "store/predicate/FHPredicateNode.h"

namespace {

bool fitsKind(FHSQLValueKind kind, const FHValue& value) {
  switch (kind) {
    case FHSQLValueKind::Number:
      return value.isNumber() || value.isBool();
    case FHSQLValueKind::String:
      return value.isString();
    case FHSQLValueKind::Date:
      return value.isDate();
    case FHSQLValueKind::Data:
      return value.isData();
    case FHSQLValueKind::Record:
      return value.isURI();
  }
  return false;
}

std::optional<FHValue> standardBinding(const FHValue& value) {
  if (const bool* b = value.get<bool>()) return FHValue(static_cast<std::int64_t>(*b ? 1 : 0));
  if (const FHDate* d = value.get<FHDate>()) return FHValue(d->timeIntervalSince1970());
  if (value.isInteger() || value.isDouble() || value.isString() || value.isData()) return value;
  return std::nullopt;
}

bool isNaN(const FHValue& value) {
  const double* d = value.get<double>();
  return d && std::isnan(*d);
}

// The smallest byte string above every string that starts with `prefix` (in SQLite's BINARY
// order, which is unsigned byte order), or nullopt when no such bound exists.
std::optional<std::string> prefixUpperBound(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (prefix.empty()) return std::nullopt;
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

class Compiler {
 public:
  explicit Compiler(const FHSQLResolver& resolver) : resolver_(resolver) {}

  bool compile(const FHPredicateNode& node, int nesting = 0) {
    if (nesting > kMaxNesting) return false;
    switch (node.kind) {
      case FHPredicateNode::Kind::Constant:
        out_.sql += node.value ? "1" : "0";
        return true;
      case FHPredicateNode::Kind::And:
      case FHPredicateNode::Kind::Or: {
        if (node.children.empty()) {
          out_.sql += node.kind == FHPredicateNode::Kind::And ? "1" : "0";
          return true;
        }
        terms_ += node.children.size();
        if (terms_ > kMaxTerms) return false;
        const char* joint = node.kind == FHPredicateNode::Kind::And ? " AND " : " OR ";
        out_.sql += '(';
        for (size_t i = 0; i < node.children.size(); ++i) {
          if (i) out_.sql += joint;
          if (!compile(*node.children[i], nesting + 1)) return false;
        }
        out_.sql += ')';
        return true;
      }
      case FHPredicateNode::Kind::Not: {
        // Terms never yield NULL, so NOT NOT x is x.
        const FHPredicateNode* inner = node.children.front().get();
        if (inner->kind == FHPredicateNode::Kind::Not) {
          return compile(*inner->children.front(), nesting);
        }
        out_.sql += "(NOT ";
        if (!compile(*inner, nesting + 1)) return false;
        out_.sql += ')';
        return true;
      }
      case FHPredicateNode::Kind::Comparison:
        return comparison(node);
    }
    return false;
  }

  // Whether SQLite can take the statement: its parser stack and expression depth are bounded.
  bool withinLimits() const {
    return terms_ <= kMaxTerms && out_.bindings.size() <= kMaxParameters;
  }

  FHSQLFragment take() { return std::move(out_); }

 private:
  const FHSQLKeyPath* resolve(const std::string& keyPath) {
    auto found = resolved_.find(keyPath);
    if (found == resolved_.end()) {
      found = resolved_.emplace(keyPath, resolver_ ? resolver_(keyPath) : std::nullopt).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  // The SQL value of a constant compared with `column`; nullopt when it has none.
  static std::optional<FHValue> bind(const FHSQLKeyPath& column, const FHValue& constant) {
    std::optional<FHValue> bound;
    if (column.bindValue) {
      bound = column.bindValue(constant);
    } else if (column.kind != FHSQLValueKind::Record) {
      bound = standardBinding(constant);
    }
    // SQLite stores a NaN as NULL, and a NULL parameter would turn "IS ?" into a NULL test.
    if (bound && (bound->isNull() || isNaN(*bound))) return std::nullopt;
    return bound;
  }

  bool parameter(const FHSQLKeyPath& column, const FHValue& constant) {
    std::optional<FHValue> bound = bind(column, constant);
    if (!bound) return false;
    out_.sql += '?';
    out_.bindings.push_back(std::move(*bound));
    return true;
  }

  bool settled(bool value) {
    out_.sql += value ? "1" : "0";
    return true;
  }

  bool comparison(const FHPredicateNode& node) {
    if (!node.lhs.isKeyPath() && !node.rhs.isKeyPath()) {
      return settled(
          FHPredicateCompare(node.lhs.constant, node.op, node.rhs.constant, node.options));
    }
    // The parser keeps key paths on the left where it can; what is left has no SQL form here.
    if (!node.lhs.isKeyPath() || node.rhs.isKeyPath()) return false;
    const FHSQLKeyPath* column = resolve(*node.lhs.keyPath);
    if (!column) return false;
    const FHValue& constant = node.rhs.constant;
    switch (node.op) {
      case FHPredicateOperator::Equal:
      case FHPredicateOperator::NotEqual:
        return equality(*column, constant, node.op == FHPredicateOperator::NotEqual, node.options);
      case FHPredicateOperator::Less:
        return ordering(*column, "<", constant, node.options);
      case FHPredicateOperator::LessOrEqual:
        return ordering(*column, "<=", constant, node.options);
      case FHPredicateOperator::Greater:
        return ordering(*column, ">", constant, node.options);
      case FHPredicateOperator::GreaterOrEqual:
        return ordering(*column, ">=", constant, node.options);
      case FHPredicateOperator::BeginsWith:
      case FHPredicateOperator::EndsWith:
      case FHPredicateOperator::Contains:
        return text(*column, node.op, constant, node.options);
      case FHPredicateOperator::In:
        return membership(*column, constant, node.options);
    }
    return false;
  }

  // One IN list rather than a chain of ORs, so long collections stay one shallow term.
  bool membership(const FHSQLKeyPath& column, const FHValue& constant, FHPredicateOptions options) {
    const auto* elements = constant.get<FHValue::Array>();
    if (!elements) return settled(false);
    bool withNull = false;
    std::vector<FHValue> bound;
    for (const FHValue& element : *elements) {
      if (element.isNull()) {
        withNull = true;
        continue;
      }
      // Elements no stored value can equal drop out, as they would in memory.
      if (isNaN(element) || (column.kind && !fitsKind(*column.kind, element))) continue;
      if (options.any() && element.isString()) return false;
      std::optional<FHValue> value = bind(column, element);
      if (!value) return false;
      bound.push_back(std::move(*value));
    }
    if (!withNull && bound.empty()) return settled(false);
    const std::string& e = column.expression;
    out_.sql += '(';
    if (withNull) out_.sql += e + " IS NULL";
    if (withNull && !bound.empty()) out_.sql += " OR ";
    if (!bound.empty()) {
      out_.sql += "(" + e + " IS NOT NULL AND " + e + " IN (";
      for (size_t i = 0; i < bound.size(); ++i) {
        out_.sql += i ? ", ?" : "?";
        out_.bindings.push_back(std::move(bound[i]));
      }
      out_.sql += "))";
    }
    out_.sql += ')';
    return true;
  }

  bool equality(const FHSQLKeyPath& column, const FHValue& constant, bool negated,
                FHPredicateOptions options) {
    const std::string& e = column.expression;
    if (constant.isNull()) {
      out_.sql += "(" + e + (negated ? " IS NOT NULL)" : " IS NULL)");
      return true;
    }
    if (isNaN(constant)) return settled(negated);
    if (column.kind && !fitsKind(*column.kind, constant)) return settled(negated);
    if (options.any() && constant.isString()) return false;  // SQLite cannot fold Unicode
    // The bound value is never NULL, so "e = ?" guarded by "e IS NOT NULL" means "e IS ?" and,
    // unlike it, lets SQLite use the partial indexes over set keys ("WHERE e IS NOT NULL").
    out_.sql += negated ? "(" + e + " IS NOT " : "(" + e + " IS NOT NULL AND " + e + " = ";
    if (!parameter(column, constant)) return false;
    out_.sql += ')';
    return true;
  }

  bool ordering(const FHSQLKeyPath& column, const char* op, const FHValue& constant,
                FHPredicateOptions options) {
    bool orderable =
        constant.isNumber() || constant.isBool() || constant.isString() || constant.isDate();
    if (!orderable || isNaN(constant)) return settled(false);
    if (column.kind && !fitsKind(*column.kind, constant)) return settled(false);
    if (options.any() && constant.isString()) return false;
    const std::string& e = column.expression;
    out_.sql += "(" + e + " IS NOT NULL AND " + e + " " + op + " ";
    if (!parameter(column, constant)) return false;
    out_.sql += ')';
    return true;
  }

  bool text(const FHSQLKeyPath& column, FHPredicateOperator op, const FHValue& constant,
            FHPredicateOptions options) {
    const std::string* part = constant.get<std::string>();
    if (!part) return settled(false);
    if (column.kind && *column.kind != FHSQLValueKind::String) return settled(false);
    if (options.any()) return false;
    const std::string& e = column.expression;
    if (part->empty()) {
      out_.sql += "(" + e + " IS NOT NULL)";
      return true;
    }
    out_.sql += "(" + e + " IS NOT NULL AND ";
    switch (op) {
      case FHPredicateOperator::BeginsWith: {
        // A range rather than LIKE or GLOB: exact for every byte, case-sensitive, no wildcard
        // characters to escape, and served by an index on the column.
        out_.sql += e + " >= ";
        if (!parameter(column, constant)) return false;
        if (auto upper = prefixUpperBound(*part)) {
          out_.sql += " AND " + e + " < ";
          if (!parameter(column, FHValue(std::move(*upper)))) return false;
        }
        break;
      }
      case FHPredicateOperator::EndsWith:
        // Compared as bytes: SQLite's text functions stop at a NUL character. The length comes
        // first: the tail of an empty blob is NULL, which NOT would keep NULL, not make true.
        out_.sql += "length(CAST(" + e + " AS BLOB)) >= " + std::to_string(part->size()) +
                    " AND substr(CAST(" + e + " AS BLOB), -" + std::to_string(part->size()) +
                    ") = CAST(";
        if (!parameter(column, constant)) return false;
        out_.sql += " AS BLOB)";
        break;
      default:
        out_.sql += "instr(CAST(" + e + " AS BLOB), CAST(";
        if (!parameter(column, constant)) return false;
        out_.sql += " AS BLOB)) > 0";
        break;
    }
    out_.sql += ')';
    return true;
  }

  const FHSQLResolver& resolver_;
  std::map<std::string, std::optional<FHSQLKeyPath>> resolved_;
  // Beyond these SQLite refuses the statement ("parser stack overflow", "Expression tree is
  // too large"); such a predicate is left to memory instead. Real filters stay far below.
  static constexpr int kMaxNesting = 16;
  static constexpr size_t kMaxTerms = 400;
  static constexpr size_t kMaxParameters = 32766;

  FHSQLFragment out_;
  size_t terms_ = 0;
};

}  // namespace

std::optional<FHSQLFragment> FHPredicate::sqlWithResolver(const FHSQLResolver& resolver) const {
  Compiler compiler(resolver);
  if (!compiler.compile(*root_) || !compiler.withinLimits()) return std::nullopt;
  return compiler.take();
}
