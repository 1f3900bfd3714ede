#include "HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace devserver {

namespace {

using Clock = std::chrono::steady_clock;

// Answers this large leave big blocks free in the allocator's arenas; they go back to the system
// at once, so that a worker that served a large read does not keep its memory.
constexpr size_t kTrimAfterBytes = 8 * 1024 * 1024;
// A refused request's remaining bytes are read and dropped for this long, so that the client
// reads the refusal rather than a reset connection.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kMaxLingerBytes = 64 * 1024 * 1024;
constexpr size_t kReadPiece = 64 * 1024;
// Bodies up to this size arrive whole before a worker takes the request.
constexpr size_t kWaitedBodyBytes = 256 * 1024;
// How long a worker waits for the next request on a connection it has just answered.
constexpr auto kKeepServingFor = std::chrono::milliseconds(5);

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// An answer made by the front itself, in the service's error form; the connection closes.
std::string frontAnswer(int status, const char* reason, const char* type, const char* message) {
  std::string body =
      std::string("{\"errors\":{\"type\":\"") + type + "\",\"message\":\"" + message + "\"}}";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Waits until `fd` is ready for `events` or the deadline passes; false also once `stopEvent`
// (an eventfd) has been signalled.
bool waitFor(int fd, short events, int stopEvent, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {stopEvent, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return false;
    if (n > 0) return true;
  }
}

}  // namespace

struct HttpServer::Connection {
  enum class State { Idle, Head, Busy, Lingering };

  int fd = -1;
  std::string address;
  int port = 0;
  // Whether a worker holds the connection. Read and written by the event thread only: every
  // other member belongs to whoever holds the connection.
  bool lent = false;
  State state = State::Idle;
  Clock::time_point deadline;
  bool inEpoll = false;

  // Bytes received and not yet taken by the request parser: input[consumed, size).
  std::string input;
  size_t consumed = 0;
  // Progress of reading the current head: where scanning stopped, the line it is in, lines seen.
  size_t scanned = 0;
  size_t lineStart = 0;
  size_t lines = 0;
  bool headRead = false;
  size_t headBytes = 0;     // of the request handed to a worker
  size_t requestBytes = 0;  // what must have arrived before it is: the head and a small body
  size_t ignoredBody = 0;   // the body of a GET, dropped once it has arrived

  size_t requests = 0;
  size_t lingered = 0;
  bool closeAfterAnswer = false;
  bool bodyTooLarge = false;  // its raw bytes went past the limit
  std::string refusal;        // an answer the event thread sends before closing

