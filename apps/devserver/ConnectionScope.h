// Which connection the service calls made on a thread use: the writer's, or a read snapshot's.
#pragma once

#include "Service.h"

namespace devserver {

struct CurrentConnection {
  const void* service = nullptr;
  Database* db = nullptr;
  const void* snapshot = nullptr;  // null on the writer
};

// Sets the connection of this thread's calls for as long as it lives, and then puts back the one
// before it.
class Service::ConnectionScope {
 public:
  // The writer's connection; the caller holds the write lock.
  explicit ConnectionScope(Service& service);
  ConnectionScope(Service& service, ReadSnapshot& snapshot);
  ~ConnectionScope();
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

 private:
  CurrentConnection previous_;
};

}  // namespace devserver
