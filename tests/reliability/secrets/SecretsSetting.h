// Where quillo's secrets can go, as a desktop may offer it: a keyring (a real Secret Service on a
// private D-Bus session), no keyring at all (no bus, or a bus on which nobody owns the service's
// name), or a keyring that never answers (a peer that owns the name and takes every call without
// a reply, or a socket that never even finishes the bus handshake).
//
// The daemons run with a home and runtime folder of their own, apart from the devices' folders,
// so the keyring's own files are never mistaken for files quillo wrote.
#pragma once

#include <gio/gio.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FHCredentialTestSupport.h"

namespace reliability {

enum class SecretsKind { Keyring, NoBus, BusWithoutService, SilentService, SilentSocket };

struct SecretsCase {
  SecretsKind kind;
  // As the figures name the setting ("keyring", "nokeyring", "silent") and how it was made.
  const char* env;
  const char* variant;
};

inline void PrintTo(const SecretsCase& c, std::ostream* os) {
  *os << c.variant;
}

inline bool usesBus(SecretsKind kind) {
  return kind == SecretsKind::Keyring || kind == SecretsKind::BusWithoutService ||
         kind == SecretsKind::SilentService;
}

class SecretsSetting {
 public:
  explicit SecretsSetting(SecretsKind kind) {
    if (usesBus(kind)) {
      if (fhcredtest::programPath("dbus-daemon").empty()) {
        skipReason_ = "no dbus-daemon";
        return;
      }
      bus_ = std::make_unique<fhcredtest::FHPrivateSessionBus>(daemons_.root() / "bus");
      if (!bus_->running()) {
        failure_ = "dbus-daemon did not start";
        return;
      }
      // The daemons started below find the private bus through the test's own environment.
      daemons_.useBus(bus_->address());
      address_ = bus_->address();
    }
    switch (kind) {
      case SecretsKind::Keyring:
        if (!fhcredtest::FHKeyringDaemon::installed()) {
          skipReason_ = std::string("no ") + fhcredtest::FHKeyringDaemon::kProgram;
          return;
        }
        keyring_ = std::make_unique<fhcredtest::FHKeyringDaemon>(address_);
        if (!keyring_->ready()) failure_ = "the keyring daemon did not take its bus name";
        break;
      case SecretsKind::SilentService:
        silentService_ = std::make_unique<fhcredtest::FHSilentSecretService>(address_);
        if (!silentService_->owns()) failure_ = "the silent peer could not own the service's name";
        break;
      case SecretsKind::SilentSocket:
        silentSocket_ = std::make_unique<fhcredtest::FHSilentSocket>(daemons_.root() / "mute");
        address_ = silentSocket_->address();
        break;
      case SecretsKind::NoBus:
      case SecretsKind::BusWithoutService:
        break;
    }
  }

  // Why this setting cannot be made on this machine (the case is skipped).
  const std::optional<std::string>& skipReason() const { return skipReason_; }
  // Why it could not be made although its programs are there (the case fails).
  const std::optional<std::string>& failure() const { return failure_; }
  // The DBUS_SESSION_BUS_ADDRESS quillo runs with; empty: none at all.
  const std::string& busAddress() const { return address_; }

  ~SecretsSetting() { thawKeyring(); }
  SecretsSetting(const SecretsSetting&) = delete;
  SecretsSetting& operator=(const SecretsSetting&) = delete;

  // The keyring goes away; its bus stays, with nobody owning the service's name.
  void stopKeyring() {
    thawKeyring();
    if (keyring_) keyring_->stop();
  }

  // The keyring hangs (SIGSTOP): it still owns its name and its calls are queued, unanswered.
  bool freezeKeyring() {
    frozen_ = keyringProcess();
    if (frozen_ > 0 && ::kill(frozen_, SIGSTOP) == 0) return true;
    frozen_ = -1;
    return false;
  }
  void thawKeyring() {
    if (frozen_ > 0) ::kill(frozen_, SIGCONT);
    frozen_ = -1;
  }

  // The keyring's items of the data folder `folder` (as the engine spells it).
  std::vector<std::string> keyringItems(const std::filesystem::path& folder) const {
    std::vector<std::string> items;
    GVariant* reply =
        serviceCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                    g_variant_new("(@a{ss})", folderAttributes(folder)), G_VARIANT_TYPE("(aoao)"));
    if (!reply) return items;
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    g_variant_get(reply, "(aoao)", &unlocked, &locked);
    for (GVariantIter* iter : {unlocked, locked}) {
      const gchar* path = nullptr;
      while (g_variant_iter_next(iter, "&o", &path)) items.emplace_back(path);
      g_variant_iter_free(iter);
    }
    g_variant_unref(reply);
    return items;
  }

  // The keyring loses the folder's items (as a keyring reset would); how many went.
  size_t forgetKeyringItems(const std::filesystem::path& folder) const {
    size_t removed = 0;
    for (const auto& item : keyringItems(folder)) {
      GVariant* reply = serviceCall(item.c_str(), "org.freedesktop.Secret.Item", "Delete", nullptr,
                                    G_VARIANT_TYPE("(o)"));
      if (!reply) continue;
      g_variant_unref(reply);
      ++removed;
    }
    return removed;
  }

 private:
  // The process that owns the service's name, as the bus knows it.
  pid_t keyringProcess() const {
    GDBusConnection* connection = fhcredtest::connectTo(address_);
    if (!connection) return -1;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    guint32 pid = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
    }
    if (error) {
      ADD_FAILURE() << "GetConnectionUnixProcessID: " << error->message;
      g_error_free(error);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
  }

  static GVariant* folderAttributes(const std::filesystem::path& folder) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "folder", folder.c_str());
    return g_variant_builder_end(&builder);
  }

  // One call to the keyring from a connection of the test's own; the reply, or nullptr.
  GVariant* serviceCall(const char* path, const char* interface, const char* method,
                        GVariant* parameters, const GVariantType* replyType) const {
    GDBusConnection* connection = fhcredtest::connectTo(address_);
    if (!connection) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", path,
                                                  interface, method, parameters, replyType,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << " on the keyring: " << error->message;
      g_error_free(error);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return reply;
  }

  // Declared first: the daemons below end before the home they were given goes.
  fhcredtest::FHCredentialEnvironment daemons_;
  std::unique_ptr<fhcredtest::FHPrivateSessionBus> bus_;
  std::unique_ptr<fhcredtest::FHKeyringDaemon> keyring_;
  std::unique_ptr<fhcredtest::FHSilentSecretService> silentService_;
  std::unique_ptr<fhcredtest::FHSilentSocket> silentSocket_;
  std::string address_;
  pid_t frozen_ = -1;
  std::optional<std::string> skipReason_;
  std::optional<std::string> failure_;
};

}  // namespace reliability
