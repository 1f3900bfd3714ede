#include "fhapi/FHAppConfig.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "fhapi/FHClock.h"
#include "fhapi/FHStringTable.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHPaths.h"
#include "platform/FHReport.h"
#include "platform/FHUUID.h"
#include "platform/FHUserDefaults.h"

namespace {

// A base URL setting: the environment variable named like the constant, else `fallback`.
std::string baseURLSetting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset. The loop below then drops trailing slashes
  // but keeps a lone one: "abc//" becomes "abc", while "/" stays "/".
  std::string url = (value && *value) ? value : fallback;
  // Paths are appended with their own slash.
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

FHUserDefaults& defaults() {
  return FHUserDefaults::standard();
}

// Read-modify-write steps on the stored values (first device identifier, default environment)
// must not interleave, or two threads could each make their own identifier.
std::mutex& storedValuesMutex() {
  static std::mutex m;
  return m;
}

std::mutex& presenterMutex() {
  static std::mutex m;
  return m;
}

FHErrorPresenter& installedPresenter() {
  static FHNoDestructor<FHErrorPresenter> presenter;
  return *presenter;
}

void presentToStandardError(const FHPresentableError& error) {
  std::fprintf(stderr, "%s %ld: %s\n", error.domain.c_str(), error.code,
               error.localizedDescription.c_str());
}

// Takes the error number as an argument instead of reading errno, so callers can save it before
// another call overwrites it.
FHPresentableError posixError(int error, const std::filesystem::path& path) {
  return {kFHAppConfigPOSIXErrorDomain, error,
          std::string(std::strerror(error)) + " (" + path.string() + ")"};
}

// Creates `dir` and every missing folder above it, each readable by the user only: the
// application folder holds the store and the log, with the user's names, mail addresses and
// tasks. Folders that exist keep their mode.
std::error_code makePrivateDirectories(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    // The path grows by one component per round: for /a/b/c the folders tried are /, /a, /a/b and
    // /a/b/c, so a parent is in place before its child is made.
    prefix /= part;
    // Creating first and asking afterwards leaves no gap between a test and the creation: when
    // another process makes the same folder meanwhile, mkdir fails with EEXIST and the folder
    // found is accepted below.
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // Saved at once, because the stat call below may change errno.
    int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    // EEXIST gets here when the name is taken by something that is not a folder, so ENOTDIR
    // describes the trouble better. Folders already made higher up are left in place.
    return std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category());
  }
  return {};
}

// Fills the first "%@" only. A text without one, such as a translation that dropped it, comes back
// unchanged.
std::string fillPlaceholder(std::string format, const std::string& value) {
  auto at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, value);
  return format;
}

}  // namespace

std::string kFHAPIEnvironmentProductionURL() {
  return baseURLSetting("kFHAPIEnvironmentProductionURL", "https://api.quillo.example");
}
std::string kFHAPIEnvironmentBetaURL() {
  return baseURLSetting("kFHAPIEnvironmentBetaURL", "https://beta-api.quillo.example");
}
std::string kFHAPIEnvironmentMasterURL() {
  return baseURLSetting("kFHAPIEnvironmentMasterURL", "http://master-api.quillo.example");
}
std::string kFHAPIEnvironmentLocalURL() {
  return baseURLSetting("kFHAPIEnvironmentLocalURL", "http://127.0.0.1:8080");
}

struct FHAppConfig::Values {
  // Written at launch and read from the request threads afterwards.
  mutable std::shared_mutex mutex;
  std::optional<std::string> productName;
  std::optional<std::string> productVersion;
  std::optional<std::string> productGitHash;
  std::optional<std::string> appStoreURL;
  std::optional<std::string> persistentStoreType;
  bool logNetworkRequests = false;
  size_t maximumResponseBodySize = kFHDefaultMaximumResponseBodySize;

  // The member pointer picks the field, so one locked reader serves all the optional strings. It
  // returns a copy, which stays valid after the lock is released and another thread writes the
  // field.
  std::optional<std::string> read(std::optional<std::string> Values::*field) const {
    std::shared_lock lock(mutex);
    return this->*field;
  }
  void write(std::optional<std::string> Values::*field, std::optional<std::string> v) {
    std::unique_lock lock(mutex);
    this->*field = std::move(v);
  }
};

