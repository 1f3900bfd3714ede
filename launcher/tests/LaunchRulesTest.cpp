/*
 * Checks the launcher's path and launch decisions against tables of literal inputs, starting no
 * process itself. Paths are first split and joined on their own, then whole ones are followed both
 * ways: from the launcher's bundle to the main executable, and from an executable to the bundle
 * around it. The last test fixes which running applications hold back a launch. Rows are checked
 * with EXPECT, so a failing row does not hide those after it.
 */
#include <gtest/gtest.h>

#include "QLAppDelegate.h"
#include "QLBundle.h"
#include "QLPath.h"

namespace quillo::launcher {
namespace {

using Components = std::vector<std::string>;

// A leading slash becomes a component of its own, while repeated or trailing slashes add none:
// "//doubled//slashes/" gives "/", "doubled" and "slashes". Spaces and backslashes do not
// separate.
TEST(PathTest, SplitsIntoComponents) {
  const struct {
    const char* path;
    Components components;
  } cases[] = {
      {"/Applications/Main.app/Contents", {"/", "Applications", "Main.app", "Contents"}},
      {"/", {"/"}},
      {"", {}},
      {"relative/path", {"relative", "path"}},
      {"//doubled//slashes/", {"/", "doubled", "slashes"}},
      {"/with space/and\\backslash", {"/", "with space", "and\\backslash"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathComponents(c.path), c.components) << c.path;
  }
}

// Empty components vanish and a "/" inside the list adds no second slash, so {"/", "", "a"} gives
// "/a" and {"a", "/", "b"} gives "a/b".
TEST(PathTest, JoinsComponents) {
  const struct {
    Components components;
    const char* path;
  } cases[] = {
      {{"/", "Applications", "Main.app"}, "/Applications/Main.app"},
      {{"/"}, "/"},
      {{}, ""},
      {{"relative", "path"}, "relative/path"},
      {{"/", "", "a"}, "/a"},
      {{"a", "/", "b"}, "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathWithComponents(c.components), c.path);
  }
}

// Dropping the bundle's name and the two folders above it must leave an absolute folder, to which
// MacOS/Quillo is added. "/A/B/quillo-helper-nsb.app" still leaves "/", but
// "/B/quillo-helper-nsb.app" has only two names below the root and gives nothing.
TEST(LaunchRulesTest, MainExecutableLiesThreeLevelsAboveTheLauncherBundle) {
  const struct {
    const char* bundlePath;
    std::optional<std::string> executable;
  } cases[] = {
      {"/Applications/Main.app/Contents/A/B/quillo-helper-nsb.app",
       "/Applications/Main.app/Contents/MacOS/Quillo"},
      {"/Applications/Main.app/Contents/A/B/quillo-helper-nsb.app/",
       "/Applications/Main.app/Contents/MacOS/Quillo"},
      {"/opt/My Apps/Quillo.app/Contents/Library/LoginItems/quillo-helper-nsb.app",
       "/opt/My Apps/Quillo.app/Contents/MacOS/Quillo"},
      // Only the root is left above the launcher's folders: still an absolute path.
      {"/A/B/quillo-helper-nsb.app", "/MacOS/Quillo"},
      // Too shallow or relative: no answer rather than one relative to the working folder.
      {"/B/quillo-helper-nsb.app", std::nullopt},
      {"/quillo-helper-nsb.app", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"Main.app/Contents/A/B/quillo-helper-nsb.app", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QLAppDelegate::mainApplicationExecutablePath(c.bundlePath), c.executable)
        << c.bundlePath;
  }
}

// The executable must lie directly in Contents/MacOS, in exactly that letter case, of a folder
// with a name before its ".app", on an absolute path. With nested bundles the innermost wins, as
// the first row shows.
TEST(LaunchRulesTest, FindsTheBundleHoldingAnExecutable) {
  const struct {
    const char* executable;
    std::optional<std::string> bundle;
    const char* bundlePath;  // what a bundle object made from the executable answers
  } cases[] = {
      {"/x/Main.app/Contents/A/B/h.app/Contents/MacOS/h", "/x/Main.app/Contents/A/B/h.app",
       "/x/Main.app/Contents/A/B/h.app"},
      {"/x/Main.app/Contents/MacOS/Quillo", "/x/Main.app", "/x/Main.app"},
      {"/Main.app/Contents/MacOS/Quillo", "/Main.app", "/Main.app"},
      // Not a bundle: the folder holding the executable stands for it.
      {"/usr/bin/quillo-helper-nsb", std::nullopt, "/usr/bin"},
      {"/x/Main/Contents/MacOS/Quillo", std::nullopt, "/x/Main/Contents/MacOS"},
      {"/x/.app/Contents/MacOS/Quillo", std::nullopt, "/x/.app/Contents/MacOS"},
      {"/x/Main.app/Contents/MacOS/Sub/Quillo", std::nullopt, "/x/Main.app/Contents/MacOS/Sub"},
      {"/x/Main.app/contents/macos/Quillo", std::nullopt, "/x/Main.app/contents/macos"},
      {"Main.app/Contents/MacOS/Quillo", std::nullopt, "Main.app/Contents/MacOS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QLBundle::bundlePathContainingExecutable(c.executable), c.bundle) << c.executable;
    // The object has a path either way: without a bundle it falls back to the executable's folder,
    // and isApplicationBundle() tells the two apart.
    const QLBundle bundle(c.executable);
    EXPECT_EQ(bundle.bundlePath(), c.bundlePath) << c.executable;
    EXPECT_EQ(bundle.isApplicationBundle(), c.bundle.has_value()) << c.executable;
  }
}

TEST(LaunchRulesTest, OnlyTheExactIdentifierMarksTheMainApplicationAsRunning) {
  // Process number and paths are the same in each entry, so the identifier alone can decide a row.
  auto app = [](std::optional<std::string> identifier) {
    return QLRunningApplication{42, "/x/A.app/Contents/MacOS/a", "/x/A.app", std::move(identifier)};
  };
  const struct {
    const char* name;
    std::vector<QLRunningApplication> applications;
    bool running;
  } cases[] = {
      {"nothing runs", {}, false},
      {"exact identifier", {app("com.fernhollow.quillodesktop")}, true},
      {"among others",
       {app(std::nullopt), app("org.example.other"), app("com.fernhollow.quillodesktop")},
       true},
      {"letter case differs", {app("com.fernhollow.QuilloDesktop")}, false},
      {"all capitals", {app("COM.FERNHOLLOW.QUILLODESKTOP")}, false},
      {"prefix only", {app("com.fernhollow.quillodesktop.helper")}, false},
      {"trailing space", {app("com.fernhollow.quillodesktop ")}, false},
      {"no identifier", {app(std::nullopt)}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QLAppDelegate::isMainApplicationRunning(c.applications), c.running) << c.name;
  }
}

}  // namespace
}  // namespace quillo::launcher
