/*
 * Holds a working set of records over a store: turns rows into records, keeps one live record per
 * row, and tracks inserts, edits and deletes until they are saved or rolled back. A lookup by
 * identifier tries memory first, then opens the connection and, if the context keeps one, the
 * snapshot, and materialize makes the record from the row. Pending changes live in the lists, the
 * key index and editedCount of FHContextState and in flag bits on the records, and these must
 * change together. A rise of relationshipGeneration makes remembered to-many reads stale. The
 * value helpers at the top serve conversion, type checks and ordering.
 */
#include "fhapi/FHManagedObjectContext.h"

#include <algorithm>
#include <cmath>

#include "fhapi/FHMainQueue.h"
#include "fhapi/FHPredicate.h"
#include "platform/FHReport.h"
#include "store/FHContextState.h"
#include "store/FHRecordAccess.h"
#include "store/FHValueCoding.h"

namespace {
// The one entry of the user info that removeCaches keeps.
constexpr const char* kThreadIDKey = "THREAD_ID";
}  // namespace

// ---- Values ----

FHValue FHNormalizeAttributeValue(const FHValue& value, FHAttributeType type) {
  // A value with no rule here, null and strings included, comes back as it was, and
  // FHValueFitsAttribute decides on it.
  switch (type) {
    case FHAttributeType::Double:
      if (value.isInteger() || value.isBool()) return FHValue(value.doubleValue());
      break;
    case FHAttributeType::Integer16:
      if (value.isBool()) return FHValue(static_cast<long long>(value.integerValue()));
      // Only a whole number converts: 3.0 becomes 3, while 3.5 stays a double and fails the type
      // check. The bound keeps the cast within long long, where an overflow would be undefined. It
      // is no 16-bit check: 40000.0 becomes 40000, which FHValueFitsAttribute then refuses.
      if (auto d = value.get<double>())
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 1e15)
          return FHValue(static_cast<long long>(*d));
      break;
    case FHAttributeType::Boolean:
      if (value.isInteger() || value.isDouble()) return FHValue(value.boolValue());
      break;
    default:
      break;
  }
  return value;
}

bool FHValueFitsAttribute(const FHValue& v, FHAttributeType type) {
  // No value fits whatever the type; whether one is required is not decided here.
  if (v.isNull()) return true;
  switch (type) {
    case FHAttributeType::Integer16: {
      auto i = v.get<std::int64_t>();
      return i && *i >= -32768 && *i <= 32767;
    }
    case FHAttributeType::Double:
      return v.isDouble();
    case FHAttributeType::Boolean:
      return v.isBool();
    case FHAttributeType::String:
      return v.isString();
    case FHAttributeType::Date:
      return v.isDate();
    case FHAttributeType::Binary:
      return v.isData();
    case FHAttributeType::Transformable:
      return true;
  }
  return false;
}

namespace {
// Values of different rank are ordered by rank alone. The typed comparisons therefore see two
// values of one kind, which is why they can dereference get<> without a test. Booleans, numbers
// and dates share a rank and compare by amount.
int rank(const FHValue& v) {
  if (v.isNull()) return 0;
  if (v.isBool() || v.isNumber() || v.isDate()) return 1;
  if (v.isString()) return 2;
  if (v.isURI()) return 3;
  if (v.isData()) return 4;
  return 5;
}
// Seconds since 1970 is also the form in which columnValue reads dates from their columns.
double number(const FHValue& v) {
  if (auto d = v.get<FHDate>()) return d->timeIntervalSince1970();
  return v.doubleValue();
}
}  // namespace

int FHCompareStoreValues(const FHValue& a, const FHValue& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 1: {
      auto ia = a.get<std::int64_t>(), ib = b.get<std::int64_t>();
      // Integers are compared as integers because a double is exact only up to 2^53:
      // 9007199254740992 and 9007199254740993 would come out equal.
      if (ia && ib) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
      double x = number(a), y = number(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
      // Compares bytes as unsigned, which for UTF-8 text is the order of the code points. "Z"
      // comes before "a".
      int c = a.get<std::string>()->compare(*b.get<std::string>());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 3: {
      int c = a.get<FHURI>()->text.compare(b.get<FHURI>()->text);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 4: {
      auto& x = *a.get<FHBytes>();
      auto& y = *b.get<FHBytes>();
      // The library call answers only "less", so it is asked both ways before the two count as
      // equal. Data that is the beginning of other data sorts before it.
      if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())) return -1;
      if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end())) return 1;
      return 0;
    }
    // Two nulls, or two values of the last rank, have no order between them.
    default:
      return 0;
  }
}

// ---- FHContextState ----

FHSQLiteConnection* FHContextState::connection(std::optional<FHStoreError>* error) {
  auto refuse = [error](const char* why) -> FHSQLiteConnection* {
    if (error) {
      FHStoreError e;
      e.code = kFHStoreOpenError;
      e.localizedDescription = why;
      *error = e;
    }
    return nullptr;
  };
  if (!coordinator) return refuse("The context has no store.");
  // A context made before a reset must never read or write the store made after it: what it
  // holds belongs to the account that was logged out.
  if (coordinator->isRetired()) {
    // The snapshot ends before the connection goes, because endRead needs the connection to
    // commit.
    endRead();
    db.reset();
    return refuse("The store of this context was reset; make a new context.");
  }
  if (db) return db.get();
  // If opening fails, db stays null and the next call tries again.
  db = coordinator->openConnection(error);
  return db.get();
}