FHAppConfig::FHAppConfig() : values_(std::make_unique<Values>()) {}
FHAppConfig::~FHAppConfig() = default;

FHAppConfig& FHAppConfig::shared() {
  // Never destroyed: engine queues may read the product values while the process exits.
  static auto* config = new FHAppConfig();
  return *config;
}

std::optional<std::string> FHAppConfig::productNameValue() const {
  return values_->read(&Values::productName);
}
void FHAppConfig::setProductName(std::optional<std::string> v) {
  // Has to come before the next line, which moves the string out of v. Clearing the name with
  // nullopt leaves the user defaults' folder name as it was.
  if (v) FHUserDefaults::setStandardFolderName(*v);
  values_->write(&Values::productName, std::move(v));
}
std::optional<std::string> FHAppConfig::productVersionValue() const {
  return values_->read(&Values::productVersion);
}
void FHAppConfig::setProductVersion(std::optional<std::string> v) {
  values_->write(&Values::productVersion, std::move(v));
}
std::optional<std::string> FHAppConfig::productGitHashValue() const {
  return values_->read(&Values::productGitHash);
}
void FHAppConfig::setProductGitHash(std::optional<std::string> v) {
  values_->write(&Values::productGitHash, std::move(v));
}
std::optional<std::string> FHAppConfig::appStoreURLValue() const {
  return values_->read(&Values::appStoreURL);
}
void FHAppConfig::setAppStoreURL(std::optional<std::string> v) {
  values_->write(&Values::appStoreURL, std::move(v));
}
std::optional<std::string> FHAppConfig::persistentStoreTypeValue() const {
  return values_->read(&Values::persistentStoreType);
}
void FHAppConfig::setPersistentStoreTypeValue(std::optional<std::string> v) {
  values_->write(&Values::persistentStoreType, std::move(v));
}
bool FHAppConfig::logNetworkRequests() const {
  // The flag is no optional string, so it can't go through Values::read() and takes the same mutex
  // itself.
  std::shared_lock lock(values_->mutex);
  return values_->logNetworkRequests;
}
void FHAppConfig::setLogNetworkRequests(bool v) {
  std::unique_lock lock(values_->mutex);
  values_->logNetworkRequests = v;
}

void FHAppConfig::setProduct(std::string name, std::string version, std::string gitHash,
                             std::string appStoreURL) {
  auto& config = shared();
  config.setProductName(std::move(name));
  config.setProductVersion(std::move(version));
  config.setProductGitHash(std::move(gitHash));
  config.setAppStoreURL(std::move(appStoreURL));
}

std::optional<std::string> FHAppConfig::productName() {
  auto value = shared().productNameValue();
  // Unlike productNameValue(), this accessor treats a missing name as a mistake in the host's
  // setup. The result is still optional, and appSupportDir() checks it again before building a
  // path.
  FH_ASSERT(value, "[FHAppConfig shared].productName", "Product name required.");
  return value;
}

std::optional<std::string> FHAppConfig::productVersion() {
  auto value = shared().productVersionValue();
  FH_ASSERT(value, "[FHAppConfig shared].productVersion", "Product version required.");
  return value;
}

std::optional<std::string> FHAppConfig::productGitHash() {
  auto value = shared().productGitHashValue();
  FH_ASSERT(value, "[FHAppConfig shared].productGitHash", "Product GIT hash required.");
  return value;
}

std::optional<std::string> FHAppConfig::appStoreURL() {
  // Returned without an assertion: a product may go without a store address, so callers must
  // handle nullopt.
  return shared().appStoreURLValue();
}

void FHAppConfig::setValue(const std::optional<FHValue>& value, const std::string& key) {
  // Only nullopt removes the key. An FHValue holding the null marker is still a value and is
  // handed to setObject().
  if (value) {
    defaults().setObject(*value, key);
  } else {
    defaults().removeObjectForKey(key);
  }
}

