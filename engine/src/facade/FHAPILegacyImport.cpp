// FHAPI: the one-time import of the previous product's database into the store.
//
// Never twice into one account. The marker (kFHAPIQuilloRorizereMigratedKey) alone cannot
// promise that: a logout sets it to NO so that a later session may import, and the records an
// unregistered user imported travel into the account at sign-up or login. So beside the
// marker the user defaults keep a ledger of where each set of legacy data went:
//
//   "kFHAPIQuilloRorizereImports": {
//     "<fingerprint>": { "accounts": ["<account id>", ...],
//                        "stores": [{"store": "<store uuid>", "user": "<me-user URI>"}, ...] } }
//
// The fingerprint is a hash of the live lists and tasks of the file as they would be imported,
// so a file that was merely copied, vacuumed or touched keeps it, and another file (or one the
// previous product changed) has its own. "accounts" hold the data; "stores" are stores of
// unregistered users that hold them and were not carried into an account yet.
//
// The rules, checked on every due test:
// - A store entry whose me-user record has become registered was carried into that account
//   (sign-up or login took the unregistered user's records along): its account now holds the
//   data. An entry of a store that is gone (another store uuid: a logout or a login without
//   carrying wiped it) is dropped, because its records went with it.
// - A registered user is offered the import when the marker is NO and the ledger does not name
//   the account for the file's data; so after logout and login to the same account nothing is
//   offered, and another account is offered it once.
// - An unregistered user is not offered data that already are in an account: logging into that
//   account brings them by sync, and carrying a second copy into it would double them (a new
//   account made at sign-up is offered them then). Nor when the store already holds them.
//   Otherwise the marker decides, and a store with no local data of the user is offered the
//   import again even with the marker set (the earlier import left nothing behind).
// - The ledger is this folder's: another data folder or computer of the same account that holds
//   the same file is offered it once more. Closing that needs a record the service keeps for
//   the account, and the contract has none (its setting keys are a fixed list whose meanings
//   are the application's; other keys are kept local).
#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "facade/FHLegacyDatabase.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHReport.h"
#include "platform/FHUserDefaults.h"
#include "store/FHPersistentStoreCoordinator.h"

const char* const kFHAPIQuilloRorizereMigratedKey = "kFHAPIQuilloRorizereMigratedKey";

namespace {

constexpr const char* kLedgerKey = "kFHAPIQuilloRorizereImports";
constexpr const char* kLegacyDatabaseInHome = "Library/Quillo/quillo.db";
// The previous product's own setting: "true" when its user was logged in to the service.
constexpr const char* kPreviousLoggedInKey = "logged_in";
constexpr const char* kNoContextMessage = "Unable to retrieve managed object context";
constexpr const char* kMigrateSignature = "-[FHAPI(RorizereMigration) migrateQuilloDatabase]";

using Status = FHAPI::FHLegacyImportStatus;

// --- The marker ----------------------------------------------------------------------------

bool markerIsSet() {
  return FHUserDefaults::standard().boolForKey(kFHAPIQuilloRorizereMigratedKey);
}

// Written to disk at once: a crash right after an import must not import it again.
void setMarker(bool done) {
  auto& defaults = FHUserDefaults::standard();
  defaults.setObject(FHValue(done), kFHAPIQuilloRorizereMigratedKey);
  defaults.synchronize();
}

// Only an absent value or exactly "false" lets the file be imported. The previous product's
// e-mail and password never change the outcome, so they are not read at all.
bool wasLoggedInToPreviousProduct() {
  auto value = FHUserDefaults::standard().objectForKey(kPreviousLoggedInKey);
  if (!value) return false;
  auto text = value->stringValue();
  return !(text && *text == "false");
}

// --- Where an import goes ------------------------------------------------------------------

struct Destination {
  std::optional<std::string> account;  // the registered me-user's remote id
  std::string store;                   // the main store's uuid; "" without a store
  std::string user;                    // the me-user's URI; "" without one (or not yet saved)
};

Destination destinationOf(FHAPI& api, FHManagedObjectContext* moc) {
  Destination destination;
  if (!moc) return destination;
  if (const auto& coordinator = moc->persistentStoreCoordinator())
    if (const auto& uuid = coordinator->storeIdentifier()) destination.store = *uuid;
  auto user = api.currentUserRecord();
  if (!user) return destination;
  if (!user->objectID().isTemporaryID())
    destination.user = user->objectID().URIRepresentation().text;
  auto remoteID = user->remoteID().value_or("");
  if (user->isRegistered() && !remoteID.empty()) destination.account = remoteID;
  return destination;
}

// --- The ledger ----------------------------------------------------------------------------

struct StoreRef {
  std::string store;
  std::string user;
  bool operator==(const StoreRef&) const = default;
};

struct LedgerEntry {
  std::set<std::string> accounts;
  std::vector<StoreRef> stores;
};

class ImportLedger {
 public:
  static ImportLedger load() {
    ImportLedger ledger;
    auto stored = FHUserDefaults::standard().objectForKey(kLedgerKey);
    const auto* entries = stored ? stored->get<FHValue::Dictionary>() : nullptr;
    if (!entries) return ledger;
    for (const auto& [fingerprint, value] : *entries)
      ledger.entries_[fingerprint] = entryFromValue(value);
    return ledger;
  }