void FHContextState::beginRead() {
  // An error in opening is dropped here. A caller that has to report it calls connection() first,
  // as objectWithID does.
  if (!keepsSnapshot || snapshotOpen || !connection(nullptr)) return;
  // No write lock: WAL readers need none, and the main thread must never wait for another
  // context's save. The coordinator tells whether a commit slipped in while the snapshot
  // was opened, and then it is opened again.
  coordinator->openSnapshot([this] { openSnapshotLocked(); }, [this] { endRead(); });
}

void FHContextState::openSnapshotLocked() {
  // A failed BEGIN leaves snapshotOpen false, so a later read tries again.
  if (!keepsSnapshot || snapshotOpen || !db || db->exec("BEGIN")) return;
  // SQLite's plain BEGIN takes no snapshot; the first read does. This small query pins the
  // snapshot now. Without it, a save committed before the first real fetch would already show in
  // it.
  auto stmt = db->prepare("SELECT count(*) FROM FH_METADATA");
  if (!stmt) {
    db->exec("ROLLBACK");
    return;
  }
  FHSQLiteRun run(*stmt);
  run->step();
  snapshotOpen = true;
}

void FHContextState::endRead() {
  if (!snapshotOpen) return;
  snapshotOpen = false;
  // SQLite can roll a transaction back by itself after some errors, and a COMMIT without a
  // transaction would fail, so the connection is asked first.
  if (db && db->inTransaction()) db->exec("COMMIT");
}

void FHContextState::advanceSnapshot() {
  if (!keepsSnapshot || !snapshotOpen || !coordinator) return;
  // Saves still waiting for their merge must not show early: keep the old snapshot until
  // the last of them is merged.
  if (absorbedSaves < coordinator->saveCount()) return;
  // With 5 saves counted and 4 absorbed the test above returns; once the fifth is absorbed, 5 is
  // not below 5 and the snapshot moves on. The old one must end first, since beginRead does
  // nothing while one is open.
  endRead();
  beginRead();
}

void FHContextState::registerObject(const FHStoredObject::Ptr& object) {
  // Replaces a leftover entry of a record that is gone. The entry is weak, so someone else must
  // hold the record.
  registered[object->objectID()] = object;
  sweepRegistered();
}

bool FHContextState::isIndexedByKey(FHStoredObject& object) {
  return FHRecordAccess::state(object) & FHRecordAccess::kKeysIndexed;
}

void FHContextState::indexKey(FHStoredObject& object, const FHPropertyDescription& p,
                              const FHValue& value) {
  auto text = lookupText(value);
  // Null and other values without text get no entry; unindexKey passes over them by the same test.
  // Nothing here prevents a second entry for the same key: the kKeysIndexed flag does that in
  // indexUnsaved.
  if (!text) return;
  unsavedByKey[lookupKey(p, *text)].push_back(&object);
}

void FHContextState::unindexKey(FHStoredObject& object, const FHPropertyDescription& p,
                                const FHValue& value) {
  auto text = lookupText(value);
  if (!text) return;
  // The entry is found by the hash of the value, so this needs the value that was indexed, which
  // means calling it before the record's value is overwritten.
  auto it = unsavedByKey.find(lookupKey(p, *text));
  if (it == unsavedByKey.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), &object), list.end());
  // Empty lists are dropped, or the map would keep growing with values that no unsaved record has
  // any more.
  if (list.empty()) unsavedByKey.erase(it);
}

void FHContextState::indexUnsaved(FHStoredObject& object) {
  auto& flags = FHRecordAccess::state(object);
  // Makes a repeated call harmless, which indexPendingInserts and noteEdited rely on.
  if (flags & FHRecordAccess::kKeysIndexed) return;
  auto& values = FHRecordAccess::values(object);
  for (auto p : object.entity()->slots())
    if (isLookupKey(*p)) indexKey(object, *p, values[static_cast<size_t>(p->slot)]);
  flags |= FHRecordAccess::kKeysIndexed;
}

void FHContextState::unindexUnsaved(FHStoredObject& object) {
  auto& flags = FHRecordAccess::state(object);
  if (!(flags & FHRecordAccess::kKeysIndexed)) return;
  flags &= static_cast<std::uint8_t>(~FHRecordAccess::kKeysIndexed);
  auto& values = FHRecordAccess::values(object);
  // Without values there is no key to compute, and reading a slot would go out of bounds.
  if (values.empty()) return;
  for (auto p : object.entity()->slots())
    if (isLookupKey(*p)) unindexKey(object, *p, values[static_cast<size_t>(p->slot)]);
}

