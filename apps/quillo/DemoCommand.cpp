// quillo demo: a new user's first steps, each command run as its own quillo process in a
// fresh temporary folder and printed with what it printed.
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "ChildProcess.h"
#include "CommandError.h"
#include "Commands.h"

namespace quillo {

namespace {

// One command of the demo. The steps share nothing in memory: what carries over is the store in
// the temporary folder and the ids that runDemo collects.
struct Step {
  const char* note;                // said before the command, when not empty
  std::vector<std::string> words;  // "{name}" stands for an id captured before
  const char* captureAs = "";      // keep the id the command printed under this name
};

// Order matters here: a step may use "{milk}" only after the step that captures "milk" has run.
// The vector is built on the first call and never deleted, so the reference stays valid until the
// process ends.
const std::vector<Step>& script() {
  static const auto* steps = new std::vector<Step>{
      {"A new user starts with five lists and an empty inbox.", {"lists"}},
      {"A list for the shopping:", {"list", "add", "Groceries"}, "groceries"},
      {"Tasks due today and tomorrow, one of them starred:",
       {"add", "Buy oat milk", "--list", "{groceries}", "--due", "today", "--star"},
       "milk"},
      {"", {"add", "Pick up the bread", "--list", "{groceries}", "--due", "tomorrow"}, "bread"},
      {"", {"add", "Return the library books", "--due", "today"}, "books"},
      {"",
       {"add", "Call the plumber", "--due", "tomorrow", "--note", "the kitchen tap drips"},
       "plumber"},
      {"The groceries in their order:", {"tasks", "--list", "{groceries}"}},
      {"The bread comes first: a reorder.", {"move", "{bread}", "--top"}},
      {"", {"tasks", "--list", "{groceries}"}},
      {"A star, and a task done:", {"star", "{plumber}"}},
      {"", {"done", "{books}"}},
      {"The smart lists gather tasks from every list:", {"tasks", "--smart", "today"}},
      {"", {"tasks", "--smart", "tomorrow"}},
      {"", {"tasks", "--smart", "starred"}},
      {"", {"tasks", "--smart", "done"}},
      {"Everything together:", {"tasks"}},
  };
  return *steps;
}

// Used only for the line shown to the user; the child gets the unquoted words. An empty word
// becomes '' so that it stays visible.
std::string shellQuoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" '\"\\$`*?") == std::string::npos) return word;
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Replaces a word only when the braces enclose all of it. An unknown name, or a bare "{}", is
// passed on unchanged.
std::string withCaptures(const std::string& word, const std::map<std::string, std::string>& ids) {
  if (word.size() > 2 && word.front() == '{' && word.back() == '}') {
    auto found = ids.find(word.substr(1, word.size() - 2));
    if (found != ids.end()) return found->second;
  }
  return word;
}

// "added t7  Buy oat milk": the id is the second word.
std::string printedID(const std::string& output) {
  // For "added t7  Buy" the spaces found are at 5 and 8, which gives "t7". Output without a space
  // yields an empty id.
  auto start = output.find(' ');
  if (start == std::string::npos) return "";
  auto end = output.find(' ', start + 1);
  return output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

int runDemo(CommandRun& run) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array, and the path is
  // copied from it only afterwards.
  char pattern[] = "/tmp/quillo-demo-XXXXXX";
  if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
  const std::filesystem::path folder = pattern;
  const std::string self = currentExecutable();
  Output& out = run.out;
  out.line("quillo demo: the first steps of a new user, in a fresh folder.");
  out.line("Each command runs as \"quillo --data-dir " + folder.string() + " ...\".");
  std::map<std::string, std::string> ids;
  int code = kExitOK;
  for (const auto& step : script()) {
    std::vector<std::string> arguments{"--data-dir", folder.string()};
    std::string shown = "$ quillo";
    for (const auto& word : step.words) {
      arguments.push_back(withCaptures(word, ids));
      shown += " " + shellQuoted(arguments.back());
    }
    out.line();
    if (*step.note) out.line(std::string("# ") + step.note);
    out.line(out.styled(shown, Style::Bold));
    ChildOptions options;
    // Colour codes around an id would end up in what printedID cuts out.
    options.environment = {{"NO_COLOR", "1"}};
    auto result = runChild(self, arguments, options);
    if (!result) fail("cannot run " + self);
    std::string text = result->out + result->err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.line(text);
    // Later steps build on earlier ones, so the first failure ends the loop and its exit code
    // becomes the demo's. The folder is still removed below.
    if (result->exitCode != 0) {
      code = result->exitCode;
      break;
    }
    if (*step.captureAs) ids[step.captureAs] = printedID(result->out);
  }
  // With an error_code, a failed removal does not throw and leaves the exit code as it is.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  out.line();
  out.line(code == kExitOK
               ? "That was the demo; the folder is gone again. quillo --help tells the rest."
               : "The demo stopped at the command above.");
  return code;
}

}  // namespace quillo
