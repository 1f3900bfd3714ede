/*
 * Checks parseCommandLine on its own, without starting a server. A table of argument lists covers
 * accepted flags, missing values, values out of range and unknown flags, and a second part looks
 * at the values that end up in the options.
 */
#include <gtest/gtest.h>

#include "Options.h"

namespace devserver {
namespace {

TEST(CommandLineTest, FlagsAreReadOrRefused) {
  struct Case {
    std::vector<std::string> args;
    bool valid;
  };
  const Case cases[] = {
      {{}, true},
      {{"--port", "0", "--db", "/tmp/x.db", "--allow-test-identities"}, true},
      {{"--fail-rate", "0.25", "--batch-op-fail-rate", "1", "--truncate-rate", "0", "--drop-rate",
        "0.5", "--latency-ms", "20", "--fault-seed", "9"},
       true},
      {{"--ratelimit-soft", "30", "--ratelimit-hard", "1.5", "--client-status", "deprecated"},
       true},
      {{"--admin-token", "abcdefgh", "--password-hash", "min", "--threads", "4"}, true},
      {{"--port", "70000"}, false},
      {{"--port"}, false},
      {{"--fail-rate", "1.5"}, false},
      {{"--fail-rate", "half"}, false},
      {{"--latency-ms", "-1"}, false},
      {{"--admin-token", "short"}, false},
      {{"--password-hash", "none"}, false},
      {{"--client-status", "ok\nX: y"}, false},
      {{"--verbose"}, false},
  };
  for (const auto& c : cases) {
    auto result = parseCommandLine(c.args);
    EXPECT_EQ(result.options.has_value(), c.valid) << (c.args.empty() ? "" : c.args[0]);
    // Options and error exclude each other: a refusal must carry a message, because main prints
    // it.
    EXPECT_EQ(result.error.empty(), c.valid) << result.error;
  }
  auto o = parseCommandLine({"--fail-rate", "0.25", "--admin-token", "abcdefgh", "--db", "f.db"});
  ASSERT_TRUE(o.options);
  EXPECT_EQ(o.options->faults.failRate, 0.25);
  // Giving a token is enough to turn admin mode on; "--admin" was not passed.
  EXPECT_TRUE(o.options->adminEnabled);
  EXPECT_EQ(o.options->adminToken, "abcdefgh");
  EXPECT_EQ(o.options->dbPath, "f.db");
  EXPECT_FALSE(o.options->allowTestIdentities);
  EXPECT_TRUE(parseCommandLine({"--help"}).help);
}

}  // namespace
}  // namespace devserver
