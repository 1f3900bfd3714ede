/*
 * Builds predicates and describes them without evaluating them. A predicate is a handle on a
 * shared, immutable node tree that comes from parsing a format, from a constant, or from joining
 * the trees of other predicates under a new node. The query methods walk the tree recursively from
 * its root to render it as text, to gather the key paths it reads, or to reduce it to a list of
 * equality alternatives. A factory that cannot build its predicate reports the reason and returns
 * nullptr, so callers have to test the result.
 */
#include "fhapi/FHPredicate.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/FHReport.h"
#include "store/predicate/FHPredicateNode.h"

namespace {

// Formats are the caller's own text, but a runaway one should not flood the report.
constexpr size_t kMaxReportedFormat = 512;

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // No literal spells these; the form only has to be readable.
    out += std::isnan(value) ? "DOUBLE(nan)" : value > 0 ? "DOUBLE(inf)" : "DOUBLE(-inf)";
    return;
  }
  // to_chars without a format writes the shortest text that reads back as the same double. 5 comes
  // out as "5" and gains ".0" below, while 1e+20 already holds an 'e' and is left alone.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Keep a double reading back as a double.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  out += text;
}

// Each escape written here is one that the tokenizer's readString undoes, so a string survives
// being written and parsed again. Adding an escape means teaching both sides.
void appendQuoted(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      // readString folds a pair of percent signs into one, so without the doubling a text holding
      // two would come back with one.
      case '%':
        out += "%%";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendValue(std::string& out, const FHValue& value) {
  if (value.isNull()) {
    out += "NULL";
  } else if (const bool* b = value.get<bool>()) {
    out += *b ? "TRUE" : "FALSE";
  } else if (const auto* i = value.get<std::int64_t>()) {
    out += std::to_string(*i);
  } else if (const double* d = value.get<double>()) {
    appendNumber(out, *d);
  } else if (const std::string* s = value.get<std::string>()) {
    appendQuoted(out, *s);
  } else if (const FHDate* date = value.get<FHDate>()) {
    // This form and RECORD(...) are for output: the parser reads DATE as a key path and then stops
    // at the parenthesis. To build such a constant, pass the value through %@.
    out += "DATE(";
    appendNumber(out, date->timeIntervalSince1970());
    out += ')';
  } else if (const FHURI* uri = value.get<FHURI>()) {
    out += "RECORD(";
    appendQuoted(out, uri->text);
    out += ')';
  } else if (const auto* elements = value.get<FHValue::Array>()) {
    out += '{';
    for (size_t i = 0; i < elements->size(); ++i) {
      if (i) out += ", ";
      appendValue(out, (*elements)[i]);
    }
    out += '}';
  } else {
    out += value.description();
  }
}

void appendOperand(std::string& out, const FHPredicateOperand& operand) {
  if (!operand.isKeyPath()) return appendValue(out, operand.constant);
  // A key path spelled like a keyword needs the escape to be read as a name again: the path "in"
  // is written "#in".
  if (FHPredicateIsReservedWord(*operand.keyPath)) out += '#';
  out += *operand.keyPath;
}

void appendNode(std::string& out, const FHPredicateNode& node) {
  using Kind = FHPredicateNode::Kind;
  switch (node.kind) {
    case Kind::Constant:
      out += node.value ? "TRUEPREDICATE" : "FALSEPREDICATE";
      return;
    case Kind::Not:
      out += "NOT (";
      // Relies on a Not node having exactly one child, which both the parser and
      // notPredicateWithSubpredicate provide.
      appendNode(out, *node.children.front());
      out += ')';
      return;
    case Kind::And:
    case Kind::Or: {
      if (node.children.empty()) {
        // An empty And holds for everything and an empty Or for nothing, the same answers the
        // evaluator's loops give when there are no children.
        out += node.kind == Kind::And ? "TRUEPREDICATE" : "FALSEPREDICATE";
        return;
      }
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i) out += node.kind == Kind::And ? " AND " : " OR ";
        const FHPredicateNode& child = *node.children[i];
        // Only And and Or children need grouping, since Not writes its own parentheses and a
        // comparison binds tighter than either. An And of (a OR b) and c keeps its parentheses;
        // without them it would read back as a OR (b AND c).
        bool group = child.kind == Kind::And || child.kind == Kind::Or;
        if (group) out += '(';
        appendNode(out, child);
        if (group) out += ')';
      }
      return;
    }
    case Kind::Comparison:
      appendOperand(out, node.lhs);
      out += ' ';
      out += FHPredicateOperatorText(node.op);
      if (node.options.any()) {
        out += '[';
        if (node.options.caseInsensitive) out += 'c';
        if (node.options.diacriticInsensitive) out += 'd';
        out += ']';
      }
      out += ' ';
      appendOperand(out, node.rhs);
      return;
  }
}

