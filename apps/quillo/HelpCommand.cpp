// quillo --help, quillo COMMAND --help and quillo help [COMMAND].
#include <algorithm>

#include "CommandError.h"
#include "Commands.h"

namespace quillo {

namespace {

// Prints one line per newline-separated piece and keeps empty pieces, so "a\n\nb" gives a blank
// line in between. Because the loop runs while start <= size, empty text still prints one empty
// line.
void printParagraphs(Output& out, const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.line(text.substr(start, end - start));
    start = end + 1;
  }
}

// The words must match in full and in order: "list" alone does not find "list add". The pointer
// refers into the command table and is not the caller's to free.
const CommandSpec* commandNamed(const std::vector<std::string>& words) {
  for (const auto& command : commandTable())
    if (command.words == words) return &command;
  return nullptr;
}

}  // namespace

void printOverview(Output& out) {
  out.line("quillo: your lists and tasks in the terminal, kept on this computer");
  out.line();
  out.line("usage: quillo [--data-dir DIR] [--server URL] [--json] [--yes | --no] COMMAND ...");
  out.line();
  out.line("commands:");
  // Commands appear in the order of the table, each with all its usage lines above a single
  // summary.
  for (const auto& command : commandTable()) {
    for (const auto& usage : command.usageLines()) out.line("  " + usage);
    out.line("      " + command.summary);
  }
  out.line();
  out.line("options of every command:");
  out.line(
      "  --data-dir DIR  keep the data under DIR (else $QUILLO_DATA_DIR, else the XDG folders)");
  out.line(
      "  --server URL    sync this folder with the service at URL (kept for the folder; only "
      "http(s) URLs of this computer)");
  out.line("  --json          print one JSON document instead of tables");
  out.line("  --yes, --no     answer the engine's questions without asking");
  out.line("  -h, --help      this help; quillo COMMAND --help tells more about one command");
}

void printCommandHelp(Output& out, const CommandSpec& command) {
  auto usages = command.usageLines();
  // Further usages are indented by seven spaces, the width of "usage: ", to line up below the
  // first.
  for (size_t i = 0; i < usages.size(); ++i) out.line((i == 0 ? "usage: " : "       ") + usages[i]);
  out.line();
  out.line(command.summary);
  if (!command.options.empty()) {
    out.line();
    out.line("options:");
    // The widest option sets the column where the help texts start. The 1 for the space is counted
    // even without a value, so `left` is never longer than `width` and the subtraction below
    // cannot wrap. With "--list ID" as the widest, width is 9 and "--star" gets 9 - 6 + 2 = 5
    // spaces.
    size_t width = 0;
    for (const auto& option : command.options)
      width = std::max(width, option.name.size() + 1 + option.valueNames.size());
    for (const auto& option : command.options) {
      std::string left = option.name + (option.valueNames.empty() ? "" : " " + option.valueNames);
      out.line("  " + left + std::string(width - left.size() + 2, ' ') + option.help);
    }
  }
  if (!command.details.empty()) {
    out.line();
    printParagraphs(out, command.details);
  }
}

int runHelp(CommandRun& run) {
  const auto& words = run.invocation.arguments;
  if (words.empty()) {
    printOverview(run.out);
    return kExitOK;
  }
  const CommandSpec* command = commandNamed(words);
  // Names at most the first two words typed. words[0] exists because the empty case has returned
  // above, and failUsage must not return, as `command` is dereferenced next.
  if (!command)
    failUsage("no command 'quillo " + words[0] + (words.size() > 1 ? " " + words[1] : "") +
              "' (see quillo --help)");
  printCommandHelp(run.out, *command);
  return kExitOK;
}

}  // namespace quillo
