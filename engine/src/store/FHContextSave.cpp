// Saving (one transaction per save, then the did-save notice) and merging another context's
// save (by property; this context's unsaved values win).
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHNotificationCenter.h"
#include "platform/FHReport.h"
#include "store/FHContextState.h"
#include "store/FHRecordAccess.h"
#include "store/FHValueCoding.h"

namespace {

// A URI of a record not saved yet: "fhstore:///<Root>/t<number>", the number process-wide.
struct TemporaryURI {
  std::string_view root;
  std::int64_t key = 0;
};

std::optional<TemporaryURI> temporaryURIOf(const FHValue& v) {
  auto uri = v.get<FHURI>();
  if (!uri) return std::nullopt;
  std::string_view text = uri->text;
  constexpr std::string_view kPrefix = "fhstore:///";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  size_t slash = text.find('/', kPrefix.size());
  if (slash == std::string_view::npos || slash + 2 > text.size() || text[slash + 1] != 't')
    return std::nullopt;
  TemporaryURI out{text.substr(kPrefix.size(), slash - kPrefix.size())};
  auto digits = text.substr(slash + 2);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.key);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

// The records this save inserts, by the number of their temporary identifier: what their
// temporary URIs in to-one values turn into. Numbers, not URI texts, so no text is built per
// record.
class PermanentIDs {
 public:
  void reserve(size_t n) { byTemporaryKey_.reserve(n); }
  void add(const FHObjectID& temporary, const FHObjectID& permanent) {
    byTemporaryKey_.emplace(temporary.referenceKey(), permanent);
  }
  // The permanent identifier of a temporary URI, or nullptr (a record not in this save).
  const FHObjectID* find(const TemporaryURI& uri) const {
    auto it = byTemporaryKey_.find(uri.key);
    if (it == byTemporaryKey_.end() || it->second.entity()->rootEntity()->name() != uri.root)
      return nullptr;
    return &it->second;
  }

