// quillo-helper-nsb: started at login, starts the main application unless it already runs,
// and quits. With an option it registers or removes itself as a login item instead. Arguments
// that are no option are ignored (with one warning): whatever adds them, the start at login
// must not stop.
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

bool isOption(const std::string& argument) {
  return argument == "--register-login-item" || argument == "--unregister-login-item" ||
         argument == "--help" || argument == "-h";
}

// An option runs alone: anything beside it is refused. `at` is its place in argv.
int runOption(int argc, char** argv, int at) {
  if (argc > 2) {
    std::fprintf(stderr, "quillo-helper-nsb: unexpected argument '%s'\n", argv[at == 1 ? 2 : 1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string option = argv[at];
  if (option == "--help" || option == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return changeLoginItem(option == "--register-login-item");
}

// A session manager or an autostart entry may add arguments of its own; the start at login
// must happen all the same, so they are named once and otherwise ignored.
void warnAboutIgnoredArguments(int argc, char** argv) {
  if (argc < 2) return;
  std::string ignored;
  for (int i = 1; i < argc; ++i)
    ignored += std::string(ignored.empty() ? "" : " ") + "'" + argv[i] + "'";
  std::fprintf(stderr, "quillo-helper-nsb: ignoring unexpected argument%s %s\n",
               argc > 2 ? "s" : "", ignored.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (isOption(argv[i])) return runOption(argc, argv, i);
  }
  warnAboutIgnoredArguments(argc, argv);
  return QLApplicationMain(argc, argv, [] { return std::make_unique<QLAppDelegate>(); });
}
