// Data folders: each one a device of its own, and the same data on the next run.
#include <set>

#include "QuilloTestSupport.h"

namespace {

using QuilloDataFoldersTest = QuilloProgramTest;

// Each folder gets a record of its own kind, a task in one and a list in the other, and both are
// looked for from both sides.
TEST_F(QuilloDataFoldersTest, TwoFoldersDoNotSeeEachOthersData) {
  const auto laptop = root_ / "laptop";
  const auto desktop = root_ / "desktop";
  auto inLaptop = runIn(laptop, {"--json", "add", "Only on the laptop"});
  ASSERT_EQ(inLaptop.exitCode, 0) << inLaptop.err;
  auto inDesktop = runIn(desktop, {"--json", "list", "add", "Only on the desktop"});
  ASSERT_EQ(inDesktop.exitCode, 0) << inDesktop.err;

  // Fresh runs read the folders back, so what they show was saved and not merely held by the run
  // that added it.
  auto laptopTasks = runIn(laptop, {"tasks"});
  auto desktopTasks = runIn(desktop, {"tasks"});
  EXPECT_NE(laptopTasks.out.find("Only on the laptop"), std::string::npos);
  EXPECT_EQ(desktopTasks.out.find("Only on the laptop"), std::string::npos) << desktopTasks.out;
  EXPECT_EQ(runIn(laptop, {"lists"}).out.find("Only on the desktop"), std::string::npos);
  EXPECT_NE(runIn(desktop, {"lists"}).out.find("Only on the desktop"), std::string::npos);
  // Everything of a folder lives below it; nothing went to the home folder.
  for (const auto& folder : {laptop, desktop})
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "Quillo" / "FHModel.sqlite"));
  // The names are compared as a whole set, so any stray entry beside the two folders fails the
  // test, even a hidden one.
  std::set<std::string> inHome;
  for (const auto& entry : std::filesystem::directory_iterator(root_))
    inHome.insert(entry.path().filename().string());
  EXPECT_EQ(inHome, (std::set<std::string>{"laptop", "desktop"}));
}

TEST_F(QuilloDataFoldersTest, ASecondRunFindsWhatTheFirstOneSaved) {
  const std::string list = made({"list", "add", "Garden"});
  const std::string task = made({"add", "Plant the tulips", "--list", list, "--due", "2031-10-01",
                                 "--star", "--note", "before the frost"});
  json({"settings", "inbox_name", "Someday"});
  auto again = json({"tasks", "--list", list});
  // Stops the test when the list is empty or holds a second task, as record 0 is read right after.
  ASSERT_EQ(again.as_array().size(), 1u);
  const auto& stored = again.at(0);
  EXPECT_EQ(stored.at("id"), boost::json::value(task));
  EXPECT_EQ(stored.at("title"), "Plant the tulips");
  EXPECT_EQ(stored.at("due"), "2031-10-01");
  EXPECT_EQ(stored.at("starred"), true);
  EXPECT_EQ(stored.at("note"), "before the frost");
  EXPECT_EQ(json({"settings", "inbox_name"}).at("inbox_name"), "Someday");
  // The ids stay the records' own.
  EXPECT_EQ(json({"done", task}).at("id"), boost::json::value(task));
}

TEST_F(QuilloDataFoldersTest, TheEnvironmentVariableNamesTheFolderToo) {
  extraEnvironment_["QUILLO_DATA_DIR"] = (root_ / "from-environment").string();
  // No folder is given on the command line here, which leaves the variable to decide.
  auto added = runBare({"add", "Via the environment"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // Reading the same folder by its path shows that the task really landed there, and not in some
  // default place.
  auto listed = runIn(root_ / "from-environment", {"tasks"});
  EXPECT_NE(listed.out.find("Via the environment"), std::string::npos) << listed.out;
  // --data-dir wins over the variable.
  EXPECT_EQ(run({"tasks"}).out.find("Via the environment"), std::string::npos);
}

TEST_F(QuilloDataFoldersTest, WithoutAFolderTheXDGFoldersAreUsed) {
  // Both variables point below the test's own root, which keeps the user's real folders out of the
  // run.
  extraEnvironment_["XDG_DATA_HOME"] = (root_ / "xdg-data").string();
  extraEnvironment_["XDG_CONFIG_HOME"] = (root_ / "xdg-config").string();
  auto added = runBare({"add", "In the XDG folders"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // The `Quillo` folder lies directly below the XDG data folder; with a data folder of quillo's
  // own there is a `data` level in between.
  EXPECT_TRUE(std::filesystem::exists(root_ / "xdg-data" / "Quillo" / "FHModel.sqlite"));
  // `.local/share` in the home folder is the default when `XDG_DATA_HOME` is unset, so its absence
  // shows that the variable was followed.
  EXPECT_FALSE(std::filesystem::exists(root_ / ".local"));
}

}  // namespace
