/*
 * Reads the words after the program name in two passes. The first takes the global options out
 * wherever they stand before "--"; the second finds the command in the table and sorts what is
 * left into its options and arguments, filling one Invocation on the way. The shape check comes
 * last, as it needs the complete counts, and it is skipped when help was asked for. A wrong
 * command line leaves through failUsage, so a caller gets either an Invocation or a CommandError.
 * The Invocation points into the command table, which has to outlive it.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>

#include "CommandError.h"
#include "ServerSetting.h"

namespace quillo {

namespace {

// A lone "-" and a negative number such as "-5" stay arguments; "-x" and "--x" count as options.
// The cast is needed because isalpha is undefined for negative char values, which bytes of UTF-8
// text can be.
bool looksLikeOption(const std::string& token) {
  return token.size() >= 2 && token[0] == '-' &&
         (std::isalpha(static_cast<unsigned char>(token[1])) || token[1] == '-');
}

std::string join(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

// The value of the global option `name` when argv[i] is that option ("--name VALUE", moving
// `i` on, or "--name=VALUE"); nothing when argv[i] is another token.
std::optional<std::string> valueOfGlobalOption(const std::vector<std::string>& argv, size_t& i,
                                               const std::string& name, const char* what) {
  // This reference stays on the option itself after `i` moves on to its value.
  const std::string& token = argv[i];
  std::string value;
  if (token == name) {
    if (i + 1 >= argv.size()) failUsage(name + " needs " + what);
    value = argv[++i];
  } else if (token.rfind(name + "=", 0) == 0) {
    // For "--data-dir=/tmp/q" the name has 10 characters, so the value starts at 11, after the
    // "=".
    value = token.substr(name.size() + 1);
  } else {
    return std::nullopt;
  }
  if (value.empty()) failUsage(name + " needs " + what);
  return value;
}

// Takes the global options out of `argv`; what is left goes to `rest`, "--" and what follows
// it unchanged.
GlobalOptions takeGlobalOptions(const std::vector<std::string>& argv, bool& wantsHelp,
                                std::vector<std::string>& rest) {
  GlobalOptions global;
  // Tells "no answer given" from an answer already stored, so a second --yes or --no of either
  // kind is refused.
  bool sheetAnswerGiven = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& token = argv[i];
    if (token == "--") {
      // The "--" is copied too: parseCommandTokens needs it to know where options end.
      rest.insert(rest.end(), argv.begin() + static_cast<long>(i), argv.end());
      break;
    }
    if (token == "--json") {
      global.json = true;
    } else if (token == "--yes" || token == "--no") {
      if (sheetAnswerGiven) failUsage("--yes and --no exclude each other");
      sheetAnswerGiven = true;
      global.sheets = token == "--yes" ? SheetAnswer::Confirm : SheetAnswer::Cancel;
    } else if (token == "--help" || token == "-h") {
      wantsHelp = true;
    } else if (auto dir = valueOfGlobalOption(argv, i, "--data-dir", "a folder")) {
      global.dataDir = *dir;
    } else if (auto server = valueOfGlobalOption(argv, i, "--server", "a URL")) {
      global.server = requireServerURL(*server);
    } else {
      // This pass does not know which command options take values: in "--note --json" the second
      // word is taken as the global option, while "--note=--json" comes here whole.
      rest.push_back(token);
    }
  }
  return global;
}

// The command named by the first words of `rest` (two-word commands first).
const CommandSpec* findCommand(const std::vector<std::string>& rest,
                               const std::vector<CommandSpec>& commands, size_t& wordsUsed) {
  // The longer form goes first so that a one-word command could not hide a two-word one that
  // starts with the same word. The size test also keeps std::equal within `rest`.
  for (size_t length : {2u, 1u}) {
    if (rest.size() < length) continue;
    for (const auto& command : commands) {
      if (command.words.size() != length) continue;
      if (std::equal(command.words.begin(), command.words.end(), rest.begin())) {
        wordsUsed = length;
        return &command;
      }
    }
  }
  return nullptr;
}

// Needs a non-empty `rest`. "quillo list" and "quillo list foo" both get the second words that may
// follow "list", in table order.
[[noreturn]] void unknownCommand(const std::vector<std::string>& rest,
                                 const std::vector<CommandSpec>& commands) {
  std::vector<std::string> subcommands;
  for (const auto& command : commands)
    if (command.words.size() == 2 && command.words[0] == rest[0])
      subcommands.push_back(command.words[1]);
  if (!subcommands.empty())
    failUsage("'quillo " + rest[0] + "' needs one of: " + join(subcommands, ", ") +
              " (see quillo --help)");
  failUsage("unknown command '" + rest[0] + "' (see quillo --help)");
}

const OptionSpec* findOption(const CommandSpec& command, const std::string& name) {
  for (const auto& option : command.options)
    if (option.name == name) return &option;
  return nullptr;
}

// Reads the tokens from `start`, the first one after the command words. Names are looked up in
// this command's own options only, so an option of another command is refused as unknown.
void parseCommandTokens(const std::vector<std::string>& tokens, size_t start,
                        Invocation& invocation) {
  const CommandSpec& command = *invocation.command;
  const std::string seeHelp = " (see quillo " + command.name() + " --help)";
  for (size_t i = start; i < tokens.size(); ++i) {
    std::string token = tokens[i];
    if (token == "--") {
      invocation.arguments.insert(invocation.arguments.end(),
                                  tokens.begin() + static_cast<long>(i) + 1, tokens.end());
      return;
    }
    if (!looksLikeOption(token)) {
      invocation.arguments.push_back(token);
      continue;
    }
    std::optional<std::string> inlineValue;
    if (auto equals = token.find('='); equals != std::string::npos) {
      // Split at the first "=", so "--note=a=b" has the value "a=b" and "--note=" an empty one,
      // which still counts as given.
      inlineValue = token.substr(equals + 1);
      token = token.substr(0, equals);
    }
    const OptionSpec* option = findOption(command, token);
    if (!option) failUsage("unknown option " + token + " for quillo " + command.name() + seeHelp);
    if (invocation.has(token)) failUsage(token + " is given twice");
    std::vector<std::string> values;
    if (inlineValue) {
      if (option->arity != 1) failUsage(token + " takes no '=' value" + seeHelp);
      values.push_back(*inlineValue);
    }
    // Values are taken as they come, even with a leading dash. "--every 2 week" has arity 2, so
    // the loop runs twice and stores {"2", "week"}; a flag stores an empty vector, which is enough
    // for has().
    while (values.size() < static_cast<size_t>(option->arity)) {
      if (++i >= tokens.size()) failUsage(token + " needs " + option->valueNames + seeHelp);
      values.push_back(tokens[i]);
    }
    invocation.options[token] = std::move(values);
  }
}

// Holds the counts and option groups against the command's spec; what the values mean is not
// looked at here.
void checkShape(const Invocation& invocation) {
  const CommandSpec& command = *invocation.command;
  const std::string seeHelp = " (see quillo " + command.name() + " --help)";
  const size_t count = invocation.arguments.size();
  if (count < command.minArguments || count > command.maxArguments) {
    // What follows the arguments of a command that asks for a password may be one: not shown.
    if (count > command.maxArguments && findOption(command, "--password-stdin"))
      failUsage(
          "unexpected argument; a password is never taken from the command line: it is "
          "typed on the terminal, or read with --password-stdin" +
          seeHelp);
    // The index names the first argument too many: with a maximum of 1 and {"Buy", "milk"} it is
    // "milk".
    if (count > command.maxArguments && count > 0)
      failUsage("unexpected argument '" + invocation.arguments[command.maxArguments] + "'" +
                seeHelp);
    failUsage("'quillo " + command.name() + "' needs more arguments" + seeHelp);
  }
  for (const auto& group : command.exclusive) {
    std::vector<std::string> given;
    for (const auto& name : group)
      if (invocation.has(name)) given.push_back(name);
    if (given.size() > 1) failUsage(join(given, " and ") + " exclude each other");
  }
  if (!command.oneRequired.empty()) {
    size_t given = 0;
    for (const auto& name : command.oneRequired) given += invocation.has(name) ? 1 : 0;
    // None and several are both refused: "move 7" and "move 7 --top --bottom" end here.
    if (given != 1)
      failUsage("'quillo " + command.name() + "' needs one of " + join(command.oneRequired, ", ") +
                seeHelp);
  }
}

}  // namespace

std::string CommandSpec::name() const {
  return join(words, " ");
}

std::vector<std::string> CommandSpec::usageLines() const {
  // An empty usage still gives a line, "quillo status" with no space after it; a command without
  // usages gives none.
  std::vector<std::string> lines;
  for (const auto& usage : usages)
    lines.push_back("quillo " + name() + (usage.empty() ? "" : " " + usage));
  return lines;
}

std::string Invocation::value(const std::string& option, size_t index) const {
  auto found = options.find(option);
  // Covers an option not given, a flag without values and an index past the last value. With
  // "--every 2 week", index 1 gives "week".
  if (found == options.end() || index >= found->second.size()) return "";
  return found->second[index];
}

std::optional<std::string> Invocation::optionalValue(const std::string& option) const {
  // Keeps "not given" apart from "given but empty", which value() alone cannot tell: --note ""
  // yields an empty string here, not nullopt.
  if (!has(option)) return std::nullopt;
  return value(option);
}

Invocation parseCommandLine(const std::vector<std::string>& argv,
                            const std::vector<CommandSpec>& commands) {
  Invocation invocation;
  std::vector<std::string> rest;
  invocation.global = takeGlobalOptions(argv, invocation.wantsHelp, rest);
  // Only a "--" in front of the command words is dropped; a later one still ends the options.
  if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
  if (rest.empty()) return invocation;
  size_t wordsUsed = 0;
  invocation.command = findCommand(rest, commands, wordsUsed);
  if (!invocation.command) {
    // With help asked for, an unknown command is no error: the caller gets a null `command`, as
    // when no word was given.
    if (invocation.wantsHelp) return invocation;
    unknownCommand(rest, commands);
  }
  parseCommandTokens(rest, wordsUsed, invocation);
  // Help needs no complete command, so "quillo add --help" passes without a title. An unknown
  // option was already refused above, help or not.
  if (!invocation.wantsHelp) checkShape(invocation);
  return invocation;
}

}  // namespace quillo
