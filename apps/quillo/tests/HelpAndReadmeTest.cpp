// quillo --help and quillo COMMAND --help list what README.md shows, and README.md's example
// session runs as printed.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "QuilloTestSupport.h"

namespace {

using QuilloReadmeTest = QuilloProgramTest;

// Keeps README.md and the program in step by taking fenced blocks out of the README and comparing
// them with real runs. One test matches the usage block with the general help and then with each
// command's own help. The other splits the example session into commands and expected output and
// runs them in order on one data folder, so each step builds on what the earlier ones stored.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the first fenced block after the heading.
std::vector<std::string> readmeBlockAfter(const std::string& heading) {
  std::ifstream file(std::filesystem::path(QUILLO_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << file.rdbuf();
  auto lines = linesOf(text.str());
  // A missing heading is reported but does not stop the function: the loop is skipped, the block
  // stays empty and the second expectation fails too.
  auto it = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(it, lines.end()) << heading << " is not in README.md";
  std::vector<std::string> block;
  bool inside = false;
  for (; it != lines.end(); ++it) {
    // Only the start of the line is compared, so an opening fence may carry a language name. The
    // first fence opens the block and the next one ends it.
    if (it->rfind("```", 0) == 0) {
      if (inside) break;
      inside = true;
      continue;
    }
    if (inside) block.push_back(*it);
  }
  EXPECT_FALSE(block.empty()) << "no block after " << heading;
  return block;
}

// Removes leading spaces only; a line of nothing but spaces becomes empty.
std::string trimmed(const std::string& line) {
  auto start = line.find_first_not_of(' ');
  return start == std::string::npos ? "" : line.substr(start);
}

// "quillo list move ID --top..." -> {"list", "move"}: the words before the first argument.
std::vector<std::string> commandWords(const std::string& usage) {
  // The usage must begin with "quillo ", whose seven characters are cut off unchecked. In "list
  // move ID --top" the loop takes "list" and "move" and stops at "ID", whose first letter is not
  // lower case; an option would stop it as well.
  std::vector<std::string> words;
  std::istringstream in(usage.substr(std::string("quillo ").size()));
  for (std::string word; in >> word;) {
    if (word.empty() || !std::islower(static_cast<unsigned char>(word[0]))) break;
    words.push_back(word);
  }
  return words;
}

TEST_F(QuilloReadmeTest, TheHelpListsTheCommandsTheReadmeShows) {
  const auto readme = readmeBlockAfter("### Usage");
  auto help = runBare({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::vector<std::string> helpUsages;
  for (const auto& line : linesOf(help.out))
    if (line.rfind("  quillo ", 0) == 0) helpUsages.push_back(trimmed(line));
  // Compares whole vectors, so the order of the commands must agree as well as their text.
  EXPECT_EQ(helpUsages, readme);

  for (const auto& usage : readme) {
    auto words = commandWords(usage);
    words.push_back("--help");
    auto commandHelp = runBare(words);
    EXPECT_EQ(commandHelp.exitCode, 0) << usage;
    EXPECT_NE(commandHelp.out.find(usage), std::string::npos) << usage << " is not in its help:\n"
                                                              << commandHelp.out;
  }
}

TEST_F(QuilloReadmeTest, TheExampleSessionRunsAsPrinted) {
  struct Step {
    std::string command;
    std::string expected;
  };
  std::vector<Step> steps;
  for (const auto& line : readmeBlockAfter("### Example session")) {
    // A line starting with "$ " opens a step, and the lines up to the next one are its expected
    // output. Lines before the first command are dropped.
    if (line.rfind("$ ", 0) == 0)
      steps.push_back({line.substr(2), ""});
    else if (!steps.empty())
      steps.back().expected += line + "\n";
  }
  // Without a minimum, a block with no commands would let the loop below pass without running
  // anything.
  ASSERT_GT(steps.size(), 5u);

  const std::string bin = std::filesystem::path(program()).parent_path().string();
  quillo::ChildOptions options;
  options.environment = environment();
  // Replaces the empty value from environment(), because the printed commands carry no --data-dir
  // and must still use the test's folder.
  options.environment["QUILLO_DATA_DIR"] = dataDir_.string();
  // The program's own folder comes first, so that "quillo" in a command means the program under
  // test and not an installed one.
  options.environment["PATH"] =
      bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (const auto& step : steps) {
    // As a user's shell runs it, with both outputs on the one screen.
    auto result = quillo::runChild("/bin/sh", {"-c", "exec 2>&1; " + step.command}, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, step.expected) << "$ " << step.command;
    // The README shows no exit codes, so they are derived from the text: output that starts with
    // "quillo: " must come with a non-zero code, and other output with 0.
    const bool refused = step.expected.rfind("quillo: ", 0) == 0;
    EXPECT_EQ(result->exitCode != 0, refused) << "$ " << step.command;
  }
}

}  // namespace
