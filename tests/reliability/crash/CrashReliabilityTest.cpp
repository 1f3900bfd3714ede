// A device ended abruptly during a sync's apply, during saves of many edits and during a
// logout, over and over at moments a seed chooses: by SIGKILL (the page cache survives), and by
// a simulated power cut (only what SQLite synced survives, or that and torn sectors of the
// rest). After each end the store is whole, every save the device reported done is there, and
// the next sync brings the device to equal the service.
//
// QUILLO_RELIABILITY_SCALE=long runs 200 ends of each kind; QUILLO_RELIABILITY_SEED replays.
#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "NamedCase.h"
#include "PowerCutVFS.h"
#include "ReliabilityRun.h"
#include "SyncE2ESupport.h"

namespace {

using e2e::Device;
namespace json = boost::json;

using reliability::longScale;

std::uint64_t baseSeed() {
  if (const char* seed = std::getenv("QUILLO_RELIABILITY_SEED"); seed && *seed)
    return std::strtoull(seed, nullptr, 10);
  return std::random_device{}();
}

enum class Scenario { SyncApply, SavingEdits, LoggingOut };
constexpr Scenario kScenarios[] = {Scenario::SyncApply, Scenario::SavingEdits,
                                   Scenario::LoggingOut};

const char* nameOf(Scenario s) {
  switch (s) {
    case Scenario::SyncApply:
      return "sync-apply";
    case Scenario::SavingEdits:
      return "saving-edits";
    case Scenario::LoggingOut:
      return "logging-out";
  }
  return "?";
}

// What the child said before it ended.
struct ChildEnd {
  int exitCode = -1;
  std::vector<std::string> savedTitles;    // of every save it reported done
  std::vector<std::string> starredTitles;  // that a save reported done starred
  std::uint64_t operations = 0;            // when it ran to its end
  bool torn = false;                       // some unsynced sector was kept
  std::string err;
};

ChildEnd readEnd(const quillo::ChildResult& result) {
  ChildEnd end;
  end.exitCode = result.exitCode;
  end.err = result.err;
  std::pair<std::string, std::pair<int, int>> previous;  // the last save's tag and range
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "saved") {
      std::string tag;
      int first = 0, last = -1;
      words >> tag >> first >> last;
      // A save after the first of its run starred the tasks of the one before.
      if (first > 0 && previous.first == tag)
        for (int i = previous.second.first; i <= previous.second.second; ++i)
          end.starredTitles.push_back(tag + " " + std::to_string(i));
      for (int i = first; i <= last; ++i) end.savedTitles.push_back(tag + " " + std::to_string(i));
      previous = {tag, {first, last}};
    } else if (verb == "operations") {
      words >> end.operations;
    } else if (verb == "power-cut") {
      end.torn = line.find(" kept_sectors=0") == std::string::npos;
    }
  }
  return end;
}

// How a run is ended: at which of its SQLite writes and syncs, and how.
struct Stop {
  std::uint64_t atOperation = 0;  // 0: not at all
  bool powerCut = false;
  std::uint64_t cutSeed = 0;
  bool tear = false;
  int sector = 4096;

  std::string describe() const {
    std::ostringstream text;
    text << "op=" << atOperation;
    if (powerCut) text << " cut_seed=" << cutSeed << " tear=" << tear << " sector=" << sector;
    return text.str();
  }
};

struct Figures {
  int ends = 0;  // kills or cuts that happened
  int torn = 0;
  int survived = 0;
  int lost = 0;
};

class CrashReliabilityTest : public e2e::SyncE2ETest {
 protected:
  void SetUp() override {
    SyncE2ETest::SetUp();
    token_ = client_->signUp(kEmail).first;
    seed_ = baseSeed();
    random_.seed(seed_);
    std::cout << "replay with QUILLO_RELIABILITY_SEED=" << seed_ << "\n";
    device_.emplace(device("device"));
    device_->logIn(server_->baseURL(), kEmail);
    device_->ok({"sync"});
  }

  const Device& d() const { return *device_; }