 private:
  std::unordered_map<std::int64_t, FHObjectID> byTemporaryKey_;
};

// Statistics are gathered again after a save of at least this many new rows.
constexpr size_t kAnalyzeAfterInserts = 1000;

// SQLite found the file damaged: writing on would only spread it.
bool isDamage(const FHStoreError& e) {
  if (e.domain != kFHSQLiteErrorDomain) return false;
  int primary = e.code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

FHStoreError validationFailure(std::vector<FHStoreError> errors) {
  if (errors.size() == 1) return std::move(errors.front());
  FHStoreError error;
  error.code = kFHValidationMultipleErrorsError;
  error.localizedDescription = "Multiple validation errors occurred.";
  error.detailedErrors = std::move(errors);
  return error;
}

}  // namespace

std::optional<FHStoreError> FHManagedObjectContext::save() {
  auto& s = *state_;
  if (!hasChanges()) return std::nullopt;
  std::optional<FHStoreError> openError;
  if (!s.connection(&openError)) return openError;
  if (s.coordinator->isCorrupt()) {
    FHStoreError damaged;
    damaged.code = kFHStoreSaveError;
    damaged.localizedDescription =
        "The store file is damaged; it is checked when the application starts next.";
    return damaged;
  }

  auto edited = [this](const FHStoredObject::Ptr& r) {
    return r->managedObjectContext() == this &&
           (FHRecordAccess::state(*r) & FHRecordAccess::kUpdated);
  };
  // willSave may edit further records; each record hears it once per save.
  std::unordered_set<const FHStoredObject*> told;
  for (int round = 0; round < 16; ++round) {
    std::vector<FHStoredObject::Ptr> pending;
    for (auto& r : s.inserted)
      if (!told.count(r.get())) pending.push_back(r);
    for (auto& r : s.updated)
      if (edited(r) && !told.count(r.get())) pending.push_back(r);
    if (pending.empty()) break;
    for (auto& r : pending) {
      told.insert(r.get());
      r->willSave();
    }
  }
  std::vector<FHStoredObject::Ptr> inserted = s.inserted;
  std::vector<FHStoredObject::Ptr> updated;
  for (auto& r : s.updated)
    if (edited(r)) updated.push_back(r);
  std::vector<FHStoredObject::Ptr> deleted = s.deleted;

  std::vector<FHStoreError> invalid;
  for (auto& r : inserted) r->validateForSave(invalid);
  for (auto& r : updated) r->validateForSave(invalid);
  if (!invalid.empty()) return validationFailure(std::move(invalid));

  auto& coordinator = *s.coordinator;
  auto& schema = coordinator.schema();
  auto& db = *s.db;
  s.endRead();

  PermanentIDs permanent;
  std::vector<FHObjectID> newIDs;
  {
    std::unique_lock lock(coordinator.writeMutex());
    if (auto e = db.exec("BEGIN IMMEDIATE")) return e;
    auto fail = [&db, &coordinator](FHStoreError e) {
      db.exec("ROLLBACK");
      if (isDamage(e)) coordinator.noteCorruption();
      return std::optional<FHStoreError>(std::move(e));
    };
    auto stepDone = [&db](FHSQLiteStatement& stmt,
                          const char* what) -> std::optional<FHStoreError> {
      int rc = stmt.step();
      if (rc == SQLITE_DONE) return std::nullopt;
      return db.lastError(rc, what);
    };

    // Row keys: handed out from FH_KEYS, so a key of a deleted row never comes back.
    std::map<const FHTableSchema*, std::int64_t> nextKey;
    for (auto& r : inserted) nextKey[&schema.table(*r->entity())] = 0;
    for (auto& [table, next] : nextKey) {
      auto read = db.prepare("SELECT maxKey FROM FH_KEYS WHERE name = ?");
      if (!read) return fail(db.lastError(sqlite3_errcode(db.handle()), "read keys"));
      FHSQLiteRun run(*read);
      run->bindText(1, table->name);
      int rc = run->step();
      if (rc == SQLITE_ROW)
        next = run->columnInt(0);
      else if (rc != SQLITE_DONE)
        return fail(db.lastError(rc, "read keys"));
    }
    newIDs.reserve(inserted.size());
    permanent.reserve(inserted.size());
    for (auto& r : inserted) {
      auto& table = schema.table(*r->entity());
      auto id = coordinator.objectIDForKey(*r->entity(), ++nextKey[&table]);
      permanent.add(r->objectID(), id);
      newIDs.push_back(id);
    }
    for (auto& [table, next] : nextKey) {
      auto write = db.prepare("INSERT OR REPLACE INTO FH_KEYS (name, maxKey) VALUES (?, ?)");
      if (!write) return fail(db.lastError(sqlite3_errcode(db.handle()), "write keys"));
      FHSQLiteRun run(*write);
      run->bindText(1, table->name);
      run->bindInt(2, next);
      if (auto e = stepDone(*run, "write keys")) return fail(*e);
    }

    auto bindSlot = [&](FHSQLiteStatement& stmt, int index, const FHPropertyDescription& p,
                        const FHValue& v) {
      if (v.isNull()) return stmt.bindNull(index);
      if (p.isRelationship()) {
        std::int64_t key = 0;
        if (auto temporary = temporaryURIOf(v)) {
          auto id = permanent.find(*temporary);
          key = id ? id->referenceKey() : 0;
        } else {
          key = s.keyForReference(v, *p.destination);
        }
        return key > 0 ? stmt.bindInt(index, key) : stmt.bindNull(index);
      }
      if (p.attributeType == FHAttributeType::Transformable) {
        auto bytes = FHEncodeValue(v);
        return stmt.bindBlob(index, bytes.data(), bytes.size());
      }
      stmt.bind(index, v);
    };

    // One INSERT statement per table for the whole save.
    std::unordered_map<const FHTableSchema*, std::shared_ptr<FHSQLiteStatement>> inserts;
    auto insertInto = [&](const FHTableSchema& table) -> std::shared_ptr<FHSQLiteStatement> {
      auto& stmt = inserts[&table];
      if (stmt) return stmt;
      std::string sql = "INSERT INTO " + FHStoreSchema::quote(table.name) + " (" +
                        table.selectList("") + ") VALUES (?, ?";
      for (size_t c = 0; c < table.columns.size(); ++c) sql += ", ?";
      stmt = db.prepare(sql + ")");
      return stmt;
    };
    for (size_t i = 0; i < inserted.size(); ++i) {
      auto& r = *inserted[i];
      auto& table = schema.table(*r.entity());
      auto stmt = insertInto(table);
      if (!stmt) return fail(db.lastError(sqlite3_errcode(db.handle()), "insert"));
      FHSQLiteRun run(*stmt);
      run->bindInt(1, newIDs[i].referenceKey());
      run->bindInt(2, r.entity()->entityNumber());
      auto& columns = table.slotColumns.at(r.entity());
      auto& values = FHRecordAccess::values(r);
      for (size_t slot = 0; slot < columns.size(); ++slot)
        bindSlot(*run, columns[slot] + 3, *r.entity()->slots()[slot], values[slot]);
      if (auto e = stepDone(*run, "insert")) return fail(*e);
    }

    std::unordered_map<std::string, std::shared_ptr<FHSQLiteStatement>> updates;
    for (auto& record : updated) {
      auto& r = *record;
      auto& table = schema.table(*r.entity());
      auto& marks = FHRecordAccess::edited(r);
      // One statement per table and set of edited columns for the whole save.
      std::string shape = table.name;
      shape.push_back('\0');
      for (bool mark : marks) shape.push_back(mark ? '1' : '0');
      auto& stmt = updates[shape];
      if (!stmt) {
        std::string sql = "UPDATE " + FHStoreSchema::quote(table.name) + " SET ";
        bool first = true;
        for (size_t slot = 0; slot < marks.size(); ++slot) {
          if (!marks[slot]) continue;
          sql +=
              (first ? "" : ", ") + FHStoreSchema::quote(r.entity()->slots()[slot]->name) + " = ?";
          first = false;
        }
        stmt = db.prepare(sql + " WHERE Z_PK = ?");
      }
      if (!stmt) return fail(db.lastError(sqlite3_errcode(db.handle()), "update"));
      FHSQLiteRun run(*stmt);
      int index = 1;
      auto& values = FHRecordAccess::values(r);
      for (size_t slot = 0; slot < marks.size(); ++slot)
        if (marks[slot]) bindSlot(*run, index++, *r.entity()->slots()[slot], values[slot]);
      run->bindInt(index, r.objectID().referenceKey());
      if (auto e = stepDone(*run, "update")) return fail(*e);
    }

    for (auto& record : deleted) {
      auto& r = *record;
      auto& table = schema.table(*r.entity());
      auto stmt = db.prepare("DELETE FROM " + FHStoreSchema::quote(table.name) + " WHERE Z_PK = ?");
      if (!stmt) return fail(db.lastError(sqlite3_errcode(db.handle()), "delete"));
      {
        FHSQLiteRun run(*stmt);
        run->bindInt(1, r.objectID().referenceKey());
        if (auto e = stepDone(*run, "delete")) return fail(*e);
      }
      // Rows this context never loaded may still name the record: clear their keys too.
      for (auto p : r.entity()->properties()) {
        if (p->isAttribute() || p->isStored()) continue;
        auto& other = schema.table(*p->destination);
        std::string ents;
        for (auto e : p->inverse->declaringEntity->selfAndSubentities())
          ents += (ents.empty() ? "" : ", ") + std::to_string(e->entityNumber());
        auto column = FHStoreSchema::quote(p->inverse->name);
        auto clear = db.prepare("UPDATE " + FHStoreSchema::quote(other.name) + " SET " + column +
                                " = NULL WHERE " + column + " = ? AND Z_ENT IN (" + ents + ")");
        if (!clear) return fail(db.lastError(sqlite3_errcode(db.handle()), "delete"));
        FHSQLiteRun run(*clear);
        run->bindInt(1, r.objectID().referenceKey());
        if (auto e = stepDone(*run, "delete")) return fail(*e);
      }
    }

    coordinator.noteCommitBegins();
    auto committed = db.exec("COMMIT");
    coordinator.noteCommitEnds(!committed);
    if (committed) return fail(*committed);
    // A save that brought many rows (a first sync) changes what the best plan of a query is;
    // without statistics SQLite may walk every open task for a list of a few of them.
    if (inserted.size() >= kAnalyzeAfterInserts)
      (void)db.exec("PRAGMA analysis_limit=1000; ANALYZE");
    ++s.absorbedSaves;
    // Reading goes on from exactly this save, not from whatever comes after it.
    s.openSnapshotLocked();
  }

  // The store has it all: bring the records in line.
  auto notice = std::make_shared<FHContextDidSaveNotice>();
  notice->context = this;
  // The to-one slots of the entity last settled: records come grouped by entity, and a task
  // has a few of them among two dozen slots.
  const FHEntityDescription* slotsOf = nullptr;
  std::vector<size_t> relationshipSlots;
  auto settle = [&](FHStoredObject& r) {
    if (r.entity() != slotsOf) {
      slotsOf = r.entity();
      relationshipSlots.clear();
      for (auto p : slotsOf->slots())
        if (p->isRelationship()) relationshipSlots.push_back(static_cast<size_t>(p->slot));
    }
    auto& values = FHRecordAccess::values(r);
    for (size_t slot : relationshipSlots) {
      auto& v = values[slot];
      if (auto temporary = temporaryURIOf(v)) {
        auto id = permanent.find(*temporary);
        v = id ? FHValue(id->URIRepresentation()) : FHValue();
      }
    }
  };
  // The inserts join the identity map now, under their permanent identifiers; room is made
  // once, not again and again while a first sync's hundred thousand go in.
  s.registered.reserve(s.registered.size() + inserted.size());
  for (size_t i = 0; i < inserted.size(); ++i) {
    auto& r = *inserted[i];
    FHRecordAccess::setObjectID(r, newIDs[i]);
    s.registered.emplace(newIDs[i], inserted[i]);
    FHRecordAccess::state(r) = 0;
  }
  for (auto& record : inserted) {
    settle(*record);
    FHRecordAccess::markSaved(*record);
    notice->inserted.push_back({record->objectID(), {}});
  }
  for (auto& record : updated) {
    auto& r = *record;
    settle(r);
    FHSavedObjectChange change{r.objectID(), {}};
    auto& marks = FHRecordAccess::edited(r);
    auto& values = FHRecordAccess::values(r);
    for (size_t slot = 0; slot < marks.size(); ++slot)
      if (marks[slot]) change.changedValues[r.entity()->slots()[slot]->name] = values[slot];
    notice->updated.push_back(std::move(change));
    FHRecordAccess::markSaved(r);
    FHRecordAccess::state(r) = 0;
  }
  for (auto& r : s.updated)
    FHRecordAccess::state(*r) &= static_cast<std::uint8_t>(
        ~(FHRecordAccess::kUpdated | FHRecordAccess::kListed | FHRecordAccess::kKeysIndexed));
  s.updated.clear();
  s.editedCount = 0;
  s.inserted.clear();
  s.unsavedByKey.clear();
  s.indexedInserts.clear();
  ++s.relationshipGeneration;  // records took their permanent identifiers
  for (auto& record : deleted) {
    notice->deleted.push_back({record->objectID(), {}});
    s.registered.erase(record->objectID());
    FHRecordAccess::detach(*record);
  }
  s.deleted.clear();

  notice->insertedObjects = std::move(inserted);
  notice->updatedObjects = std::move(updated);
  notice->deletedObjects = std::move(deleted);
  for (auto& r : notice->insertedObjects) r->didSave();
  for (auto& r : notice->updatedObjects) r->didSave();
  for (auto& r : notice->deletedObjects) r->didSave();

  FHNotification note;
  note.name = kFHContextDidSaveNotification;
  note.object = this;
  note.payload = std::shared_ptr<const FHContextDidSaveNotice>(notice);
  FHNotificationCenter::defaultCenter().post(note);
  return std::nullopt;
}

void FHManagedObjectContext::mergeChangesFromContextDidSaveNotice(
    const FHContextDidSaveNotice& notice) {
  auto& s = *state_;
  if (notice.context == this) return;
  ++s.absorbedSaves;
  ++s.relationshipGeneration;
  // Deleted records disappear, and nothing here may keep pointing at them.
  std::unordered_set<std::string> gone;
  for (auto& change : notice.deleted) {
    gone.insert(change.objectID.URIRepresentation().text);
    if (auto r = s.registeredObject(change.objectID)) s.forget(*r);
  }
  auto refresh = [&s](FHStoredObject& r) {
    auto& marks = FHRecordAccess::edited(r);
    if (FHRecordAccess::state(r) & FHRecordAccess::kInserted) return;
    bool any = std::find(marks.begin(), marks.end(), true) != marks.end();
    s.noteEdited(r, any);
  };
  if (!gone.empty()) {
    s.forEachRecord([&](const FHStoredObject::Ptr& record) {
      auto& r = *record;
      auto& values = FHRecordAccess::values(r);
      bool touched = false;
      for (auto p : r.entity()->slots()) {
        if (!p->isRelationship()) continue;
        auto slot = static_cast<size_t>(p->slot);
        auto uri = values[slot].get<FHURI>();
        if (!uri || !gone.count(uri->text)) continue;
        // The index of unsaved records must never name a value the record no longer holds.
        if (FHContextState::isIndexedByKey(r)) s.unindexKey(r, *p, values[slot]);
        if (FHRecordAccess::state(r) & FHRecordAccess::kInserted)
          values[slot] = FHValue();
        else
          FHRecordAccess::clearStoredValue(r, slot);
        touched = true;
      }
      if (touched) refresh(r);
    });
  }
  for (auto& change : notice.updated) {
    auto record = s.registeredObject(change.objectID);
    if (!record) continue;
    auto& r = *record;
    if (FHRecordAccess::state(r) & FHRecordAccess::kDeleted) continue;
    auto& values = FHRecordAccess::values(r);
    for (auto& [key, value] : change.changedValues) {
      auto p = r.entity()->propertyNamed(key);
      if (!p || !p->isStored()) continue;
      auto slot = static_cast<size_t>(p->slot);
      bool keyed = FHContextState::isLookupKey(*p) && FHContextState::isIndexedByKey(r);
      if (keyed) s.unindexKey(r, *p, values[slot]);
      FHRecordAccess::takeStoredValue(r, slot, value);
      if (keyed) s.indexKey(r, *p, values[slot]);
    }
    refresh(r);
  }
  s.advanceSnapshot();
}
