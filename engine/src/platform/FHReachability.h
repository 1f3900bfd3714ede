// FHReachability: watches whether the service's host can be reached.
//
// A monitor runs one background thread of its own. Each check resolves the host name and
// opens a TCP connection to the host's port (closed again at once), both bounded by a short
// time-out; the host counts as reachable when the connection was accepted. Checks repeat every
// checkInterval seconds, and at once when the system's network configuration changes (links,
// addresses and routes, heard on a netlink socket where one can be opened).
//
// The status block runs on the main queue, first when the status becomes known and then only
// when it changes; it never runs inside the call that made the monitor, and never after stop()
// (or the destructor) has returned on the main thread. Nothing here blocks the main thread
// beyond stop(), which wakes the thread and waits only for it to notice.
//
//   auto monitor = FHReachability::monitorForURL("http://127.0.0.1:8080", {},
//       [](FHReachability::Status s) { ... });
//   monitor.reset();   // stops promptly
//
// Thread-safety: make, stop and destroy a monitor on one thread (the main thread, normally).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class FHReachability {
 public:
  enum class Status { Unknown, NotReachable, Reachable };
  using StatusBlock = std::function<void(Status status)>;

  struct Options {
    double checkInterval = 5.0;   // seconds between two checks
    double connectTimeout = 3.0;  // bound of name resolution and of the connection, each
  };

  // The host and port of an http or https URL ("host", 80 or 443 unless the URL names one).
  struct Endpoint {
    std::string host;
    int port = 0;
  };
  static std::optional<Endpoint> endpointForURL(const std::string& url);

  // A running monitor of the host of `url`; nullptr when the URL names no http or https host.
  static std::unique_ptr<FHReachability> monitorForURL(const std::string& url, Options options,
                                                       StatusBlock block);

  ~FHReachability();
  FHReachability(const FHReachability&) = delete;
  FHReachability& operator=(const FHReachability&) = delete;

  const Endpoint& endpoint() const;
  // Ends the monitor's thread; later status changes are not reported. Idempotent.
  void stop();

  // One check, on the calling thread (blocks up to twice the time-out): true when a TCP
  // connection to the endpoint was accepted.
  static bool checkEndpoint(const Endpoint& endpoint, double timeoutSeconds);

 private:
  struct State;
  explicit FHReachability(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};
