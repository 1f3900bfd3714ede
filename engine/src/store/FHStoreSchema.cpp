#include "store/FHStoreSchema.h"

#include <set>

#include "platform/FHUUID.h"
#include "store/FHSQLite.h"

namespace {

std::string entityNumbersText(const FHManagedObjectModel& model) {
  std::string text;
  for (auto& [name, e] : model.entitiesByName()) {
    if (!text.empty()) text += ";";
    text += name + "=" + std::to_string(e->entityNumber());
  }
  return text;
}

std::map<std::string, int> parseEntityNumbers(const std::string& text) {
  std::map<std::string, int> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    auto item = text.substr(start, end - start);
    auto eq = item.find('=');
    if (eq != std::string::npos) {
      try {
        out[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
      } catch (...) {
      }
    }
    start = end + 1;
  }
  return out;
}

FHStoreError incompatible(const std::string& why) {
  FHStoreError error;
  error.code = kFHStoreIncompatibleVersionError;
  error.localizedDescription = "The store was written by an incompatible model: " + why;
  return error;
}

}  // namespace

std::string FHTableSchema::selectList(const std::string& alias) const {
  std::string prefix = alias.empty() ? "" : alias + ".";
  std::string out = prefix + "Z_PK, " + prefix + "Z_ENT";
  for (auto& c : columns) out += ", " + prefix + FHStoreSchema::quote(c.name);
  return out;
}

