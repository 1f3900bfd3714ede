// Parsed formats kept for reuse: lookups build the same few filters with new values thousands
// of times a second, and parsing costs more than the rest of building one.
//
// A format whose placeholders are all %@ is parsed once with marker values; later calls copy
// the tree and put the arguments where the markers stand. A %@ argument only ever becomes a
// constant, so the copy equals what a parse would give. Every other format (%K, %d, escapes,
// string options) is parsed each time.
#include <mutex>
#include <unordered_map>

#include "store/predicate/FHPredicateNode.h"

namespace {

constexpr size_t kMaxTemplates = 512;
constexpr char kMarker[] =
    "\x01"
    "FHPredicateArgument\x01";

bool takesOnlyValues(std::string_view format, size_t* placeholders) {
  size_t count = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '[') return false;
    if (format[i] != '%') continue;
    if (i + 1 >= format.size() || format[i + 1] != '@') return false;
    ++count;
    ++i;
  }
  *placeholders = count;
  return count > 0;
}

std::optional<size_t> markerIndex(const FHValue& v) {
  auto text = v.get<std::string>();
  constexpr size_t n = sizeof(kMarker) - 1;
  if (!text || text->size() <= n || text->size() > n + 6 || text->compare(0, n, kMarker) != 0)
    return std::nullopt;
  size_t index = 0;
  for (size_t i = n; i < text->size(); ++i) {
    char c = (*text)[i];
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index;
}

void fill(FHPredicateOperand& operand, const std::vector<FHValue>& arguments, size_t& used) {
  if (operand.isKeyPath()) return;
  if (auto i = markerIndex(operand.constant)) {
    operand.constant = arguments[*i];
    ++used;
  }
}

FHPredicateNodeRef instantiate(const FHPredicateNode& node, const std::vector<FHValue>& arguments,
                               size_t& used) {
  auto copy = std::make_shared<FHPredicateNode>(node);
  for (auto& child : copy->children) child = instantiate(*child, arguments, used);
  if (copy->kind == FHPredicateNode::Kind::Comparison) {
    fill(copy->lhs, arguments, used);
    fill(copy->rhs, arguments, used);
  }
  return copy;
}

struct Templates {
  std::mutex lock;
  std::unordered_map<std::string, FHPredicateNodeRef> byFormat;  // null: not reusable
};

Templates& templates() {
  static Templates* t = new Templates();
  return *t;
}

}  // namespace

FHPredicateNodeRef FHPredicateParseReusing(std::string_view format,
                                           const std::vector<FHValue>& arguments,
                                           std::string& error) {
  size_t placeholders = 0;
  if (!takesOnlyValues(format, &placeholders) || placeholders != arguments.size())
    return FHPredicateParse(format, arguments, error);
  auto& t = templates();
  std::string key(format);
  FHPredicateNodeRef tree;
  bool known = false;
  {
    std::lock_guard guard(t.lock);
    auto it = t.byFormat.find(key);
    if (it != t.byFormat.end()) {
      known = true;
      tree = it->second;
    }
  }
  if (!known) {
    std::vector<FHValue> markers;
    for (size_t i = 0; i < placeholders; ++i) markers.emplace_back(kMarker + std::to_string(i));
    std::string ignored;
    tree = FHPredicateParse(format, markers, ignored);
    // Reusable only when every argument lands in a constant of its own.
    size_t used = 0;
    if (tree) instantiate(*tree, markers, used);
    if (used != placeholders) tree = nullptr;
    std::lock_guard guard(t.lock);
    if (t.byFormat.size() >= kMaxTemplates) t.byFormat.clear();
    t.byFormat.emplace(key, tree);
  }
  if (!tree) return FHPredicateParse(format, arguments, error);
  size_t used = 0;
  return instantiate(*tree, arguments, used);
}
