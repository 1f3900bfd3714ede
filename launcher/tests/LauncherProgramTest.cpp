// The launcher program itself, installed into a real bundle tree, against a stand-in main
// application.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "LauncherTestSupport.h"
#include "QLWorkspace.h"

namespace quillo::launcher {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The build passes these three paths in as macros; BundleTree copies the files, so the originals
// are not touched.
const fs::path kLauncher = QL_TEST_LAUNCHER_EXECUTABLE;
const fs::path kFakeApplication = QL_TEST_FAKE_APPLICATION;
const fs::path kLauncherInfoPlist = QL_TEST_LAUNCHER_INFO_PLIST;
constexpr const char* kMainIdentifier = "com.fernhollow.quillodesktop";

// root/Main.app/Contents/{Info.plist, MacOS/Quillo, MacOS/hold}
// root/Main.app/Contents/A/B/quillo-helper-nsb.app/Contents/{Info.plist, MacOS/quillo-helper-nsb}
class BundleTree {
 public:
  // The members are built before this body runs, so the session lock is already held when the
  // running applications are listed. One with the main identifier would keep the launcher from
  // launching and spoil the expected outcomes.
  BundleTree() {
    for (const QLRunningApplication& app : QLWorkspace::sharedWorkspace().runningApplications()) {
      EXPECT_NE(app.bundleIdentifier, kMainIdentifier)
          << "the main application already runs in this session (process " << app.processIdentifier
          << ", " << app.bundlePath << "): quit it to run these tests";
    }
    writeInfoPlist(mainBundle(), kMainIdentifier);
    mainExecutable_ = installExecutable(mainBundle(), "Quillo", kFakeApplication);
    // The FIFO keeps a launched fake application alive after it has written its record. Without it
    // the process could be gone, or a zombie, by the time expectOutcome() looks at the children.
    EXPECT_EQ(::mkfifo(hold().c_str(), 0600), 0);
    const fs::path launcherBundle = mainBundle() / "Contents/A/B/quillo-helper-nsb.app";
    fs::create_directories(launcherBundle / "Contents");
    fs::copy_file(kLauncherInfoPlist, launcherBundle / "Contents/Info.plist");
    launcher_ = installExecutable(launcherBundle, "quillo-helper-nsb", kLauncher);
  }

  const fs::path& root() const { return folder_.path(); }
  const fs::path& launcher() const { return launcher_; }
  const fs::path& mainExecutable() const { return mainExecutable_; }

  fs::path mainBundle() const { return folder_.path() / "Main.app"; }
  fs::path hold() const { return mainExecutable_.parent_path() / "hold"; }

  // Another bundle with the given identifier, its application running until the test ends.
  void startLookalike(const std::string& identifier) {
    const fs::path bundle = folder_.path() / "Lookalike.app";
    // Binary here, XML for the main bundle: in the row where the lookalike bears the main
    // identifier, the launcher must get it from this form to hold back.
    writeInfoPlist(bundle, identifier, PlistForm::kBinary);
    running_.push_back(
        std::make_unique<StayingProcess>(installExecutable(bundle, "Lookalike", kFakeApplication)));
  }
  void startMainApplication() {
    // Started with "--stay", the application writes no launch record, so expectOutcome(false) can
    // still demand that there be none.
    running_.push_back(std::make_unique<StayingProcess>(mainExecutable_));
  }

  // Runs the launcher; it must quit at once, successfully and silently.
  void runLauncher(const fs::path& how, bool closeStreams = false) {
    // runProgram() reads until the output is closed by all who hold it. A launched application
    // stays on the FIFO, so if it had inherited the launcher's output this call would run into the
    // deadline and fail.
    ProgramResult result = runProgram(how, {}, {}, closeStreams);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << "status " << result.status;
    EXPECT_EQ(result.output, "");
  }

  // After the launcher quit: what is left here is the staying processes and, when it
  // launched, the main application, still held (it did not wait for it) and never a zombie.
  void expectOutcome(bool launched) {
    std::set<pid_t> expected;
    for (const auto& process : running_) expected.insert(process->pid());
    pid_t application = -1;
    if (launched) {
      // The record appears by a rename, so once it is listed it is complete. The launcher may quit
      // before that, hence the wait.
      ASSERT_TRUE(waitUntil([&] { return !launchRecords(mainExecutable_.parent_path()).empty(); }))
          << "the main application was not started";
      auto records = launchRecords(mainExecutable_.parent_path());
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0]["exe"], (mainBundle() / "Contents/MacOS/Quillo").string());
      application = std::stoi(records[0]["pid"]);
      // With the launcher gone, its orphan is adopted by this process, so it must show up among
      // the children below.
      expected.insert(application);
    } else {
      // Checked without waiting: an application started but not yet recorded would still turn up
      // as an unexpected child below.
      EXPECT_TRUE(launchRecords(mainExecutable_.parent_path()).empty());
    }
    std::set<pid_t> children;
    for (const ChildProcess& child : currentChildren()) {
      EXPECT_NE(child.state, 'Z') << "zombie " << child.pid;
      children.insert(child.pid);
    }
    // Comparing whole sets catches both a missing process and an extra one left behind.
    EXPECT_EQ(children, expected);
    if (launched) {
      // Released only after the comparison, since the application exits as soon as the FIFO is
      // opened and closed.
      ASSERT_TRUE(releaseHold(hold()));
      EXPECT_TRUE(reapWithin(application));
    }
  }

 private:
  // Declared first, so it is taken before anything else is set up and released last, after the
  // adopted children are killed and reaped.
  SessionLock lock_;
  AdoptedChildren adopted_;  // made before any process, gone after all
  TemporaryFolder folder_;
  fs::path mainExecutable_;
  fs::path launcher_;
  // Declared last and so destroyed first: the staying processes end and are reaped by their own
  // objects before the folder goes and before adopted_ kills what is left.
  std::vector<std::unique_ptr<StayingProcess>> running_;
};

