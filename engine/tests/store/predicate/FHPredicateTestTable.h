// A tiny real SQLite database for predicate tests: a "records" table whose rows are also held
// in memory, plus the two related tables that key paths through to-one relationships read
// ("assignee.me", "taskList.orderIndexDouble"). select() runs a predicate both ways, so a test
// can check that the SQL selects exactly the rows the in-memory evaluation selects.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhapi/FHPredicate.h"
#include "fhapi/FHValue.h"

namespace fhtest {

// Records are named by URIs of this form; the SQL side holds the number.
inline FHURI recordURI(const std::string& table, std::int64_t id) {
  return FHURI{"x-quillo://" + table + "/p" + std::to_string(id)};
}

// Gives nullopt for a URI of another table, for one with nothing after the "p", and for one with a
// character that is not a digit.
inline std::optional<std::int64_t> idInURI(const std::string& table, const FHURI& uri) {
  std::string prefix = "x-quillo://" + table + "/p";
  if (uri.text.rfind(prefix, 0) != 0 || uri.text.size() == prefix.size()) return std::nullopt;
  std::int64_t id = 0;
  for (size_t i = prefix.size(); i < uri.text.size(); ++i) {
    char c = uri.text[i];
    // The size check runs before the multiplication: id is at most 1,000,000,000 here, so the next
    // value is at most 10,000,000,009 and cannot overflow 64 bits.
    if (c < '0' || c > '9' || id > 1'000'000'000) return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

struct Column {
  std::string name;
  FHSQLValueKind kind;
  // Empty unless kind is Record; the resolver uses it to accept only URIs of that table.
  std::string relatedTable;  // for records
};

// The attributes the store's filters read, with the kinds the object model gives them.
inline const std::vector<Column>& recordColumns() {
  static const std::vector<Column> columns = {
      {"remoteID", FHSQLValueKind::String, ""},
      {"clientID", FHSQLValueKind::String, ""},
      {"syncStateInt", FHSQLValueKind::Number, ""},
      {"dueDate", FHSQLValueKind::Date, ""},
      {"completedAt", FHSQLValueKind::Date, ""},
      {"deletedAt", FHSQLValueKind::Date, ""},
      {"starred", FHSQLValueKind::Number, ""},
      {"orderIndexDouble", FHSQLValueKind::Number, ""},
      {"title", FHSQLValueKind::String, ""},
      {"resourceID", FHSQLValueKind::String, ""},
      {"readBool", FHSQLValueKind::Number, ""},
      {"trigger", FHSQLValueKind::String, ""},
      {"prePopulated", FHSQLValueKind::Number, ""},
      {"payload", FHSQLValueKind::Data, ""},
      {"parentTask", FHSQLValueKind::Record, "records"},
      {"task", FHSQLValueKind::Record, "records"},
      {"taskList", FHSQLValueKind::Record, "lists"},
      {"assignee", FHSQLValueKind::Record, "users"},
  };
  return columns;
}

struct RelatedColumn {
  std::string keyPath;  // as a predicate reads it
  std::string via;      // the record column holding the relationship
  // Must be one of the aliases that the joins in selectInSQL define: "a" for users, "l" for lists.
  std::string alias;    // the joined table's alias in the query
  std::string table;
  std::string column;
  FHSQLValueKind kind;
};

inline const std::vector<RelatedColumn>& relatedColumns() {
  // The column names must match those the PredicateTable constructor gives users and lists, or the
  // compiled query will not prepare.
  static const std::vector<RelatedColumn> columns = {
      {"assignee.me", "assignee", "a", "users", "me", FHSQLValueKind::Number},
      {"assignee.remoteID", "assignee", "a", "users", "remoteID", FHSQLValueKind::String},
      {"taskList.orderIndexDouble", "taskList", "l", "lists", "orderIndexDouble",
       FHSQLValueKind::Number},
      {"taskList.remoteID", "taskList", "l", "lists", "remoteID", FHSQLValueKind::String},
  };
  return columns;
}

using Values = std::map<std::string, FHValue>;  // a missing name reads as no value

class PredicateTable {
 public:
  PredicateTable() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    std::string sql = "CREATE TABLE records (id INTEGER PRIMARY KEY";
    // Names are quoted because one of them, "trigger", is an SQL keyword; the resolver and insert
    // quote them the same way.
    for (const Column& c : recordColumns()) sql += ", \"" + c.name + "\" " + declaredType(c.kind);
    sql += ");";
    sql += "CREATE TABLE users (id INTEGER PRIMARY KEY, me INTEGER, remoteID TEXT);";
    sql += "CREATE TABLE lists (id INTEGER PRIMARY KEY, orderIndexDouble REAL, remoteID TEXT);";
    exec(sql);
  }
  ~PredicateTable() { sqlite3_close(db_); }
  // The object owns the connection, so a copy would close the same handle a second time.
  PredicateTable(const PredicateTable&) = delete;
  PredicateTable& operator=(const PredicateTable&) = delete;

  sqlite3* db() const { return db_; }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The text is copied first because the message belongs to SQLite and has to be released with
      // sqlite3_free before the throw.
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text + " in " + sql);
    }
  }

