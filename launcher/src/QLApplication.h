// The launcher's application object and main loop. There is no user interface: the loop
// delivers the "finished launching" event to the delegate and any work the delegate posts,
// and ends when the application is terminated or has nothing left to do.
//
// Single-threaded: everything here runs on the thread that called QLApplicationMain.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace quillo::launcher {

struct QLNotification {
  std::string name;
};

inline constexpr const char* kQLApplicationDidFinishLaunchingNotification =
    "QLApplicationDidFinishLaunchingNotification";

// A window the launcher could own; it never opens one.
class QLWindow {};

class QLApplicationDelegate {
 public:
  virtual ~QLApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching(const QLNotification& notification) {}
};

class QLApplication {
 public:
  static QLApplication& shared();

  void setDelegate(std::unique_ptr<QLApplicationDelegate> delegate);
  QLApplicationDelegate* delegate() const { return delegate_.get(); }

  // Queues work for the main loop; it runs after the current event, never inside this call.
  void post(std::function<void()> work);

  // Finishes launching, then runs posted work until terminated or idle. Returns the exit
  // status of the process.
  int run();

  // Ends the main loop after the current event; `sender` is whoever asks (unused).
  void terminate(const void* sender);
  bool isTerminated() const { return terminated_; }

 private:
  std::unique_ptr<QLApplicationDelegate> delegate_;
  std::deque<std::function<void()>> pending_;
  bool terminated_ = false;
};

// Program entry: makes the shared application with a delegate from `makeDelegate` and runs
// it. Returns the exit status for main().
int QLApplicationMain(int argc, char** argv,
                      const std::function<std::unique_ptr<QLApplicationDelegate>()>& makeDelegate);

}  // namespace quillo::launcher
