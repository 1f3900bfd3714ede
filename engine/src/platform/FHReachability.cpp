/*
 * Runs a background loop that resolves a host, tries TCP connections and posts a status to the
 * main queue when the result differs from the last one. stop() writes to an eventfd that is polled
 * beside whatever the thread waits for, so a lookup, a connection attempt and the pause between
 * checks all end early. The monitor, its thread and the posted blocks share one State, which lives
 * until the last of them lets go. checkEndpoint() runs the same check on the caller's thread,
 * without a wake descriptor.
 */
#include "platform/FHReachability.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FHDispatchQueue.h"
#include "platform/FHReport.h"
#include "platform/FHThreadName.h"

namespace {

constexpr const char* kThreadLabel = "com.fernhollow.fhapiengine.reachability";

using Clock = std::chrono::steady_clock;

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

// A deadline already passed gives 0, so poll() returns at once instead of taking a negative value
// as "wait forever". The upper bound of one day, 86,400,000 ms, fits an int.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

// Waits until `fd` shows `events`, the wake descriptor fires or the deadline passes; true only
// in the first case.
bool waitFor(int fd, short events, int wakeFd, Clock::time_point deadline) {
  // After a signal the time left is computed again from the fixed deadline, so interruptions do
  // not lengthen the wait.
  for (int round = 0; round < 1000; ++round) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, millisecondsUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The wake descriptor is tested first, so a stop wins when both are ready. It is not read here
    // and stays readable, which makes later waits of the same check end at once too.
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return false;
    // An error or hang-up counts as ready: a refused connection shows up this way, and the caller
    // then asks the socket for the outcome.
    return (fds[0].revents & (events | POLLERR | POLLHUP)) != 0;
  }
  return false;
}

std::vector<Address> addressesOf(const addrinfo* list) {
  std::vector<Address> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Guards the copy below: an address longer than the storage is skipped.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    a.family = ai->ai_family;
    out.push_back(a);
  }
  return out;
}

std::vector<Address> resolve(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is a decimal port, so no service name has to be looked up.
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return {};
  auto out = addressesOf(list);
  ::freeaddrinfo(list);
  return out;
}

// A name lookup that may take long runs on a thread of its own, so the monitor can give up on
// it (time-out or stop) without waiting. The job outlives whichever side finishes last.
struct ResolveJob {
  std::mutex mutex;
  bool done = false;
  std::vector<Address> addresses;
  // Becomes readable once the result is stored, so the waiting side can poll it together with the
  // wake descriptor.
  int doneFd = -1;
  ResolveJob() : doneFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ResolveJob() {
    if (doneFd >= 0) ::close(doneFd);
  }
};

std::vector<Address> resolveBounded(const std::string& host, int port, int wakeFd,
                                    Clock::time_point deadline) {
  // Literal addresses need no lookup.
  auto numeric = resolve(host, port, AI_NUMERICHOST);
  if (!numeric.empty()) return numeric;
  auto job = std::make_shared<ResolveJob>();
  if (job->doneFd < 0) return {};
  try {
    // The job, host and port are captured by value, because after a time-out or a stop this thread
    // goes on when the caller has already returned.
    std::thread([job, host, port] {
      FHSetCurrentThreadName(FHThreadNameForLabel("com.fernhollow.fhapiengine.resolver"));
      auto found = resolve(host, port, 0);
      // Locked only after the lookup; a monitor that gave up would otherwise wait here for
      // getaddrinfo() after all.
      std::lock_guard lock(job->mutex);
      job->addresses = std::move(found);
      job->done = true;
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(job->doneFd, &one, sizeof one);
    }).detach();
  } catch (const std::exception& e) {
    FH_ELOG("Could not start a name lookup", e.what(), host);
    return {};
  }
  // The return value is not needed: `done`, read under the mutex, decides, so a lookup that
  // finishes just as the deadline passes still counts.
  waitFor(job->doneFd, POLLIN, wakeFd, deadline);
  std::lock_guard lock(job->mutex);
  return job->done ? job->addresses : std::vector<Address>{};
}

bool connects(const Address& address, int wakeFd, Clock::time_point deadline) {
  int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS && waitFor(fd, POLLOUT, wakeFd, deadline)) {
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for an accepted
    // connection, otherwise the error, such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ::close(fd);
  return ok;
}

bool check(const FHReachability::Endpoint& endpoint, double timeoutSeconds, int wakeFd) {
  // A zero or negative time-out becomes 1 ms.
  auto budget = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(0.001, timeoutSeconds)));
  // The lookup and the connections get separate budgets: with 3 s each, a check may take about 6
  // s. All addresses share the second budget, so one that does not answer can use it up and the
  // rest go untried.
  auto addresses = resolveBounded(endpoint.host, endpoint.port, wakeFd, Clock::now() + budget);
  auto deadline = Clock::now() + budget;
  for (const auto& address : addresses) {
    if (connects(address, wakeFd, deadline)) return true;
    if (Clock::now() >= deadline) break;
  }
  return false;
}

