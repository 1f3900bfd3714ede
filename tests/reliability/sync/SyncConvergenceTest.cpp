// Three devices of one account make random edits to whatever they hold (the same records on
// several devices too), go offline for a while (their service address closed) and come back,
// and each command is a new process, so every edit and sync is also a restart. The account
// shares its lists with a second account of two devices, which accepts or turns the invitations
// down, edits the tasks of the lists it got and leaves them again; the owner ends shares and
// deletes shared lists now and then. After everyone has synced until nothing moves, every
// device equals what the service shows its account: tasks, lists and shares. Many seeds; a
// failing seed says how to replay it alone.
#include <memory>
#include <random>
#include <set>

#include "FaultProxy.h"
#include "ReliabilityRun.h"
#include "ServiceMatch.h"
#include "SyncE2ESupport.h"

namespace reliability {
namespace {

using e2e::Device;

constexpr size_t kOwnerDevices = 3;
constexpr size_t kRecipientDevices = 2;

bool tracing() {
  return std::getenv("QUILLO_RELIABILITY_TRACE") != nullptr;
}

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

// The owner makes the lists and shares them; the recipient only gets lists shared with it
// (it makes lists of its own too, but shares none).
enum class Role { Owner, Recipient };

struct Account {
  Role role;
  std::string email;
  std::vector<Reachable> devices;
};

struct ShareFigures {
  size_t made = 0;
  size_t accepted = 0;
  size_t removed = 0;
  size_t sharedListsDeleted = 0;
  size_t recipientEditsInSharedLists = 0;
};

// The remote ids of the lists a device holds shares of (on the recipient: the lists it got).
std::set<std::string> sharedListIDs(const json::value& dump) {
  std::set<std::string> ids;
  for (const auto& share : dump.at("shares").as_array()) ids.insert(member(share, "list"));
  return ids;
}

// Random edits and share steps made on a device from what its own dump and its shares show.
class RandomSteps {
 public:
  RandomSteps(std::uint64_t seed, std::string recipient, std::string stranger)
      : dice_(seed), recipient_(std::move(recipient)), stranger_(std::move(stranger)) {}

  std::mt19937_64& dice() { return dice_; }
  size_t edits() const { return edits_; }
  size_t refused() const { return refused_; }
  size_t crashed() const { return crashed_; }
  const ShareFigures& shares() const { return shares_; }

  void stepOn(const Device& d, Role role, const json::value& dump) {
    if (dice_() % 100 < 30) return role == Role::Owner ? ownerShareStep(d) : recipientShareStep(d);
    editOn(d, role, dump);
  }