void FHContextState::indexPendingInserts(const FHEntityDescription& root) {
  auto& position = indexedInserts[&root];
  // With 10 inserts and a position of 7, this looks at records 7 to 9. Those of other trees are
  // passed over for good as far as this root is concerned, because the position is kept per root;
  // their own root's position still brings them in.
  for (size_t i = std::min(position, inserted.size()); i < inserted.size(); ++i) {
    auto& r = *inserted[i];
    if (r.entity()->rootEntity() == &root && !(FHRecordAccess::state(r) & FHRecordAccess::kDeleted))
      indexUnsaved(r);
  }
  position = inserted.size();
}

FHStoredObject::Ptr FHContextState::insertedObject(const FHObjectID& id) const {
  auto key = id.referenceKey();
  // A binary search, valid because `inserted` is sorted by temporary key: new records go to its
  // end with growing keys, and removals keep the order. Never reorder that list. Among a hundred
  // thousand inserts this takes about 17 steps.
  auto at = std::lower_bound(inserted.begin(), inserted.end(), key,
                             [](const FHStoredObject::Ptr& r, std::int64_t k) {
                               return r->objectID().referenceKey() < k;
                             });
  // lower_bound gives the first key not below the one sought, which can belong to another record
  // when the sought one is gone.
  if (at == inserted.end() || (*at)->objectID() != id) return nullptr;
  return *at;
}

FHStoredObject::Ptr FHContextState::registeredObject(const FHObjectID& id) {
  if (id.isTemporaryID()) return insertedObject(id);
  auto it = registered.find(id);
  if (it == registered.end()) return nullptr;
  auto record = it->second.lock();
  // The record is gone, and so is the use of its entry; objectWithID makes a new record from the
  // row.
  if (!record) registered.erase(it);
  return record;
}

void FHContextState::sweepRegistered() {
  // Waiting for the map to double spreads the cost of the walk over the registrations: if a sweep
  // leaves 3000 entries, the next comes at 6000. Below 1024 entries there is none.
  if (registered.size() < 1024 || registered.size() < 2 * registeredAtSweep) return;
  for (auto it = registered.begin(); it != registered.end();)
    it = it->second.expired() ? registered.erase(it) : std::next(it);
  registeredAtSweep = registered.size();
}

// Keeps the flag, the count, the key index and the list in step. Repeating a call with the same
// `edited` value changes nothing.
void FHContextState::noteEdited(FHStoredObject& object, bool edited) {
  auto& flags = FHRecordAccess::state(object);
  if (edited && !(flags & FHRecordAccess::kUpdated)) {
    flags |= FHRecordAccess::kUpdated;
    ++editedCount;
    // A deleted record stays out of the key index, where lookups would find it.
    if (!(flags & FHRecordAccess::kDeleted)) indexUnsaved(object);
    if (!(flags & FHRecordAccess::kListed)) {
      // The list holds the record strongly, since the identity map alone would let an edited
      // record go and its edits with it.
      flags |= FHRecordAccess::kListed;
      updated.push_back(object.shared_from_this());
    }
  } else if (!edited && (flags & FHRecordAccess::kUpdated)) {
    // Comes before the flag and uses the record's current values, which must still be the ones it
    // was indexed under. The record stays in `updated` with kListed set, so editing it again does
    // not list it twice.
    unindexUnsaved(object);
    flags &= static_cast<std::uint8_t>(~FHRecordAccess::kUpdated);
    --editedCount;
  }
}

void FHContextState::forget(FHStoredObject& object) {
  // Holds the record until the end: the lists may own it last, and `object` is only a reference.
  auto keep = object.shared_from_this();
  ++relationshipGeneration;
  auto flags = FHRecordAccess::state(object);
  unindexUnsaved(object);
  if (flags & FHRecordAccess::kUpdated) --editedCount;
  registered.erase(object.objectID());
  auto drop = [&](std::vector<FHStoredObject::Ptr>& list) {
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  };
  if (flags & FHRecordAccess::kInserted) {
    if (!indexedInserts.empty()) {
      auto at = std::find(inserted.begin(), inserted.end(), keep);
      // Positions count the leading inserts a root has dealt with, so taking one out from before a
      // position shifts it down. With position 5, removing index 2 gives 4, while removing index 5
      // leaves 5. Otherwise the next lookup would skip a record that is not indexed yet.
      auto index = static_cast<size_t>(at - inserted.begin());
      for (auto& [root, position] : indexedInserts)
        if (at != inserted.end() && index < position) --position;
    }
    drop(inserted);
  }
  // `updated` is left alone: updatedObjects and rollback skip records that no longer belong to the
  // context.
  if (flags & FHRecordAccess::kDeleted) drop(deleted);
  FHRecordAccess::detach(object);
}

// The coordinator and its store identifier must be there, as both are dereferenced unchecked;
// keyForReference tests for them first. The returned reference survives later additions, because
// an unordered_map does not move its elements. A row's URI is this prefix and its key: for Task
// and key 12 it ends in /Task/p12.
const std::string& FHContextState::uriPrefix(const FHEntityDescription& root) {
  auto it = uriPrefixes.find(&root);
  if (it != uriPrefixes.end()) return it->second;
  std::string prefix = "fhstore://" + *coordinator->storeIdentifier() + "/" + root.name() + "/p";
  return uriPrefixes.emplace(&root, std::move(prefix)).first->second;
}

