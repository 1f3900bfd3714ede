/*
 * Attaches one SQLite file to a model, lends out connections to it, and turns record keys and URIs
 * into object ids. Attaching comes first: it checks the file, switches it to a write-ahead log,
 * prepares its schema where needed and keeps the connection it used. Borrowers get that connection
 * first, then returned idle ones, then new ones, with one lock guarding both kinds. Functions that
 * need only a path test a file for damage and move it aside.
 */
#include "store/FHPersistentStoreCoordinator.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/FHReport.h"
#include "platform/FHUUID.h"
#include "store/FHSQLite.h"

namespace {

// Has to match the scheme FHObjectID writes, or its URIs no longer parse here.
constexpr const char* kURIScheme = "fhstore://";
// The files SQLite keeps beside a database, which belong to it wherever it goes.
constexpr const char* kCompanionSuffixes[] = {"", "-wal", "-shm", "-journal"};

// Resolves to one second, so two calls can agree and a caller that needs a unique name must add to
// it.
std::string utcStamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

bool anyExists(const std::string& base) {
  std::error_code ec;
  for (const char* suffix : kCompanionSuffixes)
    if (std::filesystem::exists(std::filesystem::symlink_status(base + suffix, ec))) return true;
  return false;
}

// Makes the renames of a folder durable, so the moved file and the new one never swap back
// after a crash.
void syncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the damage marker to disk; the reason when it cannot.
std::optional<std::string> writeMarker(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  std::string text = "damage noted " + utcStamp() + "\n";
  std::optional<std::string> problem;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0)
    problem = std::strerror(errno);
  ::close(fd);
  return problem;
}

std::filesystem::path memoryFolder() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path(ec);
}

// Only for the in-memory type's private file.
void removeStoreFiles(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : kCompanionSuffixes) std::filesystem::remove(path.string() + suffix, ec);
}

}  // namespace

FHPersistentStoreCoordinator::FHPersistentStoreCoordinator(
    std::shared_ptr<const FHManagedObjectModel> model)
    : model_(std::move(model)), schema_(*model_) {}

FHPersistentStoreCoordinator::~FHPersistentStoreCoordinator() {
  // Connections close before the files go, since SQLite may still work on the log and its
  // companions while closing.
  anchor_.reset();
  idle_.clear();
  if (ownsFile_) removeStoreFiles(path_);
}

// The members are set only after every step has succeeded, so a failed call leaves them unchanged.
// An in-memory store is an ordinary database file under a fresh UUID name, deleted with this
// object; the given path is ignored.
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
  sqlite3_busy_timeout(db->handle(), kOpenBusyTimeoutMilliseconds);
  // A store this model cannot read is refused before anything is written to it.
  FHStoreSchema::Plan plan;
  if (auto e = schema_.inspect(*db, &plan)) {
    db.reset();
    if (owns) removeStoreFiles(target);
    return e;
  }
  // WAL lets the main context read while a worker writes. Every commit is synced to disk
  // (synchronous FULL): the store holds the user's unsynced edits, which exist nowhere
  // else, and a save costs a fraction of a millisecond more than with NORMAL.
  if (auto e = db->exec("PRAGMA journal_mode=WAL")) {
    if (owns) removeStoreFiles(target);
    return e;
  }
  {
    // SQLite does not report every refused mode change as an error; it can simply keep the old
    // mode. Reading the mode back is what proves the log is in use.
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
  // A current store was read in full above; only one that needs writing is planned again,
  // under the write lock.
  FHStoreSchema::OpenOutcome outcome = plan.outcome;
  std::string uuid = plan.storeIdentifier;
  if (plan.needsWrite()) {
    if (auto e = schema_.prepare(*db, &outcome, &uuid)) {
      db.reset();
      if (owns) removeStoreFiles(target);
      return e;
    }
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
  {
    std::lock_guard lock(anchorLock_);
    if (anchor_) {
      // This connection still has the wait set for opening, so it gets the normal one before it
      // leaves.
      auto db = std::move(anchor_);
      sqlite3_busy_timeout(db->handle(), FHSQLiteConnection::kBusyTimeoutMilliseconds);
      return db;
    }
    // Retiring ends reuse, not opening: a later caller still gets a connection, but a new one.
    if (!idle_.empty() && !isRetired()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return db;
    }
  }
  auto db = FHSQLiteConnection::open(path_, false, false, error);
  if (!db) return nullptr;
  db->exec("PRAGMA synchronous=FULL");
  return db;
}

namespace {
// More idle connections than contexts that work at once only hold file handles.
constexpr size_t kIdleConnections = 4;
}  // namespace

void FHPersistentStoreCoordinator::recycleConnection(std::unique_ptr<FHSQLiteConnection> db) const {
  // A connection turned away here closes when the argument is destroyed. One inside a transaction
  // would pass its locks and unfinished changes to the next borrower.
  if (!db || db->inTransaction() || isRetired() || isCorrupt() || !hasStore()) return;
  std::lock_guard lock(anchorLock_);
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(db));
}