void collectKeyPaths(const FHPredicateNode& node, std::vector<std::string>& out) {
  if (node.kind == FHPredicateNode::Kind::Comparison) {
    for (const FHPredicateOperand* operand : {&node.lhs, &node.rhs}) {
      if (!operand->isKeyPath()) continue;
      bool seen = false;
      // A linear search instead of a set keeps the paths in order of first appearance, each listed
      // once.
      for (const std::string& known : out) seen = seen || known == *operand->keyPath;
      if (!seen) out.push_back(*operand->keyPath);
    }
  }
  for (const auto& child : node.children) collectKeyPaths(*child, out);
}

// Joins the roots of existing predicates under a new node, sharing their subtrees instead of
// copying them. The signature is passed in so that a report about a null member names the public
// factory that was called, not this helper.
FHPredicateRef compound(FHPredicateNode::Kind kind, std::vector<FHPredicateRef> subpredicates,
                        const char* signature) {
  auto node = std::make_shared<FHPredicateNode>();
  node->kind = kind;
  for (const FHPredicateRef& sub : subpredicates) {
    if (!sub) {
      FHReportAssertion("subpredicate != nil", "A compound predicate needs every subpredicate",
                        signature);
      return nullptr;
    }
    // Members of the same kind are spliced in, so long chains stay shallow.
    if (sub->root()->kind == kind && kind != FHPredicateNode::Kind::Not) {
      // Not is excluded from splicing because it would change the meaning: NOT (NOT a) would take
      // over the inner child and become NOT a.
      node->children.insert(node->children.end(), sub->root()->children.begin(),
                            sub->root()->children.end());
    } else {
      node->children.push_back(sub->root());
    }
  }
  // Unlike the parser's own compound, a single member still gets a node around it, and an empty
  // list gives an empty And or Or.
  return std::make_shared<const FHPredicate>(std::move(node));
}

}  // namespace

const char* FHPredicateOperatorText(FHPredicateOperator op) {
  switch (op) {
    case FHPredicateOperator::Equal:
      return "==";
    case FHPredicateOperator::NotEqual:
      return "!=";
    case FHPredicateOperator::Less:
      return "<";
    case FHPredicateOperator::LessOrEqual:
      return "<=";
    case FHPredicateOperator::Greater:
      return ">";
    case FHPredicateOperator::GreaterOrEqual:
      return ">=";
    case FHPredicateOperator::BeginsWith:
      return "BEGINSWITH";
    case FHPredicateOperator::EndsWith:
      return "ENDSWITH";
    case FHPredicateOperator::Contains:
      return "CONTAINS";
    case FHPredicateOperator::In:
      return "IN";
  }
  return "?";
}

FHPredicate::FHPredicate(std::shared_ptr<const FHPredicateNode> root) : root_(std::move(root)) {}

