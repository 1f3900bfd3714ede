#include "platform/FHCredentialStore.h"

#include <exception>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/FHCredentialBackends.h"
#include "platform/FHReport.h"

namespace {

// The folder as the Secret Service items name it: one spelling for every path that reaches it.
std::filesystem::path absoluteFolder(const std::filesystem::path& directory) {
  std::error_code ec;
  // Resolves links and dots in the part of the path that exists, so it also works for a folder
  // that is yet to be created.
  std::filesystem::path folder = std::filesystem::weakly_canonical(directory, ec);
  if (ec) folder = std::filesystem::absolute(directory, ec).lexically_normal();
  // absolute() clears ec when it succeeds, so this tests the second attempt, not the first.
  if (ec) folder = directory.lexically_normal();
  // A trailing slash leaves an empty file name: "/data/app/" becomes "/data/app", so both
  // spellings find the same items. The root is left as it is.
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
    folder = folder.parent_path();
  }
  return folder;
}

}  // namespace

struct FHCredentialStore::State {
  State(std::filesystem::path dir, Options opts)
      : directory(absoluteFolder(dir)), options(opts), sealedFile(directory) {}
  ~State() {
    wipeServiceCache();
    if (sealed) FHWipeSecrets(*sealed);
  }

  // The first call decides where the secrets go.
  void chooseBackend() {
    if (chosen) return;
    // Set before connecting, so an attempt that fails or throws is not repeated and its time-out
    // is paid once.
    chosen = true;
    if (options.allowSecretService) {
      secretService =
          FHSecretServiceBackend::connect(directory.string(), options.secretServiceTimeout);
    }
  }

  void wipeServiceCache() {
    for (auto& entry : serviceCache) {
      if (entry.second) FHWipeSecret(*entry.second);
    }
    serviceCache.clear();
  }

  void cacheServiceSecret(const std::string& key, std::optional<std::string> secret) {
    auto& slot = serviceCache[key];
    // Wiped first, because assigning a new value may free the old buffer with the secret still in
    // it. For a new key the slot starts out as nullopt.
    if (slot) FHWipeSecret(*slot);
    slot = std::move(secret);
  }

  // A failing Secret Service is not asked again: a second time-out on every call would stall
  // the callers, and secrets split between two places would go stale.
  void moveToSealedFile(const std::string& key, const std::string& failure) {
    FH_ELOG("The Secret Service failed; secrets are kept in the sealed file from now on. Key:", key,
            failure);
    // `chosen` stays true, so no later call connects again. The cache is read only while the
    // service is in use, so its secrets would just linger in memory.
    secretService.reset();
    wipeServiceCache();
  }

  FHSecretMap& sealedSecrets() {
    if (!sealed) {
      FHSealedFileBackend::Loaded loaded = sealedFile.load();
      if (loaded.problem) {
        FH_ELOG("The sealed secrets file cannot be read; it counts as holding none:",
                (directory / kSealedFileName).string(), *loaded.problem);
      }
      sealedUnreadable = loaded.problem.has_value();
      sealed = std::move(loaded.secrets);
    }
    return *sealed;
  }

  bool saveSealed(const std::string& key) {
    // Needs `sealed` to be filled; both callers go through sealedSecrets() first. When the write
    // fails, the change stays in the map and later reads see it.
    if (auto problem = sealedFile.save(*sealed)) {
      FH_ELOG("The sealed secrets file could not be written. Key:", key, *problem);
      return false;
    }
    return true;
  }

  bool sealSecret(const std::string& key, const std::string& secret) {
    auto& secrets = sealedSecrets();
    auto it = secrets.find(key);
    if (it != secrets.end()) {
      FHWipeSecret(it->second);
      it->second = secret;
    } else {
      secrets.emplace(key, secret);
    }
    return saveSealed(key);
  }

  void unsealSecret(const std::string& key) {
    auto& secrets = sealedSecrets();
    auto it = secrets.find(key);
    // A key the map lacks ends here, without rewriting the file.
    if (it == secrets.end()) return;
    FHWipeSecret(it->second);
    secrets.erase(it);
    saveSealed(key);
  }

  // While the Secret Service holds a key, an older copy in a sealed file left by a run without
  // the service must not linger, nor come back in a later run without it.
  void dropStaleSealedCopy(const std::string& key) {
    // With no map loaded and no file present there is nothing to drop, and this spares the load.
    if (sealed || sealedFile.hasSealedFile()) unsealSecret(key);
  }

  // The sealed file's copy of `key`, when there is a file that holds it.
  std::optional<std::string> sealedCopyOf(const std::string& key) {
    if (!sealed && !sealedFile.hasSealedFile()) return std::nullopt;
    auto& secrets = sealedSecrets();
    if (sealedUnreadable && secretService) {
      // Nothing in it can be read again, and the service holds the secrets now: the damaged
      // file goes, so it is not reported by every run to come.
      sealedFile.removeFiles();
      sealedUnreadable = false;
      return std::nullopt;
    }
    auto it = secrets.find(key);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  }

