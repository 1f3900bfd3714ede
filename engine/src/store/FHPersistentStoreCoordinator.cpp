#include "store/FHPersistentStoreCoordinator.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/FHUUID.h"
#include "store/FHSQLite.h"

namespace {

constexpr const char* kURIScheme = "fhstore://";

std::filesystem::path memoryFolder() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path(ec);
}

void removeStoreFiles(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(path.string() + suffix, ec);
}

}  // namespace

FHPersistentStoreCoordinator::FHPersistentStoreCoordinator(
    std::shared_ptr<const FHManagedObjectModel> model)
    : model_(std::move(model)), schema_(*model_) {}

FHPersistentStoreCoordinator::~FHPersistentStoreCoordinator() {
  anchor_.reset();
  if (ownsFile_) removeStoreFiles(path_);
}

std::optional<FHStoreError> FHPersistentStoreCoordinator::addPersistentStore(
    const std::string& type, const std::filesystem::path& path) {
  if (hasStore()) {
    FHStoreError error;
    error.code = kFHStoreOpenError;
    error.localizedDescription = "The coordinator already has a store.";
    return error;
  }
  std::filesystem::path target = path;
  bool owns = false;
  if (type == kFHInMemoryStoreType) {
    target = memoryFolder() / ("fhstore-" + FHNewUUIDString() + ".sqlite");
    owns = true;
  } else if (type != kFHSQLiteStoreType) {
    FHStoreError error;
    error.code = kFHStoreOpenError;
    error.localizedDescription = "Unknown store type " + type;
    return error;
  }
  if (target.empty()) {
    FHStoreError error;
    error.code = kFHStoreOpenError;
    error.localizedDescription = "The store has no location.";
    return error;
  }
  std::optional<FHStoreError> error;
  auto db = FHSQLiteConnection::open(target, true, false, &error);
  if (!db) return error;
  // WAL lets the main context read while a worker writes. Every commit is synced to disk
  // (synchronous FULL): the store holds the user's unsynced edits, which exist nowhere
  // else, and a save costs a fraction of a millisecond more than with NORMAL.
  if (auto e = db->exec("PRAGMA journal_mode=WAL")) {
    if (owns) removeStoreFiles(target);
    return e;
  }
  {
    auto stmt = db->prepare("PRAGMA journal_mode");
    bool wal = false;
    if (stmt) {
      FHSQLiteRun run(*stmt);
      wal = run->step() == SQLITE_ROW && run->columnText(0) == "wal";
    }
    if (!wal) {
      FHStoreError e;
      e.code = kFHStoreOpenError;
      e.localizedDescription = "The store cannot use a write-ahead log.";
      db.reset();
      if (owns) removeStoreFiles(target);
      return e;
    }
  }
  db->clearStatements();
  db->exec("PRAGMA synchronous=FULL");
  FHStoreSchema::OpenOutcome outcome;
  std::string uuid;
  if (auto e = schema_.prepare(*db, &outcome, &uuid)) {
    db.reset();
    if (owns) removeStoreFiles(target);
    return e;
  }
  type_ = type;
  path_ = target;
  ownsFile_ = owns;
  migrated_ = outcome == FHStoreSchema::OpenOutcome::Migrated;
  storeIdentifier_ = std::make_shared<const std::string>(uuid);
  anchor_ = std::move(db);
  return std::nullopt;
}

std::optional<FHValue::Dictionary> FHPersistentStoreCoordinator::metadataForPersistentStore(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto db = FHSQLiteConnection::open(path, false, true, nullptr);
  if (!db) return std::nullopt;
  return FHStoreSchema::readMetadata(*db);
}

bool FHPersistentStoreCoordinator::isConfigurationCompatibleWithStoreMetadata(
    const FHValue::Dictionary& metadata) const {
  auto it = metadata.find(kFHStoreMetadataModelHashKey);
  return it != metadata.end() && it->second.stringValue() == model_->versionHash();
}

std::unique_ptr<FHSQLiteConnection> FHPersistentStoreCoordinator::openConnection(
    std::optional<FHStoreError>* error) const {
  if (!hasStore()) {
    if (error) {
      FHStoreError e;
      e.code = kFHStoreOpenError;
      e.localizedDescription = "No store is attached.";
      *error = e;
    }
    return nullptr;
  }
  auto db = FHSQLiteConnection::open(path_, false, false, error);
  if (!db) return nullptr;
  db->exec("PRAGMA synchronous=FULL");
  return db;
}

void FHPersistentStoreCoordinator::noteCorruption() {
  corrupt_.store(true);
}

FHObjectID FHPersistentStoreCoordinator::objectIDForKey(const FHEntityDescription& entity,
                                                        std::int64_t key) const {
  return FHObjectID(&entity, key, false, storeIdentifier_);
}

FHObjectID FHPersistentStoreCoordinator::newTemporaryObjectID(const FHEntityDescription& entity) {
  static std::atomic<std::int64_t> next{1};
  return FHObjectID(&entity, next.fetch_add(1), true, nullptr);
}

FHObjectID FHPersistentStoreCoordinator::managedObjectIDForURIRepresentation(
    const FHURI& uri) const {
  const std::string& text = uri.text;
  std::string scheme = kURIScheme;
  if (text.compare(0, scheme.size(), scheme) != 0 || !storeIdentifier_) return {};
  size_t storeEnd = text.find('/', scheme.size());
  if (storeEnd == std::string::npos) return {};
  if (text.compare(scheme.size(), storeEnd - scheme.size(), *storeIdentifier_) != 0 ||
      storeEnd - scheme.size() != storeIdentifier_->size())
    return {};
  size_t entityEnd = text.find('/', storeEnd + 1);
  if (entityEnd == std::string::npos || entityEnd + 2 > text.size() || text[entityEnd + 1] != 'p')
    return {};
  auto entity = model_->entityNamed(text.substr(storeEnd + 1, entityEnd - storeEnd - 1));
  if (!entity) return {};
  std::int64_t key = 0;
  for (size_t i = entityEnd + 2; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9' || key > (INT64_MAX - 9) / 10) return {};
    key = key * 10 + (c - '0');
  }
  if (key <= 0) return {};
  return FHObjectID(entity, key, false, storeIdentifier_);
}
