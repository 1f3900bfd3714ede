// The command line: what each form means, and what is refused before anything is opened.
#include <gtest/gtest.h>

#include "CommandError.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ServerSetting.h"

namespace {

using quillo::CommandError;
using quillo::Invocation;
using quillo::parseCommandLine;

// Parses against the real command table, so these tests cover the options and arguments each
// command declares as well as the parser. No command is run here, and a refused form leaves as an
// exception. The tests follow the result's `command` pointer after this returns, so what it points
// to has to outlive the call.
Invocation parse(std::vector<std::string> argv) {
  return parseCommandLine(argv, quillo::commandTable());
}

TEST(QuilloCommandLine, GlobalOptionsStandAnywhereBeforeTheDoubleDash) {
  // `--json` stands after the command's name and still counts as global, while `--smart` keeps its
  // own value `today`.
  auto a = parse({"--data-dir", "/tmp/x", "tasks", "--json", "--smart", "today"});
  EXPECT_EQ(a.command->name(), "tasks");
  EXPECT_EQ(a.global.dataDir, "/tmp/x");
  EXPECT_TRUE(a.global.json);
  EXPECT_EQ(a.value("--smart"), "today");

  // Both ways of giving a value, `--data-dir /tmp/x` above and `--data-dir=/tmp/y` here, must end
  // in the same field. After `--` the word `--json` is a plain argument, so the global flag stays
  // false.
  auto b = parse({"--yes", "--data-dir=/tmp/y", "list", "add", "--", "--json"});
  EXPECT_EQ(b.command->name(), "list add");
  EXPECT_EQ(b.global.sheets, quillo::SheetAnswer::Confirm);
  EXPECT_EQ(b.global.dataDir, "/tmp/y");
  EXPECT_FALSE(b.global.json);
  EXPECT_EQ(b.arguments, (std::vector<std::string>{"--json"}));
  EXPECT_EQ(parse({"--no", "status"}).global.sheets, quillo::SheetAnswer::Cancel);
}

TEST(QuilloCommandLine, OptionsTakeTheirValuesInAnyPlace) {
  // `--every` takes two values, read by index: 0 is `2` and 1 is `week`. That leaves `Buy milk` as
  // the only argument, although it stands between options.
  auto add = parse(
      {"add", "--due", "today", "Buy milk", "--every", "2", "week", "--star", "--note=-5 degrees"});
  EXPECT_EQ(add.arguments, (std::vector<std::string>{"Buy milk"}));
  EXPECT_EQ(add.value("--due"), "today");
  EXPECT_EQ(add.value("--every", 0), "2");
  EXPECT_EQ(add.value("--every", 1), "week");
  EXPECT_TRUE(add.has("--star"));
  EXPECT_EQ(add.value("--note"), "-5 degrees");
  // A value may start with a dash: it is taken for the option all the same.
  EXPECT_EQ(parse({"edit", "t1", "--title", "-x-"}).value("--title"), "-x-");
  // A number is an argument, not an option.
  EXPECT_EQ(parse({"add", "-5"}).arguments, (std::vector<std::string>{"-5"}));
}

TEST(QuilloCommandLine, HelpIsAskedForWithoutCheckingTheRest) {
  // With no command named, `command` stays null, so a caller has to look at `wantsHelp` before it
  // follows the pointer.
  auto overview = parse({"--help"});
  EXPECT_TRUE(overview.wantsHelp);
  EXPECT_EQ(overview.command, nullptr);
  auto command = parse({"move", "--help"});  // would need --top, --bottom or --after
  EXPECT_TRUE(command.wantsHelp);
  EXPECT_EQ(command.command->name(), "move");
}

TEST(QuilloCommandLine, WrongFormsAreUsageErrors) {
  // Rows cover too few and too many words, and options that exclude each other. `--every 2` stops
  // one value short, `--star=yes` gives a value to a flag, and `list move l1` names no place where
  // the next row names two.
  const std::vector<std::vector<std::string>> wrong = {
      {"nonsense"},
      {"list"},
      {"list", "shuffle"},
      {"add", "x", "--due"},
      {"add", "x", "--every", "2"},
      {"add", "x", "--star=yes"},
      {"add", "x", "--unknown"},
      {"add", "x", "y"},
      {"status", "now"},
      {"list", "move", "l1"},
      {"list", "move", "l1", "--top", "--after", "l2"},
      {"tasks", "--list", "l1", "--smart", "today"},
      {"edit", "t1", "--due", "today", "--no-due"},
      {"--yes", "--no", "status"},
      {"--data-dir"},
      {"--data-dir=", "status"},
  };
  for (const auto& argv : wrong) {
    std::string shown;
    for (const auto& a : argv) shown += " " + a;
    try {
      // A form that is wrongly accepted returns normally and reaches ADD_FAILURE, which does not
      // end the test, so the remaining rows are still tried.
      parse(argv);
      ADD_FAILURE() << "accepted:" << shown;
    } catch (const CommandError& error) {
      EXPECT_EQ(error.exitCode(), quillo::kExitUsage) << shown;
      EXPECT_STRNE(error.what(), "") << shown;
    }
  }
}

TEST(QuilloCommandLine, TheServerIsAnHttpURLOfThisComputer) {
  const std::pair<const char*, const char*> taken[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://localhost:1/api/v1/", "https://localhost:1/api/v1"},
      {"HTTP://LocalHost", "http://localhost"},
      {"http://[::1]:65535", "http://[::1]:65535"},
      {"http://127.255.0.9", "http://127.255.0.9"},
  };
  for (const auto& [text, url] : taken) {
    // Checked once directly and once through `--server`, since the option has to store the normal
    // form and not the text as typed.
    EXPECT_EQ(quillo::loopbackServerURL(text), url) << text;
    EXPECT_EQ(parse({"--server", text, "sync"}).global.server, url) << text;
  }
  EXPECT_EQ(parse({"sync", "--server=http://127.0.0.1:9"}).global.server, "http://127.0.0.1:9");

  const char* refused[] = {
      "ftp://127.0.0.1",
      "127.0.0.1:8080",
      "http://",
      "http://10.0.0.1",
      "http://192.168.1.1:80",
      "http://example.com",
      "http://127.0.0.1.example",
      "http://localhost.evil",
      "http://0177.0.0.1",
      "http://127.0.0",
      "http://127.0.0.256",
      "http://[::2]",
      "http://user@127.0.0.1",
      "http://127.0.0.1@evil",
      "http://127.0.0.1:0",
      "http://127.0.0.1:65536",
      "http://127.0.0.1:80a",
      "http://127.0.0.1:",
      "http://127.0.0.1/?q=1",
      "http://127.0.0.1/#top",
      "http://127.0.0.1/a b",
      "http://127.0.0.1/../admin",
      "http://127.0.0.1/a/./b",
      "http://127.0.0.1/%2e%2e",
      "http://127.0.0.1\r\nX: y",
      "file:///etc/passwd",
  };
  for (const char* text : refused) {
    std::string why;
    EXPECT_FALSE(quillo::loopbackServerURL(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
    try {
      parse({"--server", text, "sync"});
      ADD_FAILURE() << "accepted: " << text;
    } catch (const CommandError& error) {
      EXPECT_EQ(error.exitCode(), quillo::kExitUsage) << text;
      // The message has to name the option, so that the user can tell which part of the command
      // line was refused.
      EXPECT_NE(std::string(error.what()).find("--server"), std::string::npos) << error.what();
    }
  }
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"sync", "--server"}, {"--server=", "sync"}}) {
    EXPECT_THROW(parse(argv), CommandError);
  }
}

TEST(QuilloCommandLine, EveryCommandHasAUsageAndASummary) {
  // Walks the whole table, so a command added without a summary, a usage line or a function to run
  // fails here.
  for (const auto& command : quillo::commandTable()) {
    EXPECT_FALSE(command.summary.empty()) << command.name();
    EXPECT_FALSE(command.usageLines().empty()) << command.name();
    EXPECT_NE(command.run, nullptr) << command.name();
    // Option names carry their dashes, because `value("--due")` and `has("--star")` look them up
    // in that spelling.
    for (const auto& option : command.options)
      EXPECT_EQ(option.name.rfind("--", 0), 0u) << command.name() << " " << option.name;
  }
}

}  // namespace
