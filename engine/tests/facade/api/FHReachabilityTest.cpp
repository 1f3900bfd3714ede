// The reachability monitor, alone and as the facade's online flag, against a loopback server
// that goes away and comes back on the same port.
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "facade/api/FHFacadeTestSupport.h"
#include "platform/FHReachability.h"

namespace {

// A loopback HTTP server that can be stopped and started again on the same port.
class FHRestartableServer {
 public:
  FHRestartableServer() { start(0); }
  ~FHRestartableServer() { stop(); }

  // Port 0 picks any free port, and another number binds that port again. A running server must be
  // stopped first, because assigning to a thread_ that is still joinable ends the program. The
  // function returns void because ASSERT_TRUE needs that; a failed bind returns early with no
  // thread started.
  void start(int port) {
    server_ = std::make_unique<httplib::Server>();
    server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    if (port == 0) {
      port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
      ASSERT_TRUE(server_->bind_to_port("127.0.0.1", port)) << "port " << port << " is taken";
      port_ = port;
    }
    thread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
    // The socket accepts from bind on, so the monitor may see the server before its loop runs;
    // a stop() before the loop runs would be missed by it and the join would hang. Wait
    // (bounded) until it runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  // The order matters: the listening thread uses the server through a raw pointer, so it is joined
  // before the server is destroyed. A second call, such as the destructor's after an explicit
  // stop, finds server_ null and does nothing. port_ keeps its value, so the same port can be
  // asked for again.
  void stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A loopback port nothing listens on.
int closedPort() {
  // The address is zeroed, so sin_port is 0 and the system chooses a free port at bind.
  // getsockname reads it back, and closing the socket without ever calling listen leaves the port
  // closed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool onlineFlag(const FHSeenNotification& n) {
  // The pointer form of any_cast gives null for a payload of another type instead of throwing, so
  // such a notification counts as offline.
  const auto* value = std::any_cast<FHValue>(&n.payload);
  return value && value->boolValue();
}

}  // namespace

TEST(FHReachabilityEndpointTest, HostAndPortComeFromTheURL) {
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, int>> expected;
  };
  // A missing port comes from the scheme, 443 for https and 80 for http. Paths are dropped, the
  // scheme's case is ignored and an IPv6 host loses its brackets. Other schemes and text that is
  // no URL give no endpoint.
  const Case cases[] = {
      {"http://127.0.0.1:8080", std::pair<std::string, int>{"127.0.0.1", 8080}},
      {"https://api.example.com", std::pair<std::string, int>{"api.example.com", 443}},
      {"http://api.example.com/v1", std::pair<std::string, int>{"api.example.com", 80}},
      {"HTTP://[::1]:9/x", std::pair<std::string, int>{"::1", 9}},
      {"ftp://example.com", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto endpoint = FHReachability::endpointForURL(c.url);
    ASSERT_EQ(endpoint.has_value(), c.expected.has_value()) << c.url;
    if (endpoint) {
      EXPECT_EQ(endpoint->host, c.expected->first) << c.url;
      EXPECT_EQ(endpoint->port, c.expected->second) << c.url;
    }
  }
  // A URL without an endpoint yields no monitor at all, so callers have to expect null.
  EXPECT_EQ(FHReachability::monitorForURL("mailto:x@example.com", {}, nullptr), nullptr);
}

TEST(FHReachabilityCheckTest, ListeningPortIsReachableAndClosedPortIsNot) {
  FHRestartableServer server;
  EXPECT_TRUE(FHReachability::checkEndpoint({"127.0.0.1", server.port()}, 3));
  EXPECT_TRUE(FHReachability::checkEndpoint({"localhost", server.port()}, 3))
      << "names are resolved too";
  EXPECT_FALSE(FHReachability::checkEndpoint({"127.0.0.1", closedPort()}, 3));
}

TEST(FHReachabilityMonitorTest, FirstStatusIsReportedOnTheMainThreadAndStopIsPrompt) {
  std::vector<FHReachability::Status> statuses;
  bool onMain = true;
  // A check interval far beyond the test's time-out: stopping must not wait for it.
  FHReachability::Options options;
  options.checkInterval = 3600;
  auto monitor = FHReachability::monitorForURL("http://127.0.0.1:" + std::to_string(closedPort()),
                                               options, [&](FHReachability::Status s) {
                                                 statuses.push_back(s);
                                                 onMain = onMain && FHIsMainThread();
                                               });
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(statuses.empty()) << "never inside the call that made the monitor";
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return !statuses.empty(); }, 10));
  // Destroying the monitor is how it is stopped. Draining afterwards brings out any status still
  // on its way, so the comparison below proves there was exactly one.
  monitor.reset();
  FHDrainMainQueue();
  EXPECT_EQ(statuses, std::vector<FHReachability::Status>{FHReachability::Status::NotReachable});
  EXPECT_TRUE(onMain);
}

TEST_F(FHFacadeTest, OnlineFlagFollowsTheServerGoingAwayAndComingBack) {
  FHRestartableServer service;
  // Replaces the fixture's server address with the restartable one. It must happen before
  // monitoring is switched on, as the endpoint check below shows; TearDown removes the variable.
  setenv("kFHAPIEnvironmentLocalURL", service.url().c_str(), 1);
  FHNotificationRecorder recorder({FHAPINotificationConnectionStatusChanged});
  api().setReachabilityCheckInterval(0.05);

  api().setMonitorsReachability(true);
  ASSERT_TRUE(api().monitorsReachability());
  ASSERT_TRUE(api().reachabilityHTTPClient());
  EXPECT_EQ(api().reachabilityHTTPClient()->endpoint().port, service.port());
  // The first status counts as a change too, so the recorder goes to 1 for online, 2 after the
  // stop and 3 after the restart.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return recorder.count() == 1; }, 10));
  EXPECT_TRUE(api().hasOnlineConnection());

  int port = service.port();
  service.stop();
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return recorder.count() == 2; }, 10));
  EXPECT_FALSE(api().hasOnlineConnection());

  service.start(port);
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return recorder.count() == 3; }, 10));
  EXPECT_TRUE(api().hasOnlineConnection());

  api().setMonitorsReachability(false);
  EXPECT_FALSE(api().monitorsReachability());
  // Lets any notification still queued at the moment of switching off arrive, so a fourth one
  // would break the count below.
  FHDrainMainQueue();
  auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 3u) << "one notification per change";
  EXPECT_TRUE(onlineFlag(seen[0]));
  EXPECT_FALSE(onlineFlag(seen[1]));
  EXPECT_TRUE(onlineFlag(seen[2]));
  for (const auto& n : seen) EXPECT_TRUE(n.onMainThread);
}

TEST_F(FHFacadeTest, SwitchingMonitoringOnTwiceKeepsOneMonitor) {
  api().setMonitorsReachability(true);
  FHReachability* first = api().reachabilityHTTPClient();
  ASSERT_TRUE(first);
  api().setMonitorsReachability(true);
  // The same pointer shows that the second call kept the running monitor instead of replacing it.
  // A single switch-off is then enough to remove it.
  EXPECT_EQ(api().reachabilityHTTPClient(), first);
  api().setMonitorsReachability(false);
  EXPECT_EQ(api().reachabilityHTTPClient(), nullptr);
}
