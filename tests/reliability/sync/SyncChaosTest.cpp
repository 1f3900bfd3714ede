// Two devices of one account edit at random and sync through a proxy that fails, limits,
// resets, stalls and cuts short the batch calls, and loses answers after the service carried
// the batch out. Once the trouble ends and both have synced until nothing moves, both equal the
// service record by record, every edit and deletion either device made is at the service, and
// nothing is there twice.
//
// Each device edits only what it made itself, so the expected end state of every record is
// known exactly (what one device's edits do to another's records is the convergence test's).
#include <random>

#include "FaultProxy.h"
#include "ReliabilityRun.h"
#include "ServiceMatch.h"
#include "SyncE2ESupport.h"

namespace reliability {
namespace {

using e2e::Device;

// What the devices did, as the service must hold it in the end. Titles are unique over the
// whole run (a rename gives a new one), so a title names one record at the service.
struct TaskTruth {
  // An index into the devices given to EditsOfOwnRecords, the same number as `who` there: 0 for
  // device a, 1 for device b.
  size_t owner = 0;
  std::string id;  // the short id on its owner
  std::string title;
  int parent = -1;  // index of the parent task, -1 for none
  int list = -1;    // index of the list, -1 for the inbox (top-level tasks only)
  bool done = false;
  // A deleted task keeps its place in the vector, because `parent` holds positions in it and
  // erasing one would shift the rest.
  bool deleted = false;
};
// Lists are renamed but not deleted in this run, so a position in the lists vector stays good for
// TaskTruth::list.
struct ListTruth {
  size_t owner = 0;
  std::string id;
  std::string title;
};

// Makes each edit through the device's own command line and notes the result it should have, so
// the notes run ahead of the service until the device syncs. An edit that finds no record to work
// on turns into an addition, so each call of editOn counts as one edit. The devices are held by
// pointer and must outlive this object.
class EditsOfOwnRecords {
 public:
  EditsOfOwnRecords(std::vector<Device*> devices, std::uint64_t seed)
      : devices_(std::move(devices)), dice_(seed) {}

  // One random edit on device `who`, recorded in the oracle.
  void editOn(size_t who) {
    // The weights add up to 100, so each is a percentage, and its position is the case number
    // below: 24 in 100 edits add a task, and the ninth weight, 5, falls to the default case. A new
    // kind of edit needs its weight and its case at the same position.
    static constexpr int kWeights[] = {24, 12, 15, 12, 12, 12, 4, 4, 5};
    std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
    switch (pick(dice_)) {
      case 0:
        return addTask(who);
      case 1:
        return addSubtask(who);
      case 2:
        return rename(who);
      case 3:
        return toggleDone(who);
      case 4:
        return deleteLeaf(who);
      case 5:
        return moveBetweenLists(who);
      case 6:
        return addList(who);
      case 7:
        return renameList(who);
      default:
        return changeDue(who);
    }
  }

  // The test draws the device and the number of edits from these same dice, so one seed fixes the
  // order of edits; one more draw anywhere shifts all that follow.
  std::mt19937_64& dice() { return dice_; }
  size_t edits() const { return edits_; }
  const std::vector<TaskTruth>& tasks() const { return tasks_; }
  const std::vector<ListTruth>& lists() const { return lists_; }

