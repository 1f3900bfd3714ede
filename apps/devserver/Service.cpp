// The service's entry point: authentication, transactions, the batch call and routing.
#include "Service.h"

#include <sodium.h>

#include <httplib.h>

#include <algorithm>

#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

// Reads take ?1 user, ?2 the marker's sequence number (0 for a full read), ?3 whether
// tombstones are wanted (only by incremental reads).
#define CHANGED " AND r.seq > ?2 AND (?3 OR r.deleted_at IS NULL)"

constexpr const char* kListsSql =
    DEVSERVER_ROW_SELECT "r.kind = 'list'" CHANGED " AND r.id IN (" LISTS_SEEN ") ORDER BY r.seq";

constexpr const char* kTasksSql = DEVSERVER_ROW_SELECT
    "r.kind = 'task' AND r.user_id = ?1 AND r.list_id IS NULL" CHANGED
    " UNION ALL " DEVSERVER_ROW_SELECT "r.kind = 'task' AND r.list_id IN (" LISTS_SEEN ")" CHANGED
    " UNION ALL " DEPARTED_TASKS " ORDER BY 13";

constexpr const char* kInboxTasksSql =
    DEVSERVER_ROW_SELECT "r.kind = 'task' AND r.user_id = ?1 AND r.list_id IS NULL" CHANGED
                         " UNION ALL " DEPARTED_TASKS " AND d.list_id IS NULL ORDER BY 13";

constexpr const char* kOwnSql[] = {
    DEVSERVER_ROW_SELECT "r.kind = 'reminder' AND r.user_id = ?1" CHANGED " ORDER BY r.seq",
    DEVSERVER_ROW_SELECT "r.kind = 'event' AND r.user_id = ?1" CHANGED " ORDER BY r.seq",
    DEVSERVER_ROW_SELECT "r.kind = 'service' AND r.user_id = ?1" CHANGED " ORDER BY r.seq",
};

constexpr const char* kSharesSql = DEVSERVER_ROW_SELECT
    "r.kind = 'share' AND r.user_id = ?1" CHANGED " UNION " DEVSERVER_ROW_SELECT
    "r.kind = 'share' AND r.recipient_id = ?1" CHANGED " UNION " DEVSERVER_ROW_SELECT
    "r.kind = 'share' AND r.list_id IN (" LISTS_SEEN ")" CHANGED " ORDER BY 13";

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

Reply errorReply(int status, const std::string& type, const std::string& message,
                 json::object fields) {
  json::object errors = std::move(fields);
  errors["type"] = type;
  errors["message"] = message;
  Reply r;
  r.status = status;
  r.body = json::object{{"errors", std::move(errors)}};
  return r;
}

Service::Service(const std::string& dbPath, Config config)
    : config_(std::move(config)), db_(dbPath) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  Transaction tx(db_);
  createSchema();
  tx.commit();
}

Service::~Service() = default;

void Service::setBaseURL(const std::string& url) {
  std::lock_guard lock(mutex_);
  baseURL_ = url;
}

const Service::User& Service::requireUser(const Context& ctx) {
  if (!ctx.user) fail(401, "unauthorized", "a valid bearer token is required");
  return *ctx.user;
}

Reply Service::handle(const Call& call) {
  try {
    if (call.path == "signup" || call.path == "login") {
      if (call.method != "POST") methodNotAllowed(call);
      return call.path == "signup" ? signup(call) : login(call);
    }
    if (call.path == "batch") {
      if (call.method != "POST") methodNotAllowed(call);
      return handleBatch(call);
    }
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Context ctx;
    ctx.user = findUserByToken(call.bearerToken);
    Reply reply = handleLocked(call, ctx);
    if (reply.status < 400) tx.commit();
    return reply;
  } catch (const ApiError& e) {
    return errorReply(e.status, e.type, e.message, e.fields);
  } catch (const std::exception& e) {
    return errorReply(500, "unknown_error", e.what());
  }
}