FHObjectID FHContextState::objectIDForURI(const FHURI& uri) const {
  // An empty store part marks a temporary identifier. What follows is the entity name, a slash,
  // the letter t and the number, as in Task/t42. The length test below makes sure there is a
  // character after the slash before it is read.
  const std::string temp = "fhstore:///";
  if (uri.text.compare(0, temp.size(), temp) == 0) {
    auto model = this->model();
    size_t slash = uri.text.find('/', temp.size());
    if (!model || slash == std::string::npos || slash + 2 > uri.text.size() ||
        uri.text[slash + 1] != 't')
      return {};
    auto entity = model->entityNamed(uri.text.substr(temp.size(), slash - temp.size()));
    if (!entity) return {};
    // stoll throws when there are no digits or the number is too large; both give an empty
    // identifier.
    try {
      return FHObjectID(entity, std::stoll(uri.text.substr(slash + 2)), true, nullptr);
    } catch (...) {
      return {};
    }
  }
  return coordinator ? coordinator->managedObjectIDForURIRepresentation(uri) : FHObjectID();
}

FHStoredObject::Ptr FHContextState::objectForURI(const FHURI& uri) {
  auto id = objectIDForURI(uri);
  if (!id) return nullptr;
  return objectWithID(id, nullptr);
}

FHStoredObject::Ptr FHContextState::objectWithID(const FHObjectID& id,
                                                 std::optional<FHStoreError>* error) {
  auto notFound = [&](const std::string& why) -> FHStoredObject::Ptr {
    if (error) {
      FHStoreError e;
      e.code = kFHStoreObjectNotFoundError;
      e.localizedDescription = why;
      *error = e;
    }
    return nullptr;
  };
  if (!id) return notFound("No identifier.");
  // Memory comes before the store, so a record with unsaved edits is returned as it stands and not
  // read again.
  if (auto record = registeredObject(id)) {
    // The row is still in the store until the save, but for this context the record is already
    // gone.
    if (FHRecordAccess::state(*record) & FHRecordAccess::kDeleted)
      return notFound("The record was deleted.");
    return record;
  }
  // A temporary key is not a row key. Used in the query below, it could hit an unrelated row.
  if (id.isTemporaryID()) return notFound("No such record in this context.");
  std::optional<FHStoreError> openError;
  if (!connection(&openError)) {
    if (error) *error = openError;
    return nullptr;
  }
  auto& table = coordinator->schema().table(*id.entity());
  std::string sql = "SELECT " + selectList(table) + " FROM " + FHStoreSchema::quote(table.name) +
                    " AS t WHERE Z_PK = ?";
  // Must come after connection(), which sets db, and before the query runs, so that the row is
  // read from the snapshot.
  beginRead();
  auto stmt = db->prepare(sql, error);
  if (!stmt) return nullptr;
  FHSQLiteRun run(*stmt);
  run->bindInt(1, id.referenceKey());
  int rc = run->step();
  if (rc == SQLITE_ROW) {
    auto record = materialize(table, *run, 0);
    // The table holds the whole entity tree and the key alone picks the row, so the row can be of
    // a sibling entity. A sub-entity of the one asked for is accepted.
    if (record && !record->entity()->isKindOfEntity(*id.entity()))
      return notFound("The record is of another entity.");
    return record;
  }
  // The step ends in one of three ways: a row, handled above; SQLITE_DONE, meaning there is no
  // such row; or a database error, which is passed on as such and not as a missing record.
  if (rc != SQLITE_DONE && error) *error = db->lastError(rc, "fetch by identifier");
  if (rc == SQLITE_DONE) return notFound("No such record: " + id.URIRepresentation().text);
  return nullptr;
}

