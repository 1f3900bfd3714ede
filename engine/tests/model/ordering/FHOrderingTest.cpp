// Manual ordering: where a moved group lands and which indices it takes, for subtasks, a list's
// tasks, the inbox and the me-user's lists; and the gap that repeated moves use up.
#include <cmath>
#include <limits>

#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHReminder.h"
#include "model/tasks/FHTasksTestSupport.h"

namespace {

using Anchor = FHManagedObject::FHOrderableAnchor;

class FHOrderingTest : public FHTasksTest {
 protected:
  void save() {
    auto error = moc()->save();
    ASSERT_FALSE(error) << error->description();
  }
  // A saved subtask of `parent` as the service knows it.
  std::shared_ptr<FHTask> childAt(const std::shared_ptr<FHTask>& parent, const std::string& name,
                                  double index) {
    auto child = task(("c-" + name).c_str(), name.c_str());
    child->setOrderIndex(index);
    child->setParentTask(parent);
    return child;
  }
};

// ---- the moves as a table ----

enum class AnchorKind { Top, Bottom, Child, Outsider, BottomLookalike };
struct AnchorSpec {
  AnchorKind kind;
  int child = -1;
};
constexpr AnchorSpec kTop{AnchorKind::Top};
constexpr AnchorSpec kBottom{AnchorKind::Bottom};
constexpr AnchorSpec after(int child) {
  return {AnchorKind::Child, child};
}
constexpr int kOutsider = -1;  // a task of another parent

struct MoveCase {
  const char* name;
  std::vector<double> indices;  // the children 0, 1, 2 ... as saved
  std::vector<int> group;       // the children moved, in this order
  AnchorSpec anchor;
  std::vector<double> expected;   // every child's index afterwards
  std::vector<int> unsaved = {};  // children made and not saved yet
  std::vector<int> deleted = {};  // children deleted (not saved yet)
  double outsiderExpected = 0;    // the outsider's index afterwards, when it moves
};

const double kJustAboveOne = std::nextafter(1.0, 2.0);

const MoveCase kMoves[] = {
    {"AfterTheFirst", {1, 2, 3}, {2}, after(0), {1, 2, 1.5}},
    // B is the first child after A that is not moved.
    {"TwoAfterTheFirst", {1, 2, 3, 4}, {2, 3}, after(0), {1, 2, 1 + 1.0 / 3, 1 + 2.0 / 3}},
    // A is the anchor, B is passed over, C follows.
    {"AGroupHoldingItsAnchor", {1, 2, 3}, {1, 0}, after(0), {2 + 1.0 / 3, 1 + 2.0 / 3, 3}},
    {"TwoToTheTop", {5, 6, 7}, {1, 2}, kTop, {5, 3, 4}},
    {"TheFirstToTheTop", {5, 6, 7}, {0}, kTop, {4, 6, 7}},
    {"ToTheBottom", {5, 6, 7}, {0}, kBottom, {8, 6, 7}},
    {"AfterTheLast", {1, 2, 3}, {0}, after(2), {4, 2, 3}},
    {"AfterItself", {1, 2, 3}, {1}, after(1), {1, 2.5, 3}},
    // An anchor that is no child, and a look-alike of the bottom, place the group last.
    {"AfterAStranger", {1, 2, 3}, {0}, {AnchorKind::Outsider}, {4, 2, 3}},
    {"AfterACopyOfTheBottom", {1, 2, 3}, {0}, {AnchorKind::BottomLookalike}, {4, 2, 3}},
    // The unsaved child at 1.2 is no neighbour: B is.
    {"PastAnUnsavedSibling", {1, 1.2, 2, 3}, {3}, after(0), {1, 1.2, 2, 1.5}, {1}},
    {"ToTheTopPastAnUnsavedSibling", {0.5, 1, 2}, {2}, kTop, {0.5, 1, 0}, {0}},
    // The deleted child at 2 is no neighbour: C is.
    {"PastADeletedSibling", {1, 2, 3, 4}, {3}, after(0), {1, 2, 3, 2}, {}, {1}},
    {"AChildOfAnotherParent", {1, 2, 3}, {kOutsider}, after(0), {1, 2, 3}, {}, {}, 1.5},
    {"IntoAnEmptyParent", {}, {kOutsider}, kTop, {}, {}, {}, 0},
    // Gaps without room for distinct values: the children are numbered afresh in the new order.
    {"AnExhaustedGap", {1, kJustAboveOne, 3}, {2}, after(0), {1, 3, 2}},
    {"BetweenEqualNeighbours", {1, 1, 3}, {2}, after(0), {1, 3, 2}},
    {"TwoIntoAnExhaustedGap", {1, kJustAboveOne, 3, 4}, {3, 2}, after(0), {1, 4, 3, 2}},
    // Renumbering keeps an unsaved child in its place and leaves a deleted one alone.
    {"AnExhaustedGapWithUnsavedAndDeletedSiblings",
     {1, kJustAboveOne, 2, 3, 0.5},
     {3},
     after(0),
     {1, 3, 4, 2, 0.5},
     {2},
     {4}},
};

void PrintTo(const MoveCase& move, std::ostream* out) {
  *out << move.name;
}

class FHOrderingMoveTest : public FHOrderingTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(FHOrderingMoveTest, TheGroupTakesItsIndicesAndTheSiblingsKeepTheirs) {
  auto& move = GetParam();
  auto parent = task("parent", "parent");
  auto elsewhere = task("elsewhere", "elsewhere");
  auto outsider = childAt(elsewhere, "outsider", 42);
  auto isUnsaved = [&](int i) {
    return std::find(move.unsaved.begin(), move.unsaved.end(), i) != move.unsaved.end();
  };
  std::vector<std::shared_ptr<FHTask>> children(move.indices.size());
  for (size_t i = 0; i < children.size(); ++i)
    if (!isUnsaved(static_cast<int>(i)))
      children[i] = childAt(parent, "child" + std::to_string(i), move.indices[i]);
  save();
  for (size_t i = 0; i < children.size(); ++i)
    if (isUnsaved(static_cast<int>(i)))
      children[i] = childAt(parent, "unsaved" + std::to_string(i), move.indices[i]);
  for (int i : move.deleted) children[i]->softDelete();

