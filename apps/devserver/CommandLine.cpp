#include <cerrno>
#include <cstdlib>
#include <limits>

#include "Options.h"

namespace devserver {

namespace {

// Accepts the text only if all of it is a number within low and high, both included. The range
// test is written as a negation so that NaN, which fails every comparison, is refused. On failure
// out keeps its value.
bool toDouble(const std::string& text, double low, double high, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod reports overflow only through errno and never clears it, so an old error would
  // otherwise be taken for one of this call.
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= low && v <= high)) return false;
  out = v;
  return true;
}

bool toInteger(const std::string& text, long long low, long long high, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

}  // namespace

// Written by hand apart from the parser: a new option needs a line here and a branch in
// parseCommandLine, and the ranges and defaults named here must agree with the code.
std::string usageText() {
  return "usage: quillo-devserver [options]\n"
         "  --port N                 listen on 127.0.0.1:N (0, the default, picks a free port)\n"
         "  --db FILE                keep the data in FILE (default: a private file in a\n"
         "                           temporary folder, removed when the server ends)\n"
         "  --allow-test-identities  accept test tokens of the fake OAuth provider\n"
         "  --admin                  enable the loopback-only admin call /admin/faults\n"
         "  --admin-token TOKEN      token the admin call requires (implies --admin)\n"
         "  --latency-ms N           delay every answer by N milliseconds\n"
         "  --fail-rate P            share of answers failing with 500 (0..1)\n"
         "  --batch-op-fail-rate P   share of batch operations failing alone (0..1)\n"
         "  --truncate-rate P        share of answers with a truncated body (0..1)\n"
         "  --drop-rate P            share of connections dropped before the body (0..1)\n"
         "  --fault-seed N           seed of the fault dice\n"
         "  --ratelimit-soft S       send X-Ratelimit-Delay-Soft: S\n"
         "  --ratelimit-hard S       send X-Ratelimit-Delay-Hard: S\n"
         "  --client-status TEXT     send X-FH-Client-Status: TEXT\n"
         "  --password-hash COST     interactive (default) or min\n"
         "  --threads N              HTTP worker threads\n"
         "  --help                   show this text\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and moves i past it, so the loop does not read it as an option.
    // At the end of the list it fails and leaves i alone.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    double d = 0;
    bool ok = true;
    // Help ends the reading at once, so later arguments are not checked, but an error before it is
    // reported instead.
    if (a == "--help" || a == "-h") {
      result.help = true;
      return result;
    } else if (a == "--port") {
      ok = value(v) && toInteger(v, 0, 65535, n);
      // After a failed check n may still be 0 and is stored all the same; that does no harm, since
      // o is dropped when ok is false. The other branches rely on this too.
      o.port = static_cast<int>(n);
    } else if (a == "--db") {
      ok = value(v) && !v.empty();
      o.dbPath = v;
    } else if (a == "--allow-test-identities") {
      o.allowTestIdentities = true;
    } else if (a == "--admin") {
      o.adminEnabled = true;
    } else if (a == "--admin-token") {
      ok = value(v) && v.size() >= 8;
      o.adminEnabled = true;
      o.adminToken = v;
    } else if (a == "--latency-ms") {
      ok = value(v) && toInteger(v, 0, 600000, n);
      o.faults.latencyMs = static_cast<int>(n);
    } else if (a == "--fail-rate") {
      ok = value(v) && toDouble(v, 0, 1, o.faults.failRate);
    } else if (a == "--batch-op-fail-rate") {
      ok = value(v) && toDouble(v, 0, 1, o.faults.batchOpFailRate);
    } else if (a == "--truncate-rate") {
      ok = value(v) && toDouble(v, 0, 1, o.faults.truncateRate);
    } else if (a == "--drop-rate") {
      ok = value(v) && toDouble(v, 0, 1, o.faults.dropRate);
    } else if (a == "--fault-seed") {
      // The upper limit is that of the signed parser, so the conversion to an unsigned seed never
      // changes the number.
      ok = value(v) && toInteger(v, 0, std::numeric_limits<long long>::max(), n);
      o.faultSeed = static_cast<std::uint64_t>(n);
    } else if (a == "--ratelimit-soft") {
      ok = value(v) && toDouble(v, 0, 1e6, d);
      o.headers.softRateLimit = d;
    } else if (a == "--ratelimit-hard") {
      ok = value(v) && toDouble(v, 0, 1e6, d);
      o.headers.hardRateLimit = d;
    } else if (a == "--client-status") {
      // The text becomes a header value, and a line break in it would end the header early.
      ok = value(v) && v.find_first_of("\r\n") == std::string::npos;
      o.headers.clientStatus = v;
    } else if (a == "--password-hash") {
      ok = value(v) && (v == "interactive" || v == "min");
      o.passwordHashCost = v == "min" ? PasswordHashCost::Minimum : PasswordHashCost::Interactive;
    } else if (a == "--threads") {
      ok = value(v) && toInteger(v, 1, 256, n);
      o.threads = static_cast<int>(n);
    } else {
      result.error = "unknown option " + a;
      return result;
    }
    if (!ok) {
      // Although i may have moved on, a still refers to the option itself: "--port 70000" reports
      // --port, not the number.
      result.error = "invalid or missing value for " + a;
      return result;
    }
  }
  result.options = std::move(o);
  return result;
}

}  // namespace devserver