FHValue FHContextState::columnValue(FHSQLiteStatement& row, int column,
                                    const FHPropertyDescription& p) {
  auto stmt = row.get();
  int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return FHValue();
  // Tested before the attribute types, because a to-one column holds the bare row key. Key 7
  // becomes the URI prefix of the destination's root followed by 7.
  if (p.isRelationship())
    return FHValue(FHURI{uriPrefix(*p.destination->rootEntity()) +
                         std::to_string(sqlite3_column_int64(stmt, column))});
  switch (p.attributeType) {
    case FHAttributeType::Integer16:
      return FHValue(static_cast<long long>(sqlite3_column_int64(stmt, column)));
    case FHAttributeType::Double:
      return FHValue(sqlite3_column_double(stmt, column));
    case FHAttributeType::Boolean:
      return FHValue(sqlite3_column_int64(stmt, column) != 0);
    case FHAttributeType::String:
      return FHValue(row.columnText(column));
    case FHAttributeType::Date:
      return FHValue(FHDate::dateWithTimeIntervalSince1970(sqlite3_column_double(stmt, column)));
    case FHAttributeType::Binary: {
      // The pointer belongs to SQLite and ends with the next step, so the bytes are copied at
      // once. Asking for the blob before its length is the order SQLite advises, since a
      // conversion could change the length.
      auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      return FHValue(FHBytes(data, data + sqlite3_column_bytes(stmt, column)));
    }
    case FHAttributeType::Transformable: {
      auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      auto value = FHDecodeValue(data, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
      // A value that cannot be decoded is logged and read as null, so the rest of the record still
      // loads.
      if (!value) {
        FH_ELOG("Unreadable stored value", p.name, "(null)");
        return FHValue();
      }
      return *value;
    }
  }
  return FHValue();
}

FHStoredObject::Ptr FHContextState::materialize(const FHTableSchema& table, FHSQLiteStatement& row,
                                                int first) {
  auto key = row.columnInt(first);
  // The select list starts with the row key and the entity number; property columns follow from
  // first + 2. The number tells which entity of the tree the row is.
  auto entity = model()->entityWithNumber(static_cast<int>(row.columnInt(first + 1)));
  if (!entity || entity->rootEntity() != table.root) return nullptr;
  FHObjectID id = coordinator->objectIDForKey(*entity, key);
  // The live record wins over the row just read, even if the row is newer. This keeps unsaved
  // edits and leaves one record per row.
  if (auto known = registeredObject(id)) return known;
  auto record = entity->makeRecord();
  FHRecordAccess::attach(*record, *entity, owner, id);
  auto& values = FHRecordAccess::values(*record);
  auto& columns = table.slotColumns.at(entity);
  values.reserve(columns.size());
  // The table has columns for the whole tree, so an entity's slots need not lie side by side. With
  // first at 0 and columns[3] at 5, slot 3 is read from column 7.
  for (size_t slot = 0; slot < columns.size(); ++slot)
    values.push_back(columnValue(row, first + 2 + columns[slot], *entity->slots()[slot]));
  FHRecordAccess::edited(*record).assign(values.size(), false);
  // The map's entry is weak, so the caller holds the only strong pointer: if it drops the record,
  // the record goes.
  registered[id] = record;
  sweepRegistered();
  return record;
}

std::int64_t FHContextState::keyForReference(const FHValue& value,
                                             const FHEntityDescription& destination) {
  auto uri = value.get<FHURI>();
  if (!uri) return 0;
  // Saves bind a key for every to-one of every row: the URIs of this store's rows of the
  // destination's table are read without a full parse.
  if (coordinator && coordinator->storeIdentifier()) {
    const std::string& prefix = uriPrefix(*destination.rootEntity());
    const std::string& text = uri->text;
    // At most 18 digits are taken, and the largest such number is below the int64 limit, so the
    // loop cannot overflow. Longer texts take the full parse below.
    if (text.size() > prefix.size() && text.size() - prefix.size() <= 18 &&
        text.compare(0, prefix.size(), prefix) == 0) {
      std::int64_t key = 0;
      size_t i = prefix.size();
      // For the digits 42 the key goes from 0 to 4 to 42. A stray character stops the loop early;
      // then i is short of the end and the full parse decides.
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        key = key * 10 + (text[i] - '0');
      if (i == text.size() && key > 0) return key;
    }
  }
  auto id = objectIDForURI(*uri);
  // An unreadable URI or one of another entity tree also gives -1, so it is not mistaken for 0,
  // which means no reference.
  if (!id || id.isTemporaryID() || id.entity()->rootEntity() != destination.rootEntity()) return -1;
  return id.referenceKey();
}

std::vector<FHStoredObject::Ptr> FHContextState::objectsReferencing(
    const FHEntityDescription& entity, const FHPropertyDescription& key, const FHURI& uri) {
  // Goes through the context's own fetch, so that unsaved edits and inserts count too.
  FHFetchRequest request;
  request.entityName = entity.name();
  // The NOT NULL test lets SQLite use the index of the key column, which covers set keys only.
  // Positive equality compiles to "key IS NOT NULL AND key = ?", which the index of the key
  // column (set keys only) serves; the unsaved records come from the context's index.
  request.predicate =
      FHPredicate::predicateWithFormat("%K == %@", {FHValue(key.name), FHValue(uri)});
  // A failed fetch comes back as an empty list, which callers cannot tell from having no
  // references.
  auto result = owner->executeFetchRequest(request);
  return result ? std::move(result.objects) : std::vector<FHStoredObject::Ptr>{};
}

std::vector<FHStoredObject::Ptr> FHContextState::relatedObjects(const FHStoredObject& owner,
                                                                const FHPropertyDescription& p) {
  FHURI uri = owner.objectID().URIRepresentation();
  // The zero character separates the two parts, so no other pair of URI and name can run together
  // into the same key.
  std::string key = uri.text + '\0' + p.name;
  // Read before the fetch: if a save lands during it, the remembered count is already behind and
  // the next call reads again.
  auto saves = coordinator ? coordinator->saveCount() : 0;
  auto it = toManyReads.find(key);
  if (it != toManyReads.end() && it->second.generation == relationshipGeneration &&
      it->second.saves == saves) {
    std::vector<FHStoredObject::Ptr> out;
    out.reserve(it->second.members.size());
    // Identifiers are remembered, not records, so this map keeps no record alive. Live members
    // come from memory, the others from the store.
    for (auto& id : it->second.members)
      if (auto r = objectWithID(id, nullptr)) out.push_back(std::move(r));
    // A member that can no longer be found makes the list short; then the relationship is read
    // anew.
    if (out.size() == it->second.members.size()) return out;
  }
  auto members = objectsReferencing(*p.destination, *p.inverse, uri);
  // Bounds the memory by dropping everything at once. It runs before the new entry is made, so the
  // reference below stays good.
  if (toManyReads.size() > 100000) toManyReads.clear();
  auto& remembered = toManyReads[key];
  remembered.generation = relationshipGeneration;
  remembered.saves = saves;
  remembered.members.clear();
  for (auto& r : members) remembered.members.push_back(r->objectID());
  return members;
}

void FHContextState::nullifyReferencesTo(FHStoredObject& object) {
  auto entity = object.entity();
  FHURI uri = object.objectID().URIRepresentation();
  for (auto p : entity->properties()) {
    // Keys the record holds itself are not handled here; deleteObject clears those.
    if (p->isAttribute() || p->isStored()) continue;
    // A to-many or a keyless to-one: the key lives on the other side.
    for (auto& other : objectsReferencing(*p->destination, *p->inverse, uri))
      FHRecordAccess::assign(*other, *p->inverse, FHValue());
  }
}

// ---- FHManagedObjectContext ----

FHManagedObjectContext::FHManagedObjectContext(int concurrencyType)
    : state_(std::make_unique<FHContextState>()) {
  state_->owner = this;
  state_->concurrencyType = concurrencyType;
  // With a type other than these two the queue stays null, and performBlock and
  // performBlockAndWait log and return without running the block.
  if (concurrencyType == FHMainQueueConcurrencyType)
    state_->queue = FHDispatchQueue::main();
  else if (concurrencyType == FHPrivateQueueConcurrencyType)
    state_->queue = FHDispatchQueue::createSerial("com.fernhollow.fhapiengine.context");
}

FHManagedObjectContext::Ptr FHManagedObjectContext::fh_contextWithConcurrencyType(
    int concurrencyType) {
  return Ptr(new FHManagedObjectContext(concurrencyType));
}

FHManagedObjectContext::~FHManagedObjectContext() {
  // Records the host still holds stay safe to touch: they answer that they have no context.
  for (auto& [id, weak] : state_->registered)
    if (auto record = weak.lock()) FHRecordAccess::detach(*record);
  for (auto& record : state_->inserted) FHRecordAccess::detach(*record);
  state_->registered.clear();
  // The read transaction ends before the connection is handed back, or its next user would start
  // inside this old snapshot. The connection is null if the context never opened one.
  state_->endRead();
  if (state_->coordinator) state_->coordinator->recycleConnection(std::move(state_->db));
}

int FHManagedObjectContext::concurrencyType() const {
  return state_->concurrencyType;
}

void FHManagedObjectContext::setPersistentStoreCoordinator(
    std::shared_ptr<FHPersistentStoreCoordinator> coordinator) {
  if (!state_->registered.empty() || !state_->inserted.empty())
    FH_ALOG("The store of a context that holds records must not change");
  // The old snapshot, connection and URI prefixes all belong to the old store, so they go before
  // the new coordinator comes in. endRead is first because it still needs the connection.
  state_->endRead();
  state_->db.reset();
  state_->uriPrefixes.clear();
  state_->coordinator = std::move(coordinator);
  // Saves made before this moment need no merge: the first snapshot shows them. Starting from 0
  // would hold advanceSnapshot back.
  state_->absorbedSaves = state_->coordinator ? state_->coordinator->saveCount() : 0;
}

const std::shared_ptr<FHPersistentStoreCoordinator>&
FHManagedObjectContext::persistentStoreCoordinator() const {
  return state_->coordinator;
}

void FHManagedObjectContext::setKeepsSnapshotBetweenMerges(bool keep) {
  // Set before the call below, since beginRead does nothing without it.
  state_->keepsSnapshot = keep;
  if (keep)
    state_->beginRead();
  else
    state_->endRead();
}

void FHManagedObjectContext::setName(std::string name) {
  state_->name = std::move(name);
}
const std::string& FHManagedObjectContext::name() const {
  return state_->name;
}

const std::shared_ptr<FHDispatchQueue>& FHManagedObjectContext::operationQueue() const {
  return state_->queue;
}

void FHManagedObjectContext::performBlock(std::function<void()> block) {
  if (!state_->queue) {
    FH_ALOG(
        "Context does not support performBlock:, run iOS 5 or create a FHManagedObjectContext!");
    return;
  }
  state_->queue->async(std::move(block));
}

void FHManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
  if (!state_->queue) {
    FH_ALOG(
        "Context does not support performBlock:, run iOS 5 or create a FHManagedObjectContext!");
    return;
  }
  // Already on the queue: the block runs in place, as waiting on a serial queue from within itself
  // would never end.
  if (state_->queue->isCurrent()) {
    block();
    return;
  }
  state_->queue->sync(block);
}

