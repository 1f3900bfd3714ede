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
  // Creates the schema in an empty database, migrates an older one in place (new tables,
  // new columns, new indexes) or refuses one it cannot read (kFHStoreIncompatibleVersionError).
  // Runs in one transaction.
  std::optional<FHStoreError> prepare(FHSQLiteConnection& db, OpenOutcome* outcome,
                                      std::string* storeIdentifier) const;
  // The metadata table of an existing store; nullopt when it has none or cannot be read.
  static std::optional<FHValue::Dictionary> readMetadata(FHSQLiteConnection& db);

 private:
  std::vector<std::string> indexStatements(const FHTableSchema& table) const;
  const FHManagedObjectModel& model_;
  std::vector<FHTableSchema> tables_;
  std::map<const FHEntityDescription*, size_t> tableOfRoot_;
};

// Metadata keys.
inline constexpr const char* kFHStoreMetadataUUIDKey = "FHStoreUUID";
inline constexpr const char* kFHStoreMetadataModelVersionKey = "FHModelVersion";
inline constexpr const char* kFHStoreMetadataModelHashKey = "FHModelVersionHash";
inline constexpr const char* kFHStoreMetadataEntitiesKey = "FHEntityNumbers";