  void save() const {
    FHValue::Dictionary entries;
    for (const auto& [fingerprint, entry] : entries_) entries[fingerprint] = valueOf(entry);
    auto& defaults = FHUserDefaults::standard();
    defaults.setObject(FHValue(std::move(entries)), kLedgerKey);
    defaults.synchronize();
  }

  // Carried stores become their accounts', stores that are gone are forgotten. True when
  // anything changed.
  bool settle(const Destination& current) {
    if (current.store.empty()) return false;  // no store: nothing can be told
    bool changed = false;
    for (auto& item : entries_) {
      LedgerEntry& entry = item.second;
      auto settled = [&](const StoreRef& ref) {
        if (ref.store != current.store) return true;
        if (!current.account || (!ref.user.empty() && ref.user != current.user)) return false;
        entry.accounts.insert(*current.account);
        return true;
      };
      const size_t before = entry.stores.size();
      std::erase_if(entry.stores, settled);
      changed |= entry.stores.size() != before;
    }
    std::erase_if(entries_, [](const auto& item) {
      return item.second.accounts.empty() && item.second.stores.empty();
    });
    return changed;
  }

  bool accountHolds(const std::string& fingerprint, const std::string& account) const {
    auto found = entries_.find(fingerprint);
    return found != entries_.end() && found->second.accounts.contains(account);
  }
  bool anyAccountHolds(const std::string& fingerprint) const {
    auto found = entries_.find(fingerprint);
    return found != entries_.end() && !found->second.accounts.empty();
  }
  bool storeHolds(const std::string& fingerprint, const Destination& destination) const {
    auto found = entries_.find(fingerprint);
    if (found == entries_.end()) return false;
    const StoreRef ref{destination.store, destination.user};
    return std::find(found->second.stores.begin(), found->second.stores.end(), ref) !=
           found->second.stores.end();
  }

  void record(const std::string& fingerprint, const Destination& destination) {
    auto& entry = entries_[fingerprint];
    if (destination.account) {
      entry.accounts.insert(*destination.account);
      return;
    }
    const StoreRef ref{destination.store, destination.user};
    if (std::find(entry.stores.begin(), entry.stores.end(), ref) == entry.stores.end())
      entry.stores.push_back(ref);
  }

