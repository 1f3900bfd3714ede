// The users' records: lists, tasks, reminders, events and linked services.
#include <cmath>
#include <cstdint>

#include "Service.h"
#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

// Creates, reads, changes and deletes users' records, holding references such as listId and refId
// as typed columns of a Row and most other fields in its JSON data. A change runs in a fixed
// order: requireUser names the caller, the row is loaded, the caller's right to it is checked,
// applyFields copies the parameters into the row in memory, and then the row is stored and sent
// back. Refusals leave through fail or raiseIfAny, and the code after them relies on those not
// returning. Rights to lists and their tasks come from listRole, so they follow the sharing state
// at the time of the call.
constexpr size_t kMaxTextLength = 100000;

// Counts larger than this are no count a client means.
constexpr std::int64_t kMaxRecurrenceCount = 2147483647;

// A whole number within the range of 64-bit integers: an integer, or a double without fraction.
// Anything else (a fraction, 1e300, an infinity) is no whole number.
std::optional<std::int64_t> wholeNumber(const json::value& v) {
  // Tries the exact integer forms first and doubles last, so large identifiers are not rounded on
  // the way. For example 5 and 5.0 both give 5, while 5.5, "5" and null give nothing.
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    // Checked before the cast, since a larger unsigned value would come out negative.
    if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // 2^63 is exactly representable; every double below it and above -2^63 converts safely.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

// Turns what a client sent as a reference into the id of an existing record of the wanted kind. A
// number or decimal text is taken as an id, other non-empty text as a local identifier of this
// user. The answer says nothing about deletion or access, so callers load the row and check both
// themselves.
std::optional<std::int64_t> Service::resolveReference(Kind kind, const json::value& value,
                                                      std::int64_t userId) {
  std::optional<std::int64_t> id = wholeNumber(value);
  // Decimal text is tried as an id before local identifiers are considered, and there is no second
  // attempt: a record whose local identifier is "123" cannot be referred to by it here.
  if (!id && value.is_string() && isDecimalId(value.as_string())) {
    id = std::stoll(std::string(value.as_string()));
  } else if (!id && value.is_string() && !value.as_string().empty()) {
    // A record created in the same batch, before the client could hear its identifier.
    auto row = findByLocalIdentifier(kind, userId, std::string(value.as_string()));
    return row ? std::optional(row->id) : std::nullopt;
  }
  if (!id) return std::nullopt;
  auto row = findRecord(*id);
  // An id given directly may belong to a record of another kind. The local identifier branch
  // returns earlier because its lookup already takes the kind.
  if (!row || row->kind != kind) return std::nullopt;
  return id;
}

// In a list, access depends on the role in that list alone, so someone who has left it loses even
// the tasks they put there. Outside a list only the task's own user may read it. The task's own
// deletedAt is not looked at; callers test that.
bool Service::canReadTask(std::int64_t userId, const Row& task) {
  if (!task.listId) return task.userId == userId;
  auto list = findRecord(*task.listId);
  if (!list || list->deletedAt) return false;
  auto role = listRole(userId, *list);
  return role == ListRole::Owner || role == ListRole::Member;
}

// Tells whether the user may read the row, whatever its deletedAt says. A list needs the role
// Owner or Member, so a pending invitation does not open it yet.
bool Service::canReadRecord(std::int64_t userId, const Row& row) {
  switch (row.kind) {
    case Kind::List: {
      auto role = listRole(userId, row);
      return role == ListRole::Owner || role == ListRole::Member;
    }
    case Kind::Task:
      return canReadTask(userId, row);
    case Kind::Share: {
      // Both ends of a share may read it whatever their role in the list, so an invited person can
      // see the invitation before accepting. Other members reach it through the list, by one
      // further call that lands in the List case.
      if (row.userId == userId || row.recipientId == userId) return true;
      auto list = row.listId ? findRecord(*row.listId) : std::nullopt;
      return list && !list->deletedAt && canReadRecord(userId, *list);
    }
    default:
      return row.userId == userId;
  }
}

// Picks the refusal once a read check has said no, and ends in fail on every path. Former and
// pending members learn why they are refused; others get the same 404 as for an id that does not
// exist, which keeps the record's existence from them.
void Service::accessFailure(std::int64_t userId, const Row& row) {
  std::optional<Row> list;
  if (row.kind == Kind::List) list = row;
  if (row.kind == Kind::Task && row.listId) list = findRecord(*row.listId);
  if (list) {
    auto role = listRole(userId, *list);
    if (role == ListRole::Former) {
      fail(403, "access_denied.uninvited_from_share", "the list is no longer shared with you");
    }
    if (role == ListRole::Pending) {
      fail(403, "access_denied", "accept the invitation to the list first");
    }
  }
  fail(404, "not_found", "no such record");
}

// Checks the parameters for the row's kind and copies them into the row, without storing it. An
// absent key leaves the old value alone. Field errors are gathered so that one answer can name
// several, and are raised before the caller stores anything. Returns true when an existing record
// is to be deleted, which the caller has to carry out.
bool Service::applyFields(Row& row, const json::object& p, const User& actor, bool creating) {
  FieldErrors errors;
  auto text = [&](const char* key) {
    const auto* v = p.if_contains(key);
    if (!v) return;
    // The size is in bytes, so text outside ASCII reaches the limit with fewer characters.
    if (v->is_null() || (v->is_string() && v->as_string().size() <= kMaxTextLength)) {
      row.data[key] = *v;
    } else {
      errors.add(key, "is invalid");
    }
  };
  auto number = [&](const char* key) {
    const auto* v = p.if_contains(key);
    if (!v) return;
    // The reader turns a number such as 1e999 into an infinity, which could not be written back as
    // JSON; it is refused here by field name.
    if (v->is_null() || (v->is_number() && std::isfinite(v->to_number<double>()))) {
      row.data[key] = *v;
    } else {
      errors.add(key, "is not a number");
    }
  };
  auto boolean = [&](const char* key) {
    const auto* v = p.if_contains(key);
    if (!v) return;
    if (v->is_bool()) {
      row.data[key] = *v;
    } else if (v->is_null()) {
      // Null is stored as false, so a flag that has been sent holds a real boolean.
      row.data[key] = false;
    } else {
      errors.add(key, "is invalid");
    }
  };
  auto time = [&](const char* key) {
    const auto* v = p.if_contains(key);
    if (!v) return;
    if (v->is_null()) {
      row.data[key] = nullptr;
    } else if (auto t = v->is_string() ? parseTime(v->as_string()) : std::nullopt) {
      // Stored in the service's own format rather than as sent, so equal times have one spelling
      // in the rows.
      row.data[key] = formatTime(*t);
    } else {
      errors.add(key, "is not a valid time stamp");
    }
  };

  switch (row.kind) {
    case Kind::List:
      text("title");
      number("position");
      boolean("prepopulated");
      break;
    case Kind::Task: {
      text("title");
      text("note");
      number("position");
      boolean("starred");
      time("due_date");
      time("completed_at");
      if (const auto* v = p.if_contains("recurrence_type")) {
        static const char* kTypes[] = {"day", "week", "month", "year"};
        if (v->is_null() || (v->is_string() && v->as_string() == "none")) {
          row.data["recurrence_type"] = nullptr;
        } else if (v->is_string() &&
                   std::any_of(std::begin(kTypes), std::end(kTypes),
                               [&](const char* t) { return v->as_string() == t; })) {
          row.data["recurrence_type"] = *v;
        } else {
          errors.add("recurrence_type", "is not included in the list");
        }
      }
      if (const auto* v = p.if_contains("recurrence_count")) {
        // For null this is empty, which is why null is tested first below; otherwise clearing the
        // count would be reported as an error.
        const auto count = wholeNumber(*v);
        if (v->is_null()) {
          row.data["recurrence_count"] = nullptr;
        } else if (count && *count >= 0 && *count <= kMaxRecurrenceCount) {
          row.data["recurrence_count"] = *count;
        } else {
          errors.add("recurrence_count", "is invalid");
        }
      }
      if (const auto* v = p.if_contains("list_id")) {
        if (v->is_null() || (v->is_string() && v->as_string() == "inbox")) {
          // A task in no list is in the inbox of whoever put it there.
          if (row.listId) row.userId = actor.id;
          // Cleared after the test above, which needs to know whether the task is coming out of a
          // list. A task that was in no list keeps its user.
          row.listId.reset();
        } else {
          auto listId = resolveReference(Kind::List, *v, actor.id);
          auto list = listId ? findRecord(*listId) : std::nullopt;
          // A missing or deleted list counts as no role, so it is refused just like a list the
          // caller may not use.
          auto role = list && !list->deletedAt ? listRole(actor.id, *list) : ListRole::None;
          if (role == ListRole::Owner || role == ListRole::Member) {
            row.listId = listId;
          } else if (creating) {
            errors.add("list_id", "is invalid");
          } else {
            // Moving an existing task fails at once with its own error code, leaving behind any
            // field errors gathered so far. While creating, the same problem is an ordinary field
            // error.
            fail(422, "validation_error.unable_to_move_task",
                 "the task cannot be moved to that list", {{"list_id", json::array{"is invalid"}}});
          }
        }
      }
      if (const auto* v = p.if_contains("parent_id")) {
        if (v->is_null()) {
          row.refId.reset();
        } else {
          auto parentId = resolveReference(Kind::Task, *v, actor.id);
          auto parent = parentId ? findRecord(*parentId) : std::nullopt;
          // Walk up from the new parent: meeting the task itself would make a cycle.
          bool cycle = false;
          // Example: task 3 is under 2 and 2 is under 1, and 1 is to go under 3. The walk starts
          // at 3, sees 2, then sees 1, the task itself, and reports a cycle. The depth limit
          // counts as a cycle too, so a chain that never ends still stops the loop and is refused.
          // The new parent being the task itself is caught by the id test below.
          auto up = parent;
          for (int depth = 0; up && up->refId && !cycle; ++depth, up = findRecord(*up->refId)) {
            cycle = *up->refId == row.id || depth > 1000;
          }
          if (parent && !parent->deletedAt && parent->id != row.id && !cycle &&
              canReadTask(actor.id, *parent)) {
            row.refId = parentId;
          } else {
            errors.add("parent_id", "is invalid");
          }
        }
      }
      if (const auto* v = p.if_contains("assignee_id")) {
        if (v->is_null()) {
          row.data["assignee_id"] = nullptr;
        } else {
          std::optional<User> assignee;
          if (auto id = wholeNumber(*v)) assignee = findUser(*id);
          if (v->is_string() && isDecimalId(v->as_string())) {
            assignee = findUser(std::stoll(std::string(v->as_string())));
          }
          bool ok = assignee && !assignee->deleted;
          // Callers may assign a task to themselves anywhere, but another person must be owner or
          // member of the task's list. This reads row.listId after list_id was applied above, so a
          // call that moves and assigns together is judged by the new list; the order of these
          // blocks matters.
          if (ok && assignee->id != actor.id) {
            auto list = row.listId ? findRecord(*row.listId) : std::nullopt;
            auto role = list ? listRole(assignee->id, *list) : ListRole::None;
            ok = role == ListRole::Owner || role == ListRole::Member;
          }
          if (ok) {
            row.data["assignee_id"] = idText(assignee->id);
          } else {
            errors.add("assignee_id", "is invalid");
          }
        }
      }
      break;
    }
    case Kind::Reminder:
      time("date");
      if (const auto* v = p.if_contains("task_id")) {
        // A reminder cannot exist without a task, so null is an error here, while a null parent_id
        // just detaches a task.
        auto taskId = v->is_null() ? std::nullopt : resolveReference(Kind::Task, *v, actor.id);
        auto task = taskId ? findRecord(*taskId) : std::nullopt;
        if (task && !task->deletedAt && canReadTask(actor.id, *task)) {
          // The same column holds a task's parent and a reminder's task, which lets deleteCascade
          // find both with one query.
          row.refId = taskId;
        } else {
          errors.add("task_id", "is invalid");
        }
      } else if (creating) {
        errors.add("task_id", "can't be blank");
      }
      break;
    case Kind::Event:
      boolean("read");
      break;
    case Kind::Device:
      for (const char* key : {"name", "push_token", "application_key", "platform"}) text(key);
      break;
    default:
      break;
  }
  // Has to come before the return, so that a row with a refused field never reaches the caller's
  // store or delete step.
  errors.raiseIfAny();
  const auto* deleted = p.if_contains("deleted_at");
  return !creating && deleted && !deleted->is_null();
}

// Makes a record, or finds the one an earlier call made with the same local identifier. The status
// tells them apart: 201 for a new record, 200 for one that was there.
Reply Service::createRecord(Kind kind, const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  const auto& p = call.params;
  std::optional<std::string> localIdentifier;
  if (const auto* v = p.if_contains("local_identifier"); v && !v->is_null()) {
    if (!v->is_string() || v->as_string().empty() || v->as_string().size() > 500) {
      fail(422, "validation_error", "local_identifier is invalid",
           {{"local_identifier", json::array{"is invalid"}}});
    }
    localIdentifier = std::string(v->as_string());
  }
  if (localIdentifier) {
    // The same creation again: the client never heard the first answer. It gets the record
    // it made then, brought up to date, rather than a twin.
    if (auto existing = findByLocalIdentifier(kind, user.id, *localIdentifier)) {
      // A record deleted since then is returned as it is; repeating the creation does not bring it
      // back.
      if (!existing->deletedAt) {
        applyFields(*existing, p, user, false);
        updateRecord(*existing);
      }
      return recordReply(200, *existing, ctx);
    }
  }
  Row row;
  row.kind = kind;
  row.userId = user.id;
  row.localIdentifier = localIdentifier;
  // Set before the parameters are applied, so a list has the flag even when the client leaves it
  // out, and a value that was sent still wins.
  if (kind == Kind::List) row.data["prepopulated"] = false;
  applyFields(row, p, user, true);
  insertRecord(row);
  return recordReply(201, row, ctx);
}

Reply Service::readRecord(std::int64_t id, Context& ctx) {
  const User& user = requireUser(ctx);
  auto row = findRecord(id);
  if (!row) {
    auto other = findUser(id);
    // An id that no record has may be a user's. Only the caller and the caller's friends are
    // shown; anyone else looks like an unknown id.
    if (other && !other->deleted && (other->id == user.id || friendSequences(user.id).count(id))) {
      return userReply(*other, other->id == user.id);
    }
    fail(404, "not_found", "no such record");
  }
  // Devices are refused explicitly, because canReadRecord would let their own user read them.
  if (row->deletedAt || row->kind == Kind::Device) fail(404, "not_found", "no such record");
  if (!canReadRecord(user.id, *row)) accessFailure(user.id, *row);
  return recordReply(200, *row, ctx);
}

Reply Service::updateRecord(std::int64_t id, const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  auto row = findRecord(id);
  if (!row) fail(404, "not_found", "no such record");
  // Must come before the general test for deleted rows, or a removed recipient would get a plain
  // 404 instead of learning that the sharing ended.
  if (row->kind == Kind::Share && row->deletedAt && row->recipientId == user.id) {
    fail(403, "access_denied.uninvited_from_share", "the list is no longer shared with you");
  }
  if (row->deletedAt) fail(404, "not_found", "no such record");
  if (!canReadRecord(user.id, *row)) accessFailure(user.id, *row);
  if (row->kind == Kind::Share) return updateShare(*row, call, ctx);
  if (row->kind == Kind::Service) return linkService(call, ctx, row);
  // Members pass the read check above, so changing the list itself needs this separate test.
  if (row->kind == Kind::List && row->userId != user.id) {
    fail(403, "access_denied.not_the_owner", "only the owner can change a list");
  }
  // A non-null deleted_at makes the update a deletion, which has to go through deleteCascade so
  // that dependent records go too. Otherwise the overload taking a Row stores the changes.
  if (applyFields(*row, call.params, user, false)) {
    deleteCascade(*row);
  } else {
    updateRecord(*row);
  }
  return recordReply(200, *row, ctx);
}

Reply Service::deleteRecord(std::int64_t id, const Call&, Context& ctx) {
  const User& user = requireUser(ctx);
  auto row = findRecord(id);
  if (!row || row->deletedAt) fail(404, "not_found", "no such record");
  if (!canReadRecord(user.id, *row)) accessFailure(user.id, *row);
  if (row->kind == Kind::Share) return deleteShare(*row, ctx);
  if (row->kind == Kind::List && row->userId != user.id) {
    // A member deleting a shared list leaves it; the owner and the others keep it.
    for (auto& share : selectRows(DEVSERVER_ROW_SELECT
                                  "r.kind = 'share' AND r.recipient_id = ?1 AND r.list_id = ?2 AND "
                                  "r.deleted_at IS NULL",
                                  user.id, row->id)) {
      deleteShare(share, ctx);
    }
    // Set only in this copy, for the answer: the member sees the list as gone while the stored
    // list stays untouched.
    row->deletedAt = now();
    return recordReply(200, *row, ctx);
  }
  if (row->kind == Kind::Service) {
    User u = user;
    // The user's own link is cleared only when it names the account of this service record, so
    // deleting a record for another account leaves it in place. The context gets the changed user
    // as well, since later steps read the user from there.
    if (u.facebookId && *u.facebookId == stringOr(row->data, "provider_id")) {
      u.facebookId.reset();
      updateUser(u);
      ctx.user = u;
    }
  }
  deleteCascade(*row);
  return recordReply(200, *row, ctx);
}

void Service::deleteCascade(Row& row) {
  if (row.kind == Kind::List) {
    for (auto& task : selectRows(DEVSERVER_ROW_SELECT
                                 "r.kind = 'task' AND r.list_id = ?1 AND r.deleted_at IS NULL",
                                 row.id)) {
      if (auto fresh = findRecord(task.id); fresh && !fresh->deletedAt) deleteCascade(*fresh);
    }
    for (auto& share : selectRows(DEVSERVER_ROW_SELECT
                                  "r.kind = 'share' AND r.list_id = ?1 AND r.deleted_at IS NULL",
                                  row.id)) {
      markDeleted(share);
    }
  } else if (row.kind == Kind::Task) {
    // Marked first: a chain of parents that leads back here ends at this task.
    markDeleted(row);
    for (auto& child :
         selectRows(DEVSERVER_ROW_SELECT "r.ref_id = ?1 AND r.kind IN ('task', 'reminder') AND "
                                         "r.deleted_at IS NULL",
                    row.id)) {
      // A subtask goes with its own subtasks and reminders, down to the last level.
      if (auto fresh = findRecord(child.id); fresh && !fresh->deletedAt) deleteCascade(*fresh);
    }
    return;
  }
  markDeleted(row);
}

Reply Service::listChildren(std::int64_t listId, Kind kind, const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  auto list = findRecord(listId);
  if (!list || list->kind != Kind::List || list->deletedAt) fail(404, "not_found", "no such list");
  if (!canReadRecord(user.id, *list)) accessFailure(user.id, *list);
  // Without a marker the query gets 0 and false and returns the live rows. With one it returns
  // what changed after it, deleted rows included, so that a client can drop them from its copy.
  // The task query names its sort column by position, so moving columns in DEVSERVER_ROW_SELECT
  // changes what 13 refers to.
  auto since = sinceMarker(call);
  // ?1 the reader, ?2 and ?3 as in every read, ?4 the list.
  const char* sql = kind == Kind::Task ? DEVSERVER_ROW_SELECT
                        "r.kind = 'task' AND r.list_id = ?4 AND r.seq > ?2 "
                        "AND (?3 OR r.deleted_at IS NULL) UNION ALL " DEPARTED_TASKS
                        " AND d.list_id = ?4 ORDER BY 13"
                                       : DEVSERVER_ROW_SELECT
                        "r.kind = 'share' AND r.list_id = ?4 AND r.seq > ?2 "
                        "AND (?3 OR r.deleted_at IS NULL) ORDER BY r.seq";
  return collection(ctx, sql, user.id, since.value_or(0), since.has_value(), listId);
}

// Links a provider account to the user, either anew or for the service record updateRecord passes
// in. That record supplies type and provider id when the call omits them, but the token must be
// sent each time. All checks come before the first write, so a refused call changes nothing.
Reply Service::linkService(const Call& call, Context& ctx, std::optional<Row> existing) {
  User user = requireUser(ctx);
  const auto& p = call.params;
  FieldErrors errors;
  std::string type =
      stringOr(p, "provider_type", existing ? stringOr(existing->data, "provider_type") : "");
  std::string providerId =
      stringOr(p, "provider_id", existing ? stringOr(existing->data, "provider_id") : "");
  std::string token = stringOr(p, "oauth_access_token");
  if (type != "facebook") errors.add("provider_type", "is not included in the list");
  if (providerId.empty() || providerId.size() > 64) errors.add("provider_id", "is invalid");
  if (token.empty()) errors.add("oauth_access_token", "can't be blank");
  if (const auto* u = p.if_contains("username"); u && !u->is_string() && !u->is_null()) {
    errors.add("username", "is invalid");
  }
  errors.raiseIfAny();
  // Only the fake provider's test identities can be checked here; any other token is refused.
  auto identity = config_.allowTestIdentities ? parseTestIdentity(token) : std::nullopt;
  // The token must belong to the very account the call names; a valid token for another account is
  // not enough.
  if (!identity || identity->accountId != providerId) {
    fail(403, "access_denied.incorrect_credentials", "the provider token was not accepted");
  }
  auto holder = findUserByFacebookId(providerId);
  // One provider account belongs to at most one user; linking it again to the same user is
  // allowed.
  if (holder && holder->id != user.id) {
    fail(422, "validation_error", "provider_id has already been taken",
         {{"provider_id", json::array{"has already been taken"}}});
  }
  if (user.facebookId != providerId) {
    user.facebookId = providerId;
    updateUser(user);
    ctx.user = user;
  }
  Row row;
  if (existing) {
    row = *existing;
  } else {
    for (auto& s : selectRows(DEVSERVER_ROW_SELECT
                              "r.kind = 'service' AND r.user_id = ?1 AND r.deleted_at IS NULL",
                              user.id)) {
      // Filling existing as well as row turns a repeated link of the same type into an update
      // answered with 200, instead of adding a second record.
      if (stringOr(s.data, "provider_type") == type) existing = row = s;
    }
  }
  row.kind = Kind::Service;
  row.userId = user.id;
  row.data["provider_type"] = type;
  row.data["provider_id"] = providerId;
  if (const auto* u = p.if_contains("username")) row.data["username"] = *u;
  if (existing) {
    updateRecord(row);
  } else {
    insertRecord(row);
  }
  return recordReply(existing ? 200 : 201, row, ctx);
}

}  // namespace devserver
