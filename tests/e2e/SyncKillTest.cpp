// A device killed (SIGKILL) during a large first sync, at moments around applying and saving
// the service's answer: the store opens whole afterwards, the sync markers never claim more
// than the store holds, and the next sync brings every task.
#include <sqlite3.h>

#include "NamedCase.h"
#include "SyncE2ESupport.h"

namespace e2e {
namespace {

// Enough tasks that applying the answer takes a while, few enough for CI.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kTasks = 4000;
#else
constexpr int kTasks = 20000;
#endif
constexpr int kSeedBatch = 1000;

struct Moment : NamedCase {
  // Whether the markers of the killed run must be missing, or must be there.
  std::optional<bool> markerStored;
};

class SyncKillTest : public SyncE2ETest, public ::testing::WithParamInterface<Moment> {
 protected:
  void SetUp() override {
    SyncE2ETest::SetUp();
    // The moment "answer" is the notice of a changed soft rate limit: the service announces one.
    devserver::ServiceHeaderSettings headers;
    headers.softRateLimit = 1;
    server_->setServiceHeaders(headers);
    token_ = client_->signUp(kEmail).first;
    for (int first = 0; first < kTasks; first += kSeedBatch) {
      json::array ops;
      for (int i = first; i < first + kSeedBatch && i < kTasks; ++i)
        ops.push_back(
            json::object{{"method", "POST"},
                         {"url", "me/tasks"},
                         {"params", json::object{{"title", "Seeded " + std::to_string(i)}}}});
      auto results = client_->batch(token_, std::move(ops));
      ASSERT_EQ(results.size(), static_cast<size_t>(std::min(kSeedBatch, kTasks - first)));
    }
  }

  static std::string integrityOf(const Device& d) {
    const auto file = d.folder() / "data" / "Quillo" / "FHModel.sqlite";
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
  }

  static constexpr const char* kEmail = "large@example.com";
  std::string token_;
};

TEST_P(SyncKillTest, AKilledFirstSyncLeavesAWholeStoreAndTheNextSyncBringsEveryTask) {
  const Moment moment = GetParam();
  Device d = device(moment.name);
  d.logIn(server_->baseURL(), kEmail);

  auto killed = d.device({"sync-killed-at", moment.name});
  ASSERT_EQ(killed.exitCode, 128 + 9) << "not killed at " << moment.name << "\n" << killed.err;

  EXPECT_EQ(integrityOf(d), "ok");
  auto counts = d.deviceJSON({"counts"});  // the store opens
  const auto tasks = counts.at("tasks").to_number<int64_t>();
  const bool marked = counts.at("markers").as_object().contains("me/tasks");
  // A marker says "everything up to here is in the store": never more than was saved.
  if (marked) {
    EXPECT_EQ(tasks, kTasks);
  }
  if (moment.markerStored) {
    EXPECT_EQ(marked, *moment.markerStored);
  }
  if (std::string(moment.name) == "saved") {
    EXPECT_EQ(tasks, kTasks);
  }

  d.ok({"sync"});
  counts = d.deviceJSON({"counts"});
  EXPECT_EQ(counts.at("tasks").to_number<int64_t>(), kTasks);
  EXPECT_EQ(counts.at("tasks_with_remote_id").to_number<int64_t>(), kTasks);
  EXPECT_TRUE(counts.at("markers").as_object().contains("me/tasks"));
  EXPECT_EQ(d.json({"status"}).at("unsynced_tasks").to_number<int64_t>(), 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, SyncKillTest,
                         ::testing::Values(Moment{{"answer"}, false}, Moment{{"saved"}, false},
                                           Moment{{"marked"}, true}),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
