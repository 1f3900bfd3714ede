// Fetching: the filter and the sort order run in SQLite where they can; the context's unsaved
// inserts, edits and deletes are then applied in memory with the same filter.
#include <algorithm>
#include <unordered_set>

#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHPredicate.h"
#include "store/FHContextState.h"
#include "store/FHRecordAccess.h"

namespace {

// Turns key paths into columns of the fetched table or of tables joined through to-one
// relationships.
class KeyPathResolver {
 public:
  KeyPathResolver(FHContextState& state, const FHEntityDescription& entity)
      : state_(state), entity_(entity) {}

  std::optional<FHSQLKeyPath> resolve(const std::string& keyPath) {
    const FHEntityDescription* entity = &entity_;
    std::string alias = "t";
    std::string path;
    size_t start = 0;
    while (true) {
      size_t dot = keyPath.find('.', start);
      std::string name = keyPath.substr(start, dot == std::string::npos ? dot : dot - start);
      auto p = entity->propertyNamed(name);
      if (!p || !p->isStored()) return std::nullopt;
      std::string column = alias + "." + FHStoreSchema::quote(p->name);
      if (dot == std::string::npos) return describe(*p, std::move(column));
      if (p->isAttribute()) return std::nullopt;
      path += name + ".";
      auto it = aliases_.find(path);
      if (it == aliases_.end()) {
        std::string joined = "j" + std::to_string(aliases_.size() + 1);
        auto& table = state_.coordinator->schema().table(*p->destination);
        joins_ += " LEFT JOIN " + FHStoreSchema::quote(table.name) + " AS " + joined + " ON " +
                  joined + ".Z_PK = " + column;
        it = aliases_.emplace(path, joined).first;
        joinedTables_.push_back({joined, table.root});
      }
      alias = it->second;
      entity = p->destination;
      start = dot + 1;
    }
  }

  const std::string& joins() const { return joins_; }
  // Every joined table: its alias and the root entity of its rows.
  struct Join {
    std::string alias;
    const FHEntityDescription* root;
  };
  const std::vector<Join>& joinedTables() const { return joinedTables_; }

 private:
  std::optional<FHSQLKeyPath> describe(const FHPropertyDescription& p, std::string column) {
    FHSQLKeyPath out;
    out.expression = std::move(column);
    if (p.isRelationship()) {
      auto destination = p.destination;
      FHContextState* state = &state_;
      out.kind = FHSQLValueKind::Record;
      out.bindValue = [state, destination](const FHValue& v) -> std::optional<FHValue> {
        if (!v.isURI()) return std::nullopt;
        // A record without a row (unsaved, of another store) matches no stored key.
        return FHValue(static_cast<long long>(state->keyForReference(v, *destination)));
      };
      return out;
    }
    switch (p.attributeType) {
      case FHAttributeType::Integer16:
      case FHAttributeType::Double:
      case FHAttributeType::Boolean:
        out.kind = FHSQLValueKind::Number;
        out.bindValue = [](const FHValue& v) -> std::optional<FHValue> {
          if (v.isBool() || v.isNumber()) return v;
          return std::nullopt;
        };
        return out;
      case FHAttributeType::String:
        out.kind = FHSQLValueKind::String;
        out.bindValue = [](const FHValue& v) -> std::optional<FHValue> {
          if (v.isString()) return v;
          return std::nullopt;
        };
        return out;
      case FHAttributeType::Date:
        out.kind = FHSQLValueKind::Date;
        out.bindValue = [](const FHValue& v) -> std::optional<FHValue> {
          if (auto d = v.get<FHDate>()) return FHValue(d->timeIntervalSince1970());
          return std::nullopt;
        };
        return out;
      case FHAttributeType::Binary:
        out.kind = FHSQLValueKind::Data;
        out.bindValue = [](const FHValue& v) -> std::optional<FHValue> {
          if (v.isData()) return v;
          return std::nullopt;
        };
        return out;
      case FHAttributeType::Transformable:
        return std::nullopt;
    }
    return std::nullopt;
  }