FHStoredObject::Ptr FHManagedObjectContext::insertNewObjectForEntityForName(
    const std::string& entityName) {
  auto model = state_->model();
  // Without a store there is no model, so this too ends as an unknown entity.
  auto entity = model ? model->entityNamed(entityName) : nullptr;
  if (!entity) {
    FH_ALOG("No entity named " + entityName);
    return nullptr;
  }
  return insertNewObject(*entity);
}

FHStoredObject::Ptr FHManagedObjectContext::insertNewObject(const FHEntityDescription& entity) {
  // Compares addresses, so an entity of the same name from another model is refused; its slots
  // could differ from those of this store's tables.
  if (!state_->coordinator || state_->model()->entityNamed(entity.name()) != &entity) {
    FH_ALOG("The entity " + entity.name() + " is not of this context's model");
    return nullptr;
  }
  if (entity.isAbstract()) {
    FH_ALOG("The entity " + entity.name() + " is abstract");
    return nullptr;
  }
  auto record = entity.makeRecord();
  FHRecordAccess::attach(*record, entity, this,
                         FHPersistentStoreCoordinator::newTemporaryObjectID(entity));
  // One empty value per slot, so that a slot index can be used straight away.
  FHRecordAccess::values(*record).assign(entity.slotCount(), FHValue());
  FHRecordAccess::state(*record) = FHRecordAccess::kInserted;
  // Found in `inserted` by its temporary identifier, which is larger than every earlier one.
  state_->inserted.push_back(record);
  // Comes last, so the hook meets a finished record with its slots, flag and place in the list.
  // Records the hook inserts get larger temporary keys and come later, which keeps the list
  // sorted.
  record->awakeFromInsert();
  return record;
}