  // The names in values go into the INSERT as column names, so each must be a column of that
  // table. No foreign keys are declared, so related rows may be added in any order.
  void addUser(std::int64_t id, Values values) { insert("users", id, values, users_); }
  void addList(std::int64_t id, Values values) { insert("lists", id, values, lists_); }
  void addRecord(std::int64_t id, Values values) { insert("records", id, values, records_); }

  // The ids of the records the predicate selects when evaluated in memory.
  std::vector<std::int64_t> selectInMemory(const FHPredicate& predicate) const {
    std::vector<std::int64_t> ids;
    // The map iterates in ascending id order, which matches the ORDER BY in selectInSQL, so a test
    // can compare the two lists directly.
    for (const auto& [id, values] : records_) {
      if (predicate.evaluateWithObject(Subject(*this, values))) ids.push_back(id);
    }
    return ids;
  }

  // The ids SQLite selects with the compiled predicate; nullopt when it does not compile.
  std::optional<std::vector<std::int64_t>> selectInSQL(const FHPredicate& predicate,
                                                       std::string* sqlOut = nullptr) const {
    std::optional<FHSQLFragment> fragment = predicate.sqlWithResolver(resolver());
    if (!fragment) return std::nullopt;
    // The joins are LEFT joins so that a record with no related row is still tested, its related
    // columns reading NULL just as Subject returns null. Each join is on a primary key, so it adds
    // at most one row and no id comes out twice.
    std::string sql =
        "SELECT r.id FROM records r LEFT JOIN users a ON a.id = r.assignee "
        "LEFT JOIN lists l ON l.id = r.taskList WHERE " +
        fragment->sql + " ORDER BY r.id";
    // Written before the statement is prepared, so the caller has the text even if SQLite refuses
    // it. It is left alone when the predicate does not compile.
    if (sqlOut) *sqlOut = sql;
    sqlite3_stmt* statement = prepare(sql);
    for (size_t i = 0; i < fragment->bindings.size(); ++i) {
      // SQLite numbers parameters from 1, while the bindings are indexed from 0.
      bindValue(statement, static_cast<int>(i + 1), fragment->bindings[i]);
    }
    std::vector<std::int64_t> ids;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
      ids.push_back(sqlite3_column_int64(statement, 0));
    // Finalized before the result is checked, so a failed step does not leave the statement open.
    // The loop ends on any code but SQLITE_ROW, and only SQLITE_DONE means that all rows were
    // read.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db_));
    return ids;
  }

  // Maps key paths to the columns of the query above, as the store's resolver does.
  FHSQLResolver resolver() const {
    // Captures nothing and reads only the static column lists, so the resolver does not depend on
    // the lifetime of this table.
    return [](const std::string& keyPath) -> std::optional<FHSQLKeyPath> {
      for (const Column& c : recordColumns()) {
        if (c.name != keyPath) continue;
        FHSQLKeyPath column{"r.\"" + c.name + "\"", nullptr, c.kind};
        if (c.kind == FHSQLValueKind::Record) {
          std::string table = c.relatedTable;
          column.bindValue = [table](const FHValue& value) -> std::optional<FHValue> {
            // A record of another table, or one never stored, matches no row.
            auto id = idInURI(table, *value.get<FHURI>());
            return FHValue(id ? *id : std::int64_t{-1});
          };
        }
        return column;
      }
      // The whole key path is matched, so "assignee.me" becomes a."me"; a path in neither list
      // resolves to nothing.
      for (const RelatedColumn& c : relatedColumns()) {
        if (c.keyPath == keyPath)
          return FHSQLKeyPath{c.alias + ".\"" + c.column + "\"", nullptr, c.kind};
      }
      return std::nullopt;
    };
  }

  size_t recordCount() const { return records_.size(); }

