// Manual ordering in a 100,000-task store: 1,000 moves into the same gap of one list's 100 open
// tasks (the last task dragged up under the first, again and again), then one save; the gap is
// used up about every fifty moves and the list renumbered.
//
// The floor does the same moves by hand in SQL, in one transaction: per move it reads the list's
// open tasks in order through the store's partial index (what the engine's move reads), places
// the moved task halfway into the gap, or renumbers the list when the gap is spent, and writes
// the changed rows (index and sync state) with UPDATEs. It keeps no change set, which the
// engine records for every move. Before timing, each side's final order must be the one the
// moves make, with distinct indices.
#include <algorithm>
#include <deque>

#include "StoreBenchmarks.h"
#include "StoreFixtures.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

namespace {

constexpr int kChildren = 100;
constexpr int kMoves = 1000;
constexpr const char* kListRemoteID = "LORDERING";

const TaskStore& orderingStore() {
  return TaskStore::apply100k();
}

std::int64_t listKey() {
  return orderingStore().lastFixtureKey() + 1;
}
std::int64_t childKey(int child) {
  return listKey() + 1 + child;
}

// The list and its tasks, added above the fixture's keys (and removed by the store's next
// clean-up); every run starts from positions 1..100.
void addTheList() {
  auto& db = orderingStore().anchor();
  orderingStore().removeAddedRows();
  db.exec("BEGIN IMMEDIATE");
  RawStatement list(db.get(),
                    "INSERT INTO Resource (Z_PK, Z_ENT, title, orderIndexDouble, syncStateInt, "
                    "remoteID) VALUES (?, 6, 'Ordering', 1000, 2, ?)");
  list.bind(1, listKey()).bind(2, std::string_view(kListRemoteID));
  list.run();
  RawStatement task(db.get(),
                    "INSERT INTO Resource (Z_PK, Z_ENT, title, orderIndexDouble, syncStateInt, "
                    "remoteID, taskList) VALUES (?, 5, ?, 0, 2, ?, ?)");
  for (int i = 0; i < kChildren; ++i) {
    task.bind(1, childKey(i))
        .bind(2, "Ordered task " + std::to_string(i))
        .bind(3, "TORDERING" + std::to_string(i))
        .bind(4, listKey());
    task.run();
  }
  RawStatement keys(db.get(), "UPDATE FH_KEYS SET maxKey = max(maxKey, ?) WHERE name = 'Resource'");
  keys.bind(1, childKey(kChildren - 1));
  keys.run();
  db.exec("COMMIT");
}

void resetPositions() {
  RawStatement reset(orderingStore().anchor().get(),
                     "UPDATE Resource SET orderIndexDouble = Z_PK - ?1, syncStateInt = 2, "
                     "changesData = NULL WHERE Z_PK > ?2 AND Z_PK <= ?3");
  reset.bind(1, listKey()).bind(2, listKey()).bind(3, childKey(kChildren - 1));
  reset.run();
}

// The order the moves make: each takes the last child up under the first.
std::vector<std::int64_t> orderAfterTheMoves() {
  std::deque<std::int64_t> order;
  for (int i = 0; i < kChildren; ++i) order.push_back(childKey(i));
  for (int m = 0; m < kMoves; ++m) {
    auto moved = order.back();
    order.pop_back();
    order.insert(order.begin() + 1, moved);
  }
  return {order.begin(), order.end()};
}

// The stored order of the list's tasks; empty when two share an index.
std::vector<std::int64_t> storedOrder() {
  RawStatement read(orderingStore().anchor().get(),
                    "SELECT Z_PK, orderIndexDouble FROM Resource WHERE taskList = ? "
                    "ORDER BY orderIndexDouble");
  read.bind(1, listKey());
  std::vector<std::int64_t> keys;
  double last = -1e300;
  while (read.step() == SQLITE_ROW) {
    double index = sqlite3_column_double(read.get(), 1);
    if (index <= last) return {};
    last = index;
    keys.push_back(sqlite3_column_int64(read.get(), 0));
  }
  return keys;
}

bool endsInTheMovesOrder() {
  return storedOrder() == orderAfterTheMoves();
}

// ---- the engine ----

void movesWithTheEngine(const std::shared_ptr<FHPersistentStoreCoordinator>& coordinator,
                        benchmark::State* state) {
  auto context = mainContext(coordinator);
  auto list = FHTaskList::fetchEntityWithRemoteID(std::string(kListRemoteID), context.get());
  if (!list) return;
  // The application's view knows the order; the moves keep it.
  auto children = list->orderableChildrenInSortedOrder();
  std::deque<std::shared_ptr<FHTask>> order(children.begin(), children.end());
  if (state) state->ResumeTiming();
  for (int m = 0; m < kMoves; ++m) {
    auto moved = order.back();
    list->moveChild(moved, order.front());
    order.pop_back();
    order.insert(order.begin() + 1, moved);
  }
  auto error = context->save();
  if (state) state->PauseTiming();
  if (error && state) state->SkipWithError(("save: " + error->description()).c_str());
}

void moveEngine(benchmark::State& state) {
  addTheList();
  auto coordinator = orderingStore().open();
  resetPositions();
  movesWithTheEngine(coordinator, nullptr);
  if (!endsInTheMovesOrder()) {
    state.SkipWithError("the engine's moves did not make the order, with distinct indices");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    resetPositions();
    movesWithTheEngine(coordinator, &state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMoves);
  orderingStore().removeAddedRows();
}

// ---- the floor ----

struct Child {
  std::int64_t key;
  double index;
};

class RawMoves {
 public:
  explicit RawMoves(const RawDatabase& db)
      : db_(db),
        children_(db.get(),
                  "SELECT Z_PK, orderIndexDouble FROM Resource AS t WHERE t.taskList = ? AND "
                  "t.Z_ENT = 5 AND t.completedAt IS NULL AND t.parentTask IS NULL AND "
                  "t.deletedAt IS NULL ORDER BY t.orderIndexDouble"),
        update_(db.get(),
                "UPDATE Resource SET orderIndexDouble = ?, syncStateInt = 0 WHERE Z_PK = ?") {}

  // Moves the last child after the first, as the engine does.
  void moveLastUnderFirst() {
    read();
    auto& first = sorted_.front();
    auto moved = sorted_.back();
    auto& next = sorted_[1];
    double step = (next.index - first.index) / 2;
    double index = first.index + step;
    if (index > first.index && index < next.index) {
      write(moved.key, index);
      return;
    }
    sorted_.pop_back();
    sorted_.insert(sorted_.begin() + 1, moved);
    for (size_t i = 0; i < sorted_.size(); ++i)
      if (sorted_[i].index != static_cast<double>(i + 1)) write(sorted_[i].key, i + 1.0);
  }

  void run() {
    db_.exec("BEGIN IMMEDIATE");
    for (int m = 0; m < kMoves; ++m) moveLastUnderFirst();
    db_.exec("COMMIT");
  }

 private:
  void read() {
    sorted_.clear();
    children_.bind(1, listKey());
    while (children_.step() == SQLITE_ROW)
      sorted_.push_back(
          {sqlite3_column_int64(children_.get(), 0), sqlite3_column_double(children_.get(), 1)});
    children_.reset();
  }
  void write(std::int64_t key, double index) {
    update_.bind(1, index).bind(2, key);
    update_.run();
  }

  const RawDatabase& db_;
  RawStatement children_;
  RawStatement update_;
  std::vector<Child> sorted_;
};

void moveRaw(benchmark::State& state) {
  addTheList();
  RawDatabase db(orderingStore().path());
  RawMoves moves(db);
  resetPositions();
  moves.run();
  if (!endsInTheMovesOrder()) {
    state.SkipWithError("the raw moves did not make the order, with distinct indices");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    resetPositions();
    state.ResumeTiming();
    moves.run();
  }
  state.SetItemsProcessed(state.iterations() * kMoves);
  orderingStore().removeAddedRows();
}

}  // namespace

void registerOrderingBenchmarks() {
  quillo::bench::registerPair("MoveIntoOneGap1000", {"engine", moveEngine}, {"rawSQLite", moveRaw},
                              {.repetitions = 5, .minTime = 0.3});
}

void addOrderingGoals(GoalTable& table, const SampleReporter& samples) {
  table.ratioAtMost("1,000 moves into one gap of a 100-task list + save vs the same in raw SQL",
                    samples.pairedRatio("MoveIntoOneGap1000"), 2);
  // A quarter of a millisecond per move: a drag never waits on the reorder.
  auto seconds = samples.medianSeconds("MoveIntoOneGap1000/engine");
  table.atMost("1,000 moves into one gap of a 100-task list + save",
               seconds ? std::optional<double>(*seconds * 1000) : std::nullopt, "ms", 250);
}

}  // namespace store_bench
