// The devserver's HTTP server: cpp-httplib's request handling behind a front of its own.
//
// The library gives every connection a worker thread for its whole life, reads request heads of
// any size and time, and limits only plain Content-Length bodies. Here one event thread reads
// each request head (bounded in size, lines and time) before a worker sees the connection, and
// takes kept-alive connections back between requests, so slow or idle clients cost a socket and
// no thread. Workers read the body (bounded in raw size and time; the decoded size is the
// handler's to bound, see closeAfterAnswer) and write the answer (bounded in stall time).
// Connections are bounded per client address and in all; those beyond get a 503 at once.
//
// Thread-safe as httplib::Server is: register handlers before serving; stop() from any thread.
#pragma once

#include <httplib.h>

#include <memory>

#include "Options.h"

namespace devserver {

class HttpServer : public httplib::Server {
 public:
  // `workers`: threads handling complete requests.
  HttpServer(const ConnectionLimits& limits, size_t workers);
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and answers the port, or -1.
  int bindLoopback(int port);
  // Accepts and serves until stop(); then closes every connection that is not being served and
  // waits for the workers to finish the requests they hold.
  void serve();

  // For a handler that leaves part of the request body unread (it refused the body): the
  // connection of the request being handled on this thread closes after the answer.
  static void closeAfterAnswer();
  // Whether the request being handled on this thread sent more raw body bytes (chunk framing
  // included) than its decoded limit allows for.
  static bool bodyTooLarge();

  class Front;
  struct Connection;
  enum class Outcome { KeepAlive, Close, Linger, Refuse };

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Runs the request whose head `connection` holds (on a worker thread).
  Outcome serveRequest(Connection& connection, int stopEvent);

  ConnectionLimits limits_;
  std::unique_ptr<Front> front_;
};

}  // namespace devserver
