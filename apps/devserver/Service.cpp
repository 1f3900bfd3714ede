// The service's entry point: authentication, the ways of reads and writes, and routing.
#include "Service.h"

#include <array>

#include "ConnectionScope.h"
#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

// Reads take ?1 user, ?2 the marker's sequence number (0 for a full read), ?3 whether
// tombstones are wanted (only by incremental reads).
#define CHANGED " AND r.seq > ?2 AND (?3 OR r.deleted_at IS NULL)"

constexpr const char* kListsSql =
    DEVSERVER_ROW_SELECT "r.kind = 'list'" CHANGED " AND r.id IN (" LISTS_SEEN ") ORDER BY r.seq";

// The three parts cannot return the same task: inbox tasks have no list, listed ones do, and
// departures leave out tasks readable now. UNION ALL therefore needs no merging. The compound
// query orders by column position, and 13 is the sequence number.
constexpr const char* kTasksSql = DEVSERVER_ROW_SELECT
    "r.kind = 'task' AND r.user_id = ?1 AND r.list_id IS NULL" CHANGED
    " UNION ALL " DEVSERVER_ROW_SELECT "r.kind = 'task' AND r.list_id IN (" LISTS_SEEN ")" CHANGED
    " UNION ALL " DEPARTED_TASKS " ORDER BY 13";

// DEPARTED_TASKS ends inside its WHERE clause, so the condition added here narrows it to
// departures recorded without a list.
constexpr const char* kInboxTasksSql =
    DEVSERVER_ROW_SELECT "r.kind = 'task' AND r.user_id = ?1 AND r.list_id IS NULL" CHANGED
                         " UNION ALL " DEPARTED_TASKS " AND d.list_id IS NULL ORDER BY 13";

// dispatch picks these by position: 0 reminders, 1 events, 2 services.
constexpr const char* kOwnSql[] = {
    DEVSERVER_ROW_SELECT "r.kind = 'reminder' AND r.user_id = ?1" CHANGED " ORDER BY r.seq",
    DEVSERVER_ROW_SELECT "r.kind = 'event' AND r.user_id = ?1" CHANGED " ORDER BY r.seq",
    DEVSERVER_ROW_SELECT "r.kind = 'service' AND r.user_id = ?1" CHANGED " ORDER BY r.seq",
};

// UNION, unlike UNION ALL, merges equal rows: a share the user made on their own list matches the
// first and third parts but comes out once.
constexpr const char* kSharesSql = DEVSERVER_ROW_SELECT
    "r.kind = 'share' AND r.user_id = ?1" CHANGED " UNION " DEVSERVER_ROW_SELECT
    "r.kind = 'share' AND r.recipient_id = ?1" CHANGED " UNION " DEVSERVER_ROW_SELECT
    "r.kind = 'share' AND r.list_id IN (" LISTS_SEEN ")" CHANGED " ORDER BY 13";

// Empty segments are dropped, so me//tasks/ gives me and tasks, and an empty path gives none.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

[[noreturn]] void methodNotAllowed(const Call& call) {
  fail(405, "bad_request", call.method + " is not allowed on " + call.path);
}

}  // namespace

// Drains into body, then lets the stream go and with it this reply's hold on the snapshot. The
// text is moved out, so take it once.
std::string Reply::takeJson() {
  if (stream) {
    body.clear();
    while (stream->next(body)) {
    }
    stream.reset();
  }
  return std::move(body);
}

Reply jsonReply(int status, const json::value& body) {
  Reply r;
  r.status = status;
  JsonOut(r.body).value(body);
  return r;
}

Reply errorReply(int status, const std::string& type, const std::string& message,
                 json::object fields) {
  // Type and message are set after the given fields and so replace any of the same name.
  json::object errors = std::move(fields);
  errors["type"] = type;
  errors["message"] = message;
  return jsonReply(status, json::object{{"errors", std::move(errors)}});
}

void Service::setBaseURL(const std::string& url) {
  std::lock_guard lock(baseURLMutex_);
  baseURL_ = url;
}

