/*
 * Builds the batch body of a full sync's reads and writes the lists and tasks of its answer into
 * the store with hand-bound SQL. insertAnswerRaw() parses the answer, picks both collections by
 * their place, then inserts lists before tasks in one transaction. Maps from service ids to row
 * keys, filled along the way, turn references into keys; their string views point into the parsed
 * answer or the caller's id, which must outlive them. One running key numbers both kinds of row.
 */
#include "SyncFloor.h"

#include <boost/json.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace sync_bench {

namespace {

namespace json = boost::json;
using store_bench::RawStatement;
using store_bench::readStamp;

using Keys = std::unordered_map<std::string_view, std::int64_t>;

// An absent member and an explicit null look the same to the binders. The shared null is static
// because a reference to it is returned.
const json::value& member(const json::object& o, std::string_view key) {
  static const json::value none;
  auto* v = o.if_contains(key);
  return v ? *v : none;
}

// SQLite keeps a statement's bindings when it is reset, so a missing value is bound as null
// instead of being skipped; otherwise the row before could show through.
void bindText(RawStatement& s, int index, const json::value& v) {
  if (v.is_string())
    s.bind(index, std::string_view(v.get_string()));
  else
    s.bindNull(index);
}

void bindStamp(RawStatement& s, int index, const json::value& v) {
  if (v.is_string())
    s.bind(index, readStamp(v.get_string()));
  else
    s.bindNull(index);
}

// Takes integers as well as fractions: a position sent as 3 is bound as 3.0.
void bindNumber(RawStatement& s, int index, const json::value& v) {
  if (v.is_number())
    s.bind(index, v.to_number<double>());
  else
    s.bindNull(index);
}

// An id that is not in `keys` becomes null and is no error. This happens to every user but the
// me-user, the only one in the users map.
void bindKey(RawStatement& s, int index, const json::value& v, const Keys& keys) {
  auto found = v.is_string() ? keys.find(std::string_view(v.get_string())) : keys.end();
  if (found != keys.end())
    s.bind(index, found->second);
  else
    s.bindNull(index);
}

// The stored number is the place in kNames plus one, so "week" gives 2 and the order of the names
// must stay. An absent or unknown name gives 0.
std::int64_t recurrenceType(const json::value& v) {
  if (!v.is_string()) return 0;
  static const char* kNames[] = {"day", "week", "month", "year"};
  for (std::int64_t i = 0; i < 4; ++i)
    if (v.get_string() == kNames[i]) return i + 1;
  return 0;
}

[[noreturn]] void notABatchAnswer(const std::string& why) {
  std::fprintf(stderr, "the floor's answer is no batch answer of a full sync: %s\n", why.c_str());
  std::abort();
}

// A result without an array body stops the run, so it cannot pass for an empty collection and make
// the floor look faster.
const json::array& collection(const json::array& results, size_t index) {
  if (index >= results.size()) notABatchAnswer("too few results");
  auto* body = results[index].as_object().if_contains("body");
  if (!body || !body->is_array()) notABatchAnswer("result " + std::to_string(index));
  return body->get_array();
}

// `key` comes in as the last key used and leaves as the last one given out: starting from 10,
// three lists get 11, 12 and 13, and the first task gets 14.
void insertLists(const store_bench::RawDatabase& db, const json::array& lists, Keys& keys,
                 const Keys& users, std::int64_t& key) {
  // Z_ENT and syncStateInt are literals and take no parameter, so remoteID is the third column but
  // parameter 2. Adding a column means renumbering the binds after it.
  RawStatement list(db.get(),
                    "INSERT INTO Resource (Z_PK, Z_ENT, remoteID, clientID, title, "
                    "orderIndexDouble, prePopulated, owner, createdAt, updatedAt, deletedAt, "
                    "syncStateInt) VALUES (?, 6, ?, ?, ?, ?, ?, ?, ?, ?, ?, 2)");
  for (auto& v : lists) {
    auto& o = v.get_object();
    auto& id = member(o, "id");
    // The id must be a string, as get_string() requires, and the map holds a view of it, not a
    // copy.
    keys[id.get_string()] = ++key;
    list.bind(1, key);
    bindText(list, 2, id);
    bindText(list, 3, member(o, "local_identifier"));
    bindText(list, 4, member(o, "title"));
    bindNumber(list, 5, member(o, "position"));
    auto& prepopulated = member(o, "prepopulated");
    // Absent or not a boolean counts as 0 here, not as null.
    list.bind(6, std::int64_t{prepopulated.is_bool() && prepopulated.get_bool()});
    bindKey(list, 7, member(o, "owner_id"), users);
    bindStamp(list, 8, member(o, "created_at"));
    bindStamp(list, 9, member(o, "updated_at"));
    bindStamp(list, 10, member(o, "deleted_at"));
    list.run();
  }
}

void insertTasks(const store_bench::RawDatabase& db, const json::array& tasks, const Keys& lists,
                 const Keys& users, std::int64_t& key) {
  RawStatement task(db.get(),
                    "INSERT INTO Resource (Z_PK, Z_ENT, remoteID, clientID, title, "
                    "orderIndexDouble, note, dueDate, completedAt, recurrenceTypeInt, "
                    "recurrenceCountInt, assignee, starred, taskList, parentTask, owner, creator, "
                    "createdAt, updatedAt, deletedAt, syncStateInt) "
                    "VALUES (?, 5, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 2)");
  // Parents come before their subtasks in the service's order.
  Keys parents;
  // Room for every task up front spares the map from rehashing while it grows.
  parents.reserve(tasks.size());
  for (auto& v : tasks) {
    auto& o = v.get_object();
    auto& id = member(o, "id");
    parents[id.get_string()] = ++key;
    task.bind(1, key);
    bindText(task, 2, id);
    bindText(task, 3, member(o, "local_identifier"));
    bindText(task, 4, member(o, "title"));
    bindNumber(task, 5, member(o, "position"));
    bindText(task, 6, member(o, "note"));
    bindStamp(task, 7, member(o, "due_date"));
    bindStamp(task, 8, member(o, "completed_at"));
    task.bind(9, recurrenceType(member(o, "recurrence_type")));
    auto& count = member(o, "recurrence_count");
    // A missing count is stored as 0, in line with recurrenceType(), and not as null.
    task.bind(10, count.is_number() ? count.to_number<std::int64_t>() : std::int64_t{0});
    bindKey(task, 11, member(o, "assignee_id"), users);
    auto& starred = member(o, "starred");
    task.bind(12, std::int64_t{starred.is_bool() && starred.get_bool()});
    bindKey(task, 13, member(o, "list_id"), lists);
    // Finds only tasks already passed in this loop; a parent that came later or is not in the
    // answer would be bound as null.
    bindKey(task, 14, member(o, "parent_id"), parents);
    bindKey(task, 15, member(o, "user_id"), users);
    bindKey(task, 16, member(o, "created_by_id"), users);
    bindStamp(task, 17, member(o, "created_at"));
    bindStamp(task, 18, member(o, "updated_at"));
    bindStamp(task, 19, member(o, "deleted_at"));
    task.run();
  }
}

}  // namespace