  // After a request: waits for the next one, keeping what the client sent ahead.
  void startWaiting(Clock::duration idleTimeout) {
    input.erase(0, consumed);
    consumed = 0;
    if (input.capacity() > 4 * kReadPiece && input.size() < kReadPiece) input.shrink_to_fit();
    state = State::Idle;
    deadline = Clock::now() + idleTimeout;
    scanned = lineStart = 0;
    lines = 0;
    headRead = false;
  }
};

namespace {

// What the bytes of the next request so far allow.
struct HeadVerdict {
  enum class Kind { Wait, Ready, Refuse } kind = Kind::Wait;
  std::string answer;  // of a refusal
};

HeadVerdict refusal(int status, const char* reason, const char* message) {
  return {HeadVerdict::Kind::Refuse, frontAnswer(status, reason, "bad_request", message)};
}

// Reads the head of the next request as far as it has arrived. A complete head is checked for
// what the request parser would take on trust, and made ready for it (headBytes).
HeadVerdict inspectHead(HttpServer::Connection& c, const ConnectionLimits& limits) {
  using State = HttpServer::Connection::State;
  auto arrived = [&] {
    if (c.input.size() - c.consumed < c.requestBytes) return HeadVerdict{};
    // The parser reads no body of a method without one: it would pass for the next request.
    if (c.ignoredBody > 0) {
      c.input.erase(c.consumed + c.headBytes, c.ignoredBody);
      c.requestBytes -= c.ignoredBody;
      c.ignoredBody = 0;
    }
    return HeadVerdict{HeadVerdict::Kind::Ready, {}};
  };
  if (c.headRead) return arrived();
  if (c.consumed == c.input.size()) return {};
  if (c.state == State::Idle) {
    c.state = State::Head;
    c.deadline = Clock::now() + limits.headTimeout;
  }
  // The head ends with its first empty line after the request line, as the parser reads it.
  size_t headEnd = 0;
  while (!headEnd && c.scanned < c.input.size()) {
    const size_t nl = c.input.find('\n', c.scanned);
    if (nl == std::string::npos) {
      c.scanned = c.input.size();
      break;
    }
    ++c.lines;
    const bool empty = nl - c.lineStart == 1 && c.input[c.lineStart] == '\r';
    if (empty && c.lines > 1) headEnd = nl + 1;
    c.lineStart = c.scanned = nl + 1;
    if (c.lines > limits.maxHeaderLines + 1) break;
  }
  const size_t headSize = (headEnd ? headEnd : c.input.size()) - c.consumed;
  if (c.lines > limits.maxHeaderLines + 1 || headSize > limits.maxHeadBytes) {
    return refusal(431, "Request Header Fields Too Large", "the request head is too large");
  }
  if (!headEnd) return {};

  std::string_view head(c.input.data() + c.consumed, headEnd - c.consumed);
  const std::string_view method = head.substr(0, head.find(' '));
  bool hasLength = false, chunked = false, otherCoding = false, badLength = false;
  bool expectsContinue = false;
  std::uint64_t length = 0;
  for (size_t lineStart = head.find('\n') + 1; lineStart < head.size();) {
    const size_t nl = head.find('\n', lineStart);
    const std::string_view line = head.substr(lineStart, nl - lineStart);
    lineStart = nl + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
      hasLength = true;
      const bool digits = !value.empty() && value.size() <= 18 &&
                          std::all_of(value.begin(), value.end(), [](char d) {
                            return std::isdigit(static_cast<unsigned char>(d));
                          });
      if (!digits) {
        badLength = true;
      } else {
        length = std::stoull(std::string(value));
        if (length > limits.maxBodyBytes) {
          return refusal(413, "Payload Too Large", "the body is too large");
        }
      }
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      (equalsIgnoringCase(value, "chunked") ? chunked : otherCoding) = true;
    } else if (equalsIgnoringCase(name, "Expect")) {
      expectsContinue = equalsIgnoringCase(value, "100-continue");
    }
  }
  if (badLength || otherCoding) return refusal(400, "Bad Request", "the body's framing is unclear");
  // Without a length the parser would read a body until the client closes: there is none.
  const bool mayHaveBody = method == "POST" || method == "PUT" || method == "PATCH" ||
                           method == "DELETE" || method == "PRI";
  if (!mayHaveBody && (chunked || length > kWaitedBodyBytes)) {
    return refusal(400, "Bad Request", "this method takes no body");
  }
  c.ignoredBody = mayHaveBody ? 0 : length;
  if (mayHaveBody && !hasLength && !chunked) {
    static constexpr std::string_view kNoBody = "Content-Length: 0\r\n";
    c.input.insert(headEnd - 2, kNoBody);
    headEnd += kNoBody.size();
  }
  c.headRead = true;
  c.headBytes = headEnd - c.consumed;
  // A small body is waited for here too, within the head's time: a client that sends it slowly
  // holds no worker. A larger one is read by the worker, within the body's time, and so is one
  // that the client sends only once told to go on.
  const bool waitForBody =
      !mayHaveBody || (!chunked && !expectsContinue && length <= kWaitedBodyBytes);
  c.requestBytes = c.headBytes + (waitForBody ? length : 0);
  return arrived();
}

}  // namespace

namespace {

thread_local HttpServer::Connection* tlsServing = nullptr;

// The request parser's view of a connection handed to a worker: first the bytes the front has
// read, then the socket, each read bounded by the body's deadline and size.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(HttpServer::Connection& c, const ConnectionLimits& limits, int stopEvent)
      : c_(c),
        limits_(limits),
        stopEvent_(stopEvent),
        readDeadline_(Clock::now() + limits.bodyTimeout),
        // A chunked body carries its framing besides its data.
        readLimit_(c.headBytes + limits.maxBodyBytes + limits.maxBodyBytes / 4) {}