TEST(LauncherProgramTest, StartsTheMainApplicationOnlyWhenItDoesNotRun) {
  enum class Running { kNothing, kMain, kLookalike };
  const struct {
    const char* name;
    Running running;
    // Read only in kLookalike rows; it is null elsewhere and must not reach startLookalike(),
    // which makes a string of it.
    const char* lookalikeIdentifier;
    bool launches;
  } cases[] = {
      {"nothing runs", Running::kNothing, nullptr, true},
      {"the main application runs from its bundle", Running::kMain, nullptr, false},
      {"another bundle with the main identifier runs", Running::kLookalike, kMainIdentifier, false},
      {"identifier differing only in letter case", Running::kLookalike,
       "com.fernhollow.QuilloDesktop", true},
      {"unrelated application runs", Running::kLookalike, "org.example.other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row: the destructor clears processes, files and the lock before the next
    // row takes them again.
    BundleTree tree;
    if (c.running == Running::kMain) tree.startMainApplication();
    if (c.running == Running::kLookalike) tree.startLookalike(c.lookalikeIdentifier);
    tree.runLauncher(tree.launcher());
    tree.expectOutcome(c.launches);
  }
}

TEST(LauncherProgramTest, QuitsAtOnceWhenTheMainApplicationIsMissing) {
  BundleTree tree;
  // Only the executable goes; the bundle and its Info.plist stay. The launcher must still exit
  // with 0 and print nothing, as runLauncher() checks.
  fs::remove(tree.mainExecutable());
  tree.runLauncher(tree.launcher());
  EXPECT_TRUE(currentChildren().empty());
}

// The bundle is found from the launcher's real path, whatever started it.
TEST(LauncherProgramTest, FindsTheMainApplicationWhenStartedThroughALink) {
  BundleTree tree;
  // The link lies outside Main.app, so a search starting from the link's own path would not meet
  // the bundle.
  const fs::path link = tree.root() / "bin" / "quillo-helper-nsb";
  fs::create_directories(link.parent_path());
  fs::create_symlink(tree.launcher(), link);
  tree.runLauncher(link);
  tree.expectOutcome(true);
}

// With descriptors 0 to 2 closed, the first files the launcher opens can receive those very
// numbers; the launch has to work all the same.
TEST(LauncherProgramTest, LaunchesWhenStartedWithoutStandardStreams) {
  BundleTree tree;
  tree.runLauncher(tree.launcher(), /*closeStreams=*/true);
  tree.expectOutcome(true);
}

TEST(LauncherProgramTest, AnArgumentBesideAnOptionIsRefusedWithoutLaunching) {
  BundleTree tree;
  const struct {
    std::vector<std::string> arguments;
    const char* named;
  } cases[] = {
      {{"--bogus", "--help"}, "'--bogus'"},
      {{"--register-login-item", "extra"}, "'extra'"},
      {{"extra", "--unregister-login-item"}, "'extra'"},
  };
  for (const auto& c : cases) {
    // The configuration folder points into the tree, so a registration by mistake would land
    // there, where the check after the loop finds it, and not in the user's own settings.
    ProgramResult result =
        runProgram(tree.launcher(), c.arguments, {{"XDG_CONFIG_HOME", tree.root() / "config"}});
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 2) << c.named;
    EXPECT_NE(result.output.find("unexpected argument " + std::string(c.named)), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("usage: quillo-helper-nsb"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(tree.root() / "config"));
  // One check covers all three runs: none of them may have left a record or a child.
  tree.expectOutcome(false);
}

// A session manager or an autostart entry that adds an argument must not stop the start at
// login: the launcher names what it ignores, once, and launches.
TEST(LauncherProgramTest, LaunchesWhenStartedWithArgumentsItDoesNotKnow) {
  const struct {
    std::vector<std::string> arguments;
    const char* warning;
  } cases[] = {
      {{"--bogus"}, "quillo-helper-nsb: ignoring unexpected argument '--bogus'\n"},
      {{"-psn_0_12345", "%U"},
       "quillo-helper-nsb: ignoring unexpected arguments '-psn_0_12345' '%U'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    BundleTree tree;
    ProgramResult result = runProgram(tree.launcher(), c.arguments);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << "status " << result.status;
    // Equality with the whole output, not a search, proves that the warning comes once and that
    // nothing else is printed.
    EXPECT_EQ(result.output, c.warning);
    tree.expectOutcome(true);
  }
}

}  // namespace
}  // namespace quillo::launcher
