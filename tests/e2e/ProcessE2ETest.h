// What the tests with devices as processes of their own share: one substitute service in the
// test process, the recording proxy in front of it, the test's own client, a private temporary
// folder for the devices, the environment their programs run in, and the quillo commands every
// device is given.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "ChildProcess.h"
#include "DevServer.h"
#include "ServiceSupport.h"

namespace e2e {

// A program's standard output as one JSON document.
inline json::value parseDocument(const std::string& text) {
  boost::system::error_code error;
  auto value = json::parse(text, error);
  EXPECT_FALSE(error) << "not one JSON document: " << text.substr(0, 400);
  return value;
}

// The commands a test gives quillo on one device, over however that device starts it.
class QuilloCommands {
 public:
  virtual ~QuilloCommands() = default;

  // quillo on the device's folder.
  virtual ::quillo::ChildResult quillo(std::vector<std::string> arguments,
                                       std::optional<std::string> input = std::nullopt) const = 0;

  // A command that must succeed without a word on standard error; its standard output.
  std::string ok(std::vector<std::string> arguments,
                 std::optional<std::string> input = std::nullopt) const {
    const std::string shown = commandLine(arguments);
    auto result = quillo(std::move(arguments), std::move(input));
    EXPECT_EQ(result.exitCode, 0) << shown << "\n" << result.err;
    // Neither quillo nor the engine has anything to report about a command that went well.
    EXPECT_EQ(result.err, "") << shown;
    return result.out;
  }
  // --json ...: the document.
  json::value json(std::vector<std::string> arguments,
                   std::optional<std::string> input = std::nullopt) const {
    arguments.insert(arguments.begin(), "--json");
    return parseDocument(ok(std::move(arguments), std::move(input)));
  }
  // The id of the record a command made.
  std::string made(std::vector<std::string> arguments) const {
    return member(json(std::move(arguments)), "id");
  }

  // The command as a failure message shows it (long arguments cut short).
  static std::string commandLine(const std::vector<std::string>& arguments) {
    std::string shown = "quillo";
    for (const auto& a : arguments) shown += " " + a.substr(0, 80);
    return shown;
  }
};

class ProcessE2ETest : public ::testing::Test {
 protected:
  // The test's folder is made from `folderPattern`, a mkdtemp pattern.
  explicit ProcessE2ETest(std::string folderPattern) : folderPattern_(std::move(folderPattern)) {}

  void SetUp() override {
    ASSERT_NE(mkdtemp(folderPattern_.data()), nullptr);
    root_ = folderPattern_;
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    options.threads = 8;
    server_ = std::make_unique<devserver::DevServer>(options);
    port_ = server_->start();
    proxy_ = std::make_unique<RecordingProxy>(port_);
    client_ = std::make_unique<ServiceClient>(port_);
  }
  void TearDown() override {
    proxy_.reset();
    if (server_) server_->stop();
    server_.reset();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  // The environment of a device's programs: nothing of the user's own folders, keyring or
  // locale is used.
  std::map<std::string, std::string> deviceEnvironment() const {
    std::map<std::string, std::string> env{{"HOME", root_.string()},
                                           {"QUILLO_DATA_DIR", ""},
                                           {"XDG_DATA_HOME", ""},
                                           {"XDG_CONFIG_HOME", ""},
                                           {"XDG_CACHE_HOME", ""},
                                           {"NO_COLOR", "1"},
                                           {"LANG", "en_US.UTF-8"},
                                           {"LC_ALL", "en_US.UTF-8"},
                                           {"DBUS_SESSION_BUS_ADDRESS", ""},
                                           {"kFHAPIEnvironmentLocalURL", ""}};
    // Under TSan every program sleeps a second at its end by default (to catch threads still
    // running); quillo has ended its work by then, and the tests run many programs.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + " atexit_sleep_ms=50";
    return env;
  }

  std::filesystem::path root_;
  std::unique_ptr<devserver::DevServer> server_;
  int port_ = -1;
  std::unique_ptr<RecordingProxy> proxy_;
  std::unique_ptr<ServiceClient> client_;

 private:
  std::string folderPattern_;
};

}  // namespace e2e