  bool is_readable() const override {
    return c_.consumed < c_.input.size() || waitFor(c_.fd, POLLIN, stopEvent_, readDeadline_);
  }
  bool is_writable() const override {
    return waitFor(c_.fd, POLLOUT, stopEvent_, Clock::now() + limits_.writeTimeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.consumed == c_.input.size() && !fill()) return failed_ ? -1 : 0;
    size_t n = std::min(size, c_.input.size() - c_.consumed);
    if (read_ + n > readLimit_) {
      c_.bodyTooLarge = true;
      failed_ = true;
      return -1;
    }
    std::copy_n(c_.input.data() + c_.consumed, n, ptr);
    c_.consumed += n;
    read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                 waitFor(c_.fd, POLLOUT, stopEvent_, Clock::now() + limits_.writeTimeout)) {
        continue;
      } else {
        failed_ = true;
        return -1;
      }
    }
    written_ += size;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.address;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(c_.fd, false, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

  size_t written() const { return written_; }
  bool failed() const { return failed_; }

 private:
  // Reads more from the socket; false at the end of the stream or on failure.
  bool fill() {
    c_.input.clear();
    c_.consumed = 0;
    for (;;) {
      c_.input.resize(kReadPiece);
      ssize_t n = ::recv(c_.fd, c_.input.data(), kReadPiece, 0);
      c_.input.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n > 0) return true;
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          waitFor(c_.fd, POLLIN, stopEvent_, readDeadline_)) {
        continue;
      }
      failed_ = true;
      return false;
    }
  }

  HttpServer::Connection& c_;
  const ConnectionLimits& limits_;
  int stopEvent_;
  Clock::time_point readDeadline_;
  size_t readLimit_;
  size_t read_ = 0;
  size_t written_ = 0;
  bool failed_ = false;
};

// httplib hands each accepted socket to its task queue; the front takes it over at once, so
// the accepting thread runs that hand-over itself.
class InlineTaskQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// A request given as text, its answer dropped: for answering without a socket.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string request) : request_(std::move(request)) {}
  bool is_readable() const override { return position_ < request_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, request_.size() - position_);
    std::copy_n(request_.data() + position_, n, ptr);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    get_remote_ip_and_port(ip, port);
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string request_;
  size_t position_ = 0;
};

// The library makes some texts of its answers (the end of a chunked body) in function-local
// statics on first use. Made here, before any worker thread exists, they are never made by one
// worker while another reads them: safe either way, but the thread sanitizer cannot see the
// library's own guard (the library is not instrumented) and would report a race.
class WarmUp : public httplib::Server {
 public:
  static void once() {
    static std::once_flag done;
    std::call_once(done, [] {
      WarmUp server;
      server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
          sink.write("x", 1);
          sink.done();
          return true;
        });
      });
      server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("x", "text/plain");
      });
      server.answer("GET /chunked HTTP/1.1\r\nHost: x\r\n\r\n");
      server.answer("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n");
    });
  }

 private:
  void answer(const std::string& request) {
    // Without a listening socket the library takes itself for stopping and writes no body.
    const int standIn = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    svr_sock_ = standIn;
    MemoryStream stream(request);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    svr_sock_ = INVALID_SOCKET;
    if (standIn >= 0) ::close(standIn);
  }
};

}  // namespace

