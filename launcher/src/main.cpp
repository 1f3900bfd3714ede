// quillo-helper-nsb: started at login, starts the main application unless it already runs,
// and quits. With an option it registers or removes itself as a login item instead.
#include <cstdio>
#include <memory>
#include <string>

#include "QLAppDelegate.h"
#include "QLApplication.h"
#include "QLBundle.h"
#include "QLLoginItem.h"

namespace {

using namespace quillo::launcher;

constexpr const char* kUsage =
    "usage: quillo-helper-nsb [--register-login-item | --unregister-login-item | --help]\n"
    "  without an option: start the main application unless it already runs, then quit\n"
    "  --register-login-item    start this launcher at login (an autostart entry)\n"
    "  --unregister-login-item  remove that entry\n";

int changeLoginItem(bool enable) {
  std::optional<std::string> directory = loginItemDirectory();
  if (!directory) {
    std::fprintf(stderr, "quillo-helper-nsb: no home folder to hold the autostart entry\n");
    return 1;
  }
  std::string error;
  if (!enable) {
    if (!unregisterLoginItem(*directory, error)) {
      std::fprintf(stderr, "quillo-helper-nsb: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  const QLBundle& bundle = QLBundle::mainBundle();
  if (!bundle.isApplicationBundle()) {
    std::fprintf(stderr,
                 "quillo-helper-nsb: %s is not inside an application bundle "
                 "(Name.app/Contents/MacOS/), so it would find no main application\n",
                 bundle.executablePath().c_str());
    return 1;
  }
  if (!registerLoginItem(bundle.executablePath(), *directory, error)) {
    std::fprintf(stderr, "quillo-helper-nsb: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s/%s\n", directory->c_str(), kQLLoginItemFileName);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string option = argv[1];
    const bool known = option == "--register-login-item" || option == "--unregister-login-item" ||
                       option == "--help" || option == "-h";
    if (!known || argc > 2) {
      std::fprintf(stderr, "quillo-helper-nsb: unexpected argument '%s'\n", argv[known ? 2 : 1]);
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    return changeLoginItem(option == "--register-login-item");
  }
  return QLApplicationMain(argc, argv, [] { return std::make_unique<QLAppDelegate>(); });
}
