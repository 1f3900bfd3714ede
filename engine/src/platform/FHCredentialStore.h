// FHCredentialStore: where the engine keeps secrets (the session token, linked services' access
// tokens), so that they never reach the object store file, its journal or a log.
//
// A store serves one application folder. When a Secret Service answers on the session bus
// within Options::secretServiceTimeout, each secret is an item of the schema kSchemaName with the
// attributes "folder" (the folder's absolute path) and "key", so two data folders never see each
// other's secrets. Otherwise the secrets of the folder live in the sealed file kSealedFileName in
// the folder: the whole key-to-secret map, encrypted and authenticated with a random key kept in
// kKeyFileName beside it. Both files are created with mode 0600 and replaced atomically; a folder
// the store has to create gets mode 0700. A sealed file that is damaged, cut short, sealed with
// another key or too large reads as holding no secrets (the user signs in anew).
//
// The backend is chosen at the first call and kept. No bus address, no owner of the service's
// name, or a service that does not answer in time means the sealed file: a peer that takes calls
// and never answers costs that first call about one time-out, and no call ever waits for the
// D-Bus default of 25 s. The store never starts a service on demand and never brings up an unlock
// prompt (a locked keyring counts as failing). When a Secret Service call fails later, the store
// reports it and keeps this and every later secret in the sealed file; secrets that only the
// service held then read as none.
//
// Reads are served from memory after the first read of a key (or of the sealed file), so
// repeated reads cost no D-Bus round trip or file read.
//
// Thread-safe: any thread may call any member; calls are serialised, so one slow bus call holds
// the others for at most about the time-out. Reports (FH_ELOG) name keys, never secrets.
//
//   FHCredentialStore credentials(applicationFolder);
//   credentials.setSecret(token, "User/authToken");
//   std::optional<std::string> token = credentials.secretForKey("User/authToken");
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class FHCredentialStore {
 public:
  enum class Backend { SecretService, SealedFile };

  struct Options {
    // How long the Secret Service may take to answer any one call before the store gives up on it.
    std::chrono::milliseconds secretServiceTimeout{500};
    // False keeps every secret in the sealed file without looking for a Secret Service.
    bool allowSecretService = true;
  };

  static constexpr const char* kSchemaName = "com.fernhollow.fhapiengine.Secret";
  static constexpr const char* kSealedFileName = "Credentials.sealed";
  static constexpr const char* kKeyFileName = "Credentials.key";

  // Nothing is read, written or connected until the first call.
  explicit FHCredentialStore(std::filesystem::path directory);
  FHCredentialStore(std::filesystem::path directory, Options options);
  ~FHCredentialStore();
  FHCredentialStore(const FHCredentialStore&) = delete;
  FHCredentialStore& operator=(const FHCredentialStore&) = delete;

  // The secret kept under `key`; nullopt when there is none, or when it cannot be read.
  std::optional<std::string> secretForKey(const std::string& key);
  // Keeps `secret` under `key`, replacing what was there. False, after an error report, when it
  // could not be stored; it is then still served from memory until the store object ends.
  bool setSecret(const std::string& secret, const std::string& key);
  void removeSecretForKey(const std::string& key);
  // Forgets every secret of this folder (a store reset), in the Secret Service and the sealed file.
  void removeAllSecrets();

  // Where the secrets go; the first call of any member makes the choice.
  Backend backend() const;
  const std::filesystem::path& directory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