// The event thread and the workers. Connections belong to the event thread except while a
// worker serves one request of theirs; they pass between the two through mutex-guarded queues.
class HttpServer::Front {
 public:
  Front(HttpServer& server, const ConnectionLimits& limits, size_t workers)
      : server_(server), limits_(limits) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0 || stop_ < 0) throw std::runtime_error("cannot set up the server");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    events_ = std::thread([this] { runEvents(); });
    for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { runWorker(); });
  }

  ~Front() { shutdown(); }

  // From the accepting thread.
  void adopt(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        incoming_.push_back(fd);
        fd = -1;
      }
    }
    if (fd >= 0) {
      ::close(fd);
    } else {
      wake();
    }
  }

  // Safe from several threads: every caller returns once the front has ended.
  void shutdown() {
    std::call_once(shutdownOnce_, [this] { end(); });
  }

 private:
  void end() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
    wake();
    ready_.notify_all();
    if (events_.joinable()) events_.join();
    for (auto& t : workers_) t.join();
    // Everything left, including connections handed back after the event thread ended.
    for (auto& [fd, c] : connections_) ::close(fd);
    connections_.clear();
    for (int fd : incoming_) ::close(fd);
    incoming_.clear();
    ::close(epoll_);
    ::close(wake_);
    ::close(stop_);
  }

  using State = Connection::State;

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  // ---- event thread ----

  void runEvents() {
    epoll_event events[64];
    auto nextSweep = Clock::now();
    for (;;) {
      int n = epoll_wait(epoll_, events, 64, 50);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
          continue;
        }
        auto it = connections_.find(events[i].data.fd);
        if (it != connections_.end() && !it->second->lent) {
          onReadable(*it->second);
        }
      }
      std::vector<int> incoming;
      std::vector<std::pair<Connection*, Outcome>> returned;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        incoming.swap(incoming_);
        returned.swap(returned_);
      }
      for (int fd : incoming) accept(fd);
      for (auto& [c, outcome] : returned) takeBack(*c, outcome);
      if (Clock::now() >= nextSweep) {
        sweep(Clock::now());
        nextSweep = Clock::now() + std::chrono::milliseconds(50);
      }
    }
    // Stopping: what no worker holds goes now.
    std::vector<Connection*> idle;
    for (auto& [fd, c] : connections_) {
      if (!c->lent) idle.push_back(c.get());
    }
    for (Connection* c : idle) close(*c);
  }

  void accept(int fd) {
    std::string address;
    int port = 0;
    addressOf(fd, true, address, port);
    auto counted = perAddress_.find(address);
    if (connections_.size() >= limits_.maxConnections ||
        (counted != perAddress_.end() && counted->second >= limits_.maxConnectionsPerAddress)) {
      std::string answer =
          frontAnswer(503, "Service Unavailable", "service_down", "too many connections");
      [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = address;
    c->port = port;
    ++perAddress_[address];
    Connection& ref = *c;
    connections_.emplace(fd, std::move(c));
    watch(ref);
    becomeIdle(ref);
  }

  void watch(Connection& c) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c.fd;
    c.inEpoll = epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev) == 0;
  }

  void unwatch(Connection& c) {
    if (c.inEpoll) epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.inEpoll = false;
  }

  void close(Connection& c) {
    unwatch(c);
    ::close(c.fd);
    if (--perAddress_[c.address] == 0) perAddress_.erase(c.address);
    connections_.erase(c.fd);
  }

  void becomeIdle(Connection& c) { c.startWaiting(limits_.idleTimeout); }

  void onReadable(Connection& c) {
    if (c.state == State::Lingering) return linger(c);
    for (size_t round = 0; round < 4; ++round) {
      const size_t start = c.input.size();
      c.input.resize(start + kReadPiece);
      ssize_t n = ::recv(c.fd, c.input.data() + start, kReadPiece, 0);
      c.input.resize(start + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        return close(c);
      }
      if (n < 0) break;
      if (!examine(c)) return;
    }
  }

  // Looks at what arrived of the next request; false once the connection left the front
  // (handed to a worker, refused or closed).
  bool examine(Connection& c) {
    HeadVerdict verdict = inspectHead(c, limits_);
    if (verdict.kind == HeadVerdict::Kind::Wait) return true;
    if (verdict.kind == HeadVerdict::Kind::Refuse) {
      refuse(c, verdict.answer);
      return false;
    }
    unwatch(c);
    c.state = State::Busy;
    c.lent = true;
    {
      std::lock_guard lock(mutex_);
      ready_queue_.push_back(&c);
    }
    ready_.notify_one();
    return false;
  }

  // Answers from the front and closes once the client has had time to read the answer.
  void refuse(Connection& c, const std::string& answer) {
    [[maybe_unused]] ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    startLingering(c);
  }

  void startLingering(Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.state = State::Lingering;
    c.deadline = Clock::now() + kLingerTime;
    c.lingered = 0;
    c.input.clear();
    c.input.shrink_to_fit();
    c.consumed = 0;
    if (!c.inEpoll) watch(c);
  }

  void linger(Connection& c) {
    char scratch[kReadPiece];
    for (;;) {
      ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
      if (n > 0) {
        c.lingered += static_cast<size_t>(n);
        if (c.lingered > kMaxLingerBytes) return close(c);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      return close(c);
    }
  }

  void takeBack(Connection& c, Outcome outcome) {
    c.lent = false;
    if (outcome == Outcome::Close) return close(c);
    if (outcome == Outcome::Linger) return startLingering(c);
    if (outcome == Outcome::Refuse) {
      std::string answer = std::move(c.refusal);
      c.refusal.clear();
      return refuse(c, answer);
    }
    // Waiting for the next request already, perhaps with part of it.
    watch(c);
    examine(c);
  }

  void sweep(Clock::time_point now) {
    std::vector<Connection*> due;
    for (auto& [fd, c] : connections_) {
      if (!c->lent && c->deadline <= now) due.push_back(c.get());
    }
    for (Connection* c : due) {
      if (c->state == State::Head) {
        refuse(*c, frontAnswer(408, "Request Timeout", "bad_request",
                               "the request head took too long"));
      } else {
        close(*c);
      }
    }
  }

  // ---- workers ----

  void runWorker() {
    for (;;) {
      Connection* c = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !ready_queue_.empty(); });
        if (stopping_) return;
        c = ready_queue_.front();
        ready_queue_.pop_front();
      }
      Outcome outcome = server_.serveRequest(*c, stop_);
      while (outcome == Outcome::KeepAlive && nextRequestComesSoon(*c)) {
        outcome = server_.serveRequest(*c, stop_);
      }
      if (outcome == Outcome::KeepAlive && !c->refusal.empty()) outcome = Outcome::Refuse;
      {
        std::lock_guard lock(mutex_);
        returned_.emplace_back(c, outcome);
      }
      wake();
    }
  }

  // Most clients send their next request as soon as they have the answer: a worker waits a
  // moment for it rather than passing the connection to the event thread and back. False when
  // the connection goes back to the event thread (outcome KeepAlive, or Refuse with its answer
  // in c.refusal, set in `outcome`).
  bool nextRequestComesSoon(Connection& c) {
    becomeIdle(c);
    const auto until = Clock::now() + kKeepServingFor;
    for (;;) {
      HeadVerdict verdict = inspectHead(c, limits_);
      if (verdict.kind == HeadVerdict::Kind::Ready) return true;
      if (verdict.kind == HeadVerdict::Kind::Refuse) {
        c.refusal = std::move(verdict.answer);
        return false;
      }
      if (!waitFor(c.fd, POLLIN, stop_, until)) return false;
      const size_t start = c.input.size();
      c.input.resize(start + kReadPiece);
      ssize_t n = ::recv(c.fd, c.input.data() + start, kReadPiece, 0);
      c.input.resize(start + (n > 0 ? static_cast<size_t>(n) : 0));
      // An end or an error shows again to the event thread, which closes the connection.
      if (n <= 0) return false;
    }
  }

  HttpServer& server_;
  const ConnectionLimits limits_;
  int epoll_ = -1;
  int wake_ = -1;  // wakes the event thread
  int stop_ = -1;  // signalled once, when the server stops: waits of the workers end

  std::once_flag shutdownOnce_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> incoming_;
  std::vector<std::pair<Connection*, Outcome>> returned_;
  std::deque<Connection*> ready_queue_;
  std::condition_variable ready_;

  // Event thread only (and shutdown() once both thread kinds have ended).
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::unordered_map<std::string, size_t> perAddress_;

  std::thread events_;
  std::vector<std::thread> workers_;
};

