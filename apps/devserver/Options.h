// Settings of one devserver instance: storage, identities, faults and service headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// Faults injected on purpose, for reliability tests. Rates are shares between 0 and 1.
struct FaultSettings {
  int latencyMs = 0;             // added before every answer
  double failRate = 0.0;         // answers replaced by a 500 "service_down" error
  double batchOpFailRate = 0.0;  // single batch operations failing with 500, the rest carried out
  double truncateRate = 0.0;     // answers whose body is cut in half
  double dropRate = 0.0;         // connections closed after the headers, before the body
};

// The service's advisory headers, sent on every answer when set.
struct ServiceHeaderSettings {
  double softRateLimit = 0.0;  // "X-Ratelimit-Delay-Soft" in seconds; 0 = not sent
  double hardRateLimit = 0.0;  // "X-Ratelimit-Delay-Hard" in seconds; 0 = not sent
  std::string clientStatus;    // "X-FH-Client-Status"; empty = not sent
};

// What one client may cost the server. Every client of the devserver is on this machine, so
// "address" means the 127.x.y.z address a connection comes from.
struct ConnectionLimits {
  size_t maxHeadBytes = 64 * 1024;         // request line and header lines together
  size_t maxHeaderLines = 100;             // header lines of one request
  size_t maxBodyBytes = 16 * 1024 * 1024;  // a request body once decoded (chunks, gzip)
  size_t maxConnectionsPerAddress = 128;
  size_t maxConnections = 1024;
  size_t maxRequestsPerConnection = 1000;
  // From a request's first byte to the end of its head (and of its body, when that is small).
  std::chrono::milliseconds headTimeout{10000};
  std::chrono::milliseconds idleTimeout{5000};    // a kept-alive connection waiting for a request
  std::chrono::milliseconds bodyTimeout{30000};   // reading one request body
  std::chrono::milliseconds writeTimeout{30000};  // an answer making no progress
};

enum class PasswordHashCost {
  Interactive,  // the library's interactive limits: what a real deployment would use
  Minimum,      // the smallest limits, for tests and benchmarks that create many accounts
};

struct Options {
  int port = 0;        // 0 picks a free port
  std::string dbPath;  // empty: a private file in a fresh temporary folder, gone at the end
  bool allowTestIdentities = false;  // accept the fake OAuth provider's test tokens
  bool adminEnabled = false;         // the loopback-only fault admin call
  std::string adminToken;            // required by the admin call; made at start when empty
  FaultSettings faults;
  std::optional<std::uint64_t> faultSeed;  // fixes the fault dice for reproducible runs
  ServiceHeaderSettings headers;
  PasswordHashCost passwordHashCost = PasswordHashCost::Interactive;
  int threads = 0;  // HTTP worker threads; 0 = four per core, at least 16 and at most 64
  ConnectionLimits limits;
  // A batch answer takes no further operations once it holds this many bytes; each of those is
  // answered with an error of its own (a 503), for the client to send again.
  size_t maxBatchAnswerBytes = 64 * 1024 * 1024;

  // Waits for injected latency; the real sleep when empty. Tests record the wait instead.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Seconds since 1970 for time stamps; the system clock when empty.
  std::function<std::int64_t()> now;
};

struct CommandLine {
  std::optional<Options> options;  // set when the arguments were valid
  std::string error;               // why they were not
  bool help = false;               // --help was given
};

CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usageText();

}  // namespace devserver
