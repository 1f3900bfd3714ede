// Shared pieces of the service's implementation files.
#pragma once

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace devserver {

// The columns of a record row in the order the storage reads them, for queries over records r.
#define DEVSERVER_ROW_SELECT                                                                    \
  "SELECT r.id, r.kind, r.user_id, r.list_id, r.ref_id, r.recipient_id, r.accepted_at, "        \
  "r.local_identifier, r.data, r.created_at, r.updated_at, r.deleted_at, r.seq FROM records r " \
  "WHERE "

// Lists the user may read now: own ones and those shared with the user and accepted.
#define LIVE_LISTS                                                                 \
  "SELECT l.id FROM records l WHERE l.kind = 'list' AND l.deleted_at IS NULL AND " \
  "(l.user_id = ?1 OR EXISTS (SELECT 1 FROM records s WHERE s.kind = 'share' AND " \
  "s.recipient_id = ?1 AND s.list_id = l.id AND s.accepted_at IS NOT NULL AND "    \
  "s.deleted_at IS NULL))"

// Lists whose changes the user hears of: those readable now, and deleted ones the user could
// read until they went, so that their records' tombstones reach the user.
#define LISTS_SEEN                                                                   \
  "SELECT l.id FROM records l WHERE l.kind = 'list' AND (l.user_id = ?1 OR EXISTS (" \
  "SELECT 1 FROM records s WHERE s.kind = 'share' AND s.recipient_id = ?1 AND "      \
  "s.list_id = l.id AND s.accepted_at IS NOT NULL AND "                              \
  "(s.deleted_at IS NULL OR l.deleted_at IS NOT NULL)))"

// Tombstones of tasks that moved out of the sight of reader ?1, in the columns and order of
// DEVSERVER_ROW_SELECT, for incremental reads after sequence number ?2 (?3: whether tombstones
// are wanted). A task the reader reads again where it is now is left to its own row, so that no
// read holds a task twice.
#define DEPARTED_TASKS                                                                          \
  "SELECT d.task_id, 'task', d.user_id, d.list_id, d.ref_id, NULL, NULL, d.local_identifier, "  \
  "d.data, d.created_at, d.deleted_at, d.deleted_at, d.seq FROM departures d "                  \
  "WHERE d.reader_id = ?1 AND d.seq > ?2 AND ?3 AND NOT EXISTS (SELECT 1 FROM records t WHERE " \
  "t.id = d.task_id AND ((t.list_id IS NULL AND t.user_id = ?1) OR t.list_id IN (" LISTS_SEEN   \
  ")))"

// Thrown inside the service to end one call (or one batch operation) with an error answer.
struct ApiError {
  int status;
  std::string type;
  std::string message;
  boost::json::object fields;
};

[[noreturn]] inline void fail(int status, std::string type, std::string message,
                              boost::json::object fields = {}) {
  throw ApiError{status, std::move(type), std::move(message), std::move(fields)};
}

// Collects per-member messages of a validation error: {"email": ["is invalid"], ...}.
class FieldErrors {
 public:
  void add(const std::string& key, const std::string& message) {
    auto& v = fields_[key];
    if (!v.is_array()) v = boost::json::array();
    v.as_array().emplace_back(message);
    if (first_.empty()) first_ = key + " " + message;
  }
  bool empty() const { return fields_.empty(); }
  // Raises the collected errors as one answer of the given type.
  void raiseIfAny(const std::string& type = "validation_error") {
    if (!empty()) fail(422, type, first_, fields_);
  }

 private:
  boost::json::object fields_;
  std::string first_;
};

inline const boost::json::value* member(const boost::json::object& o, const char* key) {
  return o.if_contains(key);
}

inline std::string stringOr(const boost::json::object& o, const char* key,
                            std::string fallback = {}) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : fallback;
}

inline std::string idText(std::int64_t id) {
  return std::to_string(id);
}

// A token of the fake OAuth provider's test identities: "fake-oauth:<account id>[:<name>]".
struct TestIdentity {
  std::string accountId;
  std::string name;
};
std::optional<TestIdentity> parseTestIdentity(const std::string& token);

}  // namespace devserver