HttpServer::HttpServer(const ConnectionLimits& limits, size_t workers) : limits_(limits) {
  WarmUp::once();
  new_task_queue = [] { return new InlineTaskQueue; };
  set_payload_max_length(limits.maxBodyBytes);
  set_keep_alive_max_count(limits.maxRequestsPerConnection);
  set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits.idleTimeout).count()));
  front_ = std::make_unique<Front>(*this, limits_, std::max<size_t>(1, workers));
}

HttpServer::~HttpServer() {
  stop();
  front_->shutdown();
}

int HttpServer::bindLoopback(int port) {
  int bound =
      port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
  // The library's accept queue holds five; a burst of clients would wait for SYN retries.
  if (bound >= 0) ::listen(svr_sock_, 1024);
  return bound;
}

void HttpServer::serve() {
  listen_after_bind();
  front_->shutdown();
}

void HttpServer::closeAfterAnswer() {
  if (tlsServing) tlsServing->closeAfterAnswer = true;
}

bool HttpServer::bodyTooLarge() {
  return tlsServing && tlsServing->bodyTooLarge;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  front_->adopt(sock);
  return true;
}

HttpServer::Outcome HttpServer::serveRequest(Connection& c, int stopEvent) {
  ConnectionStream stream(c, limits_, stopEvent);
  c.closeAfterAnswer = false;
  c.bodyTooLarge = false;
  const bool last = ++c.requests >= limits_.maxRequestsPerConnection;
  bool clientCloses = false;
  tlsServing = &c;
  const bool answered = process_request(stream, last, clientCloses, nullptr);
  tlsServing = nullptr;
  if (stream.written() >= kTrimAfterBytes) malloc_trim(0);
  if (!answered || stream.failed()) return Outcome::Close;
  if (c.closeAfterAnswer || clientCloses || last) return Outcome::Linger;
  return Outcome::KeepAlive;
}

}  // namespace devserver