  const std::filesystem::path directory;
  const Options options;
  std::mutex mutex;
  bool chosen = false;
  std::unique_ptr<FHSecretServiceBackend> secretService;
  // Answers of the service, including "none" (nullopt), so a key is asked for once.
  std::map<std::string, std::optional<std::string>> serviceCache;
  FHSealedFileBackend sealedFile;
  // The sealed file's map once it was read, and whether the file could not be read.
  std::optional<FHSecretMap> sealed;
  bool sealedUnreadable = false;
};

FHCredentialStore::FHCredentialStore(std::filesystem::path directory)
    : FHCredentialStore(std::move(directory), Options{}) {}

FHCredentialStore::FHCredentialStore(std::filesystem::path directory, Options options)
    : state_(std::make_unique<State>(std::move(directory), options)) {}

FHCredentialStore::~FHCredentialStore() = default;

const std::filesystem::path& FHCredentialStore::directory() const {
  // Needs no lock, as the path is const from construction on.
  return state_->directory;
}

FHCredentialStore::Backend FHCredentialStore::backend() const {
  std::lock_guard lock(state_->mutex);
  // Even this const query may connect, and so wait for the service to answer.
  state_->chooseBackend();
  return state_->secretService ? Backend::SecretService : Backend::SealedFile;
}

std::optional<std::string> FHCredentialStore::secretForKey(const std::string& key) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  try {
    s.chooseBackend();
    if (s.secretService) {
      if (auto it = s.serviceCache.find(key); it != s.serviceCache.end()) return it->second;
      // A sealed copy is newer than what the service holds: the service takes every key it
      // can and the sealed copy then goes, so a copy is only left by a run in which the service
      // failed or was missing (a hung keyring, and a new login meanwhile). It moves into the
      // service rather than let the service's older secret (a revoked token) come back.
      if (auto newer = s.sealedCopyOf(key)) {
        auto stored = s.secretService->store(key, *newer);
        if (stored.failure) {
          s.moveToSealedFile(key, *stored.failure);
          return newer;
        }
        s.cacheServiceSecret(key, newer);
        s.unsealSecret(key);
        return newer;
      }
      auto answer = s.secretService->lookup(key);
      if (!answer.failure) {
        s.cacheServiceSecret(key, answer.secret);
        auto secret = std::move(answer.secret);
        return secret;
      }
      s.moveToSealedFile(key, *answer.failure);
    }
    auto& secrets = s.sealedSecrets();
    if (auto it = secrets.find(key); it != secrets.end()) return it->second;
  } catch (const std::exception& e) {
    FH_ELOG("Reading a secret failed. Key:", key, e.what());
  }
  return std::nullopt;
}

bool FHCredentialStore::setSecret(const std::string& secret, const std::string& key) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  try {
    s.chooseBackend();
    if (s.secretService) {
      auto answer = s.secretService->store(key, secret);
      if (!answer.failure) {
        // Cached only once the service has accepted it, so a read never returns a value that the
        // service refused.
        s.cacheServiceSecret(key, secret);
        s.dropStaleSealedCopy(key);
        return true;
      }
      s.moveToSealedFile(key, *answer.failure);
    }
    // Reached with no service or right after it failed, so the secret that the service did not
    // take is kept in the file by the same call.
    return s.sealSecret(key, secret);
  } catch (const std::exception& e) {
    FH_ELOG("Keeping a secret failed. Key:", key, e.what());
  }
  return false;
}

void FHCredentialStore::removeSecretForKey(const std::string& key) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  try {
    s.chooseBackend();
    if (s.secretService) {
      auto answer = s.secretService->clear(key);
      if (!answer.failure) {
        // Records "none" instead of erasing the entry, so the next read of this key needs no bus
        // call.
        s.cacheServiceSecret(key, std::nullopt);
        s.dropStaleSealedCopy(key);
        return;
      }
      s.moveToSealedFile(key, *answer.failure);
    }
    s.unsealSecret(key);
  } catch (const std::exception& e) {
    FH_ELOG("Removing a secret failed. Key:", key, e.what());
  }
}

void FHCredentialStore::removeAllSecrets() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  try {
    s.chooseBackend();
    if (s.secretService) {
      auto answer = s.secretService->clearAll();
      if (answer.failure) {
        s.moveToSealedFile("(every key)", *answer.failure);
      } else {
        // Emptied, not filled with "none" entries, so the next read of each key asks the service
        // again.
        s.wipeServiceCache();
      }
    }
    // A sealed file left by a run without the service goes too.
    if (s.sealed) FHWipeSecrets(*s.sealed);
    // Leaves an empty map, not nullopt, so later reads take it as loaded and do not go back to the
    // file.
    s.sealed.emplace();
    s.sealedFile.removeFiles();
  } catch (const std::exception& e) {
    FH_ELOG("Removing every secret failed.", "(every key)", e.what());
  }
}