  FHContextState& state_;
  const FHEntityDescription& entity_;
  std::map<std::string, std::string> aliases_;
  std::string joins_;
  std::vector<Join> joinedTables_;
};

// The stored rows of a joined table that this context has edited or deleted without saving:
// a join reads them as stored, so whatever stands on them is decided in memory. As a JSON
// array of row keys, for json_each.
std::string unsavedRowKeys(const FHContextState& s, const FHEntityDescription& root) {
  std::string keys;
  auto add = [&](const FHStoredObject::Ptr& r) {
    if (r->entity()->rootEntity() != &root) return;
    keys += (keys.empty() ? "" : ",") + std::to_string(r->objectID().referenceKey());
  };
  for (auto& r : s.updated)
    if (r->managedObjectContext() == s.owner &&
        (FHRecordAccess::state(*r) & FHRecordAccess::kUpdated))
      add(r);
  for (auto& r : s.deleted) add(r);
  return keys.empty() ? keys : "[" + keys + "]";
}

// For a filter that only compares identifiers (indexed string attributes) or to-one keys with
// constants, the unsaved records that hold one of them, each once; nullopt for any other.
std::optional<std::vector<FHStoredObject*>> identifierLookup(FHContextState& s,
                                                             const FHEntityDescription& entity,
                                                             const FHPredicate* predicate) {
  if (!predicate) return std::nullopt;
  auto terms = predicate->equalityTerms();
  if (!terms) return std::nullopt;
  std::vector<std::pair<const FHPropertyDescription*, const std::string*>> keys;
  keys.reserve(terms->size());
  for (auto& [keyPath, value] : *terms) {
    auto p = entity.propertyNamed(keyPath);
    auto text = FHContextState::lookupText(value);
    if (!p || !FHContextState::isLookupKey(*p) || !text) return std::nullopt;
    // A record named by a URI of another form (a temporary one after its save) is found by
    // the filter's own evaluation, not by its text.
    if (p->isRelationship() && !value.isURI()) return std::nullopt;
    keys.emplace_back(p, text);
  }
  s.indexPendingInserts(*entity.rootEntity());
  std::vector<FHStoredObject*> out;
  std::unordered_set<FHStoredObject*> seen;
  for (auto [p, text] : keys) {
    auto it = s.unsavedByKey.find(FHContextState::lookupKey(*p, *text));
    if (it == s.unsavedByKey.end()) continue;
    // One term names each record once; only several terms can name one twice.
    if (terms->size() == 1) {
      out = it->second;
      break;
    }
    for (auto r : it->second)
      if (seen.insert(r).second) out.push_back(r);
  }
  return out;
}

void sortRecords(std::vector<FHStoredObject::Ptr>& records,
                 const std::vector<FHSortDescriptor>& descriptors) {
  struct Keyed {
    std::vector<FHValue> keys;
    FHStoredObject::Ptr record;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(records.size());
  for (auto& r : records) {
    Keyed k{{}, r};
    for (auto& sd : descriptors) k.keys.push_back(r->valueForKeyPath(sd.key));
    keyed.push_back(std::move(k));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&descriptors](const Keyed& a, const Keyed& b) {
    for (size_t i = 0; i < descriptors.size(); ++i) {
      int c = FHCompareStoreValues(a.keys[i], b.keys[i]);
      if (c != 0) return descriptors[i].ascending ? c < 0 : c > 0;
    }
    // As SQL orders ties: by row key; unsaved records after stored ones.
    auto& ia = a.record->objectID();
    auto& ib = b.record->objectID();
    if (ia.isTemporaryID() != ib.isTemporaryID()) return !ia.isTemporaryID();
    return ia.referenceKey() < ib.referenceKey();
  });
  for (size_t i = 0; i < keyed.size(); ++i) records[i] = std::move(keyed[i].record);
}

FHFetchResult failure(int code, std::string description) {
  FHFetchResult result;
  FHStoreError error;
  error.code = code;
  error.localizedDescription = std::move(description);
  result.error = std::move(error);
  return result;
}

}  // namespace

