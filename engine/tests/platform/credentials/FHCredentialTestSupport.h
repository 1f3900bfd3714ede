// What the credential store tests set up around a store: a home of their own, a session-bus
// address of their choosing (never the developer's own bus), a private D-Bus daemon, a real
// Secret Service on it, and peers that take calls and never answer.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/FHCredentialStore.h"
#include "platform/core/FHTemporaryHome.h"

extern char** environ;

namespace fhcredtest {

inline std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Every regular file below `folder` (none when it does not exist).
inline std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Fails the test when a report carries one of `secrets` in its text or its reason.
inline void expectNoSecretIn(const FHReportCollector& reports,
                             const std::vector<std::string>& secrets) {
  for (const auto& report : reports.reports()) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(report.name.find(secret), std::string::npos) << report.name;
      EXPECT_EQ(report.reason.find(secret), std::string::npos) << report.reason;
    }
  }
}

// A temporary home, a runtime folder, and no session bus until a test names one.
class FHCredentialEnvironment {
 public:
  FHCredentialEnvironment() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedAddress_ = address;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::create_directories(runtimeDir());
    std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtimeDir().c_str(), 1);
  }
  ~FHCredentialEnvironment() {
    if (savedAddress_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  FHCredentialEnvironment(const FHCredentialEnvironment&) = delete;
  FHCredentialEnvironment& operator=(const FHCredentialEnvironment&) = delete;

  void useBus(const std::string& address) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  const std::filesystem::path& root() const { return home_.root(); }
  std::filesystem::path runtimeDir() const { return home_.root() / "runtime"; }
  // An application folder that does not exist yet.
  std::filesystem::path folder(const std::string& name) const { return home_.root() / name; }

 private:
  FHTemporaryHome home_;
  std::optional<std::string> savedAddress_;
};

// Where `name` is on PATH; empty when it is not.
inline std::string programPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Starts `argv` with the test's environment; `stdinFd`/`stdoutFd` become the child's standard
// input and output when not -1. The child is killed when the test process ends, however it
// ends, so a crashed test leaves no daemon behind. The child's id, or -1.
inline pid_t spawnProgram(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
  std::string program = programPath(argv[0].c_str());
  if (program.empty()) return -1;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // In the child only async-signal-safe calls until exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  if (stdinFd >= 0) ::dup2(stdinFd, STDIN_FILENO);
  if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
  ::execve(program.c_str(), args.data(), environ);
  ::_exit(127);
}

inline void stopProgram(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// A D-Bus daemon of the test's own, listening in `folder`. Its configuration names no service
// folders, so nothing is ever started on demand behind the test's back.
class FHPrivateSessionBus {
 public:
  explicit FHPrivateSessionBus(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::path config = folder / "bus.conf";
    writeBytes(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
            (folder / "bus").string() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = spawnProgram(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, -1,
        pipeFds[1]);
    ::close(pipeFds[1]);
    // The daemon prints its address once it listens (or closes the pipe when it fails).
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(pipeFds[0]);
  }
  ~FHPrivateSessionBus() { stopProgram(pid_); }
  FHPrivateSessionBus(const FHPrivateSessionBus&) = delete;
  FHPrivateSessionBus& operator=(const FHPrivateSessionBus&) = delete;

  bool running() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A connection of the test's own to `address` (nullptr on failure).
inline GDBusConnection* connectTo(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) {
    ADD_FAILURE() << "connecting to " << address << ": " << error->message;
    g_error_free(error);
  }
  return connection;
}

// Waits until `name` has an owner on the bus at `address`, at most `seconds`.
inline bool waitForName(const std::string& address, const char* name, unsigned seconds) {
  GDBusConnection* connection = connectTo(address);
  if (!connection) return false;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Wait {
    bool appeared = false;
    bool timedOut = false;
  } wait;
  guint watch = g_bus_watch_name_on_connection(
      connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Wait*>(data)->appeared = true;
      },
      nullptr, &wait, nullptr);
  GSource* timer = g_timeout_source_new_seconds(seconds);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->timedOut = true;
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(timer, context);
  while (!wait.appeared && !wait.timedOut) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_bus_unwatch_name(watch);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return wait.appeared;
}

// Locks a collection of the Secret Service on the bus at `address` (the service's own call,
// which needs no prompt).
inline bool lockCollection(const std::string& address, const char* collectionPath) {
  GDBusConnection* connection = connectTo(address);
  if (!connection) return false;
  const gchar* paths[] = {collectionPath, nullptr};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths),
      G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) {
    ADD_FAILURE() << "Lock: " << error->message;
    g_error_free(error);
  }
  if (reply) g_variant_unref(reply);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return reply != nullptr;
}

// A real Secret Service (gnome-keyring) on the bus of the environment, with an unlocked login
// collection made from a password fed on standard input. Its keyring files go to the
// temporary home.
class FHKeyringDaemon {
 public:
  static constexpr const char* kProgram = "gnome-keyring-daemon";
  static bool installed() { return !programPath(kProgram).empty(); }

  explicit FHKeyringDaemon(const std::string& busAddress) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = spawnProgram({kProgram, "--foreground", "--unlock", "--components=secrets"}, pipeFds[0],
                        -1);
    ::close(pipeFds[0]);
    const char password[] = "keyring password of the test";
    [[maybe_unused]] ssize_t written = ::write(pipeFds[1], password, sizeof password - 1);
    ::close(pipeFds[1]);
    ready_ = pid_ > 0 && waitForName(busAddress, "org.freedesktop.secrets", 20);
  }
  ~FHKeyringDaemon() { stop(); }
  FHKeyringDaemon(const FHKeyringDaemon&) = delete;
  FHKeyringDaemon& operator=(const FHKeyringDaemon&) = delete;

  bool ready() const { return ready_; }
  void stop() { stopProgram(pid_); }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Owns "org.freedesktop.secrets" on a bus and takes every call without ever answering it.
class FHSilentSecretService {
 public:
  explicit FHSilentSecretService(const std::string& address) : connection_(connectTo(address)) {
    if (!connection_) return;
    filter_ = g_dbus_connection_add_filter(connection_, &FHSilentSecretService::dropCalls, nullptr,
                                           nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owns_ = result == 1;  // the primary owner
      g_variant_unref(reply);
    }
    if (error) g_error_free(error);
  }
  ~FHSilentSecretService() {
    if (!connection_) return;
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  FHSilentSecretService(const FHSilentSecretService&) = delete;
  FHSilentSecretService& operator=(const FHSilentSecretService&) = delete;

  bool owns() const { return owns_; }

 private:
  static GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  bool owns_ = false;
};

// A socket that accepts connections (the kernel queues them) and never says a word: a bus
// address whose peer hangs in the very first handshake.
class FHSilentSocket {
 public:
  explicit FHSilentSocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0) {
      ADD_FAILURE() << "silent socket: " << std::strerror(errno);
    }
  }
  ~FHSilentSocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  FHSilentSocket(const FHSilentSocket&) = delete;
  FHSilentSocket& operator=(const FHSilentSocket&) = delete;

  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace fhcredtest
