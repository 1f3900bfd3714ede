// Three devices of one account make random edits to whatever they hold (the same records on
// several devices too), go offline for a while (their service address closed) and come back,
// and each command is a new process, so every edit and sync is also a restart. After everyone
// has synced until nothing moves, every device equals the service. Many seeds; a failing seed
// says how to replay it alone.
#include <memory>
#include <random>

#include "FaultProxy.h"
#include "ReliabilityRun.h"
#include "ServiceMatch.h"
#include "SyncE2ESupport.h"

namespace reliability {
namespace {

using e2e::Device;

constexpr size_t kDevices = 3;

// One device and the address it reaches the service by: a proxy of its own that is taken down
// while the device is offline and comes back on the same port.
struct Reachable {
  Device device;
  int servicePort;
  std::unique_ptr<FaultProxy> proxy;
  int port = -1;

  bool online() const { return proxy != nullptr; }
  void goOffline() { proxy.reset(); }
  bool goOnline() {
    proxy = std::make_unique<FaultProxy>(servicePort, 0, port);
    if (proxy->listening()) return true;
    proxy.reset();
    return false;
  }
};

// Random edits made on a device from what its own dump shows.
class RandomEdits {
 public:
  explicit RandomEdits(std::uint64_t seed) : dice_(seed) {}

  std::mt19937_64& dice() { return dice_; }
  size_t edits() const { return edits_; }
  size_t refused() const { return refused_; }
  size_t crashed() const { return crashed_; }

  void editOn(const Device& d, const json::value& dump) {
    const auto& tasks = dump.at("tasks").as_array();
    const auto& lists = dump.at("lists").as_array();
    static constexpr int kWeights[] = {20, 10, 14, 8, 12, 10, 10, 5, 5, 4, 2};
    std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
    const int kind = pick(dice_);
    if (tasks.empty() || kind == 0) return run(d, addCommand(lists));
    const json::value& task = tasks[index(tasks.size())];
    const std::string id = member(task, "id");
    const bool topLevel = member(task, "parent") == "null";
    switch (kind) {
      case 1:
        return run(d, {"add", title("Subtask"), "--parent", id});
      case 2:
        return run(d, {"edit", id, "--title", title("Renamed")});
      case 3:
        return run(d, dice_() % 4 ? std::vector<std::string>{"edit", id, "--due", day()}
                                  : std::vector<std::string>{"edit", id, "--no-due"});
      case 4:
        return run(d, {member(task, "completed") == "true" ? "reopen" : "done", id});
      case 5:
        return run(d, {"delete", id});
      case 6:
        if (!topLevel) return run(d, {"move", id, "--top"});
        if (lists.empty() || dice_() % 3 == 0) return run(d, {"edit", id, "--inbox"});
        return run(d, {"edit", id, "--list", member(lists[index(lists.size())], "id")});
      case 7:
        return run(d, {member(task, "starred") == "true" ? "unstar" : "star", id});
      case 8:
        return run(d, {"list", "add", title("List")});
      case 9:
        if (lists.empty()) return run(d, {"list", "add", title("List")});
        return run(d, {"list", "rename", member(lists[index(lists.size())], "id"), title("List")});
      default:
        if (lists.empty()) return run(d, {"list", "add", title("List")});
        return run(d, {"list", "delete", member(lists[index(lists.size())], "id")});
    }
  }

 private:
  size_t index(size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(dice_); }
  std::string title(const char* prefix) {
    return std::string(prefix) + " " + std::to_string(++titles_);
  }
  std::string day() {
    return "2027-0" + std::to_string(1 + dice_() % 9) + "-1" + std::to_string(dice_() % 10);
  }
  std::vector<std::string> addCommand(const json::array& lists) {
    std::vector<std::string> command{"add", title("Task")};
    if (!lists.empty() && dice_() % 2)
      command.insert(command.end(), {"--list", member(lists[index(lists.size())], "id")});
    if (dice_() % 3 == 0) command.insert(command.end(), {"--due", day()});
    return command;
  }
  // An edit may be refused (the record went with a sync in between); it may never crash.
  void run(const Device& d, std::vector<std::string> command) {
    ++edits_;
    const auto result = d.quillo(command);
    if (result.exitCode == 0) return;
    ++refused_;
    if (result.exitCode > 2) {
      ++crashed_;
      ADD_FAILURE() << e2e::QuilloCommands::commandLine(command) << " ended with "
                    << result.exitCode << "\n"
                    << result.err;
    }
  }

