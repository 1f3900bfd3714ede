// The two places FHCredentialStore keeps secrets in. Private to the platform folder; neither
// class is thread-safe on its own (the store serialises every call) and neither reports: they
// hand back why they failed, and the store decides what to tell.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

using FHSecretMap = std::map<std::string, std::string>;

// Overwrites the bytes of a secret before the string lets go of them.
void FHWipeSecret(std::string& secret);
void FHWipeSecrets(FHSecretMap& secrets);

// The sealed file: one libsodium secretbox (random nonce per write) of the whole map.
//
// File layout: the 8 bytes "FHSEALv1", the 24-byte nonce, then the box (16-byte tag and the
// sealed map). The map: a 4-byte entry count, then per entry the key and the secret, each as a
// 4-byte length and its bytes; all lengths little-endian.
class FHSealedFileBackend {
 public:
  // Files larger than this are not read: they were never written by this class.
  static constexpr std::size_t kMaxFileSize = 1 << 20;

  explicit FHSealedFileBackend(std::filesystem::path directory);

  struct Loaded {
    FHSecretMap secrets;
    // Set when a sealed file was there but could not be opened (the map is then empty).
    std::optional<std::string> problem;
  };
  // The secrets in the file; an empty map when there is no file.
  Loaded load() const;
  // Replaces the file by one holding `secrets` (an empty map removes the files); on failure the
  // reason, and the old file stays as it was.
  std::optional<std::string> save(const FHSecretMap& secrets);
  void removeFiles();
  bool hasSealedFile() const;

 private:
  std::filesystem::path directory_;
};

// Items of one folder in a Secret Service, reached over a private connection to the session bus
// and a main context of its own, so the host's bus connection and main loop are never touched.
// Every call gives up after the time-out.
class FHSecretServiceBackend {
 public:
  // Connects when DBUS_SESSION_BUS_ADDRESS names a bus on which a Secret Service answers within
  // `timeout`; nullptr otherwise.
  static std::unique_ptr<FHSecretServiceBackend> connect(const std::string& folder,
                                                         std::chrono::milliseconds timeout);
  ~FHSecretServiceBackend();
  FHSecretServiceBackend(const FHSecretServiceBackend&) = delete;
  FHSecretServiceBackend& operator=(const FHSecretServiceBackend&) = delete;

  struct Answer {
    // Why the service failed or did not answer in time; empty when it answered.
    std::optional<std::string> failure;
    // A lookup's secret; nullopt when the service holds none.
    std::optional<std::string> secret;
  };
  Answer lookup(const std::string& key);
  Answer store(const std::string& key, const std::string& secret);
  Answer clear(const std::string& key);
  Answer clearAll();

  struct Connection;

 private:
  explicit FHSecretServiceBackend(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};
