// The command line of quillo: global options, command words, options and arguments.
//
//   quillo [--data-dir DIR] [--server URL] [--json] [--yes | --no] COMMAND [ARGUMENTS] [OPTIONS]
//
// Global options may stand anywhere before "--". A command is one or two words ("list add");
// its options may come before, between or after its arguments; "--name=value" works for
// options that take one value, and everything after "--" is an argument (a title that starts
// with a dash). Parsing checks everything that can be checked without the store, so a command
// that is refused here has touched nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

struct CommandRun;
struct Invocation;

struct OptionSpec {
  std::string name{};        // "--list"
  int arity = 0;             // values it takes: 0 (a flag), 1 or 2
  std::string valueNames{};  // "ID", "N UNIT"
  std::string help{};
};

struct CommandSpec {
  std::vector<std::string> words{};   // {"list", "add"}
  std::vector<std::string> usages{};  // what follows the words, one form per entry
  std::string summary{};              // one line for the overview
  std::string details{};              // more text for "quillo COMMAND --help"
  size_t minArguments = 0;
  size_t maxArguments = 0;
  std::vector<OptionSpec> options{};
  std::vector<std::vector<std::string>> exclusive{};  // at most one of each group
  std::vector<std::string> oneRequired{};             // exactly one of these, when not empty
  int (*run)(CommandRun& run) = nullptr;
  bool usesStore = true;  // false: runs without opening the data folder
  // Checks what can be checked without the store (dates, names), before anything is opened;
  // throws CommandError.
  void (*check)(const Invocation& invocation) = nullptr;
  // When this option is given, standard input is read to its end before the data folder is
  // locked (a slow writer must not hold up other quillos).
  std::string standardInputOption{};

  std::string name() const;                     // "list add"
  std::vector<std::string> usageLines() const;  // "quillo list add TITLE", one per form
};

// Answers the program gives a question the engine asks (a sheet): ask on the terminal, or
// take the confirming or the cancelling button without asking.
enum class SheetAnswer { Ask, Confirm, Cancel };

struct GlobalOptions {
  std::optional<std::string> dataDir;
  std::optional<std::string> server;  // checked: a loopback http(s) URL (ServerSetting.h)
  bool json = false;
  SheetAnswer sheets = SheetAnswer::Ask;
};

struct Invocation {
  GlobalOptions global;
  const CommandSpec* command = nullptr;  // nullptr: no command given
  bool wantsHelp = false;
  std::vector<std::string> arguments;
  std::map<std::string, std::vector<std::string>> options;  // name -> its values
  std::vector<std::string> standardInputLines;              // see CommandSpec::standardInputOption

  bool has(const std::string& option) const { return options.count(option) != 0; }
  // The value of an option that was given; "" when it was not.
  std::string value(const std::string& option, size_t index = 0) const;
  std::optional<std::string> optionalValue(const std::string& option) const;
};

// Parses argv (without the program name) against `commands`. A wrong command line throws
// CommandError with kExitUsage.
Invocation parseCommandLine(const std::vector<std::string>& argv,
                            const std::vector<CommandSpec>& commands);

}  // namespace quillo