FHPredicateRef FHPredicate::predicateWithFormat(std::string_view format,
                                                std::vector<FHPredicateArgument> arguments) {
  std::string error;
  FHPredicateNodeRef root = FHPredicateParseReusing(format, arguments, error);
  if (!root) {
    // Only the first 512 bytes are shown: a format of 600 bytes appears as its first 512 followed
    // by "...".
    std::string shown(format.substr(0, kMaxReportedFormat));
    if (shown.size() < format.size()) shown += "...";
    FH_ALOG("Unable to parse the format string \"" + shown + "\": " + error);
    return nullptr;
  }
  return std::make_shared<const FHPredicate>(std::move(root));
}

FHPredicateRef FHPredicate::predicateWithValue(bool value) {
  auto node = std::make_shared<FHPredicateNode>();
  node->kind = FHPredicateNode::Kind::Constant;
  node->value = value;
  return std::make_shared<const FHPredicate>(std::move(node));
}

FHPredicateRef FHPredicate::andPredicateWithSubpredicates(
    std::vector<FHPredicateRef> subpredicates) {
  return compound(FHPredicateNode::Kind::And, std::move(subpredicates), __PRETTY_FUNCTION__);
}

FHPredicateRef FHPredicate::orPredicateWithSubpredicates(
    std::vector<FHPredicateRef> subpredicates) {
  return compound(FHPredicateNode::Kind::Or, std::move(subpredicates), __PRETTY_FUNCTION__);
}

FHPredicateRef FHPredicate::notPredicateWithSubpredicate(FHPredicateRef subpredicate) {
  std::vector<FHPredicateRef> one;
  one.push_back(std::move(subpredicate));
  return compound(FHPredicateNode::Kind::Not, std::move(one), __PRETTY_FUNCTION__);
}

std::vector<std::string> FHPredicate::keyPaths() const {
  std::vector<std::string> out;
  collectKeyPaths(*root_, out);
  return out;
}

namespace {
// Succeeds only if the tree is made of equalities joined by Or, and appends one pair per
// alternative: a == 1 OR b IN {2, 3} gives (a, 1), (b, 2), (b, 3). An And, a Not or a constant
// anywhere makes it fail. On failure the list may already hold pairs from earlier children, so the
// caller must discard it.
bool collectEqualities(const FHPredicateNode& node,
                       std::vector<std::pair<std::string, FHValue>>& out) {
  using Kind = FHPredicateNode::Kind;
  if (node.kind == Kind::Or) {
    for (auto& child : node.children)
      if (!collectEqualities(*child, out)) return false;
    return true;
  }
  // With [c] or [d] one constant matches several spellings, so such a comparison cannot be
  // expressed as exact values.
  if (node.kind == Kind::Comparison && node.op == FHPredicateOperator::In && !node.options.any() &&
      node.lhs.isKeyPath() && !node.rhs.isKeyPath()) {
    auto items = node.rhs.constant.get<FHValue::Array>();
    if (!items) return false;
    for (auto& item : *items) out.emplace_back(*node.lhs.keyPath, item);
    return true;
  }
  if (node.kind != Kind::Comparison || node.op != FHPredicateOperator::Equal || node.options.any())
    return false;
  if (node.lhs.isKeyPath() && !node.rhs.isKeyPath()) {
    out.emplace_back(*node.lhs.keyPath, node.rhs.constant);
    return true;
  }
  // Equality is symmetric, so 1 == a yields the same term as a == 1. Two key paths or two
  // constants yield none.
  if (node.rhs.isKeyPath() && !node.lhs.isKeyPath()) {
    out.emplace_back(*node.rhs.keyPath, node.lhs.constant);
    return true;
  }
  return false;
}
}  // namespace

std::optional<std::vector<std::pair<std::string, FHValue>>> FHPredicate::equalityTerms() const {
  std::vector<std::pair<std::string, FHValue>> out;
  // An Or without children or an IN with an empty collection succeeds with no terms; that is
  // turned into nullopt too, so a returned list has at least one entry.
  if (!collectEqualities(*root_, out) || out.empty()) return std::nullopt;
  return out;
}

std::string FHPredicate::predicateFormat() const {
  std::string out;
  appendNode(out, *root_);
  return out;
}