Reply Service::handleLocked(const Call& call, Context& ctx) {
  try {
    ctx.locale =
        call.query.count("locale") ? call.query.at("locale") : stringOr(call.params, "locale");
    return dispatch(call, ctx);
  } catch (const ApiError& e) {
    return errorReply(e.status, e.type, e.message, e.fields);
  } catch (const DatabaseError& e) {
    return errorReply(500, "unknown_error", e.what());
  }
}

Reply Service::handleBatch(const Call& call) {
  const auto* ops = call.params.if_contains("ops");
  if (!ops || !ops->is_array()) fail(400, "bad_request", "\"ops\" must be an array");
  if (ops->as_array().size() > kMaxBatchOperations) {
    fail(400, "bad_request",
         "a batch holds at most " + std::to_string(kMaxBatchOperations) + " operations");
  }
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Context ctx;
  ctx.user = findUserByToken(call.bearerToken);
  requireUser(ctx);
  json::array results;
  for (const auto& op : ops->as_array()) {
    Reply r;
    const json::object* o = op.if_object();
    const json::value* method = o ? o->if_contains("method") : nullptr;
    const json::value* url = o ? o->if_contains("url") : nullptr;
    if (!method || !method->is_string() || !url || !url->is_string()) {
      r = errorReply(400, "bad_request", "an operation needs a \"method\" and a \"url\"");
    } else if (config_.batchOperationFault && config_.batchOperationFault()) {
      r = errorReply(500, "chaos_monkey", "injected fault");
    } else {
      Call sub;
      sub.method = std::string(method->as_string());
      std::transform(sub.method.begin(), sub.method.end(), sub.method.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      std::string target(url->as_string());
      if (auto q = target.find('?'); q != std::string::npos) {
        httplib::Params query;
        httplib::detail::parse_query_text(target.substr(q + 1), query);
        for (auto& [k, v] : query) sub.query.emplace(k, v);
        target.resize(q);
      }
      sub.path = target.substr(std::min(target.find_first_not_of('/'), target.size()));
      if (const auto* p = o->if_contains("params"); p && p->is_object())
        sub.params = p->as_object();
      sub.bearerToken = call.bearerToken;
      if (sub.path == "batch" || sub.path == "signup" || sub.path == "login") {
        r = errorReply(400, "bad_request", "\"" + sub.path + "\" is not available in a batch");
      } else {
        Savepoint savepoint(db_);
        r = handleLocked(sub, ctx);
        if (!r.contentType.empty()) {
          r = errorReply(400, "bad_request", "binary answers are not available in a batch");
        } else if (r.status < 400) {
          savepoint.release();
        }
      }
    }
    json::object result{{"status", r.status}, {"body", std::move(r.body)}};
    if (!r.headers.empty()) {
      json::object headers;
      for (auto& [k, v] : r.headers) headers[k] = v;
      result["headers"] = std::move(headers);
    }
    results.emplace_back(std::move(result));
  }
  tx.commit();
  Reply reply;
  reply.body = json::object{{"results", std::move(results)}};
  return reply;
}

Reply Service::collection(const Call&, Context& ctx, std::vector<Row> rows) {
  Reply r;
  r.body = rowsJSON(rows, ctx);
  r.headers.emplace_back("X-FH-Timestamp", currentMarker());
  return r;
}

Reply Service::dispatch(const Call& call, Context& ctx) {
  const auto seg = segments(call.path);
  const std::string& m = call.method;
  const bool get = m == "GET", post = m == "POST", del = m == "DELETE";
  const bool put = m == "PUT" || m == "PATCH";
  auto read = [&](const char* sql) {
    const User& user = requireUser(ctx);
    if (!get) methodNotAllowed(call);
    auto since = sinceMarker(call);
    return collection(call, ctx, selectRows(sql, user.id, since.value_or(0), since.has_value()));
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
      return collection(call, ctx, selectRows(kOwnSql[2], user.id, 0, 0));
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
  fail(404, "not_found", "no such resource: " + call.path);
}

}  // namespace devserver