void FHManagedObjectContext::deleteObject(const FHStoredObject::Ptr& object) {
  if (!object || object->managedObjectContext() != this) {
    FH_ALOG("The record to delete is not in this context");
    return;
  }
  auto& flags = FHRecordAccess::state(*object);
  // Deleting twice must not list the record twice.
  if (flags & FHRecordAccess::kDeleted) return;
  ++state_->relationshipGeneration;
  // Nothing may point at a removed record: clear the keys that name it, and its own.
  state_->nullifyReferencesTo(*object);
  for (auto p : object->entity()->slots())
    if (p->isRelationship()) FHRecordAccess::assign(*object, *p, FHValue());
  // A record that was never saved has no row to delete, so it leaves the context entirely and does
  // not join `deleted`.
  if (flags & FHRecordAccess::kInserted) {
    state_->forget(*object);
    return;
  }
  // The delete takes over from the edit, so the record leaves the count and the key index. It
  // stays in `updated`, where rollback finds it to restore its values.
  if (flags & FHRecordAccess::kUpdated) {
    state_->unindexUnsaved(*object);
    flags &= static_cast<std::uint8_t>(~FHRecordAccess::kUpdated);
    --state_->editedCount;
  }
  flags |= FHRecordAccess::kDeleted;
  state_->deleted.push_back(object);
}

FHStoredObject::Ptr FHManagedObjectContext::objectRegisteredForID(
    const FHObjectID& objectID) const {
  // Looks in memory only. Being const, it leaves the entry of a gone record in place, and unlike
  // objectWithID it also returns a record marked deleted.
  if (objectID.isTemporaryID()) return state_->insertedObject(objectID);
  auto it = state_->registered.find(objectID);
  return it == state_->registered.end() ? nullptr : it->second.lock();
}

FHStoredObject::Ptr FHManagedObjectContext::existingObjectWithID(
    const FHObjectID& objectID, std::optional<FHStoreError>* error) {
  return state_->objectWithID(objectID, error);
}

bool FHManagedObjectContext::hasChanges() const {
  // Uses the count and not `updated`, which may still list records whose edits were taken back.
  return !state_->inserted.empty() || !state_->deleted.empty() || state_->editedCount > 0;
}

std::vector<FHStoredObject::Ptr> FHManagedObjectContext::insertedObjects() const {
  return state_->inserted;
}

std::vector<FHStoredObject::Ptr> FHManagedObjectContext::updatedObjects() const {
  std::vector<FHStoredObject::Ptr> out;
  for (auto& r : state_->updated)
    if (r->managedObjectContext() == this && (FHRecordAccess::state(*r) & FHRecordAccess::kUpdated))
      out.push_back(r);
  return out;
}

std::vector<FHStoredObject::Ptr> FHManagedObjectContext::deletedObjects() const {
  return state_->deleted;
}

std::vector<FHStoredObject::Ptr> FHManagedObjectContext::registeredObjects() const {
  std::vector<FHStoredObject::Ptr> out;
  out.reserve(state_->registered.size() + state_->inserted.size());
  state_->forEachRecord([&out](const FHStoredObject::Ptr& r) { out.push_back(r); });
  return out;
}

