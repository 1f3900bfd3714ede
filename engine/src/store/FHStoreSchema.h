// How a model lies in SQLite: one table per root entity (a hierarchy shares its root's table,
// rows told apart by Z_ENT), one column per stored property, the key table that hands out row
// keys that are never reused, the metadata table, and the indexes the smart lists and the
// sync scans need.
//
// Columns are named like their properties and always quoted; values are stored as
// INTEGER (16-bit integers, booleans as 0/1, to-one relationships as the related row's key),
// REAL (doubles, dates in seconds since 1970), TEXT (strings) or BLOB (binary data, and
// transformables in the encoding of FHValueCoding.h).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHEntityDescription.h"
#include "fhapi/FHStoreError.h"
#include "fhapi/FHValue.h"

class FHSQLiteConnection;

struct FHTableSchema {
  const FHEntityDescription* root = nullptr;
  std::string name;
  struct Column {
    std::string name;
    std::string declaredType;
    const FHPropertyDescription* property;  // of the entity that first declares the column
  };
  std::vector<Column> columns;  // after Z_PK and Z_ENT
  // For every entity of the hierarchy: slot index -> column index in `columns`.
  std::map<const FHEntityDescription*, std::vector<int>> slotColumns;
  // "Z_PK, Z_ENT, \"a\", \"b\"..." prefixed with an alias when given.
  std::string selectList(const std::string& alias) const;
  int columnIndex(const std::string& name) const;
};

class FHStoreSchema {
 public:
  explicit FHStoreSchema(const FHManagedObjectModel& model);
  const FHManagedObjectModel& model() const { return model_; }
  const FHTableSchema& table(const FHEntityDescription& entity) const;
  const std::vector<FHTableSchema>& tables() const { return tables_; }
  static std::string declaredType(const FHPropertyDescription& property);
  static std::string quote(const std::string& identifier);

  enum class OpenOutcome { Created, Current, Migrated };
  // What opening a database takes: the outcome, the store's identifier and the statements
  // that bring the file to this model (none for a current store).
  struct Plan {
    OpenOutcome outcome = OpenOutcome::Current;
    std::string storeIdentifier;
    std::vector<std::string> statements;
    bool writesMetadata = false;
    bool needsWrite() const { return writesMetadata || !statements.empty(); }
  };
  // Reads the database's schema and metadata in a plain read transaction (no write lock, so
  // a writer in another process does not stand in the way) and says what opening it takes,
  // or refuses a store it cannot read (kFHStoreIncompatibleVersionError). Writes nothing.
  std::optional<FHStoreError> inspect(FHSQLiteConnection& db, Plan* plan) const;
  // Creates the schema in an empty database, migrates an older one in place (new tables, new
  // columns, new and changed indexes) or refuses one it cannot read. A current store is only
  // read; otherwise the work runs in one write transaction (BEGIN IMMEDIATE), which fails
  // with SQLITE_BUSY when another writer holds the file past the connection's busy timeout.
  std::optional<FHStoreError> prepare(FHSQLiteConnection& db, OpenOutcome* outcome,
                                      std::string* storeIdentifier) const;
  // The metadata table of an existing store; nullopt (and why, when asked) when it has none
  // or cannot be read.
  static std::optional<FHValue::Dictionary> readMetadata(
      FHSQLiteConnection& db, std::optional<FHStoreError>* error = nullptr);

 private:
  struct Index {
    std::string name;
    std::string sql;  // as SQLite keeps it in sqlite_master
  };
  struct StoredSchema;
  // Column lists are read only when the metadata does not name `currentHash`.
  static std::optional<FHStoreError> readStored(FHSQLiteConnection& db, StoredSchema* stored,
                                                const std::string& currentHash);
  std::optional<FHStoreError> makePlan(const StoredSchema& stored, Plan* plan) const;
  std::vector<Index> indexes(const FHTableSchema& table) const;
  std::vector<Index> allIndexes() const;
  std::optional<FHStoreError> planTables(const StoredSchema& stored, Plan* plan) const;
  void planIndexes(const StoredSchema& stored, Plan* plan) const;
  std::optional<FHStoreError> writeMetadata(FHSQLiteConnection& db, const Plan& plan) const;
  std::optional<FHStoreError> carryOut(FHSQLiteConnection& db, Plan* plan) const;
  const FHManagedObjectModel& model_;
  std::vector<FHTableSchema> tables_;
  std::map<const FHEntityDescription*, size_t> tableOfRoot_;
};

// Metadata keys.
inline constexpr const char* kFHStoreMetadataUUIDKey = "FHStoreUUID";
inline constexpr const char* kFHStoreMetadataModelVersionKey = "FHModelVersion";
inline constexpr const char* kFHStoreMetadataModelHashKey = "FHModelVersionHash";
inline constexpr const char* kFHStoreMetadataEntitiesKey = "FHEntityNumbers";
// The indexes the store made (names separated by ";"): a migration drops those the model no
// longer has and leaves every other index alone.
inline constexpr const char* kFHStoreMetadataIndexesKey = "FHIndexNames";
