#include "QLApplication.h"

namespace quillo::launcher {
namespace {

// Nothing here waits on outside events, so the loop only ever sees work posted by its own
// events; the bound keeps a delegate that reposts forever from spinning without end.
constexpr int kMaxEvents = 10000;

}  // namespace

QLApplication& QLApplication::shared() {
  static QLApplication application;
  return application;
}

void QLApplication::setDelegate(std::unique_ptr<QLApplicationDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void QLApplication::post(std::function<void()> work) {
  pending_.push_back(std::move(work));
}

int QLApplication::run() {
  post([this] {
    if (delegate_) {
      delegate_->applicationDidFinishLaunching({kQLApplicationDidFinishLaunchingNotification});
    }
  });
  for (int events = 0; events < kMaxEvents && !terminated_ && !pending_.empty(); ++events) {
    std::function<void()> work = std::move(pending_.front());
    pending_.pop_front();
    work();
  }
  return 0;
}

void QLApplication::terminate(const void* sender) {
  terminated_ = true;
}

int QLApplicationMain(int argc, char** argv,
                      const std::function<std::unique_ptr<QLApplicationDelegate>()>& makeDelegate) {
  QLApplication& application = QLApplication::shared();
  application.setDelegate(makeDelegate());
  return application.run();
}

}  // namespace quillo::launcher
