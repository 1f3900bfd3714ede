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
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fhapi/FHDate.h"
#include "fhapi/FHHTTPMessage.h"
#include "fhapi/FHStoreTypes.h"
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

// The user-defaults keys of this class.
inline constexpr const char* kFHAppConfigEnvironmentKey = "FHAppConfigEnvironmentKey";
inline constexpr const char* kFHAppConfigSimulateErrorsKey = "FHAppConfigSimulateErrorsKey";
inline constexpr const char* kFHAppConfigUniqueDeviceIdentifierKey =
    "FHAppConfigUniqueDeviceIdentifierKey";
inline constexpr const char* kFHAppConfigDevicePushTokenKey = "FHAppConfigDevicePushTokenKey";
inline constexpr const char* kFHAppConfigLastSuccessfulSyncDateKey =
    "FHAppConfigLastSuccessfulSyncDateKey";

// The domain and code of the error shown when a file stands where the application folder
// belongs.
inline constexpr const char* kFHAppConfigErrorDomain = "Quillo Error";
inline constexpr long kFHAppConfigErrorFileInPlaceOfFolder = 101;
// The domain of errors the file system gave (code: the errno value).
inline constexpr const char* kFHAppConfigPOSIXErrorDomain = "FHPOSIXErrorDomain";

// An error the engine shows to the user through the host application.
struct FHPresentableError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};
// The host's way of showing an error (a dialog, a status line). Called on the thread that met
// the error, which need not be the main thread.
using FHErrorPresenter = std::function<void(const FHPresentableError&)>;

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

  // The application folder, $XDG_DATA_HOME (or ~/.local/share) / productName, created when
  // missing (it and each missing folder above it readable by the user only, 0700); nullopt
  // after showing the error (or, without a product name, after its report).
  // Computed anew on every call.
  static std::optional<std::filesystem::path> appSupportDir();

  // Installs the host's presenter (nullptr restores the default, which writes the error to
  // standard error). Thread-safe.
  static void setErrorPresenter(FHErrorPresenter presenter);
  static void presentError(const FHPresentableError& error);

  // Set to kFHSQLiteStoreType on first read when none was set.
  static std::string persistentStoreType();
  static void setPersistentStoreType(std::string type);

  // The largest answer body (after decoding) a request accepts before it fails with
  // FHHTTPClientErrorDataLengthExceedsMaximum; kFHDefaultMaximumResponseBodySize until set.
  // In memory only; each request takes the value current when it is made.
  static size_t maximumResponseBodySize();
  static void setMaximumResponseBodySize(size_t bytes);

  static bool simulateErrors();
  static void setSimulateErrors(bool on);
  // True when simulation is on and the whole minutes since 1970 on FHClock::current() are odd.
  static bool shouldSimulateOddMinuteErrorNow();

  // Made (a canonical upper-case UUID) and stored on first need, then the same for good.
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