void FHPersistentStoreCoordinator::retire() {
  // The flag goes up before the idle list is emptied, so openConnection stops drawing on it. The
  // list is swapped into a local that outlives the lock, so closing happens after the lock is
  // released.
  retired_.store(true);
  // The old store's file may be removed next: nothing may keep it open for a later context.
  std::vector<std::unique_ptr<FHSQLiteConnection>> closing;
  {
    std::lock_guard lock(anchorLock_);
    closing.swap(idle_);
  }
}

void FHPersistentStoreCoordinator::noteCorruption() {
  // The exchange lets only the first report write the marker, however many threads find the
  // damage. An in-memory store gets none, as its file is deleted with this object.
  if (corrupt_.exchange(true) || ownsFile_ || path_.empty()) return;
  auto marker = damageMarkerPath(path_);
  if (auto problem = writeMarker(marker))
    FH_ELOG("The store's damage marker could not be written", marker.string(), *problem);
}

FHPersistentStoreCoordinator::OpenFailure FHPersistentStoreCoordinator::classifyOpenFailure(
    const FHStoreError& error) {
  if (error.domain != kFHSQLiteErrorDomain)
    return error.code == kFHStoreIncompatibleVersionError ? OpenFailure::Incompatible
                                                          : OpenFailure::Other;
  // The low byte is the primary SQLite code, with extra detail above it: SQLITE_IOERR_READ is 266,
  // and 266 & 0xff is 10, SQLITE_IOERR.
  switch (error.code & 0xff) {
    case SQLITE_NOTADB:
      return OpenFailure::NotADatabase;
    case SQLITE_CORRUPT:
      return OpenFailure::Corrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return OpenFailure::Busy;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return OpenFailure::NoAccess;
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return OpenFailure::NoSpace;
    default:
      return OpenFailure::Other;
  }
}

std::filesystem::path FHPersistentStoreCoordinator::damageMarkerPath(
    const std::filesystem::path& store) {
  return store.string() + ".needs-check";
}

// Damaged is reserved for findings of the check and for errors SQLite itself blames on the
// content. A missing, busy or inaccessible file gives Unknown, which says nothing about its
// condition.
FHPersistentStoreCoordinator::Integrity FHPersistentStoreCoordinator::checkIntegrity(
    const std::filesystem::path& store, std::string* findings) {
  auto verdict = [findings](const FHStoreError& e) {
    if (findings) *findings = e.description();
    auto kind = classifyOpenFailure(e);
    bool damaged = kind == OpenFailure::NotADatabase || kind == OpenFailure::Corrupt;
    return damaged ? Integrity::Damaged : Integrity::Unknown;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(store, ec)) return Integrity::Unknown;
  std::optional<FHStoreError> error;
  auto db = FHSQLiteConnection::open(store, false, false, &error);
  if (!db) return error ? verdict(*error) : Integrity::Unknown;
  sqlite3_busy_timeout(db->handle(), kOpenBusyTimeoutMilliseconds);
  // The check only reads: closing must not write the log into a file that may be damaged.
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Lists at most 20 problems, or the single row "ok". Unlike integrity_check, it does not compare
  // indexes with their tables, which makes it faster.
  auto stmt = db->prepare("PRAGMA quick_check(20)", &error);
  if (!stmt) return error ? verdict(*error) : Integrity::Unknown;
  FHSQLiteRun run(*stmt);
  std::string found;
  int rc;
  // Rows are joined, so the text equals "ok" only if that was the sole row: findings a and b
  // become "a; b", which means damage.
  while ((rc = run->step()) == SQLITE_ROW)
    found += (found.empty() ? "" : "; ") + run->columnText(0);
  if (rc != SQLITE_DONE) return verdict(db->lastError(rc, "quick_check"));
  if (findings) *findings = found;
  return found == "ok" ? Integrity::Intact : Integrity::Damaged;
}

