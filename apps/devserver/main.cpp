// quillo-devserver: a stand-in for the product's REST service on 127.0.0.1.
//
// Prints its base URL as the first line of output (and, with --admin, the admin token on the
// second), then serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "DevServer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto command = devserver::parseCommandLine(args);
  if (command.help) {
    std::cout << devserver::usageText();
    return 0;
  }
  if (!command.options) {
    std::cerr << "quillo-devserver: " << command.error << "\n" << devserver::usageText();
    return 2;
  }

  // Every thread made from here on inherits the blocked signals; one thread takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    devserver::DevServer server(*command.options);
    server.bind();
    std::cout << server.baseURL() << std::endl;
    if (command.options->adminEnabled && command.options->adminToken.empty()) {
      std::cout << "admin-token: " << server.adminToken() << std::endl;
    }
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      int received = 0;
      sigwait(&signals, &received);
      // The signal may come before the server listens; keep asking until it has stopped.
      for (int i = 0; i < 1000 && !done; ++i) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    server.serve();
    done = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  } catch (const std::exception& e) {
    std::cerr << "quillo-devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
