// The secret attributes of records: the slot holds a handle, the secret lives in the credential
// store of the application folder.
#include <map>
#include <mutex>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHManagedObject.h"
#include "model/FHSecrets.h"
#include "platform/FHCredentialStore.h"
#include "platform/FHUUID.h"

namespace {

// What a slot holding a handle starts with. A slot without it holds a token written before
// secrets moved out of the store file; it is read as it stands and moves on the next write.
constexpr std::string_view kHandlePrefix = "fhsecret:";

bool isHandle(const std::optional<std::string>& slot) {
  return slot && slot->compare(0, kHandlePrefix.size(), kHandlePrefix) == 0;
}

}  // namespace

FHCredentialStore* FHCredentialStoreOfApplicationFolder() {
  auto folder = FHAppConfig::appSupportDir();
  if (!folder) return nullptr;
  // Tests and hosts with several data folders switch folders; each keeps its own secrets.
  static std::mutex lock;
  static std::map<std::filesystem::path, std::unique_ptr<FHCredentialStore>> stores;
  std::lock_guard guard(lock);
  auto& store = stores[*folder];
  if (!store) store = std::make_unique<FHCredentialStore>(*folder);
  return store.get();
}

void FHRemoveAllRecordSecrets() {
  if (auto* store = FHCredentialStoreOfApplicationFolder()) store->removeAllSecrets();
}

std::optional<std::string> FHManagedObject::secretForKey(const std::string& key) const {
  auto slot = stringForKey(key);
  if (!isHandle(slot)) return slot;
  auto* store = FHCredentialStoreOfApplicationFolder();
  return store ? store->secretForKey(*slot) : std::nullopt;
}

void FHManagedObject::setSecretForKey(const std::optional<std::string>& secret,
                                      const std::string& key) {
  auto slot = stringForKey(key);
  auto* store = FHCredentialStoreOfApplicationFolder();
  if (!secret || secret->empty() || !store) {
    if (isHandle(slot) && store) store->removeSecretForKey(*slot);
    // An empty value (a session ended) holds nothing secret and is kept as it is; without a
    // credential store a secret is not kept at all rather than kept in the clear.
    setStringForKey(secret && secret->empty() ? secret : std::nullopt, key);
    return;
  }
  // A record keeps its handle for good: contexts that share the record read the new secret
  // through the same handle, whichever of them wrote it.
  std::string handle =
      isHandle(slot) ? *slot : std::string(kHandlePrefix) + key + ":" + FHNewUUIDString();
  store->setSecret(*secret, handle);
  if (slot != handle) setStringForKey(handle, key);
}
