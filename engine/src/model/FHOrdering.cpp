// Manual ordering: where a moved group lands among the parent's children, and the indices it
// takes there.
//
// A move walks the parent's children in their order to find the group's new neighbours, then
// numbers the group evenly between them. Only the moved children change, so a move costs one
// tracked edit per moved child. Halving a gap again and again runs out of doubles after about
// fifty moves; before two children could share an index, every live child is numbered afresh
// in the new order instead.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHResource.h"
#include "platform/FHReport.h"

using FHOrderable = FHManagedObject::FHOrderable;
using FHOrderableChildren = FHManagedObject::FHOrderableChildren;
using FHOrderableAnchor = FHManagedObject::FHOrderableAnchor;

const FHManagedObject::FHOrderablePseudoChild FHManagedObject::kFHOrderablePseudoChildBottom{
    "FHOrderablePseudoChildBottom"};

namespace {

using Child = std::shared_ptr<FHOrderable>;
using ObjectIDs = std::unordered_set<FHObjectID>;

// The group goes after `before` and ahead of `after`; either may be missing.
struct Neighbours {
  Child before;
  Child after;
};

// The group's members take start, start + step, ... in the group's order.
struct Numbering {
  double start = 0.0;
  double step = 1.0;
  // False when the neighbours' indices contradict their order (already reported).
  bool consistent = true;
};

// Children on their way out, and children never saved (whose index the user has not placed
// yet), are no neighbours.
bool servesAsNeighbour(const FHOrderable& child) {
  return !child.wasDeletedFromContext() && !child.isInserted();
}

bool isAnchor(const FHOrderable& child, const FHOrderableAnchor& anchor) {
  return anchor.child() && child.objectID() == anchor.child()->objectID();
}

Neighbours findNeighbours(const FHOrderableChildren& children, const ObjectIDs& group,
                          const FHOrderableAnchor& anchor) {
  Neighbours found;
  Child lastSeen;
  for (auto& child : children) {
    if (!child || !servesAsNeighbour(*child)) continue;
    if (anchor.isTop()) {
      found.after = child;  // even when it is one of the moved children
      return found;
    }
    if (found.before) {
      if (!group.contains(child->objectID())) {
        found.after = child;
        return found;
      }
    } else if (isAnchor(*child, anchor)) {
      found.before = child;
    }
    lastSeen = child;
  }
  // The bottom, or an anchor that is none of the children: after the last child.
  if (!found.before) found.before = lastSeen;
  return found;
}

Numbering numberingBetween(const Neighbours& neighbours, size_t count) {
  const auto& [before, after] = neighbours;
  if (!before && !after) return {};
  if (!after) return {before->orderIndex() + 1.0, 1.0};
  if (!before) return {after->orderIndex() - static_cast<double>(count), 1.0};
  double low = before->orderIndex();
  double high = after->orderIndex();
  bool consistent = high >= low;
  FH_ASSERT(consistent, "afterThem.orderIndex >= beforeThem.orderIndex",
            "Inconsistent indices of " + after->description() + " and " + before->description());
  double step = (high - low) / static_cast<double>(count + 1);
  return {low + step, step, consistent};
}

// The indices the group takes, computed as they are assigned (each the previous plus the step).
std::vector<double> indicesOf(const Numbering& numbering, size_t count) {
  std::vector<double> indices;
  indices.reserve(count);
  double index = numbering.start;
  for (size_t i = 0; i < count; ++i, index += numbering.step) indices.push_back(index);
  return indices;
}

// Whether the indices lie strictly inside the gap and strictly rise, so the group keeps its
// order and meets no neighbour's index.
bool fitInGap(const std::vector<double>& indices, const Neighbours& neighbours) {
  std::optional<double> low, high;
  if (neighbours.before) low = neighbours.before->orderIndex();
  if (neighbours.after) high = neighbours.after->orderIndex();
  for (size_t i = 0; i < indices.size(); ++i) {
    if (low && !(indices[i] > *low)) return false;
    if (high && !(indices[i] < *high)) return false;
    if (i > 0 && !(indices[i] > indices[i - 1])) return false;
  }
  return true;
}

void setIndex(FHOrderable& child, double index) {
  // An index that stays as it is is no edit, and nothing to send.
  if (child.orderIndexDouble() == index) return;
  child.setOrderIndex(index);
}

// The group without repeated members; a member given twice keeps its last place, as the
// even numbering leaves it there.
FHOrderableChildren withoutRepeats(const FHOrderableChildren& group) {
  FHOrderableChildren unique;
  ObjectIDs seen;
  for (auto it = group.rbegin(); it != group.rend(); ++it)
    if (seen.insert((*it)->objectID()).second) unique.push_back(*it);
  std::reverse(unique.begin(), unique.end());
  return unique;
}

// The gap is used up: the live children, in their order with the group moved to the top (no
// `before`), ahead of its `after` neighbour, or else to the end, are numbered 1, 2, 3 ...
void renumberWithGroupMoved(const FHOrderableChildren& children, const FHOrderableChildren& group,
                            const ObjectIDs& groupIDs, const Neighbours& neighbours) {
  FHOrderableChildren order;
  order.reserve(children.size() + group.size());
  for (auto& child : children)
    if (child && !child->wasDeletedFromContext() && !groupIDs.contains(child->objectID()))
      order.push_back(child);
  auto place = !neighbours.before ? order.begin()
               : neighbours.after ? std::find(order.begin(), order.end(), neighbours.after)
                                  : order.end();
  auto unique = withoutRepeats(group);
  order.insert(place, unique.begin(), unique.end());
  double index = 1.0;
  for (auto& child : order) {
    setIndex(*child, index);
    index += 1.0;
  }
}

}  // namespace

FHOrderableChildren FHManagedObject::orderableChildrenForReordering() const {
  FH_ALOG("Unimplemented abstract method.");
  return {};
}

void FHManagedObject::moveChildToTop(const std::shared_ptr<FHOrderable>& child) {
  moveChild(child, kFHOrderablePseudoChildTop);
}

void FHManagedObject::moveChildToBottom(const std::shared_ptr<FHOrderable>& child) {
  moveChild(child, kFHOrderablePseudoChildBottom);
}

void FHManagedObject::moveChild(const std::shared_ptr<FHOrderable>& child,
                                const FHOrderableAnchor& afterChild) {
  if (!child || !child->managedObjectContext() || child->wasDeletedFromContext()) return;
  moveChildren(FHOrderableChildren{child}, afterChild);
}

void FHManagedObject::moveChildren(const FHOrderableChildren& children,
                                   const FHOrderableAnchor& afterChild) {
  FHOrderableChildren group;
  ObjectIDs groupIDs;
  for (auto& member : children)
    if (member) {
      group.push_back(member);
      groupIDs.insert(member->objectID());
    }
  auto siblings = orderableChildrenForReordering();
  auto neighbours = findNeighbours(siblings, groupIDs, afterChild);
  auto numbering = numberingBetween(neighbours, group.size());
  auto indices = indicesOf(numbering, group.size());
  if (numbering.consistent && !fitInGap(indices, neighbours)) {
    renumberWithGroupMoved(siblings, group, groupIDs, neighbours);
    return;
  }
  for (size_t i = 0; i < group.size(); ++i) group[i]->setOrderIndex(indices[i]);
}
