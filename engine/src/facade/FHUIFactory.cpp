/*
 * Holds the host application's hooks for action sheets, progress displays and opening URLs, and
 * uses them on the engine's behalf. The setters and getters share one mutex and pass the hooks by
 * copy, so a hook runs after the lock is released. Without a sheet or progress hook the result is
 * null and nothing is shown, while URLs fall back to the desktop's opener.
 */
#include "fhapi/FHUIFactory.h"

#include <mutex>

#include "facade/FHOpenURL.h"
#include "fhapi/FHStringTable.h"

struct FHUIFactory::State {
  mutable std::mutex mutex;
  ActionSheetFactory actionSheetFactory;
  ProgressHUDFactory progressHUDFactory;
  URLOpener urlOpener;
};

FHUIFactory& FHUIFactory::shared() {
  static FHUIFactory* const instance = new FHUIFactory();  // lives as long as the process
  return *instance;
}

FHUIFactory::FHUIFactory() : state_(std::make_unique<State>()) {}
FHUIFactory::~FHUIFactory() = default;

void FHUIFactory::setActionSheetFactory(ActionSheetFactory factory) {
  std::lock_guard lock(state_->mutex);
  state_->actionSheetFactory = std::move(factory);
}

FHUIFactory::ActionSheetFactory FHUIFactory::actionSheetFactory() const {
  std::lock_guard lock(state_->mutex);
  return state_->actionSheetFactory;
}

void FHUIFactory::setProgressHUDFactory(ProgressHUDFactory factory) {
  std::lock_guard lock(state_->mutex);
  state_->progressHUDFactory = std::move(factory);
}

FHUIFactory::ProgressHUDFactory FHUIFactory::progressHUDFactory() const {
  std::lock_guard lock(state_->mutex);
  return state_->progressHUDFactory;
}

std::shared_ptr<FHActionSheet> FHUIFactory::actionSheet() const {
  // Called on a copy outside the lock: the mutex is not recursive, so a factory that came back to
  // a setter here would otherwise deadlock.
  ActionSheetFactory factory = actionSheetFactory();
  return factory ? factory() : nullptr;
}

std::shared_ptr<FHProgressHUD> FHUIFactory::progressHUD() const {
  ProgressHUDFactory factory = progressHUDFactory();
  return factory ? factory() : nullptr;
}

void FHUIFactory::showActionSheetWithTitle(const std::optional<std::string>& title) {
  showActionSheetWithTitle(title, nullptr);
}

void FHUIFactory::showActionSheetWithTitle(const std::optional<std::string>& title,
                                           FHActionSheet::Action actionBlock) {
  auto sheet = actionSheet();
  // With no sheet to show, actionBlock is dropped without being called.
  if (!sheet) return;
  // Only a missing title gets the fallback text; an empty one is kept.
  sheet->setTitle(title.value_or("Undefined Error"));
  sheet->setCancelTitle(FHLocalizedString("button_dismiss"), std::move(actionBlock));
  sheet->show();
}

bool FHUIFactory::openURL(const std::string& url) {
  // Checked ahead of the choice of opener, so a host's own opener also receives http and https
  // URLs only.
  if (!FHIsOpenableURL(url)) return false;
  URLOpener opener;
  {
    std::lock_guard lock(state_->mutex);
    opener = state_->urlOpener;
  }
  return opener ? opener(url) : FHOpenURLWithDesktop(url);
}

void FHUIFactory::setURLOpener(URLOpener opener) {
  std::lock_guard lock(state_->mutex);
  state_->urlOpener = std::move(opener);
}
