/*
 * Checks how the base folders are worked out from the environment. A table sets or unsets one
 * variable per case and compares the path returned, and a second test covers a missing HOME. Both
 * tests change the process environment, so they begin with a temporary home.
 */
#include "platform/FHPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "FHTemporaryHome.h"

TEST(FHPathsTest, BaseFoldersFollowTheEnvironmentAndFallBackUnderHome) {
  FHTemporaryHome home;
  // Replaces the HOME that the temporary home has just set, so the fallback cases have a fixed
  // prefix to compare with.
  setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* variable;
    const char* value;  // nullptr: unset
    std::filesystem::path (*folder)();
    const char* expected;
  };
  // An empty or relative value counts as unset: "relative/config" gives /home/someone/.config.
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "/x/config", FHPaths::configHome, "/x/config"},
      {"XDG_CONFIG_HOME", nullptr, FHPaths::configHome, "/home/someone/.config"},
      {"XDG_CONFIG_HOME", "", FHPaths::configHome, "/home/someone/.config"},
      {"XDG_CONFIG_HOME", "relative/config", FHPaths::configHome, "/home/someone/.config"},
      {"XDG_DATA_HOME", "/x/data", FHPaths::dataHome, "/x/data"},
      {"XDG_DATA_HOME", nullptr, FHPaths::dataHome, "/home/someone/.local/share"},
      {"XDG_CACHE_HOME", "/x/cache", FHPaths::cacheHome, "/x/cache"},
      {"XDG_CACHE_HOME", nullptr, FHPaths::cacheHome, "/home/someone/.cache"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv(c.variable, c.value, 1);
    } else {
      unsetenv(c.variable);
    }
    EXPECT_EQ(c.folder(), std::filesystem::path(c.expected))
        << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

TEST(FHPathsTest, HomeWithoutTheVariableComesFromThePasswordEntry) {
  FHTemporaryHome home;
  unsetenv("HOME");
  // The result depends on the account that runs the test, so the check is just that it is
  // absolute.
  auto dir = FHPaths::homeDir();
  EXPECT_TRUE(dir.is_absolute()) << dir;
}