  std::vector<std::shared_ptr<FHTask>> group;
  for (int i : move.group) group.push_back(i == kOutsider ? outsider : children[i]);
  FHManagedObject::FHOrderablePseudoChild lookalike{"FHOrderablePseudoChildBottom"};
  auto anchor = [&]() -> Anchor {
    switch (move.anchor.kind) {
      case AnchorKind::Top:
        return FHManagedObject::kFHOrderablePseudoChildTop;
      case AnchorKind::Bottom:
        return FHManagedObject::kFHOrderablePseudoChildBottom;
      case AnchorKind::Child:
        return children[move.anchor.child];
      case AnchorKind::Outsider:
        return outsider;
      case AnchorKind::BottomLookalike:
        return lookalike;
    }
    return nullptr;
  }();
  parent->moveChildren(group, anchor);

  for (size_t i = 0; i < children.size(); ++i)
    EXPECT_DOUBLE_EQ(children[i]->orderIndex(), move.expected[i]) << "child " << i;
  if (std::find(move.group.begin(), move.group.end(), kOutsider) != move.group.end()) {
    EXPECT_DOUBLE_EQ(outsider->orderIndex(), move.outsiderExpected);
  }
  EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Moves, FHOrderingMoveTest, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the single-child moves and their guards ----

TEST_F(FHOrderingTest, TheSingleChildMovesPlaceTheChildAtTheTopTheBottomOrAfterAnother) {
  auto parent = task("parent", "parent");
  auto a = childAt(parent, "a", 1), b = childAt(parent, "b", 2), c = childAt(parent, "c", 3);
  save();
  parent->moveChildToTop(c);
  EXPECT_DOUBLE_EQ(c->orderIndex(), 0);
  parent->moveChildToBottom(a);
  EXPECT_DOUBLE_EQ(a->orderIndex(), 3);
  parent->moveChild(a, c);  // c 0, b 2, a 3: between c and b
  EXPECT_DOUBLE_EQ(a->orderIndex(), 1);
  EXPECT_DOUBLE_EQ(b->orderIndex(), 2);
}

TEST_F(FHOrderingTest, ASingleChildThatIsMissingDetachedOrDeletedIsNotMoved) {
  auto parent = task("parent", "parent");
  auto a = childAt(parent, "a", 1);
  auto gone = childAt(parent, "gone", 2);
  auto softDeleted = childAt(parent, "soft", 3);
  save();
  auto other = contextOn(openStore("other.sqlite"));
  auto detached = FHTask::insertInManagedObjectContext(other.get());
  other->reset();
  moc()->deleteObject(gone);
  softDeleted->softDelete();
  const std::shared_ptr<FHTask> refused[] = {nullptr, detached, gone, softDeleted};
  for (auto& child : refused) {
    parent->moveChildToTop(child);
    parent->moveChildToBottom(child);
    parent->moveChild(child, a);
  }
  EXPECT_DOUBLE_EQ(softDeleted->orderIndex(), 3);
  EXPECT_DOUBLE_EQ(a->orderIndex(), 1);
  EXPECT_TRUE(reports().empty());
  // The group move has no such guard.
  parent->moveChildren(std::vector{softDeleted}, FHManagedObject::kFHOrderablePseudoChildTop);
  EXPECT_DOUBLE_EQ(softDeleted->orderIndex(), 0);
}

TEST_F(FHOrderingTest, AMoveIsATrackedEditOfTheMovedChildOnly) {
  auto parent = task("parent", "parent");
  auto a = childAt(parent, "a", 1), b = childAt(parent, "b", 2), c = childAt(parent, "c", 3);
  save();
  for (auto& child : {a, b, c}) {
    child->discardChangeSet();
    child->setSyncState(FHSyncStateSynced);
  }
  save();
  parent->moveChild(c, a);
  EXPECT_EQ(c->syncState(), FHSyncStateUnsynced);
  ASSERT_TRUE(c->changeSet());
  EXPECT_TRUE(c->changeSet()->back().contains(FHResource::Attributes::orderIndexDouble));
  for (auto& sibling : {a, b}) {
    EXPECT_EQ(sibling->syncState(), FHSyncStateSynced);
    EXPECT_FALSE(sibling->isUpdated());
  }
}

// ---- repeated moves into one gap ----

// The user drags the last task up under the first, again and again: each move halves the same
// gap. The order stays the user's, and the siblings are renumbered only once the gap is spent.
TEST_F(FHOrderingTest, RepeatedMovesIntoOneGapNeverLoseTheOrder) {
  auto parent = task("parent", "parent");
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("child" + std::to_string(i));
    childAt(parent, expected.back(), i + 1);
  }
  save();
  int renumbered = 0;
  for (int move = 0; move < 200; ++move) {
    auto before = parent->orderedSubTasks();
    std::map<std::string, double> indicesBefore;
    for (auto& child : before) indicesBefore[*child->title()] = child->orderIndex();
    parent->moveChild(before.back(), before.front());
    expected.insert(expected.begin() + 1, expected.back());
    expected.pop_back();

    auto after = parent->orderedSubTasks();
    std::vector<std::string> order;
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      order.push_back(*after[i]->title());
      if (i > 0) {
        ASSERT_LT(after[i - 1]->orderIndex(), after[i]->orderIndex()) << "move " << move;
      }
      if (after[i]->orderIndex() != indicesBefore[order.back()]) ++changed;
    }
    ASSERT_EQ(order, expected) << "move " << move;
    if (changed > 1) ++renumbered;
  }
  // About fifty halvings fit into a gap of one.
  EXPECT_GE(renumbered, 3);
  EXPECT_LE(renumbered, 5);
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHOrderingTest, RenumberedSiblingsAreTrackedEditsToo) {
  auto parent = task("parent", "parent");
  auto a = childAt(parent, "a", 1), b = childAt(parent, "b", kJustAboveOne),
       c = childAt(parent, "c", 3);
  save();
  for (auto& child : {a, b, c}) {
    child->discardChangeSet();
    child->setSyncState(FHSyncStateSynced);
  }
  save();
  parent->moveChild(c, a);
  EXPECT_FALSE(a->isUpdated());  // keeps 1
  for (auto& moved : {b, c}) {
    EXPECT_EQ(moved->syncState(), FHSyncStateUnsynced);
    ASSERT_TRUE(moved->changeSet());
    EXPECT_TRUE(moved->changeSet()->back().contains(FHResource::Attributes::orderIndexDouble));
  }
}