std::optional<FHValue> FHAppConfig::valueForKey(const std::string& key) {
  return defaults().objectForKey(key);
}

int FHAppConfig::currentAPIEnvironment() {
  auto stored = defaults().integerForKey(kFHAppConfigEnvironmentKey);
  // Zero means that nothing has been chosen yet, and Beta is used then. Any other number is
  // returned unchecked, so later lookups must cope with unknown environments.
  return stored == 0 ? FHAPIEnvironmentBeta : static_cast<int>(stored);
}

void FHAppConfig::setCurrentAPIEnvironment(int environment) {
  defaults().setObject(FHValue(environment), kFHAppConfigEnvironmentKey);
}

void FHAppConfig::setDefaultAPIEnvironment(int environment) {
  // The lock covers both the test and the write, so of two threads calling this at once only the
  // first sets the default. An environment stored earlier is kept.
  std::lock_guard lock(storedValuesMutex());
  if (defaults().integerForKey(kFHAppConfigEnvironmentKey) == 0) {
    defaults().setObject(FHValue(environment), kFHAppConfigEnvironmentKey);
  }
}

std::optional<std::string> FHAppConfig::nameForAPIEnvironment(int environment) {
  switch (environment) {
    case FHAPIEnvironmentProduction:
      return "Production";
    case FHAPIEnvironmentBeta:
      return "Beta";
    case FHAPIEnvironmentMaster:
      return "Master";
    case FHAPIEnvironmentLocal:
      return "Local";
    default:
      FH_ALOG("Invalid environment");
      return std::nullopt;
  }
}

// An unknown number gives nullopt without a log entry; urlForCurrentAPIEnvironment() does the
// logging. The environment variables are read again on each call, as nothing here caches the
// result.
std::optional<std::string> FHAppConfig::baseURLForAPIEnvironment(int environment) {
  switch (environment) {
    case FHAPIEnvironmentProduction:
      return kFHAPIEnvironmentProductionURL();
    case FHAPIEnvironmentBeta:
      return kFHAPIEnvironmentBetaURL();
    case FHAPIEnvironmentMaster:
      return kFHAPIEnvironmentMasterURL();
    case FHAPIEnvironmentLocal:
      return kFHAPIEnvironmentLocalURL();
    default:
      return std::nullopt;
  }
}

std::optional<std::string> FHAppConfig::urlForCurrentAPIEnvironment() {
  auto url = baseURLForAPIEnvironment(currentAPIEnvironment());
  if (!url) FH_ALOG("Invalid environment");
  return url;
}

void FHAppConfig::setErrorPresenter(FHErrorPresenter presenter) {
  std::lock_guard lock(presenterMutex());
  installedPresenter() = std::move(presenter);
}

void FHAppConfig::presentError(const FHPresentableError& error) {
  // The presenter is copied under the lock and called after it is released. Were it called with
  // the lock held, a presenter that itself reports an error or installs another presenter would
  // block on this mutex, which is not recursive.
  FHErrorPresenter presenter;
  {
    std::lock_guard lock(presenterMutex());
    presenter = installedPresenter();
  }
  if (!presenter) {
    presentToStandardError(error);
    return;
  }
  try {
    presenter(error);
  } catch (...) {
    // The host's presenter must not take the engine down; the error still reaches someone.
    presentToStandardError(error);
  }
}

std::optional<std::filesystem::path> FHAppConfig::appSupportDir() {
  auto name = productName();
  if (!name) return std::nullopt;
  std::filesystem::path dir = FHPaths::dataHome() / *name;

  struct stat info {};
  // stat follows symbolic links, so a link to a folder is accepted as the application folder.
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return dir;
    std::string format =
        FHLocalizedString("Expected a folder to store application data, found a file (%@).");
    presentError({kFHAppConfigErrorDomain, kFHAppConfigErrorFileInPlaceOfFolder,
                  fillPlaceholder(std::move(format), dir.string())});
    return std::nullopt;
  }
  // Reached only when stat failed, so errno belongs to that call. ENOENT alone leads to creating
  // the folder; anything else, such as a denied permission, is reported, since creating would not
  // help.
  int error = errno;
  if (error != ENOENT) {
    presentError(posixError(error, dir));
    return std::nullopt;
  }
  std::error_code ec = makePrivateDirectories(dir);
  if (ec) {
    presentError(posixError(ec.value(), dir));
    return std::nullopt;
  }
  return dir;
}

