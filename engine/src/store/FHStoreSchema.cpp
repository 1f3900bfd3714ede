/*
 * Derives SQLite tables and indexes from an object model, compares them with what a database file
 * holds and brings the file into line. The constructor lays out the tables once; prepare then
 * reads the stored schema, turns the differences into a plan of SQL statements and, when that plan
 * needs a write, reads and plans again inside a write transaction before carrying it out. Planning
 * works on the data already read and touches no database. The metadata table links one opening to
 * the next: the model hash lets a current store skip the column comparison, and the recorded index
 * names tell which indexes a later model may drop.
 */
#include "store/FHStoreSchema.h"

#include <algorithm>
#include <set>

#include "platform/FHUUID.h"
#include "store/FHSQLite.h"

namespace {

// Two entities A and B numbered 1 and 2 give "A=1;B=2". parseEntityNumbers reads this form back,
// so the two must change together, and entity names must be free of '=' and ';'.
std::string entityNumbersText(const FHManagedObjectModel& model) {
  std::string text;
  for (auto& [name, e] : model.entitiesByName()) {
    if (!text.empty()) text += ";";
    text += name + "=" + std::to_string(e->entityNumber());
  }
  return text;
}

// Malformed items are passed over instead of failing: "A=1;B;C=x" gives A -> 1 alone. An empty
// text gives an empty map, and makePlan then has no numbers to compare.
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
        // The right side of an assignment is evaluated first, so no entry for the name is left
        // behind when std::stoi throws.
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

// The two fixed columns come first, so a column's place in a result row is its index in `columns`
// plus 2. With the alias t and one column a the list is t.Z_PK, t.Z_ENT, t."a".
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

// A quote inside the name is doubled, as SQL wants it: a"b becomes "a""b".
std::string FHStoreSchema::quote(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// planTables compares this text with the type found in the file, so changing a mapping here makes
// it refuse older stores that have such a column.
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

// The tables keep pointers to the model's entities and properties, and model_ is a reference, so
// the model must outlive the schema.
FHStoreSchema::FHStoreSchema(const FHManagedObjectModel& model) : model_(model) {
  for (auto& [name, e] : model.entitiesByName()) {
    if (e->superentity()) continue;
    FHTableSchema table;
    table.root = e;
    table.name = e->name();
    for (auto entity : e->selfAndSubentities()) {
      std::vector<int> slotColumns;
      for (auto p : entity->slots()) {
        // Properties of the same name share one column, and the first entity that brings the name
        // sets its type. A root with slots a, b gets columns 0, 1; a subentity with a, b, c maps
        // to 0, 1, 2; a second one with a, b, d maps to 0, 1, 3, because c already took place 2.
        int index = table.columnIndex(p->name);
        if (index < 0) {
          table.columns.push_back({p->name, declaredType(*p), p});
          index = static_cast<int>(table.columns.size()) - 1;
        }
        slotColumns.push_back(index);
      }
      table.slotColumns[entity] = std::move(slotColumns);
    }
    // Taken before the push, so the size is the position the table is about to get. A position
    // stays right when tables_ grows and moves its elements; a pointer would not.
    tableOfRoot_[e] = tables_.size();
    tables_.push_back(std::move(table));
  }
}

// The lookup goes through the root, so a whole hierarchy gets one table. For an entity whose root
// is not in this model, at() throws std::out_of_range.
const FHTableSchema& FHStoreSchema::table(const FHEntityDescription& entity) const {
  return tables_[tableOfRoot_.at(entity.rootEntity())];
}

std::vector<FHStoreSchema::Index> FHStoreSchema::indexes(const FHTableSchema& table) const {
  std::vector<Index> out;
  std::set<std::string> names;
  auto add = [&](std::string name, const std::string& rest) {
    // The first definition of a name wins. Property indexes are added before the entities' own, so
    // they take precedence.
    if (!names.insert(name).second) return;
    // Written as SQLite keeps the text in sqlite_master, so a stored index can be compared
    // with the model's.
    out.push_back({name, "CREATE INDEX " + quote(name) + " ON " + quote(table.name) + rest});
  };
  for (auto& c : table.columns) {
    if (!c.property->indexed) continue;
    // Keys of relationships are mostly missing (top-level tasks have no parent): an index
    // over the missing ones would draw the planner to "parentTask IS NULL" instead of the
    // smart lists' partial indexes, so it covers the rows that have a key only.
    bool key = c.property->isRelationship();
    // In a table T, an indexed attribute a gives T_a over ("a"), while an indexed relationship r
    // gives T_r_set over ("r") WHERE "r" IS NOT NULL.
    add(table.name + "_" + c.name + (key ? "_set" : ""),
        " (" + quote(c.name) + ")" + (key ? " WHERE " + quote(c.name) + " IS NOT NULL" : ""));
  }
  for (auto entity : table.root->selfAndSubentities()) {
    for (auto& index : entity->indexes()) {
      std::string columns;
      bool known = true;
      for (auto& c : index.columns) {
        known = known && table.columnIndex(c) >= 0;
        columns += (columns.empty() ? "" : ", ") + quote(c);
      }
      // An index that names a column the table lacks is left out whole, not made over the
      // remaining columns.
      if (!known) continue;
      add(index.name, " (" + columns + ")" + (index.where.empty() ? "" : " WHERE " + index.where));
    }
  }
  return out;
}

// planIndexes and writeMetadata both join the names in this order, so the list a store was written
// with equals the one computed at its next opening.
std::vector<FHStoreSchema::Index> FHStoreSchema::allIndexes() const {
  std::vector<Index> out;
  for (auto& table : tables_)
    for (auto& index : indexes(table)) out.push_back(std::move(index));
  return out;
}

std::optional<FHValue::Dictionary> FHStoreSchema::readMetadata(FHSQLiteConnection& db,
                                                               std::optional<FHStoreError>* error) {
  auto stmt = db.prepare("SELECT key, value FROM FH_METADATA", error);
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
  // A code other than SQLITE_DONE means the rows may be incomplete, so those read so far are not
  // handed out.
  if (rc != SQLITE_DONE) {
    if (error) *error = db.lastError(rc, "read metadata");
    return std::nullopt;
  }
  return out;
}

// What readStored found in the file, for the planning methods to compare with the model.
// `metadata` stays nullopt when the table is absent or could not be read.
struct FHStoreSchema::StoredSchema {
  std::map<std::string, std::map<std::string, std::string>> columns;  // table -> column -> type
  std::map<std::string, std::string> indexes;                         // name -> SQL text
  std::optional<FHValue::Dictionary> metadata;
  // False when the metadata named the current model: its tables are as the model makes
  // them, and their columns were not read.
  bool columnsRead = true;

  FHValue metadataValue(const char* key) const {
    if (!metadata) return FHValue();
    auto it = metadata->find(key);
    return it == metadata->end() ? FHValue() : it->second;
  }
};

// The caller must hold a transaction open, so that the table list, the metadata and the column
// lists come from one state of the file.
std::optional<FHStoreError> FHStoreSchema::readStored(FHSQLiteConnection& db, StoredSchema* stored,
                                                      const std::string& currentHash) {
  // A code of 0 stands for a statement that could not be prepared; the reason is then asked of the
  // connection.
  auto failed = [&db](int rc) {
    return std::optional<FHStoreError>(
        db.lastError(rc ? rc : sqlite3_extended_errcode(db.handle()), "read schema"));
  };
  std::vector<std::string> tables;
  {
    auto stmt = db.prepare("SELECT type, name, sql FROM sqlite_master");
    if (!stmt) return failed(0);
    FHSQLiteRun run(*stmt);
    int rc;
    while ((rc = run->step()) == SQLITE_ROW) {
      auto type = run->columnText(0);
      if (type == "table") tables.push_back(run->columnText(1));
      if (type == "index") stored->indexes[run->columnText(1)] = run->columnText(2);
    }
    if (rc != SQLITE_DONE) return failed(rc);
  }
  // Each table gets an entry before its columns are read, so an empty map means a database without
  // tables, which makePlan takes for a new one.
  for (auto& name : tables) stored->columns[name];
  if (stored->columns.count("FH_METADATA")) {
    // A damaged page must say so (and not pass for a store of another model).
    std::optional<FHStoreError> error;
    stored->metadata = readMetadata(db, &error);
    // After an error of another domain the metadata stays nullopt, and makePlan refuses the store.
    if (error && error->domain == kFHSQLiteErrorDomain) return error;
    // Opening a current store, the common case, reads no column list.
    if (stored->metadataValue(kFHStoreMetadataModelHashKey).stringValue() == currentHash) {
      stored->columnsRead = false;
      return std::nullopt;
    }
  }
  for (auto& name : tables) {
    // In the rows of table_info, column 1 is the name and column 2 the declared type.
    auto info = db.prepare("PRAGMA table_info(" + quote(name) + ")");
    if (!info) return failed(0);
    FHSQLiteRun run(*info);
    auto& columns = stored->columns[name];
    int rc;
    while ((rc = run->step()) == SQLITE_ROW) columns[run->columnText(1)] = run->columnText(2);
    if (rc != SQLITE_DONE) return failed(rc);
  }
  return std::nullopt;
}

// Statements are appended, so `plan` must come in fresh; inspect and carryOut both reset it first.
std::optional<FHStoreError> FHStoreSchema::makePlan(const StoredSchema& stored, Plan* plan) const {
  if (stored.columns.empty()) {
    plan->outcome = OpenOutcome::Created;
    // When carryOut plans again for a database that is still empty, a new identifier replaces this
    // one; prepare returns the later one.
    plan->storeIdentifier = FHNewUUIDString();
    plan->writesMetadata = true;
    plan->statements = {"CREATE TABLE FH_METADATA (key TEXT PRIMARY KEY, value)",
                        "CREATE TABLE FH_KEYS (name TEXT PRIMARY KEY, maxKey INTEGER NOT NULL)"};
  } else {
    if (!stored.columns.count("FH_METADATA") || !stored.columns.count("FH_KEYS"))
      return incompatible("not a store of this engine");
    if (!stored.metadata) return incompatible("unreadable metadata");
    plan->storeIdentifier =
        stored.metadataValue(kFHStoreMetadataUUIDKey).stringValue().value_or("");
    if (plan->storeIdentifier.empty()) return incompatible("no store identifier");
    // A missing version reads as -1 and is refused. With a model of version 5, a store of version
    // 3 goes on and one of version 6 is refused.
    auto version = stored.metadataValue(kFHStoreMetadataModelVersionKey).integerValue(-1);
    if (version < 0 || version > model_.version())
      return incompatible("model version " + std::to_string(version));
    auto numbers = parseEntityNumbers(
        stored.metadataValue(kFHStoreMetadataEntitiesKey).stringValue().value_or(""));
    // With "A=1;B=2" stored, a model that numbers B as 3 refuses the store. A stored name the
    // model no longer has is passed over.
    for (auto& [name, number] : numbers) {
      auto e = model_.entityNamed(name);
      if (e && e->entityNumber() != number) return incompatible("entity " + name);
    }
    // A missing hash is an empty optional, which equals no string, so such a store counts as
    // migrated.
    bool current =
        stored.metadataValue(kFHStoreMetadataModelHashKey).stringValue() == model_.versionHash();
    plan->outcome = current ? OpenOutcome::Current : OpenOutcome::Migrated;
    plan->writesMetadata = !current;
  }
  // When the columns were not read, their maps are empty and planTables would add every column a
  // second time.
  if (stored.columnsRead)
    if (auto e = planTables(stored, plan)) return e;
  // Runs for a current store too, so an index that has gone missing from the file is made again.
  planIndexes(stored, plan);
  return std::nullopt;
}

// Only adds: tables and columns the model no longer has stay in the file. A column whose type
// differs cannot be altered in place, so it refuses the store.
std::optional<FHStoreError> FHStoreSchema::planTables(const StoredSchema& stored,
                                                      Plan* plan) const {
  for (auto& table : tables_) {
    auto it = stored.columns.find(table.name);
    if (it == stored.columns.end()) {
      std::string sql = "CREATE TABLE " + quote(table.name) +
                        " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER NOT NULL";
      for (auto& c : table.columns) sql += ", " + quote(c.name) + " " + c.declaredType;
      plan->statements.push_back(sql + ")");
      continue;
    }
    for (auto& c : table.columns) {
      // The added column has no default, so existing rows read NULL in it.
      auto col = it->second.find(c.name);
      if (col == it->second.end())
        plan->statements.push_back("ALTER TABLE " + quote(table.name) + " ADD COLUMN " +
                                   quote(c.name) + " " + c.declaredType);
      else if (col->second != c.declaredType)
        return incompatible("column " + table.name + "." + c.name + " changed its type");
    }
  }
  return std::nullopt;
}

void FHStoreSchema::planIndexes(const StoredSchema& stored, Plan* plan) const {
  std::set<std::string> wanted;
  std::string names;
  for (auto& index : allIndexes()) {
    wanted.insert(index.name);
    names += (names.empty() ? "" : ";") + index.name;
    auto it = stored.indexes.find(index.name);
    if (it != stored.indexes.end() && it->second == index.sql) continue;
    // An index of the model's name but another definition (a changed partial index, say)
    // is built again: CREATE INDEX IF NOT EXISTS would keep the old one for ever.
    if (it != stored.indexes.end()) plan->statements.push_back("DROP INDEX " + quote(index.name));
    // Must follow the DROP, as SQLite does not take a second index of the same name.
    plan->statements.push_back(index.sql);
  }
  auto made = stored.metadataValue(kFHStoreMetadataIndexesKey).stringValue().value_or("");
  for (size_t start = 0; start < made.size();) {
    // find gives npos for the last name, and min turns that into the end of the text. For "A;B"
    // the loop cuts out A, then B, and stops with start at 4.
    size_t end = std::min(made.find(';', start), made.size());
    auto name = made.substr(start, end - start);
    if (!wanted.count(name) && stored.indexes.count(name))
      plan->statements.push_back("DROP INDEX " + quote(name));
    start = end + 1;
  }
  // A changed list must be recorded even when no index statement was needed, or the next opening
  // would compare with stale names.
  if (made != names) plan->writesMetadata = true;
}

std::optional<FHStoreError> FHStoreSchema::writeMetadata(FHSQLiteConnection& db,
                                                         const Plan& plan) const {
  auto put = db.prepare("INSERT OR REPLACE INTO FH_METADATA (key, value) VALUES (?, ?)");
  if (!put) return db.lastError(sqlite3_extended_errcode(db.handle()), "write metadata");
  std::string indexNames;
  // Must be joined just as planIndexes does it; any difference would make every opening write the
  // metadata again.
  for (auto& index : allIndexes()) indexNames += (indexNames.empty() ? "" : ";") + index.name;
  std::pair<const char*, FHValue> entries[] = {
      {kFHStoreMetadataUUIDKey, FHValue(plan.storeIdentifier)},
      {kFHStoreMetadataModelVersionKey, FHValue(model_.version())},
      {kFHStoreMetadataModelHashKey, FHValue(model_.versionHash())},
      {kFHStoreMetadataEntitiesKey, FHValue(entityNumbersText(model_))},
      {kFHStoreMetadataIndexesKey, FHValue(indexNames)},
  };
  for (auto& [key, value] : entries) {
    FHSQLiteRun run(*put);
    run->bindText(1, key);
    run->bind(2, value);
    int rc = run->step();
    if (rc != SQLITE_DONE) return db.lastError(rc, "write metadata");
  }
  return std::nullopt;
}

std::optional<FHStoreError> FHStoreSchema::inspect(FHSQLiteConnection& db, Plan* plan) const {
  if (auto e = db.exec("BEGIN")) return e;
  StoredSchema stored;
  auto error = readStored(db, &stored, model_.versionHash());
  // Comes before the error is looked at, so the transaction is closed on both paths.
  db.exec("COMMIT");
  if (error) return error;
  *plan = Plan();
  return makePlan(stored, plan);
}

// The two results are written only on success, and a null pointer skips either of them.
std::optional<FHStoreError> FHStoreSchema::prepare(FHSQLiteConnection& db, OpenOutcome* outcome,
                                                   std::string* storeIdentifier) const {
  Plan plan;
  auto error = inspect(db, &plan);
  if (!error && plan.needsWrite()) error = carryOut(db, &plan);
  db.clearStatements();
  if (error) return error;
  if (outcome) *outcome = plan.outcome;
  if (storeIdentifier) *storeIdentifier = plan.storeIdentifier;
  return std::nullopt;
}

std::optional<FHStoreError> FHStoreSchema::carryOut(FHSQLiteConnection& db, Plan* plan) const {
  if (auto e = db.exec("BEGIN IMMEDIATE")) return e;
  // ROLLBACK takes back the schema statements as well, so a failure leaves the file as it was. Its
  // own result is ignored to report the first error.
  auto fail = [&db](FHStoreError error) {
    db.exec("ROLLBACK");
    return std::optional<FHStoreError>(std::move(error));
  };
  // Planned again under the write lock: another process may have opened the file meanwhile.
  StoredSchema stored;
  if (auto e = readStored(db, &stored, model_.versionHash())) return fail(*e);
  *plan = Plan();
  if (auto e = makePlan(stored, plan)) return fail(*e);
  for (auto& sql : plan->statements)
    if (auto e = db.exec(sql)) return fail(*e);
  // Comes after the statements, because in a new store they create FH_METADATA. Both commit
  // together, so the hash never names a model whose tables were not made.
  if (plan->writesMetadata)
    if (auto e = writeMetadata(db, *plan)) return fail(*e);
  if (auto e = db.exec("COMMIT")) return fail(*e);
  return std::nullopt;
}