// A socket that becomes readable when links, addresses or routes change; -1 when the system
// does not offer one here (the periodic checks still run).
int openNetworkChangeSocket() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // The socket hears only the groups it is bound to.
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The messages are thrown away unparsed, since any change just means "check again"; a burst of
// them leads to one check. The bound on the rounds keeps a steady stream from holding the thread
// here.
void drain(int fd) {
  char buffer[8192];
  for (int i = 0; i < 1000; ++i) {
    if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return;
  }
}

}  // namespace

struct FHReachability::State {
  Endpoint endpoint;
  Options options;
  StatusBlock block;
  std::atomic<bool> stopped{false};
  int wakeFd = -1;
  int networkFd = -1;
  // Must be joined or detached before the State goes, as destroying a joinable std::thread ends
  // the process; stop() does that.
  std::thread thread;

  // The descriptors close with the last owner, so the thread cannot poll a number that was closed
  // and given to another file meanwhile.
  ~State() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (networkFd >= 0) ::close(networkFd);
  }

  // `self` is captured by the posted block and keeps the State alive until that block has run.
  void report(Status status, const std::shared_ptr<State>& self) {
    FHDispatchAsyncMain([self, status] {
      // stop() runs on the main thread too, so a status posted before it is dropped here.
      if (self->stopped.load() || !self->block) return;
      try {
        self->block(status);
      } catch (const std::exception& e) {
        FH_ELOG("Reachability status block threw", e.what(), self->endpoint.host);
      }
    });
  }

  // Sleeps until the next check is due: the interval passed, the network changed or stop().
  void waitForNextCheck() {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(options.checkInterval));
    for (int round = 0; round < 1000 && !stopped.load(); ++round) {
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {networkFd, POLLIN, 0}};
      int n = ::poll(fds, networkFd >= 0 ? 2 : 1, millisecondsUntil(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // Without draining, the socket would stay readable and the next pause would end at once,
      // turning the loop into back-to-back checks.
      if (networkFd >= 0 && (fds[1].revents & POLLIN)) drain(networkFd);
      return;
    }
  }

  static void run(const std::shared_ptr<State>& self) {
    FHSetCurrentThreadName(FHThreadNameForLabel(kThreadLabel));
    // No check yields Unknown, so the first result is always a change. Results Reachable,
    // Reachable, NotReachable make two reports.
    Status last = Status::Unknown;
    while (!self->stopped.load()) {
      bool reachable = check(self->endpoint, self->options.connectTimeout, self->wakeFd);
      // A check cut short by stop() comes back false, which says nothing about the host, so it
      // must not become NotReachable.
      if (self->stopped.load()) break;
      Status now = reachable ? Status::Reachable : Status::NotReachable;
      if (now != last) {
        last = now;
        self->report(now, self);
      }
      self->waitForNextCheck();
    }
  }
};

std::optional<FHReachability::Endpoint> FHReachability::endpointForURL(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<Endpoint> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  // With CURLU_DEFAULT_PORT an https URL that names no port yields 443; without the flag the port
  // query would fail. The pointers start as null, so the frees below also fit a chain that ended
  // early.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string s = scheme;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string h = host;
    // An IPv6 literal comes in brackets.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    int p = std::atoi(port);
    if ((s == "http" || s == "https") && !h.empty() && p > 0 && p < 65536)
      out = Endpoint{std::move(h), p};
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(handle);
  return out;
}

std::unique_ptr<FHReachability> FHReachability::monitorForURL(const std::string& url,
                                                              Options options, StatusBlock block) {
  auto endpoint = endpointForURL(url);
  if (!endpoint) return nullptr;
  auto state = std::make_shared<State>();
  state->endpoint = std::move(*endpoint);
  state->options = options;
  state->block = std::move(block);
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without this descriptor stop() could not interrupt a wait, so no monitor is made. The network
  // socket is optional.
  if (state->wakeFd < 0) {
    FH_ELOG("Reachability monitor needs an event descriptor", std::strerror(errno), url);
    return nullptr;
  }
  state->networkFd = openNetworkChangeSocket();
  try {
    // Started last: the thread reads the endpoint, options and descriptors without a lock, so they
    // must be set before and left alone afterwards.
    state->thread = std::thread([state] { State::run(state); });
  } catch (const std::exception& e) {
    FH_ELOG("Could not start the reachability monitor", e.what(), url);
    return nullptr;
  }
  return std::unique_ptr<FHReachability>(new FHReachability(std::move(state)));
}

FHReachability::FHReachability(std::shared_ptr<State> state) : state_(std::move(state)) {}

FHReachability::~FHReachability() {
  stop();
}

const FHReachability::Endpoint& FHReachability::endpoint() const {
  return state_->endpoint;
}

// The flag is set before the wake-up is written, so the woken thread finds it set and leaves its
// loop. A second call returns at the joinable() test.
void FHReachability::stop() {
  state_->stopped.store(true);
  if (!state_->thread.joinable()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(state_->wakeFd, &one, sizeof one);
  // A thread cannot join itself; join() would throw.
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

bool FHReachability::checkEndpoint(const Endpoint& endpoint, double timeoutSeconds) {
  return check(endpoint, timeoutSeconds, -1);
}
