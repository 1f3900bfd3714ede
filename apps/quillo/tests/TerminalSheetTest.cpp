// The engine's sheets on a terminal: which button is taken, and when its action runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "HostRunLoop.h"
#include "TerminalSheet.h"

namespace {

using quillo::SheetAnswer;
using quillo::TerminalSheet;

// Shows sheets with a memory stream as the screen and a lambda as the keyboard, then checks which
// button's action ran. show() only decides and queues; the action runs when the main loop is
// drained, so each test drains before it looks. The table pairs a policy and a typed answer with
// the expected button.
struct SheetCase {
  SheetAnswer policy;
  std::optional<std::string> typed;  // what the user types; nothing: no terminal
  const char* chosen;
};

TEST(QuilloTerminalSheet, TheChosenButtonsActionRunsLaterOnTheMainLoop) {
  // Under Ask, "y" and "Yes please" both confirm, while "n" and an empty line cancel.
  const SheetCase cases[] = {
      {SheetAnswer::Confirm, std::nullopt, "confirm"},
      {SheetAnswer::Cancel, std::nullopt, "cancel"},
      {SheetAnswer::Ask, std::string("y"), "confirm"},
      {SheetAnswer::Ask, std::string("Yes please"), "confirm"},
      {SheetAnswer::Ask, std::string("n"), "cancel"},
      {SheetAnswer::Ask, std::string(""), "cancel"},
      // Without a terminal nothing the user did not ask to lose is given up.
      {SheetAnswer::Ask, std::nullopt, "cancel"},
  };
  for (const auto& c : cases) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    std::string chosen;
    TerminalSheet sheet(c.policy, out, [&] { return c.typed; });
    sheet.setTitle("Log out and lose the changes?");
    sheet.setConfirmTitle("Retry", [&] { chosen = "confirm"; });
    sheet.setCancelTitle("Log out", [&] { chosen = "cancel"; });
    sheet.show();
    EXPECT_EQ(chosen, "") << "ran inside show()";
    quillo::HostRunLoop::main().drain();
    EXPECT_EQ(chosen, c.chosen) << c.typed.value_or("(no terminal)");
    // Closing the stream brings text and size up to date, so both are read only after this. The
    // buffer then belongs to the test, which frees it.
    std::fclose(out);
    EXPECT_NE(std::string(text, size).find("Log out and lose the changes?"), std::string::npos);
    std::free(text);
  }
}

TEST(QuilloTerminalSheet, AMessageWithOneButtonAsksNothing) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  bool asked = false, dismissed = false;
  // Would answer "y" if it were called; the flag proves that it is not.
  TerminalSheet sheet(SheetAnswer::Ask, out, [&]() -> std::optional<std::string> {
    asked = true;
    return "y";
  });
  sheet.setTitle("The service could not be reached.");
  // Only a cancel button is set, and its action still has to run.
  sheet.setCancelTitle("OK", [&] { dismissed = true; });
  sheet.show();
  quillo::HostRunLoop::main().drain();
  EXPECT_FALSE(asked);
  EXPECT_TRUE(dismissed);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "quillo: The service could not be reached.\n");
  std::free(text);
}

}  // namespace
