/*
 * Tests QLWorkspace against real processes. The listing test starts copies of a fake application
 * from several kinds of folder and looks each one up by pid in a single snapshot. The launch tests
 * start such a copy through launchApplication() and judge it from two sides: the record the
 * application leaves beside its executable, and the children this process has afterwards.
 * AdoptedChildren has to be in place before a launch, since it is what makes an orphaned
 * application show up among those children.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "LauncherTestSupport.h"
#include "QLWorkspace.h"

namespace quillo::launcher {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const fs::path kFakeApplication = QL_TEST_FAKE_APPLICATION;

// The pointer leads into the caller's vector and holds only while that vector is unchanged;
// nullptr says the process is not listed, which some rows expect.
const QLRunningApplication* findProcess(const std::vector<QLRunningApplication>& applications,
                                        pid_t pid) {
  auto found = std::find_if(applications.begin(), applications.end(),
                            [pid](const auto& app) { return app.processIdentifier == pid; });
  return found == applications.end() ? nullptr : &*found;
}

TEST(WorkspaceTest, ListsProcessesRunningFromBundlesWithTheirIdentifiers) {
  TemporaryFolder folder;
  const fs::path& root = folder.path();
  writeInfoPlist(root / "Xml.app", "org.example.xml", PlistForm::kXml);
  writeInfoPlist(root / "Binary.app", "org.example.binary", PlistForm::kBinary);
  writeInfoPlist(root / "Removed.app", "org.example.removed");
  const fs::path xml = installExecutable(root / "Xml.app", "xml", kFakeApplication);
  const fs::path binary = installExecutable(root / "Binary.app", "binary", kFakeApplication);
  const fs::path bare = installExecutable(root / "Bare.app", "bare", kFakeApplication);
  const fs::path removed = installExecutable(root / "Removed.app", "removed", kFakeApplication);
  const fs::path plain = root / "plain" / "tool";
  fs::create_directories(plain.parent_path());
  fs::copy_file(kFakeApplication, plain);
  const fs::path link = root / "xml-link";
  fs::create_symlink(xml, link);

  StayingProcess xmlProcess(xml);
  StayingProcess binaryProcess(binary);
  StayingProcess bareProcess(bare);
  StayingProcess removedProcess(removed);
  StayingProcess plainProcess(plain);
  StayingProcess linkedProcess(link);
  // Replaced or removed while it runs, as an update in place does: it still runs.
  fs::remove(removed);

  // Taken once, after all the starts and the removal, so that the rows are judged against the same
  // moment.
  const std::vector<QLRunningApplication> running =
      QLWorkspace::sharedWorkspace().runningApplications();
  const struct {
    const char* name;
    pid_t pid;
    std::optional<fs::path> bundle;  // nothing: not listed
    fs::path executable;
    std::optional<std::string> identifier;
  } cases[] = {
      {"xml Info.plist", xmlProcess.pid(), root / "Xml.app", xml, "org.example.xml"},
      {"binary Info.plist", binaryProcess.pid(), root / "Binary.app", binary, "org.example.binary"},
      {"bundle without Info.plist", bareProcess.pid(), root / "Bare.app", bare, std::nullopt},
      {"executable removed while running", removedProcess.pid(), root / "Removed.app", removed,
       "org.example.removed"},
      {"started through a link", linkedProcess.pid(), root / "Xml.app", xml, "org.example.xml"},
      {"not in a bundle", plainProcess.pid(), std::nullopt, plain, std::nullopt},
      {"this test", ::getpid(), std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const QLRunningApplication* app = findProcess(running, c.pid);
    if (!c.bundle) {
      EXPECT_EQ(app, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(app, nullptr) << c.name;
    EXPECT_EQ(app->bundlePath, c.bundle->string()) << c.name;
    // Linux adds " (deleted)" to the /proc exe link of a removed program; the path expected here
    // is without it. For the process started through a link it is the link's target.
    EXPECT_EQ(app->executablePath, c.executable.string()) << c.name;
    EXPECT_EQ(app->bundleIdentifier, c.identifier) << c.name;
  }
  EXPECT_TRUE(std::is_sorted(running.begin(), running.end(), [](const auto& a, const auto& b) {
    return a.processIdentifier < b.processIdentifier;
  }));
}

// One launch, checked from the launched program's own record.
void expectDetachedLaunch(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  // The launch returns without waiting for the application, so its record may not be there yet.
  ASSERT_TRUE(waitUntil([&] { return launchRecords(folder).size() == 1; }))
      << "the application never recorded its start";
  auto record = launchRecords(folder).front();
  EXPECT_EQ(record["exe"], executable.string());
  EXPECT_EQ(record["argc"], "1");
  EXPECT_EQ(record["argv0"], executable.string());
  const std::string pid = record["pid"];
  // A process that calls setsid() gets a session id equal to its pid, so passing both checks takes
  // a further fork: if 500 calls setsid() and forks 501, the application records sid 500 and pid
  // 501.
  EXPECT_NE(record["sid"], std::to_string(::getsid(0))) << "still in the caller's session";
  EXPECT_NE(record["sid"], pid) << "a session leader can acquire a controlling terminal";
  EXPECT_EQ(record["fd0"], "/dev/null");
  EXPECT_EQ(record["fd1"], "/dev/null");
  EXPECT_EQ(record["fd2"], "/dev/null");
  EXPECT_EQ(record["fds"], "0,1,2") << "descriptors of the caller leaked into the application";
  EXPECT_EQ(record["cwd"], "/");
  EXPECT_EQ(record["tty"], "no");
}

TEST(WorkspaceTest, LaunchStartsADetachedProcessAndReturnsWithoutWaitingForIt) {
  AdoptedChildren adopted;
  TemporaryFolder folder;
  const fs::path executable =
      installExecutable(folder.path() / "Main.app", "Quillo", kFakeApplication);
  const fs::path hold = executable.parent_path() / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  // Open without close-on-exec, as careless host code might leave one.
  const int stray = ::open("/dev/null", O_RDONLY);
  // A stray at 0, 1 or 2 would be hidden by the redirection to /dev/null; from 3 up, a leak shows
  // in the record as an extra number, as in 0,1,2,3.
  ASSERT_GE(stray, 3);

  EXPECT_TRUE(QLWorkspace::sharedWorkspace().launchApplication(executable));
  ::close(stray);
  expectDetachedLaunch(executable);

  // The application still waits on its hold: the launch did not wait for it. It is adopted
  // here, so the process between was gone when the launch returned, and it left no zombie.
  const pid_t pid = std::stoi(launchRecords(executable.parent_path()).front()["pid"]);
  const std::vector<ChildProcess> children = currentChildren();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].pid, pid);
  EXPECT_NE(children[0].state, 'Z');

  ASSERT_TRUE(releaseHold(hold));
  // Having adopted the application, this process must also collect it; left unreaped, it would
  // stay a zombie and still count as a child below.
  EXPECT_TRUE(reapWithin(pid));
  EXPECT_TRUE(currentChildren().empty());
}

TEST(WorkspaceTest, LaunchFailuresReturnFalseAndLeaveNoProcess) {
  AdoptedChildren adopted;
  TemporaryFolder folder;
  const fs::path& root = folder.path();
  const fs::path notExecutable = root / "not-executable";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  // Even root cannot execute a file that has no execute bit at all, so this case does not depend
  // on who runs the tests.
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path noFormat = root / "no-format";
  std::ofstream(noFormat) << "neither a script nor a program\n";
  // With the execute bit set, only the content is wrong and execve() fails with ENOEXEC. The
  // execvp() family would then hand the file to a shell, which must not pass for a launch.
  fs::permissions(noFormat, fs::perms::owner_all);
  fs::create_directories(root / "folder.app");

  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", (root / "Main.app/Contents/MacOS/Quillo").string()},
      {"not executable", notExecutable.string()},
      {"no executable format", noFormat.string()},
      {"a folder", (root / "folder.app").string()},
      {"relative", "Main.app/Contents/MacOS/Quillo"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(QLWorkspace::sharedWorkspace().launchApplication(c.path)) << c.name;
    // Looked at without any waiting: a failed launch must have reaped its process by the time it
    // returns.
    EXPECT_TRUE(currentChildren().empty()) << c.name << ": a process was left behind";
  }
}

// A host that ignores SIGCHLD has its children reaped by the kernel; the launch must still
// tell success from failure.
TEST(WorkspaceTest, LaunchReportsTheOutcomeWhenTheCallerIgnoresChildSignals) {
  AdoptedChildren adopted;
  TemporaryFolder folder;
  const fs::path executable =
      installExecutable(folder.path() / "Main.app", "Quillo", kFakeApplication);
  // While SIGCHLD is ignored, waitpid() ends with ECHILD once the children are gone and yields no
  // exit status, so the outcome has to reach the caller another way.
  ASSERT_NE(::signal(SIGCHLD, SIG_IGN), SIG_ERR);
  const bool missing =
      QLWorkspace::sharedWorkspace().launchApplication((folder.path() / "Missing").string());
  const bool launched = QLWorkspace::sharedWorkspace().launchApplication(executable);
  ::signal(SIGCHLD, SIG_DFL);
  EXPECT_FALSE(missing);
  EXPECT_TRUE(launched);
  EXPECT_TRUE(waitUntil([&] { return launchRecords(executable.parent_path()).size() == 1; }));
}

// Started at login without standard streams, the launcher's own descriptors take 0, 1 and 2.
TEST(WorkspaceTest, LaunchWorksForACallerWithoutStandardStreams) {
  AdoptedChildren adopted;
  TemporaryFolder folder;
  const fs::path executable =
      installExecutable(folder.path() / "Main.app", "Quillo", kFakeApplication);
  int saved[3];
  // The copies go to 10 or above, clear of the low numbers, and are close-on-exec so that they
  // stay out of the application's fds record. A stream that was already closed gives -1 and is
  // skipped when restoring.
  for (int fd = 0; fd <= 2; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  // From here the lowest free numbers are 0, 1 and 2. A pipe opened next gets 0 and 1, the very
  // numbers the application needs for /dev/null.
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  const bool missing =
      QLWorkspace::sharedWorkspace().launchApplication((folder.path() / "Missing").string());
  const bool launched = QLWorkspace::sharedWorkspace().launchApplication(executable);
  // The streams come back before any check runs, because a failing check prints to them; until
  // then the results wait in the two variables.
  for (int fd = 0; fd <= 2; ++fd) {
    if (saved[fd] >= 0) {
      ::dup2(saved[fd], fd);
      ::close(saved[fd]);
    }
  }
  EXPECT_FALSE(missing);
  EXPECT_TRUE(launched);
  expectDetachedLaunch(executable);
}

}  // namespace
}  // namespace quillo::launcher