 private:
  void editOn(const Device& d, Role role, const json::value& dump) {
    const auto& tasks = dump.at("tasks").as_array();
    const auto& lists = dump.at("lists").as_array();
    static constexpr int kWeights[] = {20, 10, 14, 8, 12, 10, 10, 5, 5, 4, 2};
    std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
    const int kind = pick(dice_);
    if (tasks.empty() || kind == 0) return run(d, addCommand(lists));
    // On the owner's devices the lists with shares are its own: only the recipient leans.
    const auto shared = role == Role::Recipient ? sharedListIDs(dump) : std::set<std::string>{};
    const json::value& task = pickTask(tasks, shared);
    const std::string id = member(task, "id");
    const bool topLevel = member(task, "parent") == "null";
    const bool inSharedList = shared.count(member(task, "list")) > 0;
    auto edit = [&](std::vector<std::string> command) {
      if (succeeded(d, std::move(command)) && inSharedList) ++shares_.recipientEditsInSharedLists;
    };
    switch (kind) {
      case 1:
        return edit({"add", title("Subtask"), "--parent", id});
      case 2:
        return edit({"edit", id, "--title", title("Renamed")});
      case 3:
        return edit(dice_() % 4 ? std::vector<std::string>{"edit", id, "--due", day()}
                                : std::vector<std::string>{"edit", id, "--no-due"});
      case 4:
        return edit({member(task, "completed") == "true" ? "reopen" : "done", id});
      case 5:
        return edit({"delete", id});
      case 6:
        if (!topLevel) return edit({"move", id, "--top"});
        if (lists.empty() || dice_() % 3 == 0) return edit({"edit", id, "--inbox"});
        return edit({"edit", id, "--list", member(lists[index(lists.size())], "id")});
      case 7:
        return edit({member(task, "starred") == "true" ? "unstar" : "star", id});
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

  // The recipient works mostly on the lists it got, since that is where the two accounts meet.
  const json::value& pickTask(const json::array& tasks, const std::set<std::string>& shared) {
    std::vector<size_t> inShared;
    for (size_t i = 0; i < tasks.size(); ++i)
      if (shared.count(member(tasks[i], "list"))) inShared.push_back(i);
    if (!inShared.empty() && dice_() % 3 != 0) return tasks[inShared[index(inShared.size())]];
    return tasks[index(tasks.size())];
  }

  // The shares the device holds, sent or received, as `quillo shares` shows them.
  std::vector<json::object> sharesOn(const Device& d) {
    std::vector<json::object> out;
    const auto result = d.quillo({"--json", "shares"});
    if (result.exitCode != 0) {
      ADD_FAILURE() << "quillo shares ended with " << result.exitCode << "\n" << result.err;
      return out;
    }
    const auto document = e2e::parseDocument(result.out);
    if (document.is_array())
      for (const auto& share : document.as_array())
        if (share.is_object()) out.push_back(share.as_object());
    return out;
  }
  template <class Keep>
  std::optional<json::object> pickShare(const Device& d, Keep keep) {
    std::vector<json::object> candidates;
    for (auto& share : sharesOn(d))
      if (keep(share)) candidates.push_back(std::move(share));
    if (candidates.empty()) return std::nullopt;
    return candidates[index(candidates.size())];
  }

  void ownerShareStep(const Device& d) {
    const int kind = static_cast<int>(dice_() % 20);
    if (kind < 12) return share(d);
    if (kind < 17) {
      auto share = pickShare(d, [](const json::object&) { return true; });
      if (share && succeeded(d, {"unshare", member(*share, "id")})) ++shares_.removed;
      return;
    }
    auto share = pickShare(d, [](const json::object& s) { return member(s, "list") != "null"; });
    if (share && succeeded(d, {"list", "delete", member(*share, "list")}))
      ++shares_.sharedListsDeleted;
  }

  // One of the owner's lists, a new one when it has none, shared with the recipient or now
  // and then with someone without an account (whose invitation waits for good).
  void share(const Device& d) {
    const auto lists = d.dump().at("lists").as_array();
    std::string list;
    if (lists.empty()) {
      const auto made = d.quillo({"--json", "list", "add", title("List")});
      if (made.exitCode != 0) return;
      list = member(e2e::parseDocument(made.out), "id");
    } else {
      list = member(lists[index(lists.size())], "id");
    }
    const std::string& to = dice_() % 5 ? recipient_ : stranger_;
    if (succeeded(d, {"share", list, to})) ++shares_.made;
  }

  void recipientShareStep(const Device& d) {
    if (dice_() % 10 < 7) {
      auto invitation = pickShare(d, [](const json::object& s) {
        return member(s, "mine") == "false" && member(s, "state") == "waiting";
      });
      if (invitation && succeeded(d, {"accept", member(*invitation, "id")})) ++shares_.accepted;
    } else {
      // Turning an invitation down, or leaving a list that was accepted.
      auto share = pickShare(d, [](const json::object& s) { return member(s, "mine") == "false"; });
      if (share && succeeded(d, {"unshare", member(*share, "id")})) ++shares_.removed;
    }
  }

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
  void run(const Device& d, std::vector<std::string> command) { succeeded(d, std::move(command)); }
  // A step may be refused (the record went with a sync in between, the device is offline);
  // it may never crash. Whether it went through.
  bool succeeded(const Device& d, std::vector<std::string> command) {
    ++edits_;
    const auto result = d.quillo(command);
    if (tracing())
      std::cout << d.folder().filename().string() << ": "
                << e2e::QuilloCommands::commandLine(command) << " -> " << result.exitCode
                << std::endl;
    if (result.exitCode == 0) return true;
    ++refused_;
    if (result.exitCode > 2) {
      ++crashed_;
      ADD_FAILURE() << e2e::QuilloCommands::commandLine(command) << " ended with "
                    << result.exitCode << "\n"
                    << result.err;
    }
    return false;
  }

  std::mt19937_64 dice_;
  std::string recipient_;
  std::string stranger_;
  size_t titles_ = 0;
  size_t edits_ = 0;
  size_t refused_ = 0;
  size_t crashed_ = 0;
  ShareFigures shares_;
};

struct SeedOutcome {
  size_t edits = 0;
  size_t refused = 0;
  size_t crashed = 0;
  ShareFigures shares;
  size_t recordsCompared = 0;
  size_t sharesCompared = 0;
  std::vector<std::string> mismatches;
};

class SyncConvergenceTest : public e2e::SyncE2ETest {
 protected:
  Account account(Role role, const std::string& email, size_t devices) {
    Account a{role, email, {}};
    for (size_t i = 0; i < devices; ++i) {
      const std::string name = email.substr(0, email.find('@')) + "-" + std::to_string(i);
      a.devices.push_back(Reachable{device(name), port_, std::make_unique<FaultProxy>(port_, 0)});
      a.devices.back().port = a.devices.back().proxy->port();
      if (tracing()) std::cout << name << " proxy=" << a.devices.back().port << std::endl;
    }
    a.devices[0].device.signUp(a.devices[0].proxy->url(), email);
    for (size_t i = 1; i < devices; ++i)
      a.devices[i].device.logIn(a.devices[i].proxy->url(), email);
    for (auto& r : a.devices) r.device.ok({"sync"});
    return a;
  }

  static void sync(const Device& d) {
    const auto result = d.quillo({"sync"});
    if (tracing())
      std::cout << d.folder().filename().string() << ": quillo sync -> " << result.exitCode
                << std::endl;
  }

  // Every device of the account against what the service shows that account.
  void compareAccount(Account& a, SeedOutcome& outcome) {
    const std::string token = client_->logIn(a.email);
    const auto tasks = client_->collection(token, "me/tasks");
    const auto lists = client_->collection(token, "me/lists");
    const auto shares = client_->collection(token, "me/shares");
    for (auto& r : a.devices) {
      const auto dump = r.device.dump();
      auto c = compareWithService(dump, tasks, lists);
      compareShares(dump, shares, c);
      // Lists and shares left to send are not in the dump's count, which is of tasks.
      const auto status = r.device.json({"status"});
      if (member(status, "unsynced_other_records") != "0")
        c.differences.push_back("unsynced other records: " +
                                member(status, "unsynced_other_records"));
      outcome.recordsCompared += c.recordsCompared;
      outcome.sharesCompared += c.sharesCompared;
      for (auto& line : c.differences)
        outcome.mismatches.push_back(r.device.folder().filename().string() + ": " + line);
    }
  }

  SeedOutcome runSeed(std::uint64_t seed, size_t rounds) {
    const std::string name = "seed" + std::to_string(seed);
    std::vector<Account> accounts;
    accounts.push_back(account(Role::Owner, name + "a@example.com", kOwnerDevices));
    accounts.push_back(account(Role::Recipient, name + "b@example.com", kRecipientDevices));
    std::vector<std::pair<Account*, Reachable*>> everyDevice;
    for (auto& a : accounts)
      for (auto& r : a.devices) everyDevice.emplace_back(&a, &r);

    RandomSteps steps(seed, accounts[1].email, name + "stranger@example.com");
    auto& dice = steps.dice();
    for (size_t round = 0; round < rounds && !HasFatalFailure(); ++round) {
      auto [a, r] = everyDevice[dice() % everyDevice.size()];
      if (dice() % 7 == 0) {
        if (r->online())
          r->goOffline();
        else
          EXPECT_TRUE(r->goOnline()) << "port " << r->port << " was taken meanwhile";
        if (tracing())
          std::cout << r->device.folder().filename().string()
                    << (r->online() ? ": online" : ": offline") << std::endl;
      }
      const size_t count = 1 + dice() % 3;
      for (size_t i = 0; i < count; ++i) steps.stepOn(r->device, a->role, r->device.dump());
      if (dice() % 10 < 7) sync(r->device);  // fails while offline, as it should
    }

    for (auto [a, r] : everyDevice) {
      if (!r->online()) {
        EXPECT_TRUE(r->goOnline());
      }
    }
    SeedOutcome outcome;
    outcome.edits = steps.edits();
    outcome.refused = steps.refused();
    outcome.crashed = steps.crashed();
    outcome.shares = steps.shares();
    for (int round = 0; round < 4; ++round) {
      // Twice round for the first of each account: what the others sent last comes back to it.
      for (auto [a, r] : everyDevice) sync(r->device);
      for (auto& a : accounts) sync(a.devices[0].device);
      outcome.recordsCompared = 0;
      outcome.sharesCompared = 0;
      outcome.mismatches.clear();
      for (auto& a : accounts) compareAccount(a, outcome);
      if (outcome.mismatches.empty()) break;
    }
    return outcome;
  }
};

TEST_F(SyncConvergenceTest,
       AfterRandomEditsSharesOfflineSpellsAndRestartsEveryDeviceEqualsTheService) {
  const bool full = longScale();
  std::vector<std::uint64_t> seeds;
  if (auto one = seedToReplay()) {
    seeds.push_back(*one);
  } else {
    for (std::uint64_t s = 1; s <= (full ? 50u : 3u); ++s) seeds.push_back(s);
  }
  const size_t rounds = full ? 80 : 50;
  size_t edits = 0, refused = 0, crashes = 0, compared = 0, sharesCompared = 0, mismatches = 0;
  ShareFigures shares;
  std::vector<std::uint64_t> failed;
  for (std::uint64_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SeedOutcome outcome = runSeed(seed, rounds);
    edits += outcome.edits;
    refused += outcome.refused;
    crashes += outcome.crashed;
    compared += outcome.recordsCompared;
    sharesCompared += outcome.sharesCompared;
    mismatches += outcome.mismatches.size();
    shares.made += outcome.shares.made;
    shares.accepted += outcome.shares.accepted;
    shares.removed += outcome.shares.removed;
    shares.sharedListsDeleted += outcome.shares.sharedListsDeleted;
    shares.recipientEditsInSharedLists += outcome.shares.recipientEditsInSharedLists;
    for (const auto& line : outcome.mismatches) ADD_FAILURE() << line;
    if (!outcome.mismatches.empty() || outcome.crashed > 0) {
      failed.push_back(seed);
      std::cout << "seed " << seed << " failed; replay it with: QUILLO_RELIABILITY_SEED=" << seed
                << " QUILLO_RELIABILITY_SCALE=" << (full ? "long" : "short")
                << " ctest -R SyncConvergenceTest (QUILLO_RELIABILITY_TRACE=1 shows each step)"
                << std::endl;
    }
  }
  printFigures(
      {{"part", "convergence"},
       {"seeds", std::to_string(seeds.size())},
       {"devices", std::to_string(kOwnerDevices)},
       {"recipient_devices", std::to_string(kRecipientDevices)},
       {"edits", std::to_string(edits)},
       {"edits_refused", std::to_string(refused)},
       {"edits_crashed", std::to_string(crashes)},
       {"shares_made", std::to_string(shares.made)},
       {"shares_accepted", std::to_string(shares.accepted)},
       {"shares_removed", std::to_string(shares.removed)},
       {"shared_lists_deleted", std::to_string(shares.sharedListsDeleted)},
       {"recipient_edits_in_shared_lists", std::to_string(shares.recipientEditsInSharedLists)},
       {"records_compared", std::to_string(compared)},
       {"shares_compared", std::to_string(sharesCompared)},
       {"mismatches", std::to_string(mismatches)},
       {"seeds_failed", std::to_string(failed.size())}});
  EXPECT_EQ(mismatches, 0u);
}

// The smallest replays of what the runs above found about lists shared with a second account:
// an owner's list with one task, shared with the second account, whose two devices then take
// their steps.
class SharedListReplayTest : public e2e::SyncE2ETest {
 protected:
  void SetUp() override {
    e2e::SyncE2ETest::SetUp();
    // Folders under the test's own, which exists only from here on.
    owner_ = device("owner");
    first_ = device("recipient-0");
    second_ = device("recipient-1");
    owner_.signUp(proxy_->url(), kOwner);
    list_ = owner_.made({"list", "add", "Shared"});
    owner_.ok({"add", "In the shared list", "--list", list_});
    share_ = owner_.made({"share", list_, kRecipient});
    first_.signUp(proxy_->url(), kRecipient);
    second_.logIn(proxy_->url(), kRecipient);
    first_.ok({"sync"});
    second_.ok({"sync"});
  }
  // The id on `d` of the invitation it holds.
  static std::string invitation(const Device& d) {
    auto shares = d.json({"shares"});
    for (const auto& s : shares.as_array())
      if (member(s, "mine") == "false") return member(s, "id");
    return "";
  }
  // `d` after a sync equals what the service shows the recipient.
  void expectRecipientMatches(const Device& d) {
    d.quillo({"sync"});
    const std::string token = client_->logIn(kRecipient);
    const auto dump = d.dump();
    auto c = compareWithService(dump, client_->collection(token, "me/tasks"),
                                client_->collection(token, "me/lists"));
    compareShares(dump, client_->collection(token, "me/shares"), c);
    for (const auto& line : c.differences) ADD_FAILURE() << d.folder().filename() << ": " << line;
  }

  static constexpr const char* kOwner = "owner@example.com";
  static constexpr const char* kRecipient = "recipient@example.com";
  Device owner_{{}, {}};
  Device first_{{}, {}};
  Device second_{{}, {}};
  std::string list_, share_;
};

// Leaving by `quillo unshare` on the device that accepted: the service shows the recipient
// neither the list nor its task any more, and that device drops both; the owner keeps them.
TEST_F(SharedListReplayTest, TheDeviceThatLeavesDropsTheList) {
  first_.ok({"accept", invitation(first_)});
  first_.ok({"unshare", invitation(first_)});
  expectRecipientMatches(first_);
  const std::string token = client_->logIn(kOwner);
  for (const char* collection : {"me/lists", "me/tasks"})
    EXPECT_EQ(client_->collection(token, collection).size(), 1u) << collection << " of the owner";
}

TEST_F(SharedListReplayTest, AnotherDeviceOfTheRecipientDropsTheListItLeft) {
  first_.ok({"accept", invitation(first_)});
  second_.ok({"sync"});
  first_.ok({"unshare", invitation(first_)});
  expectRecipientMatches(second_);
}

TEST_F(SharedListReplayTest, WhenTheOwnerEndsTheShareEveryDeviceDropsTheList) {
  first_.ok({"accept", invitation(first_)});
  second_.ok({"sync"});
  owner_.ok({"unshare", share_});
  expectRecipientMatches(first_);
  expectRecipientMatches(second_);
}

// The service lets only the owner rename a list, and refuses the recipient's rename (403) at
// every sync: the terminal refuses it at once, so nothing is left that never syncs.
TEST_F(SharedListReplayTest, ARecipientsRenameOfTheSharedListEndsAsTheServiceHasIt) {
  first_.ok({"accept", invitation(first_)});
  const std::string list = member(first_.json({"shares"}).as_array().at(0), "list");
  const auto renamed = first_.quillo({"list", "rename", list, "Renamed by the recipient"});
  EXPECT_NE(renamed.exitCode, 0);
  EXPECT_NE(renamed.err.find("only its owner can rename it"), std::string::npos) << renamed.err;
  expectRecipientMatches(first_);
}

TEST_F(SharedListReplayTest, LeavingByDeletingTheListDropsItEverywhere) {
  first_.ok({"accept", invitation(first_)});
  second_.ok({"sync"});
  const std::string list = member(first_.json({"shares"}).as_array().at(0), "list");
  first_.ok({"list", "delete", list});
  expectRecipientMatches(first_);
  expectRecipientMatches(second_);
}

}  // namespace
}  // namespace reliability
