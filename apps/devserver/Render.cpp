// The JSON forms of users and records, as the engine reads them. Records are written straight
// into the answer's text; collections row by row as their query steps.
#include "ConnectionScope.h"
#include "Service.h"
#include "ServiceInternal.h"

namespace devserver {

namespace {

// Collections are handed out in pieces of about this size.
constexpr size_t kPiece = 256 * 1024;

json::value textOrNull(const std::optional<std::string>& s) {
  return s ? json::value(*s) : json::value(nullptr);
}

json::value idOrNull(const std::optional<std::int64_t>& id) {
  return id ? json::value(idText(*id)) : json::value(nullptr);
}

void member(JsonOut& w, const json::object& data, const char* key) {
  w.key(key);
  const auto* v = data.if_contains(key);
  v ? w.value(*v) : w.null();
}

// The fallback stands in for a missing key alone: a stored null is written as null, not as the
// fallback.
void flag(JsonOut& w, const json::object& data, const char* key, bool fallback) {
  w.key(key);
  const auto* v = data.if_contains(key);
  v ? w.value(*v) : w.boolean(fallback);
}

}  // namespace

json::object Service::userJSON(const User& u, bool self) {
  json::object o;
  o["id"] = idText(u.id);
  if (!u.registered && u.providerType) {
    // Someone known only by an address or a provider account, invited but not signed up.
    o["provider_type"] = *u.providerType;
    o["provider_id"] = textOrNull(u.providerId);
    if (u.name) o["username"] = *u.name;
  } else {
    o["name"] = textOrNull(u.name);
    o["email"] = textOrNull(u.email);
    if (u.facebookId) o["facebook"] = *u.facebookId;
    if (u.avatarKey) {
      // The key makes the address a capability: share partners download it without a token.
      std::lock_guard lock(baseURLMutex_);
      // The lock covers the read of baseURL_, which setBaseURL may replace from another thread.
      // User 42 with key abc gets the base followed by /42/avatar?key=abc, which dispatch routes
      // to avatar.
      o["avatar"] = baseURL_ + "/" + idText(u.id) + "/avatar?key=" + *u.avatarKey;
    }
    if (self) {
      o["email_confirmed"] = u.emailConfirmed;
      o["newsletter"] = u.newsletter;
    }
  }
  o["created_at"] = u.createdAt;
  o["updated_at"] = u.updatedAt;
  return o;
}

// No id gives an empty object, and an id without a user gives an object holding just that id, so a
// lost user does not fail the whole answer.
json::object Service::userJSONById(std::optional<std::int64_t> id) {
  if (!id) return {};
  auto user = findUser(*id);
  if (!user) return {{"id", idText(*id)}};
  return userJSON(*user, false);
}

// Until the recipient accepts, the sharer learns nothing beyond what they typed: no provider
// accounts, no picture, no address other than the one they gave.
json::object Service::invitedUserJSON(const Row& share) {
  if (!share.recipientId) return {};
  auto user = findUser(*share.recipientId);
  if (!user) return {{"id", idText(*share.recipientId)}};
  if (!user->registered && user->providerType) return userJSON(*user, false);
  json::object o{{"id", idText(user->id)}, {"name", textOrNull(user->name)}};
  // The address is read from the share, not from the account found, so a user registered under
  // another address does not have it shown here. A value that is not a string leaves the member
  // out.
  if (const auto* email = share.data.if_contains("email"); email && email->is_string()) {
    o["email"] = *email;
  }
  if (const auto* facebook = share.data.if_contains("facebook");
      facebook && facebook->is_string()) {
    o["facebook"] = *facebook;
  }
  return o;
}

// Shares and events, whose forms look up other records.
json::object Service::recordJSON(const Row& r, const Context& ctx) {
  if (r.kind == Kind::Event) return eventJSON(r, ctx);
  json::object o;
  o["id"] = idText(r.id);
  o["resource_id"] = idOrNull(r.listId);
  o["resource_type"] = "List";
  o["sender"] = userJSONById(r.userId);
  // An absent recipientId compares unequal to any id. For a pending share with recipient 7, user 7
  // gets the form of userJSONById while others get the reduced one of invitedUserJSON.
  const bool recipientReads = ctx.user && r.recipientId == ctx.user->id;
  o["recipient"] =
      r.acceptedAt || recipientReads ? userJSONById(r.recipientId) : invitedUserJSON(r);
  o["accepted_at"] = textOrNull(r.acceptedAt);
  o["minisite_url"] = nullptr;
  o["created_at"] = r.createdAt;
  o["updated_at"] = r.updatedAt;
  o["deleted_at"] = textOrNull(r.deletedAt);
  return o;
}

void Service::writeRecord(JsonOut& w, const Row& r, const Context& ctx) {
  if (r.kind == Kind::Share || r.kind == Kind::Event) {
    w.value(recordJSON(r, ctx));
    return;
  }
  w.beginObject();
  w.key("id").id(r.id);
  // The local identifier goes out to the record's creator alone, so another member of a shared
  // list reads the same task without it.
  const bool creator = ctx.user && ctx.user->id == r.userId;
  if (creator && r.localIdentifier) w.key("local_identifier").string(*r.localIdentifier);
  switch (r.kind) {
    case Kind::List:
      member(w, r.data, "title");
      member(w, r.data, "position");
      flag(w, r.data, "prepopulated", false);
      w.key("owner_id").id(r.userId);
      break;
    case Kind::Task:
      for (const char* key : {"title", "position", "note", "due_date", "completed_at",
                              "recurrence_type", "recurrence_count", "assignee_id"}) {
        member(w, r.data, key);
      }
      flag(w, r.data, "starred", false);
      w.key("list_id");
      r.listId ? w.id(*r.listId) : w.string("inbox");
      w.key("parent_id").idOrNull(r.refId);
      w.key("user_id").id(r.userId);
      w.key("created_by_id").id(r.userId);
      break;
    case Kind::Reminder:
      member(w, r.data, "date");
      w.key("task_id").idOrNull(r.refId);
      w.key("user_id").id(r.userId);
      break;
    case Kind::Service:
      for (const char* key : {"provider_id", "provider_type", "username"}) member(w, r.data, key);
      w.key("user_id").id(r.userId);
      break;
    case Kind::Device:
      for (const char* key : {"name", "udid", "platform", "push_token", "application_key"}) {
        member(w, r.data, key);
      }
      break;
    case Kind::Share:
    case Kind::Event:
      break;
  }
  w.key("created_at").string(r.createdAt);
  w.key("updated_at").string(r.updatedAt);
  w.key("deleted_at").stringOrNull(r.deletedAt);
  w.endObject();
}

Reply Service::recordReply(int status, const Row& row, const Context& ctx) {
  Reply r;
  r.status = status;
  JsonOut w(r.body);
  writeRecord(w, row, ctx);
  return r;
}

// With since at 40, a setting removed under sequence number 45 comes back as null; a read without
// since starts from 0 and drops the same setting.
json::object Service::settingsJSON(std::int64_t userId, std::optional<std::int64_t> since) {
  auto q =
      db().prepare("SELECT key, value FROM settings WHERE user_id = ?1 AND seq > ?2 ORDER BY key");
  q->bind(1, userId).bind(2, since.value_or(0));
  json::object o;
  while (q->step()) {
    json::value v = parseStoredValue(q->textView(1), threadJsonReader());
    // A removed setting stays as null so that incremental reads can report it.
    if (v.is_null() && !since) continue;
    o[q->text(0)] = std::move(v);
  }
  return o;
}

// Nothing is queried until the first next. The context is copied, and with it the shared hold on
// the snapshot, which keeps it open after the call has returned. The SQL is kept as a bare
// pointer, so its text must outlive the answer, as string constants do.
Service::RowsAnswer::RowsAnswer(Service& service, const Context& ctx, const char* sql,
                                std::array<std::int64_t, 4> parameters)
    : service_(service), ctx_(ctx), sql_(sql), parameters_(parameters) {}

Service::RowsAnswer::~RowsAnswer() {
  // Set just while a query is unfinished, as when an answer is dropped midway. The reset runs
  // before ctx_ is destroyed and its hold on the snapshot released.
  if (statement_) statement_->reset();
}

bool Service::RowsAnswer::next(std::string& out) {
  // Pieces may be asked for after the call's own scope has gone, so each one makes the snapshot's
  // connection current again. Without a snapshot the caller's scope serves, as when handleWrite
  // drains the answer.
  std::optional<ConnectionScope> scope;
  if (ctx_.snapshot) scope.emplace(service_, *ctx_.snapshot);
  // Finishing clears statement_, so without this check a further call would run the query again.
  if (done_) return false;
  if (!statement_) {
    statement_ = &service_.db().statement(sql_);
    statement_->reset();
    // SQLite counts parameters from 1, the array from 0. A query using ?1 to ?3 gets three values
    // and the fourth is not bound.
    for (int i = 1; i <= std::min(statement_->parameterCount(), 4); ++i) {
      statement_->bind(i, parameters_[static_cast<size_t>(i - 1)]);
    }
    out += '[';
  }
  // The limit counts from what out already holds: with 100 bytes present it is 262244. Rows are
  // written whole, so a piece may run past it. If the last row reaches the limit, this returns
  // true and the next call adds just the closing bracket. A query without rows gives [].
  const size_t end = out.size() + kPiece;
  while (out.size() < end) {
    if (!statement_->step()) {
      statement_->reset();
      statement_ = nullptr;
      done_ = true;
      out += ']';
      return false;
    }
    // rows_ lives across calls, so the first row of a later piece still gets its comma.
    if (rows_++) out += ',';
    JsonOut w(out);
    service_.writeRecord(w, rowFrom(*statement_), ctx_);
  }
  return true;
}

}  // namespace devserver