  ChildEnd runChild(std::vector<std::string> command, const Stop& stop) {
    std::vector<std::string> arguments{"--data-dir", d().folder().string()};
    if (stop.atOperation) {
      arguments.insert(arguments.end(), {"--stop-at", std::to_string(stop.atOperation)});
      if (stop.powerCut)
        arguments.insert(arguments.end(),
                         {"--power-cut-image", imageFolder().string(), "--cut-seed",
                          std::to_string(stop.cutSeed), "--tear", stop.tear ? "1" : "0", "--sector",
                          std::to_string(stop.sector)});
    }
    arguments.insert(arguments.end(), command.begin(), command.end());
    quillo::ChildOptions options;
    options.environment = deviceEnvironment();
    // A child that could not be started changed nothing: it may be tried again.
    auto result = quillo::runChild(CRASH_CHILD_PROGRAM, arguments, options);
    for (int attempt = 1; !result && attempt < 3; ++attempt)
      result = quillo::runChild(CRASH_CHILD_PROGRAM, arguments, options);
    EXPECT_TRUE(result) << "the child could not be started";
    return readEnd(result.value_or(quillo::ChildResult{}));
  }

  std::filesystem::path imageFolder() const { return root_ / "after-the-cut"; }

  // The disk after the cut is the device's folder from now on.
  void bootFromImage() {
    std::filesystem::remove_all(d().folder());
    std::filesystem::rename(imageFolder(), d().folder());
  }

  static std::string integrityOf(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      else if ((sqlite3_errcode(db) & 0xff) == SQLITE_READONLY)
        result = "needs recovery";
      else
        result = sqlite3_errmsg(db);
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
  }

  // The store's integrity, read without writing to the device's files. A log that a reader
  // cannot recover alone (its index must be rebuilt with write access) is checked on a copy.
  std::string integrity() const {
    const auto folder = d().folder() / "data" / "Quillo";
    std::string result = integrityOf(folder / "FHModel.sqlite", SQLITE_OPEN_READONLY);
    if (result != "needs recovery") return result;
    const auto copy = root_ / "integrity-copy";
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    for (const char* name : {"FHModel.sqlite", "FHModel.sqlite-wal"})
      if (std::filesystem::exists(folder / name))
        std::filesystem::copy_file(folder / name, copy / name);
    result = integrityOf(copy / "FHModel.sqlite", SQLITE_OPEN_READWRITE);
    std::filesystem::remove_all(copy);
    return result;
  }

  // Task titles, each with whether the task is starred.
  using Titles = std::map<std::string, bool>;
  static Titles localTitles(const json::value& dump) {
    Titles titles;
    for (const auto& task : dump.at("tasks").as_array())
      titles[e2e::member(task, "title")] = e2e::member(task, "starred") == "true";
    return titles;
  }
  Titles serviceTitles() const {
    Titles titles;
    for (const auto& [id, task] : client_->collection(token_, "me/tasks"))
      titles[e2e::member(task, "title")] = e2e::member(task, "starred") == "true";
    return titles;
  }
  // Reported saves missing from both the store and the service: made, or starred.
  static int missing(const ChildEnd& end, const Titles& local, const Titles& onService) {
    auto has = [](const Titles& titles, const std::string& title, bool starred) {
      auto found = titles.find(title);
      return found != titles.end() && (!starred || found->second);
    };
    int lost = 0;
    for (const auto& title : end.savedTitles)
      if (!has(local, title, false) && !has(onService, title, false)) {
        ++lost;
        ADD_FAILURE() << "reported saved, then lost: " << title;
      }
    for (const auto& title : end.starredTitles)
      if (!has(local, title, true) && !has(onService, title, true)) {
        ++lost;
        ADD_FAILURE() << "reported starred, then not starred: " << title;
      }
    return lost;
  }

  void addServiceTasks(int round) {
    json::array ops;
    for (int i = 0; i < kServiceTasksPerRound; ++i)
      ops.push_back(json::object{
          {"method", "POST"},
          {"url", "me/tasks"},
          {"params",
           json::object{{"title", "Service " + std::to_string(round) + "-" + std::to_string(i)}}}});
    ASSERT_EQ(client_->batch(token_, std::move(ops)).size(),
              static_cast<size_t>(kServiceTasksPerRound));
  }

  // One run of the scenario, ended by `stop`; what it reported saved.
  ChildEnd runScenario(Scenario scenario, int round, const Stop& stop) {
    const std::string tag = std::string(nameOf(scenario)) + "-" + std::to_string(round);
    switch (scenario) {
      case Scenario::SyncApply:
        addServiceTasks(round);
        return runChild({"sync"}, stop);
      case Scenario::SavingEdits:
        return runChild({"save-edits", tag, std::to_string(kEdits), std::to_string(kPerSave)},
                        stop);
      case Scenario::LoggingOut: {
        // Unsent edits for the logout to push first.
        ChildEnd saved = runChild({"save-edits", tag, "20", "5"}, Stop{});
        EXPECT_EQ(saved.exitCode, 0) << saved.err;
        ChildEnd end = runChild({"logout"}, stop);
        end.savedTitles.insert(end.savedTitles.begin(), saved.savedTitles.begin(),
                               saved.savedTitles.end());
        end.starredTitles.insert(end.starredTitles.begin(), saved.starredTitles.begin(),
                                 saved.starredTitles.end());
        return end;
      }
    }
    return {};
  }

