// FHUIFactory: how the engine shows messages and questions without drawing anything itself.
//
// The application installs factory functions that make its own sheet and progress-indicator
// objects; the engine makes a sheet, fills in its texts and buttons, and shows it. Showing
// never waits for the user: the chosen button's block runs later, on the main thread. Once
// show() has returned the engine lets go of the sheet, so the application keeps a shown sheet
// alive until the user has answered it.
//
//   FHUIFactory::shared().setActionSheetFactory([] { return std::make_shared<MySheet>(); });
//   FHUIFactory::shared().showActionSheetWithTitle(FHLocalizedString("api_error_not_found"));
//
// Sheets are made and shown on the main thread. Installing the factories and the URL opener
// is safe from any thread, but is meant to happen once at launch.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A sheet of the application: a message and up to two buttons.
class FHActionSheet {
 public:
  using Action = std::function<void()>;
  virtual ~FHActionSheet() = default;
  // The message shown.
  virtual void setTitle(const std::string& title) = 0;
  // The confirming button and what it does.
  virtual void setConfirmTitle(const std::string& title, Action action) = 0;
  // The dismissing button and what it does; an empty action just closes the sheet.
  virtual void setCancelTitle(const std::string& title, Action action) = 0;
  // Presents the sheet and returns at once.
  virtual void show() = 0;
};

// A progress indicator of the application. The engine makes none itself; it hands the
// factory on to application code that asks for one.
class FHProgressHUD {
 public:
  virtual ~FHProgressHUD() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
};

class FHUIFactory {
 public:
  using ActionSheetFactory = std::function<std::shared_ptr<FHActionSheet>()>;
  using ProgressHUDFactory = std::function<std::shared_ptr<FHProgressHUD>()>;
  // Opens `url` in the user's browser or store application; false when it could not.
  using URLOpener = std::function<bool(const std::string& url)>;

  static FHUIFactory& shared();

  void setActionSheetFactory(ActionSheetFactory factory);
  ActionSheetFactory actionSheetFactory() const;
  void setProgressHUDFactory(ProgressHUDFactory factory);
  ProgressHUDFactory progressHUDFactory() const;

  // A new sheet, or nullptr while no factory is installed (or the factory made none).
  std::shared_ptr<FHActionSheet> actionSheet() const;
  // A new progress indicator, or nullptr while no factory is installed.
  std::shared_ptr<FHProgressHUD> progressHUD() const;

  // Shows a sheet with `title` ("Undefined Error" when none) and one dismissing button titled
  // with the text of "button_dismiss" that runs `actionBlock` (when given). Without a sheet
  // factory nothing is shown.
  void showActionSheetWithTitle(const std::optional<std::string>& title);
  void showActionSheetWithTitle(const std::optional<std::string>& title,
                                FHActionSheet::Action actionBlock);

  // Opens a URL for the user. Only http and https URLs are opened; anything else is refused
  // (an error report, false). The default opener starts "xdg-open" with the URL as its one
  // argument, without a shell; setURLOpener(nullptr) restores it.
  bool openURL(const std::string& url);
  void setURLOpener(URLOpener opener);

 private:
  FHUIFactory();
  ~FHUIFactory();
  struct State;
  std::unique_ptr<State> state_;
};

// The engine's installed resources.
struct FHBundle {
  // The folder of the engine's resources, "<libdir>/../share/fhapiengine" beside the engine's
  // library (or where the engine was configured to install them), found on the first call and
  // kept; nullopt when there is none.
  static std::optional<std::filesystem::path> frameworkBundle();
};
