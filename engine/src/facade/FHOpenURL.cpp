/*
 * Vets a URL and hands it to the desktop's opener in a child process. The start step does not
 * check its argument, so FHIsOpenableURL has to come first, as FHUIFactory::openURL does.
 */
#include "facade/FHOpenURL.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/FHHTTPClient.h"
#include "platform/FHReachability.h"
#include "platform/FHReport.h"

extern char** environ;

bool FHIsOpenableURL(const std::string& url) {
  // The URL goes to another program: only web addresses, never a file, a command scheme or
  // something that could read as an option.
  if (!FHHTTP::isAcceptableURL(url) || !FHReachability::endpointForURL(url)) {
    FH_ELOG("Refused to open a URL that is not http or https", url, "(null)");
    return false;
  }
  return true;
}

bool FHOpenURLWithDesktop(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc and not errno is reported.
  if (rc != 0) {
    FH_ELOG("Could not start xdg-open", std::strerror(rc), url);
    return false;
  }
  try {
    // An exited child stays a zombie until it is waited for; a detached thread does that without
    // blocking the caller, and holds only a copy of pid.
    std::thread([pid] {
      int status = 0;
      for (int attempt = 0; attempt < 100; ++attempt) {
        if (::waitpid(pid, &status, 0) >= 0 || errno != EINTR) break;
      }
    }).detach();
  } catch (const std::exception& e) {
    FH_ELOG("Could not wait for xdg-open", e.what(), url);
  }
  // Means the program was started; its exit status is not looked at.
  return true;
}
