// The main thread and its queue.
//
// The host decides which thread is the engine's main thread. A host with its own event loop
// (Qt, GTK, ...) installs a dispatcher that posts a function onto that loop; every block the
// engine sends to the main queue then goes through it. Hosts without an event loop (the
// terminal application, tests, the devserver) leave it alone and drive the engine's own run
// loop on the process's initial thread with FHRunLoop.
//
// Either way, work posted to the main queue never runs inside the call that posted it.
#pragma once

#include <functional>
#include <thread>

#include "fhapi/FHDate.h"

using FHMainDispatcher = std::function<void(std::function<void()>)>;

// Installs the host's dispatcher; `mainThread` is the thread its loop runs on. Call before the
// first use of the engine; blocks already waiting for the engine's run loop are handed to the
// dispatcher. Passing nullptr goes back to the engine's run loop on the initial thread.
void FHInstallMainDispatcher(FHMainDispatcher dispatcher, std::thread::id mainThread);

// True on the engine's main thread.
bool FHIsMainThread();

// The engine's run loop, driven by the host on the main thread.
class FHRunLoop {
 public:
  // Runs posted work until `done()` is true or `timeoutSeconds` of real time have passed;
  // true when `done()` became true. Checks `done()` before waiting and after each block.
  static bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // Runs posted work for `seconds` of real time.
  static void runFor(double seconds);
  // Runs the blocks that are queued now (not the ones they post); returns how many ran.
  static size_t runPending();
};