// ---- the other parents ----

TEST_F(FHOrderingTest, AListOrdersItsOpenTopLevelTasksOnly) {
  auto l = list("L1", "list");
  auto inList = [&](const char* name, double index) {
    auto t = task((std::string("t-") + name).c_str(), name);
    t->setOrderIndex(index);
    t->setTaskList(l);
    return t;
  };
  auto first = inList("first", 1), second = inList("second", 2), moved = inList("moved", 3);
  inList("done", 1.2)->setCompleted(true);
  inList("deleted", 1.4)->setDeletedAt(FHDate::date());
  auto sub = inList("subtask", 1.6);
  sub->setParentTask(first);
  save();
  l->moveChild(moved, first);
  EXPECT_DOUBLE_EQ(moved->orderIndex(), 1.5);
  EXPECT_DOUBLE_EQ(second->orderIndex(), 2);
}

TEST_F(FHOrderingTest, TheInboxOrdersTheOpenTasksWithoutAList) {
  auto main = FHCoreDataContext::shared().managedObjectContext();
  ASSERT_TRUE(main);
  auto inboxTask = [&](const char* name, double index) {
    auto t = FHTask::insertInManagedObjectContext(main);
    t->setRemoteID(std::string("t-") + name);
    t->setTitle(std::string(name));
    t->setOrderIndex(index);
    return t;
  };
  auto first = inboxTask("first", 1), second = inboxTask("second", 2),
       moved = inboxTask("moved", 3);
  auto listed = inboxTask("listed", 1.2);
  listed->setTaskList(FHTaskList::insertInManagedObjectContext(main));
  ASSERT_FALSE(main->save());
  auto inbox = FHTaskList::sharedInbox();
  EXPECT_EQ(inbox->orderableChildrenInSortedOrder().size(), 3u);
  inbox->moveChild(moved, first);
  EXPECT_DOUBLE_EQ(moved->orderIndex(), 1.5);
  EXPECT_DOUBLE_EQ(second->orderIndex(), 2);
}

