// quillo sync, push and status on the terminal program's side: the folder's server setting,
// the refusal without an account, and what status tells of the sync. The syncs themselves, with
// an account against the substitute service, are tested in tests/e2e.
#include "QuilloTestSupport.h"

namespace {

using QuilloSyncCommandsTest = QuilloProgramTest;

TEST_F(QuilloSyncCommandsTest, TheServerIsASettingOfTheFolder) {
  EXPECT_TRUE(json({"status"}).at("server").is_null());
  EXPECT_EQ(json({"--server", "http://127.0.0.1:4567/", "status"}).at("server"),
            "http://127.0.0.1:4567");
  // Kept for later commands of the folder, and for this folder only.
  EXPECT_EQ(json({"lists"}).as_array().size(), 6u);
  EXPECT_EQ(json({"status"}).at("server"), "http://127.0.0.1:4567");
  EXPECT_TRUE(runIn(root_ / "other", {"--json", "status"}).out.find("\"server\":null") !=
              std::string::npos);
  // A refused URL changes nothing.
  auto refused = run({"--server", "http://203.0.113.7:80", "status"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("its host must be this computer"), std::string::npos) << refused.err;
  EXPECT_EQ(json({"status"}).at("server"), "http://127.0.0.1:4567");
  EXPECT_EQ(json({"--server", "https://localhost:9", "status"}).at("server"),
            "https://localhost:9");
  EXPECT_NE(ok({"status"}).find("server      https://localhost:9"), std::string::npos);
}

TEST_F(QuilloSyncCommandsTest, WithoutAnAccountThereIsNothingToSyncWith) {
  made({"add", "Stays here"});
  const std::string before = boost::json::serialize(json({"tasks"}));
  for (const char* command : {"sync", "push"}) {
    auto refused = run({"--server", "http://127.0.0.1:9", command});
    EXPECT_EQ(refused.exitCode, 1) << command;
    EXPECT_EQ(refused.out, "") << command;
    EXPECT_EQ(refused.err,
              "quillo: a sync needs an account, and this folder's user has none: it is "
              "unregistered, and its lists and tasks stay on this computer\n")
        << command;
  }
  EXPECT_EQ(boost::json::serialize(json({"tasks"})), before);
}

TEST_F(QuilloSyncCommandsTest, StatusTellsWhatWaitsToBeSent) {
  made({"add", "One"});
  made({"add", "Two", "--list", "l1"});
  auto status = json({"status"});
  EXPECT_EQ(status.at("unsynced_tasks"), 2);
  EXPECT_TRUE(status.at("unsynced_other_records").is_number());
  EXPECT_TRUE(status.at("last_sync").is_null());
  const std::string shown = ok({"status"});
  EXPECT_NE(shown.find("last sync   never"), std::string::npos) << shown;
  EXPECT_NE(shown.find("unsynced    everything (no account to sync with)"), std::string::npos)
      << shown;
}

}  // namespace
