// ServiceProcess: the substitute REST service run as a child process for the terminal host.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class ServiceProcess {
 public:
  // Starts `program` with `arguments` and reads the base URL from its first line of output.
  // nullopt when it could not be started or printed nothing within `timeoutSeconds`.
  static std::optional<ServiceProcess> start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             double timeoutSeconds);
  ServiceProcess(ServiceProcess&& other) noexcept;
  ServiceProcess& operator=(ServiceProcess&&) = delete;
  ~ServiceProcess();  // stops the service (SIGTERM) and reaps it

  const std::string& baseURL() const { return baseURL_; }

 private:
  ServiceProcess(pid_t pid, int output, std::string baseURL)
      : pid_(pid), output_(output), baseURL_(std::move(baseURL)) {}
  pid_t pid_ = -1;
  int output_ = -1;  // kept open so the service never writes into a closed pipe
  std::string baseURL_;
};

// The folder of the running executable.
std::string executableDirectory();