TEST_F(FHOrderingTest, TheMeUsersListsGoByPositionThenTitle) {
  auto me = meUser("me");
  auto listAt = [&](const char* title, std::optional<double> index) {
    auto l = list((std::string("l-") + title).c_str(), title);
    l->setOrderIndexDouble(index);
    return l;
  };
  // Beta and Alpha share a position: Alpha comes first, and their gap holds nothing.
  auto beta = listAt("Beta", 1), alpha = listAt("Alpha", 1), gamma = listAt("Gamma", 2);
  listAt("Deleted", 1.5)->setDeletedAt(FHDate::date());
  save();
  me->moveChild(gamma, alpha);
  EXPECT_DOUBLE_EQ(alpha->orderIndex(), 1);
  EXPECT_DOUBLE_EQ(gamma->orderIndex(), 2);
  EXPECT_DOUBLE_EQ(beta->orderIndex(), 3);
  EXPECT_TRUE(reports().empty());
}

// A list without a position sorts first yet reads as 0: neighbours out of order are reported,
// and the moved list still takes the formula's index.
TEST_F(FHOrderingTest, NeighboursWithIndicesOutOfOrderAreReported) {
  auto me = meUser("me");
  auto unplaced = list("l-unplaced", "unplaced");
  auto negative = list("l-negative", "negative");
  negative->setOrderIndex(-5);
  auto moved = list("l-moved", "moved");
  moved->setOrderIndex(3);
  save();
  me->moveChild(moved, unplaced);
  EXPECT_DOUBLE_EQ(moved->orderIndex(), -2.5);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].rfind("ALog: (afterThem.orderIndex >= beforeThem.orderIndex), "
                               "Inconsistent indices of ",
                               0),
            0u);
}

TEST_F(FHOrderingTest, ARecordWithoutChildrenReportsAndNumbersTheGroupFromZero) {
  auto reminder = reminderOf(nullptr, "r1");
  auto a = task("a", "a"), b = task("b", "b");
  EXPECT_TRUE(reminder->orderableChildrenInSortedOrder().empty());
  reminder->moveChildren(std::vector{a, b}, FHManagedObject::kFHOrderablePseudoChildBottom);
  EXPECT_DOUBLE_EQ(a->orderIndex(), 0);
  EXPECT_DOUBLE_EQ(b->orderIndex(), 1);
  EXPECT_EQ(reportsContaining("ALog: Unimplemented abstract method."), 2u);
}

}  // namespace
