/*
 * Checks login item registration at two levels: helpers called in this process with tables of
 * paths and environment values, and the real launcher run as a child with XDG_CONFIG_HOME pointing
 * into a temporary folder. The round trip compares the entry the launcher wrote with what
 * loginItemExecArgument() gives for the same path, then removes it. The remaining tests expect
 * refusals and look for the reason in the reported text.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "LauncherTestSupport.h"
#include "QLLoginItem.h"

namespace quillo::launcher {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const fs::path kLauncher = QL_TEST_LAUNCHER_EXECUTABLE;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LoginItemTest, QuotesTheExecutableForTheExecLine) {
  const struct {
    const char* path;
    std::optional<std::string> argument;
  } cases[] = {
      {"/opt/Quillo.app/Contents/MacOS/x", R"("/opt/Quillo.app/Contents/MacOS/x")"},
      {"/opt/My Apps/x", R"("/opt/My Apps/x")"},
      // Quoting escapes ", `, $ and \ with a backslash; the file's own escaping then doubles
      // every backslash.
      {"/opt/a\"b/x", R"("/opt/a\\"b/x")"},
      {"/opt/$HOME/x", R"("/opt/\\$HOME/x")"},
      {"/opt/`id`/x", R"("/opt/\\`id\\`/x")"},
      {"/opt/back\\slash/x", R"("/opt/back\\\\slash/x")"},
      {"/opt/100%/x", R"("/opt/100%%/x")"},
      {"/opt/semi;colon & pipe|/x", R"("/opt/semi;colon & pipe|/x")"},
      {"/opt/caf\xC3\xA9/x", "\"/opt/caf\xC3\xA9/x\""},
      {"/opt/new\nline/x", std::nullopt},
      {"/opt/tab\t/x", std::nullopt},
      {"/opt/del\x7f/x", std::nullopt},
  };
  // One backslash in a path ends as four: quoting makes it two, and the file's escaping doubles
  // those. A dollar sign gains one backslash, which becomes two. UTF-8 bytes pass unchanged, while
  // newline, tab and 0x7f give no argument at all.
  for (const auto& c : cases) {
    EXPECT_EQ(loginItemExecArgument(c.path), c.argument) << c.path;
  }
  // A newline would end the Exec line and leave the rest of the path as a line of its own, so the
  // whole entry is refused.
  EXPECT_EQ(loginItemEntry("/opt/new\nline/x"), std::nullopt);
}

TEST(LoginItemTest, FindsTheAutostartFolder) {
  const struct {
    const char* configHome;  // nullptr: unset
    const char* home;
    std::optional<std::string> directory;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/autostart"},
      {nullptr, "/home/u", "/home/u/.config/autostart"},
      {"", "/home/u", "/home/u/.config/autostart"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart"},
  };
  for (const auto& c : cases) {
    // Set but empty differs from unset for getenv(), so both are tried; either one, like a
    // relative path, must fall back to .config under HOME.
    if (c.configHome) {
      ::setenv("XDG_CONFIG_HOME", c.configHome, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(loginItemDirectory(), c.directory) << (c.configHome ? c.configHome : "(unset)");
  }
}

TEST(LoginItemTest, RegistersAndRemovesTheLauncherBundleExecutable) {
  TemporaryFolder folder;
  // The space and the dollar sign put the quoting to use, and the nesting shows that the inner
  // bundle's executable is the one registered.
  const fs::path bundle =
      folder.path() / "My $Apps" / "Quillo.app" / "Contents" / "A" / "B" / "quillo-helper-nsb.app";
  writeInfoPlist(bundle, "com.fernhollow.quillodesktop.helper");
  const fs::path launcher = installExecutable(bundle, "quillo-helper-nsb", kLauncher);
  const fs::path config = folder.path() / "config";
  const fs::path entry = config / "autostart" / kQLLoginItemFileName;
  const std::map<std::string, std::string> environment{{"XDG_CONFIG_HOME", config.string()}};

  // Twice: the second replaces the first in one step and leaves nothing aside.
  for (int round = 0; round < 2; ++round) {
    ProgramResult result = runProgram(launcher, {"--register-login-item"}, environment);
    ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.output;
    EXPECT_EQ(result.output, entry.string() + "\n");
  }
  const std::string text = readFile(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  // The leading newline ties the match to the start of a line, so a longer key that ends in Exec=,
  // such as TryExec=, does not count.
  EXPECT_NE(text.find("\nExec=" + *loginItemExecArgument(launcher.string()) + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
  struct stat info {};
  ASSERT_EQ(::stat(entry.parent_path().c_str(), &info), 0);
  // Under a common umask of 022 a plain mkdir with 0777 gives 0755, so an owner-only folder has to
  // be asked for.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  for (int round = 0; round < 2; ++round) {  // removing what is not there is no error
    ProgramResult result = runProgram(launcher, {"--unregister-login-item"}, environment);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.output;
    EXPECT_FALSE(fs::exists(entry));
  }
}

TEST(LoginItemTest, RefusesToRegisterALauncherOutsideABundle) {
  TemporaryFolder folder;
  const fs::path config = folder.path() / "config";
  ProgramResult result =
      runProgram(kLauncher, {"--register-login-item"}, {{"XDG_CONFIG_HOME", config.string()}});
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1);
  EXPECT_NE(result.output.find("not inside an application bundle"), std::string::npos)
      << result.output;
  EXPECT_FALSE(fs::exists(config));
}

TEST(LoginItemTest, ReportsAnUnwritableFolder) {
  TemporaryFolder folder;
  const fs::path blocker = folder.path() / "config";
  // A regular file in the middle of the path makes creating the folder below it fail even for
  // root, whom permission bits would not stop.
  std::ofstream(blocker) << "a file where the folder should be";
  std::string error;
  EXPECT_FALSE(registerLoginItem("/opt/x", (blocker / "autostart").string(), error));
  EXPECT_NE(error.find(blocker.string()), std::string::npos) << error;
}

}  // namespace
}  // namespace quillo::launcher