  // The index is one-based. There is no branch for bool, FHDate or FHURI; insert turns those into
  // numbers before it calls this.
  static void bindValue(sqlite3_stmt* statement, int index, const FHValue& value) {
    if (const auto* i = value.get<std::int64_t>()) {
      sqlite3_bind_int64(statement, index, *i);
    } else if (const double* d = value.get<double>()) {
      sqlite3_bind_double(statement, index, *d);
    } else if (const std::string* s = value.get<std::string>()) {
      // SQLITE_TRANSIENT makes SQLite take its own copy. It is needed because insert binds from a
      // loop variable that is gone by the time the statement is stepped.
      sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else if (const FHBytes* b = value.get<FHBytes>()) {
      // An empty vector may have no storage, and a null blob pointer binds NULL.
      if (b->empty()) {
        sqlite3_bind_zeroblob(statement, index, 0);
      } else {
        sqlite3_bind_blob(statement, index, b->data(), static_cast<int>(b->size()),
                          SQLITE_TRANSIENT);
      }
    } else if (value.isNull()) {
      sqlite3_bind_null(statement, index);
    } else {
      throw std::runtime_error("unbindable value " + value.description());
    }
  }

 private:
  // Holds references only, so it must not outlive the table or the row; selectInMemory makes a
  // temporary one for each record.
  class Subject : public FHPredicateSubject {
   public:
    Subject(const PredicateTable& table, const Values& values) : table_(table), values_(values) {}
    FHValue valueForKeyPath(const std::string& keyPath) const override {
      auto dot = keyPath.find('.');
      if (dot == std::string::npos) return lookup(values_, keyPath);
      // For "assignee.me" this reads "assignee" from the record, finds the user its URI names, and
      // then reads "me" from that user's row.
      FHValue related = lookup(values_, keyPath.substr(0, dot));
      const FHURI* uri = related.get<FHURI>();
      if (!uri) return FHNull{};
      for (const auto& [table, rows] :
           {std::pair{"users", &table_.users_}, std::pair{"lists", &table_.lists_}}) {
        // The prefix check in idInURI picks the table, so users/p1 is never mistaken for lists/p1.
        // A URI of "records" fits neither and reads as null.
        if (auto id = idInURI(table, *uri)) {
          auto row = rows->find(*id);
          // An id without a row falls through to null, as the LEFT JOIN gives NULL for it.
          if (row != rows->end()) return lookup(row->second, keyPath.substr(dot + 1));
        }
      }
      return FHNull{};
    }

   private:
    static FHValue lookup(const Values& values, const std::string& name) {
      auto found = values.find(name);
      // Matches the SQL side, where a column that the INSERT does not name is NULL.
      return found == values.end() ? FHValue() : found->second;
    }
    const PredicateTable& table_;
    const Values& values_;
  };

  static const char* declaredType(FHSQLValueKind kind) {
    switch (kind) {
      case FHSQLValueKind::String:
        return "TEXT";
      case FHSQLValueKind::Data:
        return "BLOB";
      case FHSQLValueKind::Date:
        return "REAL";
      // Covers Number and Record. INTEGER is only an affinity in SQLite: a fractional number such
      // as 1.5 is still stored as a real, so orderIndexDouble keeps its fraction.
      default:
        return "INTEGER";
    }
  }

  // The caller owns the returned statement and has to finalize it.
  sqlite3_stmt* prepare(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    return statement;
  }

  // Stores a row the way the store would: booleans as 0/1, dates as seconds, records as ids.
  void insert(const std::string& table, std::int64_t id, const Values& values,
              std::map<std::int64_t, Values>& mirror) {
    std::string names = "id", marks = "?";
    // For a user with only "me" set, the statement becomes INSERT INTO users (id, "me") VALUES (?,
    // ?).
    for (const auto& [name, value] : values) {
      names += ", \"" + name + "\"";
      marks += ", ?";
    }
    sqlite3_stmt* statement =
        prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
    sqlite3_bind_int64(statement, 1, id);
    // Parameter 1 is the id. Both loops walk the same sorted map, so the values line up with the
    // names above.
    int index = 2;
    for (const auto& [name, value] : values) {
      FHValue stored = value;
      if (const bool* b = value.get<bool>()) stored = FHValue(static_cast<std::int64_t>(*b));
      if (const FHDate* d = value.get<FHDate>()) stored = FHValue(d->timeIntervalSince1970());
      if (const FHURI* uri = value.get<FHURI>()) {
        auto dot = uri->text.find("://");
        auto slash = uri->text.find('/', dot + 3);
        std::string related = uri->text.substr(dot + 3, slash - dot - 3);
        stored = FHValue(idInURI(related, *uri).value_or(-1));
      }
      bindValue(statement, index++, stored);
    }
    int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db_));
    // Reached only once SQLite has accepted the row, so a duplicate id throws and leaves both
    // sides as they were. The mirror keeps the original values, not the converted ones, because
    // the in-memory evaluation needs the URIs.
    mirror[id] = values;
  }

  sqlite3* db_ = nullptr;
  std::map<std::int64_t, Values> records_, users_, lists_;
};

}  // namespace fhtest