std::string FHAppConfig::persistentStoreType() {
  auto& config = shared();
  // An exclusive lock although this is a getter, because the first call may write the default.
  // After that persistentStoreTypeValue() returns the default too, until someone sets another type
  // or nullopt.
  std::unique_lock lock(config.values_->mutex);
  if (!config.values_->persistentStoreType)
    config.values_->persistentStoreType = kFHSQLiteStoreType;
  return *config.values_->persistentStoreType;
}

void FHAppConfig::setPersistentStoreType(std::string type) {
  shared().setPersistentStoreTypeValue(std::move(type));
}

size_t FHAppConfig::maximumResponseBodySize() {
  auto& config = shared();
  std::shared_lock lock(config.values_->mutex);
  return config.values_->maximumResponseBodySize;
}

void FHAppConfig::setMaximumResponseBodySize(size_t bytes) {
  auto& config = shared();
  std::unique_lock lock(config.values_->mutex);
  config.values_->maximumResponseBodySize = bytes;
}

bool FHAppConfig::simulateErrors() {
  return defaults().boolForKey(kFHAppConfigSimulateErrorsKey);
}

void FHAppConfig::setSimulateErrors(bool on) {
  defaults().setObject(FHValue(on), kFHAppConfigSimulateErrorsKey);
}

bool FHAppConfig::shouldSimulateOddMinuteErrorNow() {
  if (!simulateErrors()) return false;
  // Whole minutes since 1970 decide: 90 seconds give minute 1, which is odd and simulates an
  // error; 125 seconds give minute 2, which does not. The outcome therefore flips every minute.
  double minutes = std::trunc(FHClock::current().now().timeIntervalSince1970() / 60.0);
  // Compared with zero and not with one, because fmod keeps the sign: a clock before 1970 at -90
  // seconds gives -1, which is odd as well.
  return std::fmod(minutes, 2.0) != 0.0;
}

std::string FHAppConfig::uniqueDeviceIdentifier() {
  std::lock_guard lock(storedValuesMutex());
  // An empty stored identifier counts as missing and is replaced. The new one is stored before the
  // lock is released, so a second thread waiting here finds it and returns the same value.
  if (auto stored = defaults().stringForKey(kFHAppConfigUniqueDeviceIdentifierKey);
      stored && !stored->empty()) {
    return *stored;
  }
  std::string identifier = FHNewUUIDString();
  defaults().setObject(FHValue(identifier), kFHAppConfigUniqueDeviceIdentifierKey);
  return identifier;
}

std::optional<FHValue> FHAppConfig::devicePushToken() {
  return valueForKey(kFHAppConfigDevicePushTokenKey);
}

void FHAppConfig::setDevicePushToken(const std::optional<FHValue>& token) {
  setValue(token, kFHAppConfigDevicePushTokenKey);
}

std::optional<FHDate> FHAppConfig::lastSuccessfulSyncDate() {
  auto value = valueForKey(kFHAppConfigLastSuccessfulSyncDateKey);
  // A stored value of another kind reads as no date, which also ensures that get() below does not
  // return nullptr.
  if (!value || !value->isDate()) return std::nullopt;
  return *value->get<FHDate>();
}

void FHAppConfig::setLastSuccessfulSyncDate(const std::optional<FHDate>& date) {
  // Set on the main thread after every batch of a sync: the disk write must not hold it up.
  // A stamp lost to a crash only shows an older last sync.
  if (date) {
    defaults().setObjectSoon(FHValue(*date), kFHAppConfigLastSuccessfulSyncDateKey);
    return;
  }
  setValue(std::nullopt, kFHAppConfigLastSuccessfulSyncDateKey);
}