FHFetchResult FHManagedObjectContext::executeFetchRequest(const FHFetchRequest& request) {
  return runFetch(request, nullptr);
}

FHFetchResult FHManagedObjectContext::runFetch(const FHFetchRequest& request,
                                               std::optional<size_t>* count) {
  auto& s = *state_;
  auto model = s.model();
  if (!model) return failure(kFHStoreFetchError, "The context has no store.");
  auto entity = model->entityNamed(request.entityName);
  if (!entity) return failure(kFHStoreFetchError, "No entity named " + request.entityName);
  std::optional<FHStoreError> openError;
  auto db = s.connection(&openError);
  if (!db) {
    FHFetchResult result;
    result.error = openError;
    return result;
  }

  std::vector<const FHEntityDescription*> entities;
  for (auto e : request.includesSubentities ? entity->selfAndSubentities()
                                            : std::vector<const FHEntityDescription*>{entity})
    if (!e->isAbstract()) entities.push_back(e);
  FHFetchResult result;
  if (entities.empty()) return result;
  auto wanted = [&entities](const FHStoredObject& r) {
    return std::find(entities.begin(), entities.end(), r.entity()) != entities.end();
  };

  auto& table = s.coordinator->schema().table(*entity);
  KeyPathResolver resolver(s, *entity);
  FHSQLResolver resolve = [&resolver](const std::string& keyPath) {
    return resolver.resolve(keyPath);
  };
  std::optional<FHSQLFragment> where;
  bool filterInMemory = false;
  if (request.predicate) {
    where = request.predicate->sqlWithResolver(resolve);
    filterInMemory = !where;
  }
  std::string order;
  bool sortInMemory = false;
  for (auto& sd : request.sortDescriptors) {
    auto kp = resolver.resolve(sd.key);
    if (!kp || kp->kind == FHSQLValueKind::Record) {
      sortInMemory = true;
      break;
    }
    order += kp->expression + (sd.ascending ? " ASC, " : " DESC, ");
  }
  // A row whose related row has unsaved edits here may match in memory and not as stored (or
  // the other way round): such rows are fetched too, and filter and order are settled in
  // memory over the records as they are now.
  for (auto& join : resolver.joinedTables()) {
    auto keys = unsavedRowKeys(s, *join.root);
    if (keys.empty()) continue;
    sortInMemory = true;
    if (!where) continue;
    filterInMemory = true;
    if (where->sql.empty()) continue;
    where->sql =
        "(" + where->sql + ") OR " + join.alias + ".Z_PK IN (SELECT value FROM json_each(?))";
    where->bindings.emplace_back(std::move(keys));
  }

  // Unsaved state that the rows do not show.
  std::vector<FHStoredObject::Ptr> insertedCandidates, editedCandidates;
  size_t hidden = 0;
  auto byIdentifier = identifierLookup(s, *entity, request.predicate.get());
  if (byIdentifier) {
    // Only the unsaved records that hold one of the identifiers can match.
    for (auto r : *byIdentifier) {
      if (!wanted(*r)) continue;
      auto self = r->shared_from_this();
      if (FHRecordAccess::state(*r) & FHRecordAccess::kInserted)
        insertedCandidates.push_back(std::move(self));
      else
        editedCandidates.push_back(std::move(self));
    }
  } else {
    for (auto& r : s.inserted)
      if (wanted(*r)) insertedCandidates.push_back(r);
    for (auto& r : s.updated)
      if (r->managedObjectContext() == this &&
          (FHRecordAccess::state(*r) & FHRecordAccess::kUpdated) && wanted(*r)) {
        editedCandidates.push_back(r);
        ++hidden;
      }
    for (auto& r : s.deleted)
      if (wanted(*r)) ++hidden;
  }

  // A count that nothing unsaved can change is SQLite's alone: no record is built for it.
  bool countInSQL = count && request.fetchLimit == 0 && !filterInMemory && !byIdentifier &&
                    insertedCandidates.empty() && editedCandidates.empty() && hidden == 0;
  std::string sql = "SELECT " + (countInSQL ? std::string("count(*)") : s.selectList(table)) +
                    " FROM " + FHStoreSchema::quote(table.name) + " AS t" + resolver.joins();
  std::string conditions;
  if (!table.root->subentities().empty()) {
    if (entities.size() == 1) {
      conditions = "t.Z_ENT = " + std::to_string(entities.front()->entityNumber());
    } else {
      conditions = "t.Z_ENT IN (";
      for (size_t i = 0; i < entities.size(); ++i)
        conditions += (i ? ", " : "") + std::to_string(entities[i]->entityNumber());
      conditions += ")";
    }
  }
  if (where && !where->sql.empty())
    conditions += (conditions.empty() ? "" : " AND ") + ("(" + where->sql + ")");
  if (!conditions.empty()) sql += " WHERE " + conditions;
  if (!countInSQL && !sortInMemory && !request.sortDescriptors.empty())
    sql += " ORDER BY " + order + "t.Z_PK";
  // Rows by identifier are few; the skipped edited rows are not counted on that path.
  bool limitInSQL = request.fetchLimit > 0 && !filterInMemory && !sortInMemory && !byIdentifier;
  if (limitInSQL) sql += " LIMIT ?";

  s.beginRead();
  std::optional<FHStoreError> error;
  auto stmt = db->prepare(sql, &error);
  if (!stmt) {
    result.error = error;
    return result;
  }
  {
    FHSQLiteRun run(*stmt);
    int parameter = 1;
    if (where)
      for (auto& value : where->bindings) run->bind(parameter++, value);
    if (limitInSQL) run->bindInt(parameter, static_cast<std::int64_t>(request.fetchLimit + hidden));
    int rc;
    if (countInSQL) {
      rc = run->step();
      if (rc == SQLITE_ROW) {
        *count = static_cast<size_t>(run->columnInt(0));
        return result;
      }
      result.error = db->lastError(rc, "count " + request.entityName);
      return result;
    }
    while ((rc = run->step()) == SQLITE_ROW) {
      auto record = s.materialize(table, *run, 0);
      if (!record) continue;
      auto flags = FHRecordAccess::state(*record);
      if (flags & (FHRecordAccess::kDeleted | FHRecordAccess::kUpdated)) continue;
      result.objects.push_back(std::move(record));
    }
    if (rc != SQLITE_DONE) {
      result.objects.clear();
      result.error = db->lastError(rc, "fetch " + request.entityName);
      return result;
    }
  }
  if (filterInMemory) {
    auto& p = *request.predicate;
    result.objects.erase(
        std::remove_if(result.objects.begin(), result.objects.end(),
                       [&p](const FHStoredObject::Ptr& r) { return !r->matchesPredicate(p); }),
        result.objects.end());
  }
  auto matches = [&request](const FHStoredObject::Ptr& r) {
    return !request.predicate || r->matchesPredicate(*request.predicate);
  };
  auto sortIfNeeded = [&](std::vector<FHStoredObject::Ptr>& records, bool added) {
    if (!request.sortDescriptors.empty() && (sortInMemory || added))
      sortRecords(records, request.sortDescriptors);
  };
  // Stored records (edited ones as they are now) within the limit; then the unsaved inserts
  // that match, on top of the limit as the platform does (a single fetch tells duplicates so).
  size_t fromRows = result.objects.size();
  for (auto& r : editedCandidates)
    if (matches(r)) result.objects.push_back(r);
  sortIfNeeded(result.objects, result.objects.size() > fromRows);
  if (request.fetchLimit > 0 && result.objects.size() > request.fetchLimit)
    result.objects.resize(request.fetchLimit);
  size_t stored = result.objects.size();
  for (auto& r : insertedCandidates)
    if (matches(r)) result.objects.push_back(r);
  sortIfNeeded(result.objects, result.objects.size() > stored);
  return result;
}

std::optional<size_t> FHManagedObjectContext::countForFetchRequest(const FHFetchRequest& request) {
  std::optional<size_t> count;
  auto result = runFetch(request, &count);
  if (!result) return std::nullopt;
  return count ? count : std::optional<size_t>(result.objects.size());
}