 private:
  static LedgerEntry entryFromValue(const FHValue& value) {
    LedgerEntry entry;
    if (const auto* accounts = value.find("accounts"); accounts && accounts->isArray())
      for (const auto& account : *accounts->get<FHValue::Array>())
        if (auto text = account.stringValue()) entry.accounts.insert(*text);
    if (const auto* stores = value.find("stores"); stores && stores->isArray())
      for (const auto& store : *stores->get<FHValue::Array>()) {
        const auto* uuid = store.find("store");
        const auto* user = store.find("user");
        if (uuid && uuid->stringValue() && user && user->stringValue())
          entry.stores.push_back({*uuid->stringValue(), *user->stringValue()});
      }
    return entry;
  }
  static FHValue valueOf(const LedgerEntry& entry) {
    FHValue::Array accounts(entry.accounts.begin(), entry.accounts.end());
    FHValue::Array stores;
    for (const auto& ref : entry.stores) {
      FHValue::Dictionary store;
      store["store"] = FHValue(ref.store);
      store["user"] = FHValue(ref.user);
      stores.emplace_back(std::move(store));
    }
    FHValue::Dictionary value;
    value["accounts"] = FHValue(std::move(accounts));
    value["stores"] = FHValue(std::move(stores));
    return FHValue(std::move(value));
  }

  std::map<std::string, LedgerEntry> entries_;
};

// --- The fingerprint -----------------------------------------------------------------------

// Hashes every value of the live records in reading order.
class FingerprintVisitor : public FHLegacyRecordVisitor {
 public:
  FingerprintVisitor() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    crypto_generichash_init(&state_, nullptr, 0, kBytes);
  }
  void visitList(const FHLegacyList& list) override {
    addTag('L');
    addText(list.title);
    addNumber(list.orderIndex);
    addTag(list.isInbox ? '1' : '0');
  }
  void visitTask(const FHLegacyTask& task) override {
    addTag('T');
    addText(task.title);
    addTag(task.note ? '1' : '0');
    if (task.note) addText(*task.note);
    addNumber(task.orderIndex);
    addDate(task.dueDate);
    addDate(task.completedAt);
    addTag(task.starred ? '1' : '0');
  }
  std::string hex() {
    unsigned char digest[kBytes];
    crypto_generichash_final(&state_, digest, kBytes);
    char text[kBytes * 2 + 1];
    sodium_bin2hex(text, sizeof text, digest, kBytes);
    return text;
  }

 private:
  static constexpr size_t kBytes = 16;
  void add(const void* bytes, size_t length) {
    crypto_generichash_update(&state_, static_cast<const unsigned char*>(bytes), length);
  }
  void addTag(char tag) { add(&tag, 1); }
  void addNumber(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    add(&bits, sizeof bits);
  }
  void addText(const std::string& text) {
    const uint64_t length = text.size();
    add(&length, sizeof length);
    add(text.data(), text.size());
  }
  void addDate(const std::optional<FHDate>& date) {
    addTag(date ? '1' : '0');
    if (date) addNumber(date->timeIntervalSince1970());
  }
  crypto_generichash_state state_;
};

// The fingerprint of the data in the file at `path`; nothing when it is no readable database.
std::optional<std::string> fingerprintOfFile(const std::string& path) {
  auto db = FHLegacyDatabase::open(path);
  if (!db) return std::nullopt;
  FingerprintVisitor fingerprint;
  db->readLiveRecords(fingerprint);
  return fingerprint.hex();
}

// --- Making the records --------------------------------------------------------------------

// Inserts each live row as a record of the current user, and fingerprints what it inserts.
class RecordMaker : public FingerprintVisitor {
 public:
  RecordMaker(FHManagedObjectContext* moc, std::shared_ptr<FHUser> owner,
              FHAPI::FHLegacyImportProgressBlock progress)
      : moc_(moc), owner_(std::move(owner)), progress_(std::move(progress)) {}

  void visitList(const FHLegacyList& row) override {
    FingerprintVisitor::visitList(row);
    list_.reset();
    if (row.isInbox) return;  // its tasks keep no list and so belong to the inbox
    list_ = FHTaskList::insertInManagedObjectContext(moc_);
    list_->setTitle(row.title);
    list_->setOwner(owner_);
    list_->setOrderIndex(row.orderIndex);
    ++outcome.lists;
  }
  void visitTask(const FHLegacyTask& row) override {
    FingerprintVisitor::visitTask(row);
    auto task = FHTask::insertInManagedObjectContext(moc_);
    task->setTitle(row.title);
    task->setOwner(owner_);
    if (row.note) task->setNote(*row.note);
    task->setOrderIndex(row.orderIndex);
    if (row.dueDate) task->setDueDate(*row.dueDate);
    if (row.completedAt) {
      task->setCompleted(true);
      // The row's own time, not the moment of the import.
      task->setCompletedAt(*row.completedAt);
    }
    task->setImportant(row.starred);
    if (list_) task->setTaskList(list_);
    ++outcome.tasks;
  }
  void rowsRead(size_t count) override {
    if (progress_) progress_(count);
  }