 private:
  Device& on(size_t who) { return *devices_[who]; }
  // One counter serves tasks, lists and renames alike, such as "Task 1", "List 2", "Renamed 3".
  // checkOracle finds records by title and relies on no title coming up twice.
  std::string nextTitle(const char* prefix) { return prefix + std::to_string(++titles_); }
  template <typename Pred>
  int pickTask(size_t who, Pred&& accept) {
    // The result is a position in tasks_, drawn evenly from the live tasks of `who` that `accept`
    // lets through, or -1 when there are none; callers must test for that before indexing.
    std::vector<int> candidates;
    for (size_t i = 0; i < tasks_.size(); ++i)
      if (tasks_[i].owner == who && !tasks_[i].deleted && accept(tasks_[i], static_cast<int>(i)))
        candidates.push_back(static_cast<int>(i));
    if (candidates.empty()) return -1;
    return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(dice_)];
  }
  int pickOwnList(size_t who) {
    // The inbox, -1, is a candidate from the start, so the draw below has at least one to choose
    // from. With two lists of its own a device gets the inbox one time in three.
    std::vector<int> candidates{-1};
    for (size_t i = 0; i < lists_.size(); ++i)
      if (lists_[i].owner == who) candidates.push_back(static_cast<int>(i));
    return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(dice_)];
  }
  bool hasLiveChild(int parent) const {
    for (const auto& t : tasks_)
      if (t.parent == parent && !t.deleted) return true;
    return false;
  }
  std::string day() {
    // Months run from 01 to 09 and days from 10 to 19, so each result is a real date of fixed
    // width: 13 drawn for the month and 27 for the day give 2027-05-17.
    return "2027-0" + std::to_string(1 + dice_() % 9) + "-1" + std::to_string(dice_() % 10);
  }

  void addTask(size_t who) {
    TaskTruth t{who, "", nextTitle("Task "), -1, pickOwnList(who)};
    std::vector<std::string> command{"add", t.title};
    if (t.list >= 0) command.insert(command.end(), {"--list", lists_[size_t(t.list)].id});
    if (dice_() % 3 == 0) command.insert(command.end(), {"--due", day()});
    // The short id comes from the device's answer and later edits name the task by it, so the
    // record is stored only after the command has run.
    t.id = on(who).made(command);
    tasks_.push_back(t);
    ++edits_;
  }
  void addSubtask(size_t who) {
    // Subtasks are accepted as parents too, so branches can grow several levels deep.
    const int parent = pickTask(who, [](const TaskTruth&, int) { return true; });
    if (parent < 0) return addTask(who);
    // The list stays -1 whatever list the parent is in; checkOracle compares lists for top-level
    // tasks only.
    TaskTruth t{who, "", nextTitle("Subtask "), parent, -1};
    t.id = on(who).made({"add", t.title, "--parent", tasks_[size_t(parent)].id});
    tasks_.push_back(t);
    ++edits_;
  }
  void rename(size_t who) {
    const int i = pickTask(who, [](const TaskTruth&, int) { return true; });
    if (i < 0) return addTask(who);
    auto& t = tasks_[size_t(i)];
    t.title = nextTitle("Renamed ");
    on(who).ok({"edit", t.id, "--title", t.title});
    ++edits_;
  }
  void toggleDone(size_t who) {
    const int i = pickTask(who, [](const TaskTruth&, int) { return true; });
    if (i < 0) return addTask(who);
    auto& t = tasks_[size_t(i)];
    // The command follows from the state before the edit, so `done` may be flipped only after this
    // line.
    on(who).ok({t.done ? "reopen" : "done", t.id});
    t.done = !t.done;
    ++edits_;
  }
  // Only tasks without live subtasks: what a deletion does to subtasks is not this test's.
  void deleteLeaf(size_t who) {
    // Deleted children do not count, so a parent can go once its last subtask has gone. This also
    // means that a live task's parent is live, which checkOracle needs when it looks for the
    // parent's title.
    const int i =
        pickTask(who, [this](const TaskTruth&, int index) { return !hasLiveChild(index); });
    if (i < 0) return addTask(who);
    auto& t = tasks_[size_t(i)];
    on(who).ok({"delete", t.id});
    t.deleted = true;
    ++edits_;
  }
  void moveBetweenLists(size_t who) {
    const int i = pickTask(who, [](const TaskTruth& t, int) { return t.parent < 0; });
    if (i < 0) return addTask(who);
    auto& t = tasks_[size_t(i)];
    // This may draw the list the task is in already; the edit is still made and counted.
    t.list = pickOwnList(who);
    if (t.list < 0)
      on(who).ok({"edit", t.id, "--inbox"});
    else
      on(who).ok({"edit", t.id, "--list", lists_[size_t(t.list)].id});
    ++edits_;
  }
  void addList(size_t who) {
    ListTruth l{who, "", nextTitle("List ")};
    l.id = on(who).made({"list", "add", l.title});
    lists_.push_back(l);
    ++edits_;
  }
  void renameList(size_t who) {
    const int i = pickOwnList(who);
    // -1 is also drawn when the device has lists: with one list, half of these calls add another
    // instead of renaming.
    if (i < 0) return addList(who);
    auto& l = lists_[size_t(i)];
    l.title = nextTitle("Renamed list ");
    on(who).ok({"list", "rename", l.id, l.title});
    ++edits_;
  }
  // TaskTruth holds no due date, so this edit gives the sync one more change to carry without
  // changing what checkOracle expects.
  void changeDue(size_t who) {
    const int i = pickTask(who, [](const TaskTruth&, int) { return true; });
    if (i < 0) return addTask(who);
    if (dice_() % 4 == 0)
      on(who).ok({"edit", tasks_[size_t(i)].id, "--no-due"});
    else
      on(who).ok({"edit", tasks_[size_t(i)].id, "--due", day()});
    ++edits_;
  }

