/*
 * Puts the engine's questions to the user and runs the chosen button's action. The title and
 * buttons are set first; show() then prints them, picks a button by policy or typed answer, and
 * posts its action to the main loop. TurnedSheet sits in front of a TerminalSheet and may swap the
 * two buttons before passing them on.
 */
#include "TerminalSheet.h"

#include <unistd.h>

#include <cctype>
#include <iostream>

#include "HostRunLoop.h"

namespace quillo {

TerminalSheet::TerminalSheet(SheetAnswer policy, std::FILE* out, AnswerReader readAnswer)
    : policy_(policy), out_(out), readAnswer_(std::move(readAnswer)) {}

void TerminalSheet::setConfirmTitle(const std::string& title, Action action) {
  confirmTitle_ = title;
  confirmAction_ = std::move(action);
}

void TerminalSheet::setCancelTitle(const std::string& title, Action action) {
  cancelTitle_ = title;
  cancelAction_ = std::move(action);
}

// Without a confirming button there is nothing to choose, even under a confirming policy. A fixed
// policy answers without a prompt.
bool TerminalSheet::chooseConfirm() {
  if (!confirmTitle_) return false;
  if (policy_ != SheetAnswer::Ask) return policy_ == SheetAnswer::Confirm;
  std::fprintf(out_, "  [y] %s   [n] %s ? ", confirmTitle_->c_str(),
               cancelTitle_.value_or("Cancel").c_str());
  std::fflush(out_);
  auto answer = readAnswer_ ? readAnswer_() : std::nullopt;
  if (!answer) {
    // Ends the prompt's line, since no typed Enter has done so.
    std::fprintf(out_, "\n");
    return false;
  }
  // Only the first character counts: "y" and "Yes" confirm, while an empty line or " y" dismisses.
  return !answer->empty() && std::tolower(static_cast<unsigned char>((*answer)[0])) == 'y';
}

void TerminalSheet::show() {
  std::fprintf(out_, "quillo: %s\n", title_.c_str());
  const bool confirm = chooseConfirm();
  const auto& chosenTitle = confirm ? confirmTitle_ : cancelTitle_;
  if (confirmTitle_ && chosenTitle) std::fprintf(out_, "  -> %s\n", chosenTitle->c_str());
  std::fflush(out_);
  // A copy, so the posted call does not depend on this sheet's members.
  Action action = confirm ? confirmAction_ : cancelAction_;
  if (action) HostRunLoop::main().post(std::move(action));
}

std::optional<std::string> readAnswerFromTerminal() {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

namespace {

// Collects the buttons and hands them to the terminal sheet at show(), turned round when the
// dismissing one gives something up.
class TurnedSheet : public FHActionSheet {
 public:
  TurnedSheet(std::shared_ptr<TerminalSheet> sheet, std::string givingUpTitle)
      : sheet_(std::move(sheet)), givingUpTitle_(std::move(givingUpTitle)) {}

  void setTitle(const std::string& title) override { sheet_->setTitle(title); }
  // Both buttons are held back until show(), since whether to swap them depends on the pair.
  void setConfirmTitle(const std::string& title, Action action) override {
    confirm_ = Button{title, std::move(action)};
  }
  void setCancelTitle(const std::string& title, Action action) override {
    cancel_ = Button{title, std::move(action)};
  }
  void show() override {
    // Titles are compared as exact text, so givingUpTitle must be the very string the engine
    // passes. With "Log out" given, "Log out" becomes the confirming button and "Retry" the
    // dismissing one.
    const bool turned = confirm_ && cancel_ && cancel_->title == givingUpTitle_;
    auto& confirming = turned ? cancel_ : confirm_;
    auto& dismissing = turned ? confirm_ : cancel_;
    // The actions are moved out here, so a sheet is good for one show().
    if (confirming) sheet_->setConfirmTitle(confirming->title, std::move(confirming->action));
    if (dismissing) sheet_->setCancelTitle(dismissing->title, std::move(dismissing->action));
    sheet_->show();
  }

 private:
  struct Button {
    std::string title;
    Action action;
  };
  std::shared_ptr<TerminalSheet> sheet_;
  std::string givingUpTitle_;
  std::optional<Button> confirm_, cancel_;
};

}  // namespace

void installTerminalSheets(SheetAnswer policy, std::optional<std::string> givingUpTitle) {
  // Captured by value, because the factory is called after this function has returned. Each call
  // makes a new sheet, so no buttons carry over.
  FHUIFactory::shared().setActionSheetFactory(
      [policy, givingUpTitle]() -> std::shared_ptr<FHActionSheet> {
        auto sheet = std::make_shared<TerminalSheet>(policy, stderr, readAnswerFromTerminal);
        if (!givingUpTitle) return sheet;
        return std::make_shared<TurnedSheet>(sheet, *givingUpTitle);
      });
}

}  // namespace quillo
