// Test support: quillo run as a user runs it, as its own process, on a data folder of the
// test's own in a private temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "ChildProcess.h"

class QuilloProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillo-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    dataDir_ = root_ / "data";
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  static std::string program() { return QUILLO_PROGRAM; }

  // The environment of every run: nothing of the user's own folders, a fixed language.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env{{"HOME", root_.string()}, {"QUILLO_DATA_DIR", ""},
                                           {"XDG_DATA_HOME", ""},    {"XDG_CONFIG_HOME", ""},
                                           {"XDG_CACHE_HOME", ""},   {"NO_COLOR", ""},
                                           {"LANG", "en_US.UTF-8"},  {"LC_ALL", "en_US.UTF-8"}};
    for (const auto& [name, value] : extraEnvironment_) env[name] = value;
    return env;
  }

  // quillo --data-dir <the test's folder> <arguments>.
  quillo::ChildResult run(std::vector<std::string> arguments,
                          std::optional<std::string> input = std::nullopt) {
    return runIn(dataDir_, std::move(arguments), std::move(input));
  }

  quillo::ChildResult runIn(const std::filesystem::path& dataDir,
                            std::vector<std::string> arguments,
                            std::optional<std::string> input = std::nullopt) {
    arguments.insert(arguments.begin(), {"--data-dir", dataDir.string()});
    return runBare(std::move(arguments), std::move(input));
  }

  // quillo with exactly these arguments.
  quillo::ChildResult runBare(std::vector<std::string> arguments,
                              std::optional<std::string> input = std::nullopt) {
    quillo::ChildOptions options;
    options.environment = environment();
    options.input = std::move(input);
    auto result = quillo::runChild(program(), arguments, options);
    EXPECT_TRUE(result) << "quillo could not be started";
    return result.value_or(quillo::ChildResult{});
  }

  // Runs a command that must succeed without a word on standard error.
  std::string ok(std::vector<std::string> arguments,
                 std::optional<std::string> input = std::nullopt) {
    std::string shown;
    for (const auto& a : arguments) shown += " " + a;
    auto result = run(std::move(arguments), std::move(input));
    EXPECT_EQ(result.exitCode, 0) << "quillo" << shown << "\n" << result.err;
    EXPECT_EQ(result.err, "") << "quillo" << shown;
    return result.out;
  }

  // --json and the document parsed.
  boost::json::value json(std::vector<std::string> arguments,
                          std::optional<std::string> input = std::nullopt) {
    arguments.insert(arguments.begin(), "--json");
    std::string out = ok(std::move(arguments), std::move(input));
    boost::system::error_code error;
    auto value = boost::json::parse(out, error);
    EXPECT_FALSE(error) << "not one JSON document: " << out;
    return value;
  }

  // The id of a record a command made (--json).
  std::string made(std::vector<std::string> arguments) {
    auto value = json(std::move(arguments));
    if (!value.is_object() || !value.as_object().contains("id")) {
      ADD_FAILURE() << "no id in " << boost::json::serialize(value);
      return "";
    }
    return std::string(value.at("id").as_string());
  }

  // The ids of the tasks of `tasks --json ...` in their order.
  std::vector<std::string> taskIDs(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tasks");
    std::vector<std::string> ids;
    auto value = json(std::move(arguments));
    if (!value.is_array()) return ids;
    for (const auto& task : value.as_array()) ids.emplace_back(task.at("id").as_string());
    return ids;
  }

  // A member as text (strings as they are, anything else as JSON).
  static std::string text(const boost::json::value& object, const char* key) {
    const auto& v = object.at(key);
    return v.is_string() ? std::string(v.as_string()) : boost::json::serialize(v);
  }

  std::filesystem::path root_;
  std::filesystem::path dataDir_;
  std::map<std::string, std::string> extraEnvironment_;
};
