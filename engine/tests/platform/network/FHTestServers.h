// Servers on 127.0.0.1 for the HTTP tests: a cpp-httplib server that records what it was sent,
// a hostile server on plain sockets (never answers, a byte a second, closes mid-body, resets
// at once) and one that streams a body without end (plain or a gzip bomb). Each listens on a
// port of its own (port 0) and stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a server received.
struct FHRecordedRequest {
  std::string method;
  std::string path;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;
  std::vector<std::string> files;  // multipart parts as "name|filename|type|content"

  // The value of `name` (case-insensitive), or empty; `count` how often it came.
  std::string header(const std::string& name, int* count = nullptr) const {
    std::string value;
    int n = 0;
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) {
        value = v;
        ++n;
      }
    }
    if (count) *count = n;
    return value;
  }
};

class FHTestHTTPServer {
 public:
  FHTestHTTPServer() {
    // Recorded after the handler ran and before the answer is written, so a request is on
    // record by the time its client has the answer.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      FHRecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      r.target = req.target;
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      r.body = req.body;
      for (const auto& [name, file] : req.files)
        r.files.push_back(name + "|" + file.filename + "|" + file.content_type + "|" +
                          file.content);
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(r));
    });
    // One request per connection: an idle kept-alive connection would hold stop() for the
    // server's keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket listens from bind on, so requests made before the thread runs just queue.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be missed by it: wait (bounded) until it runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  ~FHTestHTTPServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<FHRecordedRequest> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  size_t receivedCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<FHRecordedRequest> received_;
};

// A listener on plain sockets that misbehaves on purpose. One thread serves every connection
// through poll(); it wakes at least every 20 ms, so stopping is prompt.
class FHHostileServer {
 public:
  enum class Mode {
    NeverAnswers,   // reads the request, never writes
    ByteASecond,    // a valid status and headers, then one body byte a second
    ClosesMidBody,  // promises 1000 body bytes, sends 7, closes
    ResetsAtOnce,   // accepts and resets the connection without reading
  };

  explicit FHHostileServer(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 512);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FHHostileServer() {
    stop_ = true;
    thread_.join();
    for (auto& c : connections_) ::close(c.fd);
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  struct Connection {
    int fd;
    bool answered = false;
    std::chrono::steady_clock::time_point nextByte;
  };

  static void sendAll(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          ++accepted_;
          if (mode_ == Mode::ResetsAtOnce) {
            linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
          } else {
            connections_.push_back({fd, false, Clock::now()});
          }
        }
      }
      std::vector<Connection> kept;
      for (size_t i = 0; i < connections_.size(); ++i) {
        Connection c = connections_[i];
        bool closed = false;
        // A connection accepted in this round has no poll entry yet.
        short revents = i + 1 < fds.size() ? fds[i + 1].revents : 0;
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[65536];
          ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
          if (n > 0 && !c.answered) closed = answer(c);
        }
        if (!closed && mode_ == Mode::ByteASecond && c.answered && Clock::now() >= c.nextByte) {
          sendAll(c.fd, "x");
          c.nextByte = Clock::now() + std::chrono::seconds(1);
        }
        if (closed) {
          ::close(c.fd);
        } else {
          kept.push_back(c);
        }
      }
      connections_.swap(kept);
    }
  }

  // Reacts to the first bytes of a request; true when the connection is to be closed.
  bool answer(Connection& c) {
    c.answered = true;
    switch (mode_) {
      case Mode::NeverAnswers:
        return false;
      case Mode::ByteASecond:
        sendAll(c.fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        c.nextByte = std::chrono::steady_clock::now();
        return false;
      case Mode::ClosesMidBody:
        sendAll(c.fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"a\": 1");
        return true;
      case Mode::ResetsAtOnce:
        return true;
    }
    return true;
  }

  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<Connection> connections_;  // server thread only (and the destructor)
};

// A listener on plain sockets that answers every request with `head` and then sends what
// `next` makes, piece after piece, as fast as the client takes it, until the client goes away
// (or `next` returns an empty piece, or the server is destroyed). For bodies without end.
class FHStreamingServer {
 public:
  using Piece = std::function<std::string(size_t index)>;

  FHStreamingServer(std::string head, Piece next) : head_(std::move(head)), next_(std::move(next)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FHStreamingServer() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // unblocks a send in progress
    }
    for (auto& t : senders_) t.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }
  // Body bytes handed to the sockets so far (all connections).
  size_t bytesSent() const { return sent_.load(); }

  // A body of chunks of `piece` without end (Transfer-Encoding: chunked).
  static std::string chunk(const std::string& piece) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + piece + "\r\n";
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      senders_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    // The request head, so the client is past sending before the answer starts.
    std::string request;
    char buffer[4096];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    bool ok = sendAll(fd, head_);
    for (size_t i = 0; ok && !stop_; ++i) {
      std::string piece = next_(i);
      if (piece.empty()) break;
      ok = sendAll(fd, piece);
      if (ok) sent_ += piece.size();
    }
    // Whatever the client still sends (a body it was made to send) is drained, not reset.
    ::shutdown(fd, SHUT_WR);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) < 0) break;
      if (p.revents && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  }

  static bool sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  std::string head_;
  Piece next_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<size_t> sent_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;             // guarded by mutex_
  std::vector<std::thread> senders_;  // acceptor thread only, then the destructor
};

// The pieces of a gzip stream of zeros without end: each decodes to 1 MiB, and all but the
// first (which carries the gzip header) are the same 1 KiB. A few hundred KiB on the wire
// decode to hundreds of MiB.
inline FHStreamingServer::Piece FHGzipBombPieces() {
  auto pieces = std::make_shared<std::vector<std::string>>();
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  for (int i = 0; i < 2; ++i) {
    std::string out(deflateBound(&z, zeros.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A full flush resets the compressor, so every later block of zeros comes out the same.
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    pieces->push_back(FHStreamingServer::chunk(out));
  }
  deflateEnd(&z);
  return [pieces](size_t index) { return (*pieces)[index == 0 ? 0 : 1]; };
}

// The number of file descriptors the process has open.
inline int FHOpenFileDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// `text` compressed as a gzip stream.
inline std::string FHGzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