void FHManagedObjectContext::rollback() {
  ++state_->relationshipGeneration;
  // Walks a copy, because forget takes records out of `inserted`.
  for (auto& r : std::vector<FHStoredObject::Ptr>(state_->inserted)) state_->forget(*r);
  for (auto& r : state_->deleted)
    FHRecordAccess::state(*r) &= static_cast<std::uint8_t>(~FHRecordAccess::kDeleted);
  state_->deleted.clear();
  // Goes by the list and not by kUpdated: deleteObject clears that flag, yet the keys it emptied
  // have to come back too.
  for (auto& r : state_->updated) {
    if (r->managedObjectContext() != this) continue;
    FHRecordAccess::revert(*r);
    FHRecordAccess::state(*r) &= static_cast<std::uint8_t>(
        ~(FHRecordAccess::kUpdated | FHRecordAccess::kListed | FHRecordAccess::kKeysIndexed));
  }
  state_->updated.clear();
  state_->editedCount = 0;
  // Cleared in one go, in place of taking out one key after another. This fits the loop above,
  // which drops kKeysIndexed: a record that kept the flag would be skipped by indexUnsaved at its
  // next edit.
  state_->unsavedByKey.clear();
  state_->indexedInserts.clear();
}

void FHManagedObjectContext::reset() {
  // Detaches while the map and the list can still reach the records; records the host holds on to
  // must not point back here. Deleted ones are reached through the map.
  state_->forEachRecord([](const FHStoredObject::Ptr& record) { FHRecordAccess::detach(*record); });
  state_->registered.clear();
  state_->inserted.clear();
  state_->deleted.clear();
  state_->updated.clear();
  state_->editedCount = 0;
  state_->unsavedByKey.clear();
  state_->indexedInserts.clear();
  // The generation does not rise here, so the remembered reads have to be dropped outright.
  state_->toManyReads.clear();
  state_->userInfo.clear();
  // The next read of a snapshot-keeping context opens a new snapshot and sees the saves made
  // since.
  state_->endRead();
}

// ---- The engine's context toolkit ----

std::pair<std::string, FHValue::Dictionary> FHManagedObjectContext::saveDiagnostics(
    const FHStoreError& error) {
  FHValue::Dictionary info;
  std::string reason;
  if (error.domain == kFHStoreErrorDomain && !error.detailedErrors.empty()) {
    // The details are numbered from 1000: the first fills "Error #1000 validation" and its three
    // companions, the second those of #1001. The lambda copies the number, so it is made anew in
    // each round.
    long number = 1000;
    for (auto& detail : error.detailedErrors) {
      auto key = [number](const char* what) {
        return "Error #" + std::to_string(number) + " " + what;
      };
      info[key("validation")] = FHValue(detail.validationKey);
      info[key("predicate")] = FHValue(detail.validationPredicate);
      info[key("object")] = FHValue(detail.validationObjectDescription);
      info[key("description")] = FHValue(detail.localizedDescription);
      ++number;
    }
    reason = "invalid " + error.detailedErrors.front().validationKey;
  } else if (error.domain == kFHStoreErrorDomain) {
    // No list of details: the error itself carries the fields of the one failed check.
    info["Error validation"] = FHValue(error.validationKey);
    info["Error  predicate"] = FHValue(error.validationPredicate);
    info["Error %i object"] = FHValue(error.validationObjectDescription);
    info["Error %i description"] = FHValue(error.localizedDescription);
    reason = "invalid " + error.validationKey;
  } else {
    // An error of another domain has no validation fields, so the info stays empty.
    reason = error.localizedDescription;
  }
  return {reason, info};
}

void FHManagedObjectContext::saveChanges() {
  if (!hasChanges()) return;
  // A damaged file was reported when it was found; saving again changes nothing.
  bool damaged = state_->coordinator && state_->coordinator->isCorrupt();
  auto error = save();
  // The damage flag was read before the save, so damage that this very save runs into is still
  // logged.
  if (!error || damaged) return;
  auto [reason, info] = saveDiagnostics(*error);
  FH_ELOG("CoreData save operation failed", reason, FHValue(info).description());
}

void FHManagedObjectContext::discardChanges() {
  // Rolling back with nothing to undo would still raise relationshipGeneration and make the
  // remembered to-many reads useless.
  if (hasChanges()) rollback();
}

FHManagedObjectContext::UserInfo& FHManagedObjectContext::contextUserInfo() {
  return state_->userInfo;
}

void FHManagedObjectContext::setContextUserInfo(UserInfo info) {
  state_->userInfo = std::move(info);
}

FHStoredObject::Ptr FHManagedObjectContext::existingDatabaseObjectWithValidID(
    const FHObjectID& objectID, std::optional<FHStoreError>* error) {
  // An empty identifier gives nullptr and leaves the error unset, where existingObjectWithID would
  // fill it.
  if (!objectID) return nullptr;
  return existingObjectWithID(objectID, error);
}

void FHManagedObjectContext::removeCaches() {
  auto& info = state_->userInfo;
  auto thread = info.find(kThreadIDKey);
  if (thread == info.end()) {
    info.clear();
    return;
  }
  // Moved out first, because clear destroys the entry it sits in.
  std::any keep = std::move(thread->second);
  info.clear();
  info.emplace(kThreadIDKey, std::move(keep));
}
