// The proxy of the end-to-end tests (RecordingProxy.h: it forwards, records and injects the
// faults) as the sync runs use it: each run's dice start from the run's seed, and when
// QUILLO_RELIABILITY_TRACE names a file every batch call is appended to it with the fault it
// met and its answer, to follow a failing seed call by call.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "RecordingProxy.h"

namespace reliability {

using e2e::FaultMix;

class FaultProxy : public e2e::RecordingProxy {
 public:
  // As RecordingProxy's, with the seed always given.
  FaultProxy(int servicePort, std::uint64_t seed, std::optional<int> port = std::nullopt)
      : RecordingProxy(servicePort, seed, port) {
    if (const char* trace = std::getenv("QUILLO_RELIABILITY_TRACE")) traceBatchesTo(trace);
  }

 private:
  // The watcher may still run while the proxy stops, after this object is gone: it keeps all
  // it needs itself.
  void traceBatchesTo(const std::string& file) {
    watch([file, proxy = port(), batches = size_t(0)](const e2e::WireCall& call) mutable {
      if (call.path != "/batch") return;
      std::ofstream(file, std::ios::app)
          << "batch " << ++batches << " fault=" << e2e::faultName(call.fault) << " proxy=" << proxy
          << " caller=" << call.token.substr(0, 6) << "\n> " << call.body << "\n< " << call.status
          << " " << call.answer << "\n";
    });
  }
};

}  // namespace reliability