// Connections to the store should be closed first: on POSIX systems an open handle follows the
// renamed file, and its writes would go there.
std::optional<std::filesystem::path> FHPersistentStoreCoordinator::moveStoreAside(
    const std::filesystem::path& store, std::string* problem) {
  auto fail = [problem](std::string why) -> std::optional<std::filesystem::path> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(store, ec)))
    return fail("there is no file " + store.string());
  std::string target = store.string() + ".corrupt-" + utcStamp();
  // The name must be free for every companion too, because rename replaces an existing file. After
  // the plain stamp the loop tries -1 to -99.
  for (int n = 1; anyExists(target) && n < 100; ++n)
    target = store.string() + ".corrupt-" + utcStamp() + "-" + std::to_string(n);
  if (anyExists(target)) return fail("no free name beside " + store.string());

  std::vector<std::string> moved;
  for (const char* suffix : kCompanionSuffixes) {
    std::string from = store.string() + suffix;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    // The suffix stays at the end, so SQLite still finds the log beside the moved database, with
    // any commits that are only in the log.
    std::filesystem::rename(from, target + suffix, ec);
    if (ec) {
      // All or nothing: a log file left behind would be read into the new store.
      std::string why = "cannot rename " + from + ": " + ec.message();
      // The reason is saved before this loop because these renames overwrite ec.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        std::filesystem::rename(target + *it, store.string() + *it, ec);
      return fail(why);
    }
    moved.push_back(suffix);
  }
  // The marker spoke of the file just moved; left here, it would count against the next store at
  // this path.
  std::filesystem::remove(damageMarkerPath(store), ec);
  syncFolder(store.parent_path().empty() ? "." : store.parent_path());
  return std::filesystem::path(target);
}

FHObjectID FHPersistentStoreCoordinator::objectIDForKey(const FHEntityDescription& entity,
                                                        std::int64_t key) const {
  return FHObjectID(&entity, key, false, storeIdentifier_);
}

FHObjectID FHPersistentStoreCoordinator::newTemporaryObjectID(const FHEntityDescription& entity) {
  // One counter for the whole process, so temporary ids from different coordinators stay distinct
  // too. They carry no store identifier.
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
  // The length test keeps the read of the next letter in range. A temporary id has t there and is
  // refused.
  if (entityEnd == std::string::npos || entityEnd + 2 > text.size() || text[entityEnd + 1] != 'p')
    return {};
  auto entity = model_->entityNamed(text.substr(storeEnd + 1, entityEnd - storeEnd - 1));
  if (!entity) return {};
  std::int64_t key = 0;
  for (size_t i = entityEnd + 2; i < text.size(); ++i) {
    char c = text[i];
    // Tested before multiplying: key may be at most 922337203685477579, so key * 10 + 9 still
    // fits. The largest key accepted is thus 9223372036854775799.
    if (c < '0' || c > '9' || key > (INT64_MAX - 9) / 10) return {};
    key = key * 10 + (c - '0');
  }
  // Also refuses a URI that ends right after the p, where the loop never ran.
  if (key <= 0) return {};
  return FHObjectID(entity, key, false, storeIdentifier_);
}
