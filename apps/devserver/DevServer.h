// The HTTP side of the devserver: listens on 127.0.0.1, turns requests into service calls,
// adds the service's advisory headers and injects the faults it is told to.
//
// Thread-safe: requests are served by the HTTP server's worker threads; fault settings may be
// changed at any time (the admin call, or setFaults from a test).
#pragma once

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "Options.h"
#include "Service.h"

namespace httplib {
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace devserver {

class HttpServer;
struct RequestBody;

class DevServer {
 public:
  explicit DevServer(Options options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds 127.0.0.1 on the options' port (0: a free one) and answers the port; throws when the
  // port cannot be bound.
  int bind();
  // Serves on the calling thread until stop().
  void serve();
  // bind() and serve() on a thread of its own; answers the port.
  int start();
  // Ends serving; safe from any thread. Reaches only a server that is listening already
  // (start() returns one that is; see isServing()).
  void stop();
  bool isServing() const;

  std::string baseURL() const;
  const std::string& adminToken() const { return options_.adminToken; }

  FaultSettings faults() const;
  void setFaults(const FaultSettings& faults);
  ServiceHeaderSettings serviceHeaders() const;
  void setServiceHeaders(const ServiceHeaderSettings& headers);

 private:
  // Reads the body whole, up to the limit, whatever its transfer or content encoding.
  void receive(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& read);
  void handle(const httplib::Request& req, httplib::Response& res, const RequestBody& body);
  void handleAdmin(const httplib::Request& req, httplib::Response& res, const RequestBody& body);
  bool roll(double rate);

  Options options_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex settingsMutex_;
  FaultSettings faults_;
  ServiceHeaderSettings headers_;
  std::mt19937_64 dice_;
};

}  // namespace devserver
