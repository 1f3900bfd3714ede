// One transfer through the HTTP client in a process of its own, under a limit on its address
// space, for the tests of hostile servers: whatever the server sends, this process must end
// the transfer with a clear transport error and exit normally, never be killed.
//
//   http_hostile_child <url> <method> <headroom MiB> [<maximum body bytes>]
//
// The address space is limited to what the process uses at start plus the headroom (not under
// a sanitizer, whose shadow memory needs address space beyond any such limit). A method other
// than GET sends a JSON body holding a password. Prints one line and exits 0:
//   "error <code> <description>" or "status <code> <body bytes>"
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/FHHTTPClient.h"
#include "platform/network/FHSanitizer.h"

namespace {

long addressSpaceInUseKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <url> <method> <headroom MiB> [<maximum body bytes>]\n",
                 argv[0]);
    return 2;
  }
  FHURLRequest request;
  request.url = argv[1];
  request.method = argv[2];
  request.timeoutInterval = 30;
  request.headers.addValue("gzip", "Accept-Encoding");
  if (request.method != "GET") {
    request.body = R"({"email":"a@example.com","password":"hunter2"})";
    request.headers.setValue("application/json", "Content-Type");
  }
  if (argc > 4) request.maximumResponseBodySize = std::strtoull(argv[4], nullptr, 10);

  // The client and its network thread first: the limit is on what the transfer adds.
  FHHTTPClient& client = FHHTTPClient::shared();
  if (!kFHUnderSanitizer) {
    rlim_t limit = (static_cast<rlim_t>(addressSpaceInUseKB()) << 10) +
                   (static_cast<rlim_t>(std::atol(argv[3])) << 20);
    rlimit bounds{limit, limit};
    if (setrlimit(RLIMIT_AS, &bounds) != 0) {
      std::perror("setrlimit");
      return 2;
    }
  }

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::string line;
  client.start(request, [&](FHHTTPResult result) {
    std::string text;
    if (result.error) {
      text = "error " + std::to_string(result.error->code()) + " " +
             result.error->localizedDescription();
    } else {
      text = "status " + std::to_string(result.response ? result.response->statusCode : 0) + " " +
             std::to_string(result.body.size());
    }
    std::lock_guard lock(mutex);
    line = std::move(text);
    done = true;
    ended.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
    std::printf("no end within 60 s\n");
    return 3;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  // The network thread never ends; leave without tearing down what it may still touch.
  std::_Exit(0);
}