  std::vector<Device*> devices_;
  std::mt19937_64 dice_;
  std::vector<TaskTruth> tasks_;
  std::vector<ListTruth> lists_;
  size_t titles_ = 0;
  size_t edits_ = 0;
};

// The oracle against the service: what is lost, doubled or there unasked for.
struct OracleCheck {
  size_t recordsCompared = 0;
  // Counts findings, not records: a task with both its completion and its parent wrong adds two.
  size_t editsLost = 0;
  size_t duplicates = 0;
  size_t unexpected = 0;
  std::vector<std::string> differences;
};

// Matches by title, since the oracle knows only the short ids of the devices. A rename that never
// arrived shows twice: if "Task 3" became "Renamed 8" but the service still has the old title,
// "Renamed 8" is lost and "Task 3" is unexpected.
OracleCheck checkOracle(const EditsOfOwnRecords& oracle, const Records& serviceTasks,
                        const Records& serviceLists) {
  OracleCheck check;
  std::map<std::string, std::vector<std::string>> tasksByTitle, listsByTitle;
  for (const auto& [id, t] : serviceTasks) tasksByTitle[member(t, "title")].push_back(id);
  for (const auto& [id, l] : serviceLists) listsByTitle[member(l, "title")].push_back(id);
  auto lost = [&](const std::string& what) {
    ++check.editsLost;
    check.differences.push_back("lost: " + what);
  };
  std::set<std::string> expected;
  for (const auto& l : oracle.lists()) {
    expected.insert(l.title);
    // Indexing adds an empty entry for a title the service does not have, which is why the last
    // two loops skip empty ones.
    const auto& ids = listsByTitle[l.title];
    ++check.recordsCompared;
    if (ids.empty()) lost("list " + l.title);
    if (ids.size() > 1) check.duplicates += ids.size() - 1;
  }
  for (const auto& t : oracle.tasks()) {
    ++check.recordsCompared;
    const auto& ids = tasksByTitle[t.title];
    if (t.deleted) {
      expected.insert(t.title);  // counted as lost, not again as unexpected
      if (!ids.empty()) lost("the deletion of " + t.title);
      continue;
    }
    expected.insert(t.title);
    if (ids.empty()) {
      lost("task " + t.title);
      continue;
    }
    if (ids.size() > 1) {
      check.duplicates += ids.size() - 1;
      check.differences.push_back("twice: " + t.title);
    }
    // Where a title is there twice, only the first copy is compared further.
    const json::object& service = serviceTasks.at(ids.front());
    if (serviceCompleted(service) != t.done) lost("completion of " + t.title);
    const std::string parentID = member(service, "parent_id");
    const std::string parentTitle =
        serviceTasks.count(parentID) ? member(serviceTasks.at(parentID), "title") : "";
    const std::string wantedParent = t.parent < 0 ? "" : oracle.tasks()[size_t(t.parent)].title;
    if (parentTitle != wantedParent) lost("parent of " + t.title + " (" + parentTitle + ")");
    if (t.parent < 0) {
      const std::string listID = member(service, "list_id");
      // Titles made by the oracle start with "List " or "Renamed list ", so none can be mistaken
      // for the word "inbox".
      const std::string listTitle =
          serviceLists.count(listID) ? member(serviceLists.at(listID), "title") : "inbox";
      const std::string wantedList = t.list < 0 ? "inbox" : oracle.lists()[size_t(t.list)].title;
      if (listTitle != wantedList) lost("list of " + t.title + " (" + listTitle + ")");
    }
  }
  for (const auto& [title, ids] : tasksByTitle)
    if (!ids.empty() && !expected.count(title)) {
      check.unexpected += ids.size();
      check.differences.push_back("unexpected task at the service: " + title);
    }
  for (const auto& [title, ids] : listsByTitle)
    if (!ids.empty() && !expected.count(title)) {
      check.unexpected += ids.size();
      check.differences.push_back("unexpected list at the service: " + title);
    }
  return check;
}

