// Two quillos on one data folder at once: both succeed, or one says it is busy; no task is
// ever lost.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "QuilloTestSupport.h"

namespace {

using QuilloConcurrencyTest = QuilloProgramTest;

constexpr int kExitBusy = 75;

TEST_F(QuilloConcurrencyTest, AddingFiveHundredTasksWhileListingLosesNone) {
  // Both start on an empty folder, so both also race to set the store up.
  std::string titles;
  for (int i = 0; i < 500; ++i) titles += "task " + std::to_string(i) + "\n";
  quillo::ChildResult adder;
  std::vector<quillo::ChildResult> listings(5);
  {
    std::thread adding([&] { adder = run({"--json", "add", "--stdin"}, titles); });
    std::thread listing([&] {
      for (auto& result : listings) result = run({"--json", "tasks", "--smart", "inbox"});
    });
    adding.join();
    listing.join();
  }
  auto succeededOrBusy = [](const quillo::ChildResult& result) {
    if (result.exitCode == kExitBusy)
      EXPECT_NE(result.err.find("busy"), std::string::npos) << result.err;
    else
      EXPECT_EQ(result.exitCode, 0) << result.err;
  };
  succeededOrBusy(adder);
  for (const auto& result : listings) {
    succeededOrBusy(result);
    if (result.exitCode != 0) continue;
    // A listing sees all of the batch or none of it.
    auto seen = boost::json::parse(result.out).as_array().size();
    EXPECT_TRUE(seen == 0 || seen == 500) << seen;
  }
  auto inbox = json({"tasks", "--smart", "inbox"});
  EXPECT_EQ(inbox.as_array().size(), adder.exitCode == 0 ? 500u : 0u);
  // One user, one set of starter lists, whoever came first.
  EXPECT_EQ(json({"lists"}).as_array().size(), 6u);
}

TEST_F(QuilloConcurrencyTest, AFolderHeldTooLongGivesABusyErrorAndChangesNothing) {
  ok({"lists"});
  auto lockPath = dataDir_ / "data" / "Quillo" / "quillo.lock";
  int fd = open(lockPath.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  extraEnvironment_["QUILLO_LOCK_WAIT"] = "0.3";
  auto result = run({"add", "Never saved"});
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(result.exitCode, kExitBusy);
  EXPECT_NE(result.err.find("busy"), std::string::npos) << result.err;
  EXPECT_TRUE(json({"tasks"}).as_array().empty());
}

}  // namespace
