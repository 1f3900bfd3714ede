// Durability with real processes: a child saving at random is killed with SIGKILL 1,000
// times; after each kill the file is intact, every save the child reported is there and no
// save is there in part.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "FHStoreTestSupport.h"

extern char** environ;

namespace {

using FHDurabilityTest = FHStoreTest;

struct Ledger {
  long number = 0;
  std::string summary;
  long count = 0;
  long long sum = 0;
};

// Reads the store with plain SQLite, apart from the engine.
std::optional<Ledger> inspect(const std::filesystem::path& path, std::string* problem) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *problem = "cannot open";
    sqlite3_close(db);
    return std::nullopt;
  }
  auto text = [db](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
          auto v = sqlite3_column_text(stmt, c);
          out += (c ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "");
        }
        out += "\n";
      }
    }
    sqlite3_finalize(stmt);
    return out;
  };
  Ledger ledger;
  auto integrity = text("PRAGMA integrity_check");
  if (integrity != "ok\n") {
    *problem = "integrity: " + integrity;
    sqlite3_close(db);
    return std::nullopt;
  }
  auto row = text(
      "SELECT CAST(orderIndexDouble AS INTEGER), createdBy FROM Resource "
      "WHERE Z_ENT = 6 AND title = 'ledger'");
  auto totals = text(
      "SELECT count(*), CAST(total(orderIndexDouble) AS INTEGER) FROM Resource "
      "WHERE Z_ENT = 5");
  auto dangling = text(
      "SELECT count(*) FROM Resource t WHERE Z_ENT = 5 AND taskList IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM Resource l WHERE l.Z_PK = t.taskList)");
  sqlite3_close(db);
  if (row.empty()) return ledger;  // killed before the first save
  auto bar = row.find('|');
  ledger.number = std::stol(row.substr(0, bar));
  ledger.summary = row.substr(bar + 1, row.size() - bar - 2);
  auto tbar = totals.find('|');
  ledger.count = std::stol(totals.substr(0, tbar));
  ledger.sum = std::stoll(totals.substr(tbar + 1));
  if (dangling != "0\n") *problem = "dangling list keys: " + dangling;
  return ledger;
}

TEST_F(FHDurabilityTest, SavesSurviveSIGKILLWholeOrNotAtAll) {
  const auto path = root_ / "durable.sqlite";
  std::mt19937 random(20240517);
  long reported = 0;
  constexpr int kKills = 1000;
  for (int run = 0; run < kKills; ++run) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string seed = std::to_string(random());
    std::string file = path.string();
    char* argv[] = {const_cast<char*>(FH_DURABILITY_CHILD), file.data(), seed.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, FH_DURABILITY_CHILD, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // Let it report a few saves, then kill it at a random moment.
    int wanted = static_cast<int>(random() % 4);
    std::string pending;
    int lines = 0;
    while (lines < wanted) {
      pollfd p{out[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 20000), 1) << "the child stopped reporting in run " << run;
      char buffer[256];
      auto n = read(out[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "the child ended in run " << run;
      pending.append(buffer, static_cast<size_t>(n));
      size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        reported = std::stol(pending.substr(0, newline));
        pending.erase(0, newline + 1);
        ++lines;
      }
    }
    // A random moment from here on: a kill right after a report would always land between
    // saves, never inside one.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Reports already in the pipe count: their saves had returned.
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
      pending.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      reported = std::stol(pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }

    std::string problem;
    auto ledger = inspect(path, &problem);
    ASSERT_TRUE(ledger) << problem << " after run " << run;
    ASSERT_TRUE(problem.empty()) << problem << " after run " << run;
    // Every reported save is there; at most the one in flight is there unreported.
    ASSERT_GE(ledger->number, reported) << "run " << run;
    ASSERT_LE(ledger->number, reported + 1) << "run " << run;
    reported = ledger->number;
    if (ledger->number > 0) {
      ASSERT_EQ(ledger->summary,
                "count=" + std::to_string(ledger->count) + ";sum=" + std::to_string(ledger->sum))
          << "half a save after run " << run;
    }
  }
  EXPECT_GT(reported, kKills / 2);
}

}  // namespace