const Service::User& Service::requireUser(const Context& ctx) {
  if (!ctx.user) fail(401, "unauthorized", "a valid bearer token is required");
  return *ctx.user;
}

// An unknown token leaves the user empty instead of failing, so that calls without sign-in still
// reach dispatch; those that need a user ask through requireUser.
void Service::authenticate(const Call& call, Context& ctx) {
  ctx.user = findUserByToken(call.bearerToken);
  if (ctx.user) ctx.tokenDigest = tokenDigest(call.bearerToken);
}

Reply Service::handle(const Call& call) {
  try {
    // These go ahead of the split into reads and writes, so they start without the write lock:
    // password hashing under it would hold up other writers.
    if (call.path == "signup" || call.path == "login") {
      if (call.method != "POST") methodNotAllowed(call);
      return call.path == "signup" ? signup(call) : login(call);
    }
    if (call.path == "batch") {
      if (call.method != "POST") methodNotAllowed(call);
      return handleBatch(call);
    }
    return call.method == "GET" ? handleRead(call) : handleWrite(call);
  } catch (const ApiError& e) {
    // ApiError does not derive from std::exception, so it needs its own handler. This one answers
    // what is thrown outside handleInContext.
    return errorReply(e.status, e.type, e.message, e.fields);
  } catch (const std::exception& e) {
    return errorReply(500, "unknown_error", e.what());
  }
}

Reply Service::handleRead(const Call& call) {
  Context ctx;
  // The snapshot is opened before authentication so that the token lookup and the answer see the
  // same state. A collection's stream copies ctx and so keeps the snapshot open after this
  // returns.
  ctx.snapshot = openSnapshot();
  ConnectionScope scope(*this, *ctx.snapshot);
  authenticate(call, ctx);
  return handleInContext(call, ctx);
}

Reply Service::handleWrite(const Call& call) {
  // Locals are destroyed in reverse order, so the transaction ends before the writing connection
  // is let go and the lock released.
  std::lock_guard lock(mutex_);
  ConnectionScope scope(*this);
  Transaction tx(db());
  Context ctx;
  authenticate(call, ctx);
  Reply reply = handleInContext(call, ctx);
  // A stream made here has no snapshot and reads through this call's scope, so it must be drained
  // before the scope and the lock go.
  if (reply.stream) reply.body = reply.takeJson();
  // Errors arrive as replies, since handleInContext turns its exceptions into them, so the status
  // decides: a 422 is left uncommitted.
  if (reply.status < 400) commit(tx);
  return reply;
}

Reply Service::handleInContext(const Call& call, Context& ctx) {
  try {
    // The query's locale wins over the body's; with neither it is empty.
    ctx.locale =
        call.query.count("locale") ? call.query.at("locale") : stringOr(call.params, "locale");
    // No number the service stores or compares may be infinite or undefined.
    if (auto where = findNonFinite(call.params)) {
      fail(422, "validation_error", *where + " is not a finite number",
           {{*where, json::array{"is not a finite number"}}});
    }
    return dispatch(call, ctx);
  } catch (const ApiError& e) {
    return errorReply(e.status, e.type, e.message, e.fields);
  } catch (const DatabaseError& e) {
    return errorReply(500, "unknown_error", e.what());
  }
}

Reply Service::collection(Context& ctx, const char* sql, std::int64_t a, std::int64_t b,
                          std::int64_t c, std::int64_t d) {
  Reply r;
  // The marker is taken now, not when the rows are written, so it matches the state this call
  // sees.
  r.headers.emplace_back("X-FH-Timestamp", currentMarker());
  r.stream = std::make_shared<RowsAnswer>(*this, ctx, sql, std::array{a, b, c, d});
  return r;
}