// The order of the reads is a contract: me/lists and me/tasks stand at places 3 and 4, counted
// from zero, which kListsResult and kTasksResult repeat. A read put in before them shifts both.
std::string fullSyncReadsBody() {
  json::array ops;
  auto read = [&ops](const char* url, json::object params = {}) {
    ops.push_back({{"method", "GET"}, {"url", url}, {"params", std::move(params)}});
  };
  read("me");
  read("me/friends");
  read("me/settings");
  read("me/lists");
  read("me/tasks");
  read("me/reminders");
  read("me/shares");
  read("me/services");
  read("me/events", {{"locale", "en"}});
  return json::serialize(json::object{{"ops", std::move(ops)}, {"sequential", "true"}});
}

InsertedRows insertAnswerRaw(const store_bench::RawDatabase& db, const std::string& answer,
                             const std::string& meRemoteID, std::int64_t meKey) {
  // Releases its memory in one go at the end, not value by value. It is declared before `parsed`
  // so that it is destroyed after it.
  json::monotonic_resource memory;
  auto parsed = json::parse(answer, &memory);
  auto* results = parsed.is_object() ? parsed.get_object().if_contains("results") : nullptr;
  if (!results || !results->is_array()) notABatchAnswer("no results");
  auto& lists = collection(results->get_array(), kListsResult);
  auto& tasks = collection(results->get_array(), kTasksResult);

  // Parsing and the checks of both collections are done by now, so a malformed answer never leaves
  // a transaction open. IMMEDIATE takes the write lock at once, so no other connection can change
  // maxKey between reading it and storing it.
  db.exec("BEGIN IMMEDIATE");
  std::int64_t key = db.integer("SELECT maxKey FROM FH_KEYS WHERE name = 'Resource'", 0);
  Keys users = {{meRemoteID, meKey}};
  Keys listKeys;
  insertLists(db, lists, listKeys, users, key);
  insertTasks(db, tasks, listKeys, users, key);
  // Stored in the same transaction as the rows, so the counter and the keys in use cannot drift
  // apart; a stale maxKey would hand out keys that are taken.
  RawStatement keys(db.get(), "UPDATE FH_KEYS SET maxKey = ? WHERE name = 'Resource'");
  keys.bind(1, key);
  keys.run();
  db.exec("COMMIT");
  return {static_cast<std::int64_t>(lists.size()), static_cast<std::int64_t>(tasks.size())};
}

}  // namespace sync_bench
