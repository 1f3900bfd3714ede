// FHPersistentStoreCoordinator: one model over one store (an SQLite file, or an in-memory
// store), shared by every context attached to it.
//
// The coordinator opens, creates and migrates the store, hands each context a connection of
// its own and serialises the contexts' write transactions. An "in-memory" store is an SQLite
// database in a private file on a memory file system (/dev/shm when there is one), removed when
// the coordinator goes: contexts then work exactly as over a file, with their own connections
// and snapshots. Thread-safe.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHObjectID.h"
#include "fhapi/FHStoreError.h"
#include "fhapi/FHStoreTypes.h"
#include "fhapi/FHValue.h"
#include "store/FHStoreSchema.h"

class FHSQLiteConnection;

class FHPersistentStoreCoordinator {
 public:
  explicit FHPersistentStoreCoordinator(std::shared_ptr<const FHManagedObjectModel> model);
  ~FHPersistentStoreCoordinator();

  const FHManagedObjectModel& model() const { return *model_; }
  const std::shared_ptr<const FHManagedObjectModel>& modelPtr() const { return model_; }
  const FHStoreSchema& schema() const { return schema_; }

  // Attaches the one store: creates the file, migrates an older one in place, or fails (the
  // file cannot be opened, is not a store, or was written by a model this one cannot read).
  // A failure never changes the file. A current store is only read, so it opens while another
  // process holds the write lock; creating or migrating needs that lock and gives up after
  // kOpenBusyTimeoutMilliseconds (SQLITE_BUSY). `path` is ignored for the in-memory type.
  std::optional<FHStoreError> addPersistentStore(const std::string& type,
                                                 const std::filesystem::path& path);
  // Opening runs on the main thread at launch: it never waits seconds for another process.
  static constexpr int kOpenBusyTimeoutMilliseconds = 250;
  bool hasStore() const { return storeIdentifier_ != nullptr; }
  const std::string& storeType() const { return type_; }
  const std::filesystem::path& storePath() const { return path_; }
  // True when opening the store changed its schema (an older model's file).
  bool storeWasMigrated() const { return migrated_; }
  const std::shared_ptr<const std::string>& storeIdentifier() const { return storeIdentifier_; }

  // The metadata of the SQLite store at `path`, nullopt when there is no readable store.
  static std::optional<FHValue::Dictionary> metadataForPersistentStore(
      const std::filesystem::path& path);
  bool isConfigurationCompatibleWithStoreMetadata(const FHValue::Dictionary& metadata) const;

  // What a failure of addPersistentStore says about the file, and so what may be done with it.
  enum class OpenFailure {
    NotADatabase,  // SQLITE_NOTADB: the file is no database (may be moved aside)
    Corrupt,       // SQLITE_CORRUPT: damaged, if an integrity check agrees
    Busy,          // SQLITE_BUSY, SQLITE_LOCKED: another connection or process holds it
    NoAccess,      // SQLITE_CANTOPEN, SQLITE_READONLY, SQLITE_PERM, SQLITE_AUTH
    NoSpace,       // SQLITE_FULL, SQLITE_IOERR: the disk is full or failing
    Incompatible,  // kFHStoreIncompatibleVersionError: written by another model
    Other,
  };
  static OpenFailure classifyOpenFailure(const FHStoreError& error);

  // Damaged files. None of these deletes anything.
  // The marker noteCorruption() leaves beside a store file ("<file>.needs-check").
  static std::filesystem::path damageMarkerPath(const std::filesystem::path& store);
  enum class Integrity { Intact, Damaged, Unknown };
  // PRAGMA quick_check over the file: a read, no write lock, no checkpoint. Unknown when the
  // check cannot run (the file is busy, missing or not readable); `findings` gets what
  // SQLite found.
  static Integrity checkIntegrity(const std::filesystem::path& store, std::string* findings);
  // Renames the store file and its -wal, -shm and -journal files beside it to
  // "<file>.corrupt-<UTC time>" (FHModel.sqlite.corrupt-20261218T193000Z-wal, ...) and drops
  // its damage marker. The new name of the file; nullopt and why when it stays where it was.
  static std::optional<std::filesystem::path> moveStoreAside(const std::filesystem::path& store,
                                                             std::string* problem);