  // The checks after an end; the number of reported saves missing.
  int checkAfterEnd(const ChildEnd& end) {
    EXPECT_EQ(integrity(), "ok");
    const auto dump = d().dump();
    if (!dump.is_object()) {
      ADD_FAILURE() << "the store did not open";
      return 0;
    }
    const int lost = missing(end, localTitles(dump), serviceTitles());
    // A logout that got as far as dropping the session: the account comes back by logging in.
    if (e2e::member(dump.at("me"), "logged_in") != "true")
      device_->logIn(server_->baseURL(), kEmail);
    d().ok({"sync"});
    expectEqualToService(d(), token_);
    // What the store kept, the sync sent.
    EXPECT_EQ(missing(end, {}, serviceTitles()), 0) << "not on the service after the next sync";
    return lost;
  }

  int failures() const {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  Stop chooseStop(bool powerCut, std::uint64_t span) {
    Stop stop;
    stop.atOperation = std::uniform_int_distribution<std::uint64_t>(1, span)(random_);
    stop.powerCut = powerCut;
    stop.cutSeed = random_();
    stop.tear = random_() % 2 == 0;
    stop.sector = random_() % 2 == 0 ? 512 : 4096;
    return stop;
  }

  // One run of the scenario ended at a chosen moment, and the checks; the span of moments
  // becomes the length of a run that ended before its moment came (runs grow shorter or
  // longer with the store).
  void runRound(Scenario scenario, int round, bool powerCut, std::uint64_t* span,
                Figures* figures) {
    const Stop stop = chooseStop(powerCut, *span);
    const std::string replay = "QUILLO_RELIABILITY_SEED=" + std::to_string(seed_) +
                               " scenario=" + nameOf(scenario) + " round=" + std::to_string(round) +
                               " " + stop.describe();
    SCOPED_TRACE(replay);
    const int before = failures();
    ChildEnd end = runScenario(scenario, round, stop);
    std::cout << "  " << nameOf(scenario) << " round " << round << " of span " << *span << ": "
              << stop.describe() << " exit=" << end.exitCode
              << " reported_saves=" << end.savedTitles.size() << std::endl;
    const bool ended = end.exitCode == (powerCut ? crash::kPowerCutExitCode : 128 + SIGKILL);
    if (ended) {
      ++figures->ends;
      if (end.torn) ++figures->torn;
      if (powerCut) bootFromImage();
    } else {
      EXPECT_EQ(end.exitCode, 0) << end.err;
      *span = std::max<std::uint64_t>(1, end.operations);
    }
    figures->lost += checkAfterEnd(end);
    if (failures() == before && ended) ++figures->survived;
    if (failures() != before) std::cout << "failed: replay " << replay << std::endl;
  }

  Figures run(bool powerCut) {
    const int ends = longScale() ? 200 : 3;
    Figures figures;
    for (Scenario scenario : kScenarios) {
      // A first run to its end gives the span of moments to choose from.
      const ChildEnd whole = runScenario(scenario, 0, Stop{});
      EXPECT_EQ(whole.exitCode, 0) << nameOf(scenario) << "\n" << whole.err;
      checkAfterEnd(whole);
      std::uint64_t span = std::max<std::uint64_t>(1, whole.operations);
      const int endsBefore = figures.ends;
      for (int round = 1; figures.ends - endsBefore < ends && round <= 2 * ends + 5; ++round)
        runRound(scenario, round, powerCut, &span, &figures);
    }
    return figures;
  }

  static constexpr const char* kEmail = "crash@example.com";
  static constexpr int kServiceTasksPerRound = 150;
  static constexpr int kEdits = 120;
  static constexpr int kPerSave = 10;
  std::string token_;
  std::uint64_t seed_ = 0;
  std::mt19937_64 random_;
  std::optional<Device> device_;
};

// The harness's own check: a cut in the middle of plain SQLite commits keeps every one
// SQLite synced, and loses those it never synced.
// The name is the store's synchronous setting.
struct SyncSetting : e2e::NamedCase {
  bool loses;
};

class PowerCutShimTest : public ::testing::TestWithParam<SyncSetting> {};

TEST_P(PowerCutShimTest, ACutKeepsExactlyTheSyncedCommits) {
  char pattern[] = "/tmp/quillo-powercut-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = std::filesystem::path(pattern) / "data";
  const std::filesystem::path image = std::filesystem::path(pattern) / "image";
  std::filesystem::create_directories(folder);
  auto rows = [&](std::vector<std::string> stop) {
    std::vector<std::string> arguments{"--data-dir", folder.string()};
    arguments.insert(arguments.end(), stop.begin(), stop.end());
    arguments.insert(arguments.end(), {"plain-rows", GetParam().name, "40"});
    auto result = quillo::runChild(CRASH_CHILD_PROGRAM, arguments);
    EXPECT_TRUE(result);
    return readEnd(result.value_or(quillo::ChildResult{}));
  };
  const ChildEnd whole = rows({});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // Past the table's creation, in the middle of the rows.
  const std::uint64_t middle = whole.operations * 3 / 4;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const ChildEnd cut = rows({"--stop-at", std::to_string(middle), "--power-cut-image",
                             image.string(), "--cut-seed", "7", "--tear", "0"});
  ASSERT_EQ(cut.exitCode, crash::kPowerCutExitCode) << cut.err;
  ASSERT_FALSE(cut.savedTitles.empty());

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((image / "plain.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  std::set<std::string> kept;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT title FROM rows", -1, &statement, nullptr) == SQLITE_OK)
    while (sqlite3_step(statement) == SQLITE_ROW)
      kept.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  size_t lost = 0;
  for (const auto& title : cut.savedTitles) lost += kept.count(title) ? 0 : 1;
  if (GetParam().loses) {
    EXPECT_GT(lost, 0u);
  } else {
    EXPECT_EQ(lost, 0u);
  }
  std::filesystem::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(Settings, PowerCutShimTest,
                         ::testing::Values(SyncSetting{{"OFF"}, true},
                                           SyncSetting{{"FULL"}, false}),
                         ::testing::PrintToStringParamName());

// Files beside the store are replaced by rename and kept by the folder's sync: a cut keeps a
// replacement or removal only once the folder was synced, and nothing written without a sync.
TEST(PowerCutFilesTest, ACutKeepsFileChangesOnlyOnceTheirFolderWasSynced) {
  char pattern[] = "/tmp/quillo-powercut-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = std::filesystem::path(pattern) / "data";
  const std::filesystem::path image = std::filesystem::path(pattern) / "image";
  std::filesystem::create_directories(folder / "beside");
  for (const char* name : {"replaced", "moved", "removed", "in-place"})
    std::ofstream(folder / "beside" / name) << "old";
  auto result = quillo::runChild(
      CRASH_CHILD_PROGRAM, {"--data-dir", folder.string(), "--stop-at", "20", "--power-cut-image",
                            image.string(), "--cut-seed", "7", "--tear", "0", "files-then-rows"});
  ASSERT_TRUE(result);
  ASSERT_EQ(readEnd(*result).exitCode, crash::kPowerCutExitCode) << result->err;
  auto contentOf = [&](const char* name) {
    std::ifstream in(image / "beside" / name);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string("(absent)");
  };
  EXPECT_EQ(contentOf("replaced"), "new");
  EXPECT_EQ(contentOf("moved"), "old");
  EXPECT_EQ(contentOf("removed"), "old");
  EXPECT_EQ(contentOf("in-place"), "old");
  EXPECT_EQ(contentOf(".moved.tmp"), "(absent)");
  std::filesystem::remove_all(pattern);
}

TEST_F(CrashReliabilityTest, KilledDevicesKeepEverySaveAndSyncAgain) {
  const Figures f = run(false);
  std::cout << "reliability: part=kills kills=" << f.ends << " survived=" << f.survived
            << " lost=" << f.lost << std::endl;
  EXPECT_EQ(f.lost, 0);
  EXPECT_GT(f.ends, 0);
}

TEST_F(CrashReliabilityTest, PowerCutsKeepEveryDurableSaveAndSyncAgain) {
  const Figures f = run(true);
  std::cout << "reliability: part=powerloss cuts=" << f.ends << " torn=" << f.torn
            << " survived=" << f.survived << " lost_reported_saves=" << f.lost << std::endl;
  EXPECT_EQ(f.lost, 0);
  EXPECT_GT(f.ends, 0);
}

}  // namespace