Reply Service::dispatch(const Call& call, Context& ctx) {
  const auto seg = segments(call.path);
  const std::string& m = call.method;
  const bool get = m == "GET", post = m == "POST", del = m == "DELETE";
  const bool put = m == "PUT" || m == "PATCH";
  auto read = [&](const char* sql) {
    // The user is checked before the method, so DELETE on me/lists without a token gives 401, not
    // 405. A marker at sequence number 120 passes 120 and 1, which lets tombstones through; no
    // marker passes 0 and 0.
    const User& user = requireUser(ctx);
    if (!get) methodNotAllowed(call);
    auto since = sinceMarker(call);
    return collection(ctx, sql, user.id, since.value_or(0), since.has_value());
  };

  if (seg.size() == 1) {
    const std::string& s = seg[0];
    if (s == "forgotpassword") {
      if (!post) methodNotAllowed(call);
      return forgotPassword(call);
    }
    if (s == "resendconfirmation") {
      if (!post) methodNotAllowed(call);
      return resendConfirmation(call, ctx);
    }
    if (s == "me") {
      if (get) return getMe(ctx);
      if (put) return updateMe(call, ctx);
      if (del) return deleteMe(call, ctx);
      methodNotAllowed(call);
    }
    if (isDecimalId(s)) {
      std::int64_t id = std::stoll(s);
      if (get) return readRecord(id, ctx);
      if (put) return updateRecord(id, call, ctx);
      if (del) return deleteRecord(id, call, ctx);
      methodNotAllowed(call);
    }
  } else if (seg.size() == 2 && seg[0] == "me") {
    const std::string& s = seg[1];
    // Whatever is not a POST falls to read, which turns down methods other than GET.
    if (s == "lists") return post ? createRecord(Kind::List, call, ctx) : read(kListsSql);
    if (s == "tasks") return post ? createRecord(Kind::Task, call, ctx) : read(kTasksSql);
    if (s == "reminders") return post ? createRecord(Kind::Reminder, call, ctx) : read(kOwnSql[0]);
    if (s == "events") return read(kOwnSql[1]);
    if (s == "shares") return read(kSharesSql);
    if (s == "services") {
      if (post) return linkService(call, ctx, std::nullopt);
      // Services are always read whole.
      const User& user = requireUser(ctx);
      if (!get) methodNotAllowed(call);
      // The two zeros ask for rows from the start and without tombstones, whatever marker the call
      // carries.
      return collection(ctx, kOwnSql[2], user.id, 0, 0);
    }
    if (s == "friends") {
      if (!get) methodNotAllowed(call);
      return friends(call, ctx);
    }
    if (s == "settings") {
      if (get) return getSettings(call, ctx);
      if (put || post) return putSettings(call, ctx);
      methodNotAllowed(call);
    }
    if (s == "devices") {
      if (post) return registerDevice(call, ctx);
      if (del) return unregisterDevice(call, ctx);
      methodNotAllowed(call);
    }
    if (s == "avatar") {
      if (get) return avatar(call, ctx, std::nullopt);
      if (del) return removeAvatar(ctx);
      methodNotAllowed(call);
    }
    if (s == "newsletter") {
      if (!post) methodNotAllowed(call);
      return subscribeNewsletter(ctx);
    }
  } else if (seg.size() == 2 && seg[0] == "inbox" && seg[1] == "tasks") {
    return read(kInboxTasksSql);
  } else if (seg.size() == 2 && isDecimalId(seg[0])) {
    std::int64_t id = std::stoll(seg[0]);
    if (seg[1] == "avatar") {
      if (!get) methodNotAllowed(call);
      return avatar(call, ctx, id);
    }
    if (seg[1] == "tasks") {
      if (!get) methodNotAllowed(call);
      return listChildren(id, Kind::Task, call, ctx);
    }
    if (seg[1] == "shares") {
      if (post) return createShare(id, call, ctx);
      if (!get) methodNotAllowed(call);
      return listChildren(id, Kind::Share, call, ctx);
    }
  }
  // Paths that no branch matched end here, such as me/tasks/5 or an empty one.
  fail(404, "not_found", "no such resource: " + call.path);
}

}  // namespace devserver