  // The identifier a URI names, or an invalid one (another store, unknown entity, bad text).
  FHObjectID managedObjectIDForURIRepresentation(const FHURI& uri) const;
  FHObjectID objectIDForKey(const FHEntityDescription& entity, std::int64_t key) const;
  static FHObjectID newTemporaryObjectID(const FHEntityDescription& entity);

  // A connection to the store for one context, new or one a gone context handed back;
  // nullptr and the error when it fails.
  std::unique_ptr<FHSQLiteConnection> openConnection(std::optional<FHStoreError>* error) const;
  // Takes back the connection of a context that goes, for the next context that asks: a new
  // connection reads the whole schema again before its first statement, and prepares every
  // statement anew (a sync makes a worker context per batch). One inside a transaction, or of
  // a retired or damaged store, is closed instead.
  void recycleConnection(std::unique_ptr<FHSQLiteConnection> db) const;
  // Held around every write transaction, so that the contexts' saves never wait on SQLite's
  // busy handler for one another. Readers never take it.
  std::mutex& writeMutex() const { return writeMutex_; }
  // After a reset the old store is retired: every context still attached to it refuses to
  // fetch or save, so nothing of the old account reaches the new store.
  void retire();
  bool isRetired() const { return retired_.load(); }
  // A save met a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB): later saves fail at once
  // without touching the file, and the next launch checks it: the first call leaves the
  // damage marker beside the store file (not for the in-memory type).
  void noteCorruption();
  bool isCorrupt() const { return corrupt_.load(); }
  // Counts committed saves (for contexts that keep a snapshot between merges). A save calls
  // noteCommitBegins() right before its COMMIT and noteCommitEnds() right after it, so that a
  // reader can open a snapshot without the write lock and still know which saves it holds
  // (snapshotSaveCount).
  std::uint64_t saveCount() const { return saves_.load(); }
  void noteCommitBegins() { commitsBegun_.fetch_add(1); }
  void noteCommitEnds(bool committed) {
    if (committed) saves_.fetch_add(1);
    commitsEnded_.fetch_add(1);
  }
  // Runs `open` (which begins a read transaction and reads once) until no commit overlapped
  // it, and gives the number of saves the snapshot holds. Never waits for a write lock: a
  // commit is short, a whole save is not.
  template <class Open>
  std::uint64_t openSnapshot(Open&& open, const std::function<void()>& abandon) const {
    for (int attempt = 0;; ++attempt) {
      auto ended = commitsEnded_.load();
      auto saves = saves_.load();
      open();
      if (commitsBegun_.load() == ended || attempt >= 1000) return saves;
      abandon();
      std::this_thread::yield();
    }
  }

 private:
  std::shared_ptr<const FHManagedObjectModel> model_;
  FHStoreSchema schema_;
  std::string type_;
  std::filesystem::path path_;
  bool ownsFile_ = false;
  bool migrated_ = false;
  std::shared_ptr<const std::string> storeIdentifier_;
  mutable std::mutex writeMutex_;
  std::atomic<std::uint64_t> saves_{0};
  std::atomic<std::uint64_t> commitsBegun_{0};
  std::atomic<std::uint64_t> commitsEnded_{0};
  std::atomic<bool> retired_{false};
  std::atomic<bool> corrupt_{false};
  // The connection that opened the store. It goes to the first context that asks for one:
  // it has read the schema already, which every new connection must do again.
  mutable std::mutex anchorLock_;
  mutable std::unique_ptr<FHSQLiteConnection> anchor_;
  // Connections handed back by contexts that went (under anchorLock_).
  mutable std::vector<std::unique_ptr<FHSQLiteConnection>> idle_;
};