int FHTableSchema::columnIndex(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string FHStoreSchema::quote(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string FHStoreSchema::declaredType(const FHPropertyDescription& p) {
  if (p.isRelationship()) return "INTEGER";
  switch (p.attributeType) {
    case FHAttributeType::Integer16:
    case FHAttributeType::Boolean:
      return "INTEGER";
    case FHAttributeType::Double:
    case FHAttributeType::Date:
      return "REAL";
    case FHAttributeType::String:
      return "TEXT";
    case FHAttributeType::Binary:
    case FHAttributeType::Transformable:
      return "BLOB";
  }
  return "BLOB";
}

FHStoreSchema::FHStoreSchema(const FHManagedObjectModel& model) : model_(model) {
  for (auto& [name, e] : model.entitiesByName()) {
    if (e->superentity()) continue;
    FHTableSchema table;
    table.root = e;
    table.name = e->name();
    for (auto entity : e->selfAndSubentities()) {
      std::vector<int> slotColumns;
      for (auto p : entity->slots()) {
        int index = table.columnIndex(p->name);
        if (index < 0) {
          table.columns.push_back({p->name, declaredType(*p), p});
          index = static_cast<int>(table.columns.size()) - 1;
        }
        slotColumns.push_back(index);
      }
      table.slotColumns[entity] = std::move(slotColumns);
    }
    tableOfRoot_[e] = tables_.size();
    tables_.push_back(std::move(table));
  }
}

const FHTableSchema& FHStoreSchema::table(const FHEntityDescription& entity) const {
  return tables_[tableOfRoot_.at(entity.rootEntity())];
}

std::vector<std::string> FHStoreSchema::indexStatements(const FHTableSchema& table) const {
  std::vector<std::string> out;
  std::set<std::string> done;
  for (auto& c : table.columns) {
    if (!c.property->indexed || !done.insert(c.name).second) continue;
    // Keys of relationships are mostly missing (top-level tasks have no parent): an index
    // over the missing ones would draw the planner to "parentTask IS NULL" instead of the
    // smart lists' partial indexes, so it covers the rows that have a key only.
    bool key = c.property->isRelationship();
    out.push_back("CREATE INDEX IF NOT EXISTS " +
                  quote(table.name + "_" + c.name + (key ? "_set" : "")) + " ON " +
                  quote(table.name) + " (" + quote(c.name) + ")" +
                  (key ? " WHERE " + quote(c.name) + " IS NOT NULL" : ""));
  }
  for (auto entity : table.root->selfAndSubentities()) {
    for (auto& index : entity->indexes()) {
      std::string columns;
      bool known = true;
      for (auto& c : index.columns) {
        known = known && table.columnIndex(c) >= 0;
        columns += (columns.empty() ? "" : ", ") + quote(c);
      }
      if (!known) continue;
      out.push_back("CREATE INDEX IF NOT EXISTS " + quote(index.name) + " ON " + quote(table.name) +
                    " (" + columns + ")" + (index.where.empty() ? "" : " WHERE " + index.where));
    }
  }
  return out;
}

std::optional<FHValue::Dictionary> FHStoreSchema::readMetadata(FHSQLiteConnection& db) {
  auto stmt = db.prepare("SELECT key, value FROM FH_METADATA");
  if (!stmt) return std::nullopt;
  FHSQLiteRun run(*stmt);
  FHValue::Dictionary out;
  int rc;
  while ((rc = run->step()) == SQLITE_ROW) {
    auto key = run->columnText(0);
    if (sqlite3_column_type(run->get(), 1) == SQLITE_INTEGER)
      out[key] = FHValue(static_cast<long long>(run->columnInt(1)));
    else
      out[key] = FHValue(run->columnText(1));
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

std::optional<FHStoreError> FHStoreSchema::prepare(FHSQLiteConnection& db, OpenOutcome* outcome,
                                                   std::string* storeIdentifier) const {
  if (auto e = db.exec("BEGIN IMMEDIATE")) return e;
  auto fail = [&db](FHStoreError error) {
    db.exec("ROLLBACK");
    db.clearStatements();
    return std::optional<FHStoreError>(std::move(error));
  };

  std::map<std::string, std::map<std::string, std::string>> existing;  // table -> column -> type
  {
    auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!stmt) return fail(db.lastError(sqlite3_errcode(db.handle()), "read schema"));
    std::vector<std::string> names;
    {
      FHSQLiteRun run(*stmt);
      int rc;
      while ((rc = run->step()) == SQLITE_ROW) names.push_back(run->columnText(0));
      if (rc != SQLITE_DONE) return fail(db.lastError(rc, "read schema"));
    }
    for (auto& name : names) {
      auto info = db.prepare("PRAGMA table_info(" + quote(name) + ")");
      if (!info) return fail(db.lastError(sqlite3_errcode(db.handle()), "read schema"));
      FHSQLiteRun run(*info);
      auto& columns = existing[name];
      while (run->step() == SQLITE_ROW) columns[run->columnText(1)] = run->columnText(2);
    }
  }

  OpenOutcome result = OpenOutcome::Current;
  std::string uuid;
  if (existing.empty()) {
    result = OpenOutcome::Created;
    uuid = FHNewUUIDString();
    if (auto e = db.exec("CREATE TABLE FH_METADATA (key TEXT PRIMARY KEY, value)")) return fail(*e);
    if (auto e = db.exec("CREATE TABLE FH_KEYS (name TEXT PRIMARY KEY, maxKey INTEGER NOT NULL)"))
      return fail(*e);
  } else {
    if (!existing.count("FH_METADATA") || !existing.count("FH_KEYS"))
      return fail(incompatible("not a store of this engine"));
    auto metadata = readMetadata(db);
    if (!metadata) return fail(incompatible("unreadable metadata"));
    auto find = [&](const char* key) {
      auto it = metadata->find(key);
      return it == metadata->end() ? FHValue() : it->second;
    };
    uuid = find(kFHStoreMetadataUUIDKey).stringValue().value_or("");
    if (uuid.empty()) return fail(incompatible("no store identifier"));
    auto version = find(kFHStoreMetadataModelVersionKey).integerValue(-1);
    if (version < 0 || version > model_.version())
      return fail(incompatible("model version " + std::to_string(version)));
    auto numbers = parseEntityNumbers(find(kFHStoreMetadataEntitiesKey).stringValue().value_or(""));
    for (auto& [name, number] : numbers) {
      auto e = model_.entityNamed(name);
      if (e && e->entityNumber() != number) return fail(incompatible("entity " + name));
    }
    if (find(kFHStoreMetadataModelHashKey).stringValue() != model_.versionHash())
      result = OpenOutcome::Migrated;
  }

  for (auto& table : tables_) {
    auto it = existing.find(table.name);
    if (it == existing.end()) {
      std::string sql = "CREATE TABLE " + quote(table.name) +
                        " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER NOT NULL";
      for (auto& c : table.columns) sql += ", " + quote(c.name) + " " + c.declaredType;
      if (auto e = db.exec(sql + ")")) return fail(*e);
      continue;
    }
    for (auto& c : table.columns) {
      auto col = it->second.find(c.name);
      if (col == it->second.end()) {
        if (auto e = db.exec("ALTER TABLE " + quote(table.name) + " ADD COLUMN " + quote(c.name) +
                             " " + c.declaredType))
          return fail(*e);
      } else if (col->second != c.declaredType) {
        return fail(incompatible("column " + table.name + "." + c.name + " changed its type"));
      }
    }
  }
  for (auto& table : tables_)
    for (auto& sql : indexStatements(table))
      if (auto e = db.exec(sql)) return fail(*e);

  if (result != OpenOutcome::Current) {
    auto put = db.prepare("INSERT OR REPLACE INTO FH_METADATA (key, value) VALUES (?, ?)");
    if (!put) return fail(db.lastError(sqlite3_errcode(db.handle()), "write metadata"));
    std::pair<const char*, FHValue> entries[] = {
        {kFHStoreMetadataUUIDKey, FHValue(uuid)},
        {kFHStoreMetadataModelVersionKey, FHValue(model_.version())},
        {kFHStoreMetadataModelHashKey, FHValue(model_.versionHash())},
        {kFHStoreMetadataEntitiesKey, FHValue(entityNumbersText(model_))},
    };
    for (auto& [key, value] : entries) {
      FHSQLiteRun run(*put);
      run->bindText(1, key);
      run->bind(2, value);
      int rc = run->step();
      if (rc != SQLITE_DONE) return fail(db.lastError(rc, "write metadata"));
    }
  }
  if (auto e = db.exec("COMMIT")) return fail(*e);
  db.clearStatements();
  if (outcome) *outcome = result;
  if (storeIdentifier) *storeIdentifier = uuid;
  return std::nullopt;
}
