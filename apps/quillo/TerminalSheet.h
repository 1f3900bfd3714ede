// The engine's sheets on a terminal: the message goes to standard error with the buttons, and
// the answer comes from the terminal, or from --yes (the confirming button) or --no (the
// dismissing one). Without a terminal and without either option the dismissing button is
// taken, which never discards anything the user did not ask to lose.
//
// show() returns at once, as the engine expects; the chosen button's action runs later on the
// main thread (HostRunLoop). Main thread only.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "fhapi/FHUIFactory.h"

namespace quillo {

class TerminalSheet : public FHActionSheet {
 public:
  // `readAnswer` gives a line typed by the user, or nothing when there is no terminal.
  using AnswerReader = std::function<std::optional<std::string>()>;
  TerminalSheet(SheetAnswer policy, std::FILE* out, AnswerReader readAnswer);

  void setTitle(const std::string& title) override { title_ = title; }
  void setConfirmTitle(const std::string& title, Action action) override;
  void setCancelTitle(const std::string& title, Action action) override;
  void show() override;

 private:
  bool chooseConfirm();

  SheetAnswer policy_;
  std::FILE* out_;
  AnswerReader readAnswer_;
  std::string title_;
  std::optional<std::string> confirmTitle_, cancelTitle_;
  Action confirmAction_, cancelAction_;
};

// Reads a line from standard input when it is a terminal.
std::optional<std::string> readAnswerFromTerminal();

// Makes the engine's sheets TerminalSheets with `policy`.
//
// A sheet whose dismissing button is titled `givingUpTitle` gives something up when dismissed
// (the logout sheet: "Retry" confirms and keeps the session, "Log out" dismisses and drops the
// unsent edits). Its buttons are turned round, so that --yes and "y" take the giving-up one,
// and --no, any other answer and no terminal keep what the user has.
void installTerminalSheets(SheetAnswer policy,
                           std::optional<std::string> givingUpTitle = std::nullopt);

}  // namespace quillo