class SyncChaosTest : public e2e::SyncE2ETest {
 protected:
  // The service's own dice (single operations failing) follow the run's seed too.
  void restartServiceWithSeed(std::uint64_t seed) {
    // The proxy and the client of the old service go before it stops. The new service sets port_
    // anew, so whatever connects to it must be built after this call, as the test does with its
    // FaultProxy.
    proxy_.reset();
    client_.reset();
    server_->stop();
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    options.threads = 8;
    options.faultSeed = seed;
    server_ = std::make_unique<devserver::DevServer>(options);
    port_ = server_->start();
    client_ = std::make_unique<e2e::ServiceClient>(port_);
  }
};

// Runs in three steps: random edits and syncs under faults, then syncs without faults until both
// devices match the service, then the service against the oracle. The last is needed because an
// edit lost on the device and the service alike would leave the two equal.
TEST_F(SyncChaosTest, AfterFaultsBothDevicesEqualTheServiceAndNothingIsLostOrDoubled) {
  const bool full = longScale();
  const std::uint64_t seed = seedToReplay().value_or(20);
  const size_t batchesWanted = full ? 1000 : 50;
  restartServiceWithSeed(seed);
  FaultProxy proxy(port_, seed);
  ASSERT_TRUE(proxy.listening());
  const std::string email = "chaos@example.com";
  Device a = device("a"), b = device("b");
  a.signUp(proxy.url(), email);
  b.logIn(proxy.url(), email);
  // Signing up, logging in and the first syncs come before the faults are set, so both devices
  // start from a working account.
  a.ok({"sync"});
  b.ok({"sync"});
  std::vector<Device*> devices{&a, &b};

  FaultMix mix;
  mix.error500 = 0.06;
  mix.error503 = 0.06;
  mix.rateLimited = 0.03;
  mix.reset = 0.06;
  mix.truncated = 0.06;
  mix.answerLost = 0.10;
  // A stall costs the device's whole time-out (two minutes): only the long run has them.
  mix.stallsLeft = full ? 3 : 0;
  mix.stallRate = 0.01;
  // Just over the two minutes of the device's time-out, so the device gives up before the stall
  // ends.
  mix.stallFor = std::chrono::seconds(125);
  proxy.setMix(mix);
  devserver::FaultSettings serviceFaults;
  // These faults come from the service itself and strike single operations, beside those the proxy
  // deals to whole batches.
  serviceFaults.batchOpFailRate = 0.02;
  server_->setFaults(serviceFaults);

  EditsOfOwnRecords edits(devices, seed);
  size_t syncs = 0, failedSyncs = 0;
  // The cap on rounds, 200 in the short run and 4000 in the long one, ends the loop even if too
  // few batches reach the proxy.
  for (size_t round = 0; proxy.batchesArrived() < batchesWanted && round < batchesWanted * 4;
       ++round) {
    const size_t who = edits.dice()() % 2;
    const size_t count = 1 + edits.dice()() % 4;
    for (size_t i = 0; i < count; ++i) edits.editOn(who);
    // A failed edit command may leave the oracle out of step with the device, so no more edits are
    // built on it.
    if (HasFailure()) break;
    ++syncs;
    // A failing sync is expected here, so it is counted and not asserted.
    if (devices[who]->quillo({"sync"}).exitCode != 0) ++failedSyncs;
  }
  // Read before the closing syncs, which would add batches of their own to the figures.
  const size_t batches = proxy.batchesArrived();
  const auto faults = proxy.faults();
  const size_t operationFaults = proxy.operationsFailedByService();

  // The trouble ends: both sync until neither has anything to send and both equal the service.
  proxy.setMix(FaultMix{});
  server_->setFaults(devserver::FaultSettings{});
  const std::string token = client_->logIn(email);
  Comparison last;
  size_t compared = 0;
  for (int round = 0; round < 5; ++round) {
    // Device a syncs again after b to fetch what b has just sent. Exit codes are not checked,
    // because anything left unsent shows in the comparison.
    for (Device* d : {&a, &b, &a}) d->quillo({"sync"});
    const auto tasks = client_->collection(token, "me/tasks");
    const auto lists = client_->collection(token, "me/lists");
    // Only the last round counts; differences that a further round settles are dropped.
    last = Comparison{};
    for (Device* d : devices) {
      auto c = compareWithService(d->dump(), tasks, lists);
      last.recordsCompared += c.recordsCompared;
      for (auto& line : c.differences)
        last.differences.push_back(d->folder().filename().string() + ": " + line);
    }
    compared = last.recordsCompared;
    if (last.differences.empty()) break;
  }
  for (const auto& line : last.differences) ADD_FAILURE() << line;

  const auto check = checkOracle(edits, client_->collection(token, "me/tasks"),
                                 client_->collection(token, "me/lists"));
  for (const auto& line : check.differences) ADD_FAILURE() << line;

  auto figure = [&](const char* kind) {
    auto found = faults.find(kind);
    return std::to_string(found == faults.end() ? 0 : found->second);
  };
  printFigures({{"part", "chaos"},
                {"seed", std::to_string(seed)},
                {"batches", std::to_string(batches)},
                {"syncs", std::to_string(syncs)},
                {"syncs_failed", std::to_string(failedSyncs)},
                {"edits", std::to_string(edits.edits())},
                {"faults_500", figure("500")},
                {"faults_503", figure("503")},
                {"faults_429", figure("429")},
                {"faults_reset", figure("reset")},
                {"faults_stall", figure("stall")},
                {"faults_truncated", figure("truncated")},
                {"faults_answer_lost", figure("answer_lost")},
                {"faults_op500", std::to_string(operationFaults)},
                {"records_compared", std::to_string(compared + check.recordsCompared)},
                {"device_mismatches", std::to_string(last.differences.size())},
                {"edits_lost", std::to_string(check.editsLost)},
                {"duplicates", std::to_string(check.duplicates)},
                {"unexpected", std::to_string(check.unexpected)}});
  EXPECT_EQ(check.editsLost, 0u);
  // A list held twice adds no line to the differences, so this count is what reports it.
  EXPECT_EQ(check.duplicates, 0u);
  EXPECT_EQ(check.unexpected, 0u);
  // The scale is printed with the seed because it sets the number of batches and whether stalls
  // occur, so the seed alone does not repeat the run.
  if (HasFailure())
    std::cout << "replay: QUILLO_RELIABILITY_SEED=" << seed
              << " ctest -R SyncChaosTest (QUILLO_RELIABILITY_SCALE=" << (full ? "long" : "short")
              << ")" << std::endl;
}

}  // namespace
}  // namespace reliability
