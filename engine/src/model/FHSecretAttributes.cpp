// The secret attributes of records: the slot holds a handle, the secret lives in the credential
// store of the application folder.
#include <map>
#include <mutex>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHManagedObject.h"
#include "model/FHSecrets.h"
#include "platform/FHCredentialStore.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHPaths.h"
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
  // Asked for at every read of a token (every save asks whether the me-user is logged in), so
  // the folder is named without touching the file system, and the store of the folder last
  // used on this thread is at hand without the lock.
  auto product = FHAppConfig::productName();
  if (!product) return nullptr;
  std::string name = (FHPaths::dataHome() / *product).string();
  thread_local std::string lastName;
  thread_local FHCredentialStore* last = nullptr;
  if (last && name == lastName) return last;
  // Tests and hosts with several data folders switch folders; each keeps its own secrets.
  static std::mutex lock;
  static FHNoDestructor<std::map<std::string, std::unique_ptr<FHCredentialStore>>> stores;
  std::lock_guard guard(lock);
  auto& store = (*stores)[name];
  if (!store) {
    auto folder = FHAppConfig::appSupportDir();  // made when missing, checked
    if (!folder) return nullptr;
    store = std::make_unique<FHCredentialStore>(*folder);
  }
  lastName = name;
  last = store.get();
  return last;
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
