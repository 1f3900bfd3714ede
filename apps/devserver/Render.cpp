// The JSON forms of users and records, as the engine reads them.
#include "Service.h"
#include "ServiceInternal.h"

namespace devserver {

namespace {

json::value idOrNull(const std::optional<std::int64_t>& id) {
  return id ? json::value(idText(*id)) : json::value(nullptr);
}

json::value textOrNull(const std::optional<std::string>& s) {
  return s ? json::value(*s) : json::value(nullptr);
}

json::value dataOr(const json::object& data, const char* key) {
  const auto* v = data.if_contains(key);
  return v ? *v : json::value(nullptr);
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

json::object Service::userJSONById(std::optional<std::int64_t> id) {
  if (!id) return {};
  auto user = findUser(*id);
  if (!user) return {{"id", idText(*id)}};
  return userJSON(*user, false);
}

json::object Service::recordJSON(const Row& r, const Context& ctx) {
  json::object o;
  o["id"] = idText(r.id);
  const bool creator = ctx.user && ctx.user->id == r.userId;
  if (creator && r.localIdentifier) o["local_identifier"] = *r.localIdentifier;
  switch (r.kind) {
    case Kind::List:
      o["title"] = dataOr(r.data, "title");
      o["position"] = dataOr(r.data, "position");
      o["prepopulated"] = r.data.contains("prepopulated") ? r.data.at("prepopulated") : false;
      o["owner_id"] = idText(r.userId);
      break;
    case Kind::Task: {
      for (const char* key : {"title", "position", "note", "due_date", "completed_at",
                              "recurrence_type", "recurrence_count", "assignee_id"}) {
        o[key] = dataOr(r.data, key);
      }
      o["starred"] = r.data.contains("starred") ? r.data.at("starred") : false;
      o["list_id"] = r.listId ? json::value(idText(*r.listId)) : json::value("inbox");
      o["parent_id"] = idOrNull(r.refId);
      o["user_id"] = idText(r.userId);
      o["created_by_id"] = idText(r.userId);
      break;
    }
    case Kind::Reminder:
      o["date"] = dataOr(r.data, "date");
      o["task_id"] = idOrNull(r.refId);
      o["user_id"] = idText(r.userId);
      break;
    case Kind::Share:
      o["resource_id"] = idOrNull(r.listId);
      o["resource_type"] = "List";
      o["sender"] = userJSONById(r.userId);
      o["recipient"] = userJSONById(r.recipientId);
      o["accepted_at"] = textOrNull(r.acceptedAt);
      o["minisite_url"] = nullptr;
      break;
    case Kind::Event:
      return eventJSON(r, ctx);
    case Kind::Service:
      for (const char* key : {"provider_id", "provider_type", "username"}) {
        o[key] = dataOr(r.data, key);
      }
      o["user_id"] = idText(r.userId);
      break;
    case Kind::Device:
      for (const char* key : {"name", "udid", "platform", "push_token", "application_key"}) {
        o[key] = dataOr(r.data, key);
      }
      break;
  }
  o["created_at"] = r.createdAt;
  o["updated_at"] = r.updatedAt;
  o["deleted_at"] = textOrNull(r.deletedAt);
  return o;
}

json::array Service::rowsJSON(const std::vector<Row>& rows, const Context& ctx) {
  json::array a;
  a.reserve(rows.size());
  for (const auto& r : rows) a.emplace_back(recordJSON(r, ctx));
  return a;
}

json::object Service::settingsJSON(std::int64_t userId, std::optional<std::int64_t> since) {
  auto q =
      db_.prepare("SELECT key, value FROM settings WHERE user_id = ?1 AND seq > ?2 ORDER BY key");
  q->bind(1, userId).bind(2, since.value_or(0));
  json::object o;
  while (q->step()) {
    json::value v = json::parse(q->text(1));
    // A removed setting stays as null so that incremental reads can report it.
    if (v.is_null() && !since) continue;
    o[q->text(0)] = std::move(v);
  }
  return o;
}

}  // namespace devserver
