// The application's activity events, as the tracker hears of them.
//
// Every tracker made with `observeApplicationActivity` (the shared one is) listens from its
// creation until it is destroyed. A host connects its own toolkit's activity signals here, from
// its main thread; or it calls the tracker's handlers itself and never uses this.
#pragma once

#include "fhmetrics/FHMetricsExport.h"

enum class FHMetricsApplicationActivity {
  WillTerminate,    // the application is about to quit
  DidResignActive,  // the application lost the user's focus
  DidBecomeActive,  // the application came to the front
};

// Hands `activity` to every listening tracker, on the calling thread, before it returns.
FHMETRICS_EXPORT void FHMetricsPostApplicationActivity(FHMetricsApplicationActivity activity);