  std::mt19937_64 dice_;
  size_t titles_ = 0;
  size_t edits_ = 0;
  size_t refused_ = 0;
  size_t crashed_ = 0;
};

struct SeedOutcome {
  size_t edits = 0;
  size_t refused = 0;
  size_t crashed = 0;
  size_t recordsCompared = 0;
  std::vector<std::string> mismatches;
};

class SyncConvergenceTest : public e2e::SyncE2ETest {
 protected:
  SeedOutcome runSeed(std::uint64_t seed, size_t rounds) {
    const std::string email = "seed" + std::to_string(seed) + "@example.com";
    std::vector<Reachable> devices;
    for (size_t i = 0; i < kDevices; ++i) {
      devices.push_back(Reachable{device("seed" + std::to_string(seed) + "-" + std::to_string(i)),
                                  port_, nullptr});
      devices.back().proxy = std::make_unique<FaultProxy>(port_, 0);
      devices.back().port = devices.back().proxy->port();
    }
    if (std::getenv("QUILLO_RELIABILITY_TRACE"))
      for (size_t i = 0; i < kDevices; ++i)
        std::cout << "device " << i << " proxy=" << devices[i].port << std::endl;
    devices[0].device.signUp(devices[0].proxy->url(), email);
    for (size_t i = 1; i < kDevices; ++i) devices[i].device.logIn(devices[i].proxy->url(), email);
    for (auto& r : devices) r.device.ok({"sync"});

    RandomEdits edits(seed);
    auto& dice = edits.dice();
    for (size_t round = 0; round < rounds && !HasFatalFailure(); ++round) {
      Reachable& r = devices[dice() % kDevices];
      if (dice() % 7 == 0) {
        if (r.online())
          r.goOffline();
        else
          EXPECT_TRUE(r.goOnline()) << "port " << r.port << " was taken meanwhile";
      }
      const auto dump = r.device.dump();
      const size_t count = 1 + dice() % 3;
      for (size_t i = 0; i < count; ++i) edits.editOn(r.device, i == 0 ? dump : r.device.dump());
      if (dice() % 10 < 7) r.device.quillo({"sync"});  // fails while offline, as it should
    }

    for (auto& r : devices) {
      if (!r.online()) {
        EXPECT_TRUE(r.goOnline());
      }
    }
    SeedOutcome outcome;
    outcome.edits = edits.edits();
    outcome.refused = edits.refused();
    outcome.crashed = edits.crashed();
    const std::string token = client_->logIn(email);
    for (int round = 0; round < 4; ++round) {
      for (auto& r : devices) r.device.quillo({"sync"});
      devices[0].device.quillo({"sync"});
      devices[1].device.quillo({"sync"});
      const auto tasks = client_->collection(token, "me/tasks");
      const auto lists = client_->collection(token, "me/lists");
      outcome.recordsCompared = 0;
      outcome.mismatches.clear();
      for (auto& r : devices) {
        auto c = compareWithService(r.device.dump(), tasks, lists);
        outcome.recordsCompared += c.recordsCompared;
        for (auto& line : c.differences)
          outcome.mismatches.push_back(r.device.folder().filename().string() + ": " + line);
      }
      if (outcome.mismatches.empty()) break;
    }
    return outcome;
  }
};

TEST_F(SyncConvergenceTest, AfterRandomEditsOfflineSpellsAndRestartsEveryDeviceEqualsTheService) {
  const bool full = longScale();
  std::vector<std::uint64_t> seeds;
  if (auto one = seedToReplay()) {
    seeds.push_back(*one);
  } else {
    for (std::uint64_t s = 1; s <= (full ? 50u : 3u); ++s) seeds.push_back(s);
  }
  const size_t rounds = full ? 60 : 30;
  size_t edits = 0, refused = 0, crashes = 0, compared = 0, mismatches = 0;
  std::vector<std::uint64_t> failed;
  for (std::uint64_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SeedOutcome outcome = runSeed(seed, rounds);
    edits += outcome.edits;
    refused += outcome.refused;
    crashes += outcome.crashed;
    compared += outcome.recordsCompared;
    mismatches += outcome.mismatches.size();
    for (const auto& line : outcome.mismatches) ADD_FAILURE() << line;
    if (!outcome.mismatches.empty() || outcome.crashed > 0) {
      failed.push_back(seed);
      std::cout << "seed " << seed << " failed; replay it with: QUILLO_RELIABILITY_SEED=" << seed
                << " QUILLO_RELIABILITY_SCALE=" << (full ? "long" : "short")
                << " ctest -R SyncConvergenceTest" << std::endl;
    }
  }
  printFigures({{"part", "convergence"},
                {"seeds", std::to_string(seeds.size())},
                {"devices", std::to_string(kDevices)},
                {"edits", std::to_string(edits)},
                {"edits_refused", std::to_string(refused)},
                {"edits_crashed", std::to_string(crashes)},
                {"records_compared", std::to_string(compared)},
                {"mismatches", std::to_string(mismatches)},
                {"seeds_failed", std::to_string(failed.size())}});
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace reliability
