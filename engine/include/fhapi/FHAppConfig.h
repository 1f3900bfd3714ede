// FHAppConfig: what the engine knows about the application that links it and about this
// installation: product identity (sent with every request), the service environment, the
// application folder, the store type, a few values kept across restarts, and error simulation.
//
// Everything is reached through static members. The product values live in memory on the
// singleton and are written once at launch, before the first request; the persistent values
// live in the application's user-defaults store and are written through at once. Safe to call
// from any thread after launch.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fhapi/FHDate.h"
#include "fhapi/FHValue.h"

// Service environments (FHAPIEnvironment).
enum FHAPIEnvironment : int {
  FHAPIEnvironmentProduction = 1,
  FHAPIEnvironmentBeta = 2,
  FHAPIEnvironmentMaster = 3,
  FHAPIEnvironmentLocal = 4,
};

// The base URL of each environment (scheme and host, no trailing slash). These are settings:
// each has a built-in default and is overridden by an environment variable of the same name
// ("kFHAPIEnvironmentLocalURL=http://127.0.0.1:8080"). Read when asked, so a test can set them.
std::string kFHAPIEnvironmentProductionURL();
std::string kFHAPIEnvironmentBetaURL();
std::string kFHAPIEnvironmentMasterURL();
std::string kFHAPIEnvironmentLocalURL();

class FHAppConfig {
 public:
  static FHAppConfig& shared();

  // In-memory product values.
  std::optional<std::string> productNameValue() const;
  void setProductName(std::optional<std::string> v);
  std::optional<std::string> productVersionValue() const;
  void setProductVersion(std::optional<std::string> v);
  std::optional<std::string> productGitHashValue() const;
  void setProductGitHash(std::optional<std::string> v);
  std::optional<std::string> appStoreURLValue() const;
  void setAppStoreURL(std::optional<std::string> v);
  std::optional<std::string> persistentStoreTypeValue() const;
  void setPersistentStoreTypeValue(std::optional<std::string> v);
  bool logNetworkRequests() const;
  void setLogNetworkRequests(bool v);

  static void setProduct(std::string name, std::string version, std::string gitHash,
                         std::string appStoreURL);
  // nullopt and an assertion report when not set.
  static std::optional<std::string> productName();
  static std::optional<std::string> productVersion();
  static std::optional<std::string> productGitHash();
  static std::optional<std::string> appStoreURL();

  // The user-defaults store of the application; nullopt removes the key. Written through.
  static void setValue(const std::optional<FHValue>& value, const std::string& key);
  static std::optional<FHValue> valueForKey(const std::string& key);

  static int currentAPIEnvironment();  // 0 or absent gives 2
  static void setCurrentAPIEnvironment(int environment);
  static void setDefaultAPIEnvironment(int environment);
  // nullopt and the assertion report "Invalid environment" for an unknown number.
  static std::optional<std::string> nameForAPIEnvironment(int environment);
  static std::optional<std::string> urlForCurrentAPIEnvironment();
  // The base URL of any environment, without a report; nullopt for an unknown number.
  static std::optional<std::string> baseURLForAPIEnvironment(int environment);

  // The application folder (created when missing), or nullopt after showing the error.
  static std::optional<std::filesystem::path> appSupportDir();

  static std::string persistentStoreType();
  static void setPersistentStoreType(std::string type);

  static bool simulateErrors();
  static void setSimulateErrors(bool on);
  static bool shouldSimulateOddMinuteErrorNow();

  static std::string uniqueDeviceIdentifier();
  static std::optional<FHValue> devicePushToken();
  static void setDevicePushToken(const std::optional<FHValue>& token);
  static std::optional<FHDate> lastSuccessfulSyncDate();
  static void setLastSuccessfulSyncDate(const std::optional<FHDate>& date);

 private:
  FHAppConfig();
  ~FHAppConfig();
  struct Values;
  std::unique_ptr<Values> values_;
};