  FHAPI::FHLegacyImportOutcome outcome{Status::Imported, 0, 0};

 private:
  FHManagedObjectContext* moc_;
  std::shared_ptr<FHUser> owner_;
  FHAPI::FHLegacyImportProgressBlock progress_;
  std::shared_ptr<FHTaskList> list_;
};

bool fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

}  // namespace

// --- The operations ------------------------------------------------------------------------

std::string FHAPI::pathToQuilloOneDatabase() {
  // The user database's home, not $HOME: the previous product kept its file there.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return std::string();
  return (std::filesystem::path(found->pw_dir) / kLegacyDatabaseInHome).lexically_normal();
}

bool FHAPI::hasMigratableQuilloOneData() {
  return hasMigratableQuilloOneDataAtPath(pathToQuilloOneDatabase());
}

void FHAPI::migrateQuilloDatabase() {
  migrateQuilloDatabaseAtPath(pathToQuilloOneDatabase(), nullptr);
}

bool FHAPI::hasMigratableQuilloOneDataAtPath(const std::string& path) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!fileExists(path)) return false;
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  const Destination destination = destinationOf(*this, moc);
  ImportLedger ledger = ImportLedger::load();
  if (ledger.settle(destination)) ledger.save();

  bool offersAgain = false;
  if (markerIsSet()) {
    // Only an unregistered store with nothing of the user's in it is offered the import again.
    if (destination.account || hasLocalDataFromUnregisteredUser()) return false;
    offersAgain = true;
  }
  // A file that cannot be read is due: the import then finds it unreadable and sets the marker.
  if (auto fingerprint = fingerprintOfFile(path)) {
    if (destination.account) {
      if (ledger.accountHolds(*fingerprint, *destination.account)) return false;
    } else if (ledger.anyAccountHolds(*fingerprint) ||
               (ledger.storeHolds(*fingerprint, destination) &&
                hasLocalDataFromUnregisteredUser())) {
      return false;
    }
  }
  if (offersAgain) setMarker(false);
  return true;
}

FHAPI::FHLegacyImportOutcome FHAPI::migrateQuilloDatabaseAtPath(
    const std::string& path, FHLegacyImportProgressBlock progress) {
  checkMainThread(__PRETTY_FUNCTION__);
  if (!hasMigratableQuilloOneDataAtPath(path) || markerIsSet()) return {Status::NotDue, 0, 0};
  if (wasLoggedInToPreviousProduct()) {
    // Their data reach the store by synchronisation.
    setMarker(true);
    return {Status::LoggedInBefore, 0, 0};
  }
  auto db = FHLegacyDatabase::open(path);
  if (!db) {
    setMarker(true);
    return {Status::Unreadable, 0, 0};
  }
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) {
    // The marker stays: a later call tries again.
    FHReportError(kNoContextMessage, "(null)", "(null)", kMigrateSignature);
    return {Status::NoContext, 0, 0};
  }
  RecordMaker maker(moc, currentUserRecord(), std::move(progress));
  db->readLiveRecords(maker);
  db.reset();
  if (auto error = moc->save()) {
    // Nothing of the file is in the store: it must stay due, or it would never come in.
    FHReportError("Saving the imported records failed", error->localizedDescription, "(null)",
                  kMigrateSignature);
    moc->rollback();
    return {Status::StoreRefused, 0, 0};
  }
  // After the save: the me-user's identifier is permanent by now.
  ImportLedger ledger = ImportLedger::load();
  const Destination destination = destinationOf(*this, moc);
  ledger.record(maker.hex(), destination);
  ledger.save();
  setMarker(true);
  return maker.outcome;
}
