// Sharing lists and the activity events it writes.
#include "Service.h"
#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

// The trigger is the key stored with an event. The wording is looked up at reading time, so a
// reader who changes language also sees old events in the new one.
struct EventTemplate {
  const char* trigger;
  const char* english;
  const char* german;
};

// "{actor}" and "{list}" are replaced by names and become links.
constexpr EventTemplate kTemplates[] = {
    {"system:registered", "Welcome to Quillo, {actor}!", "Willkommen bei Quillo, {actor}!"},
    {"share:created", "{actor} shared the list {list} with you.",
     "{actor} hat die Liste {list} mit dir geteilt."},
    {"share:accepted", "{actor} accepted your invitation to {list}.",
     "{actor} hat deine Einladung zu {list} angenommen."},
    {"share:deleted", "{actor} stopped sharing {list}.",
     "{actor} hat die Freigabe von {list} beendet."},
};

}  // namespace

std::string Service::userDisplayName(const User& user) {
  if (user.name && !user.name->empty()) return *user.name;
  if (user.email) return *user.email;
  return user.providerId.value_or("someone");
}

// Has to run inside the writer, since insertUser and insertRecord draw identifiers from nextId,
// which throws elsewhere. The caller's role is settled before the recipient is looked at.
Reply Service::createShare(std::int64_t listId, const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  auto list = findRecord(listId);
  if (!list || list->kind != Kind::List || list->deletedAt) fail(404, "not_found", "no such list");
  auto role = listRole(user.id, *list);
  // A member gets an answer of its own; Pending, Former and None are left to accessFailure.
  if (role == ListRole::Member) {
    fail(403, "access_denied.not_the_owner", "only the owner can share a list");
  }
  if (role != ListRole::Owner) accessFailure(user.id, *list);

  // A missing recipient and one that is not an object both end as a null pointer here, leave both
  // identifiers empty and so reach the 422 of the last branch.
  const auto* recipientMember = call.params.if_contains("recipient");
  const json::object* recipient = recipientMember ? recipientMember->if_object() : nullptr;
  // Two spellings are kept: the lowercase one finds the user, the typed one goes into the share.
  // If both an email and a facebook identifier are given, the email wins.
  const std::string typedEmail = recipient ? stringOr(*recipient, "email") : "";
  std::string email = lowercase(typedEmail);
  std::string facebook = recipient ? stringOr(*recipient, "facebook") : "";
  std::optional<User> other;
  bool otherIsTest = false;
  bool checkTestRule = true;
  if (!email.empty()) {
    if (!looksLikeEmail(email)) {
      fail(422, "validation_error.unable_to_share", "the recipient's address is invalid",
           {{"email", json::array{"is invalid"}}});
    }
    other = findUserByEmail(email);
    if (!other) {
      // Someone without an account: a provider user stands in until they sign up.
      User invited;
      invited.email = email;
      invited.providerType = "email";
      invited.providerId = email;
      invited.test = isExampleAddress(email);
      insertUser(invited);
      // Copied after insertUser, so that other carries the id assigned there; the share and the
      // event below refer to it.
      other = invited;
    }
    otherIsTest = other->registered ? other->test : isExampleAddress(email);
  } else if (!facebook.empty() && parseTestIdentity("fake-oauth:" + facebook)) {
    // Only identifiers that parseTestIdentity accepts get this far; others fall through to the 422
    // below.
    other = findUserByFacebookId(facebook);
    if (!other) {
      User invited;
      invited.facebookId = facebook;
      invited.providerType = "facebook";
      invited.providerId = facebook;
      insertUser(invited);
      other = invited;
    }
    otherIsTest = other->test;
    checkTestRule = other->registered;
  } else {
    fail(422, "validation_error.unable_to_share",
         "a recipient needs an \"email\" or a \"facebook\" identifier");
  }
  // Comparing ids after the lookup catches the owner under either kind of identifier and in any
  // letter case of the address.
  if (other->id == user.id) {
    fail(422, "validation_error.unable_to_share", "a list cannot be shared with its owner");
  }
  // This check and the next keep the two worlds apart in both directions: test accounts reach only
  // test recipients, real accounts only real ones.
  if (checkTestRule && user.test && !otherIsTest) {
    fail(403, "access_denied.cannot_share_with_real_users",
         "test accounts can share only with test accounts");
  }
  if (checkTestRule && !user.test && otherIsTest) {
    fail(403, "access_denied.cannot_share_with_test_users",
         "real accounts cannot share with test accounts");
  }
  // A pending share blocks a second one just as an accepted one does. An ended share does not: a
  // new row is added, and listRole goes by the newest.
  if (!selectRows(DEVSERVER_ROW_SELECT
                  "r.kind = 'share' AND r.recipient_id = ?1 AND r.list_id = ?2 AND "
                  "r.deleted_at IS NULL",
                  other->id, listId)
           .empty()) {
    fail(422, "validation_error.unable_to_share", "the list is shared with this person already");
  }
  Row share;
  share.kind = Kind::Share;
  share.userId = user.id;
  share.listId = listId;
  share.recipientId = other->id;
  // What the sharer gave is all the share shows of the recipient until they accept.
  if (!email.empty()) {
    share.data["email"] = typedEmail;
  } else {
    share.data["facebook"] = facebook;
  }
  // Must come before addEvent, because insertRecord assigns the share.id that the event points to.
  insertRecord(share);
  addEvent(other->id, "share:created", user.id, share.id, listId);
  return recordReply(201, share, ctx);
}

// Only accepted_at is acted on. If it is absent or null the share stays as it is and is sent back
// with 200, so an acceptance cannot be withdrawn this way.
Reply Service::updateShare(Row& share, const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  if (const auto* accepted = call.params.if_contains("accepted_at");
      accepted && !accepted->is_null()) {
    if (share.recipientId != user.id) {
      fail(403, "access_denied.only_recipient_can_accept_share",
           "only the recipient can accept a share");
    }
    // The time sent must parse, but its value is not stored.
    if (!accepted->is_string() || !parseTime(accepted->as_string())) {
      fail(422, "validation_error", "accepted_at is not a valid time stamp",
           {{"accepted_at", json::array{"is invalid"}}});
    }
    // Accepting again changes nothing: the first time stays, no sequence number is used and the
    // sharer gets no second event.
    if (!share.acceptedAt) {
      // The service's clock decides when, so that one device's clock cannot reorder history.
      share.acceptedAt = now();
      updateRecord(share);
      addEvent(share.userId, "share:accepted", user.id, share.id, share.listId);
    }
  }
  return recordReply(200, share, ctx);
}

// Either side can end a share. The owner's side is whoever made the share or whoever owns the list
// now.
Reply Service::deleteShare(Row& share, Context& ctx) {
  const User& user = requireUser(ctx);
  // findRecord also returns deleted rows, so the list's owner is still recognised after the list
  // itself was deleted.
  auto list = share.listId ? findRecord(*share.listId) : std::nullopt;
  const bool owner = share.userId == user.id || (list && list->userId == user.id);
  const bool recipient = share.recipientId == user.id;
  if (!owner && !recipient) {
    fail(403, "access_denied.not_the_owner", "only the owner or the recipient can end a share");
  }
  markDeleted(share);
  // The event goes to the other side: if user 5 shared with user 9, an end by 9 is told to 5 and
  // an end by 5 is told to 9.
  const std::int64_t other = recipient ? share.userId : share.recipientId.value_or(0);
  if (other != user.id) addEvent(other, "share:deleted", user.id, share.id, share.listId);
  return recordReply(200, share, ctx);
}

// ownerId is the user who will read the event, actorId the one who caused it. Only the trigger,
// ids and names are stored; eventJSON builds the message from them.
void Service::addEvent(std::int64_t ownerId, const std::string& trigger, std::int64_t actorId,
                       std::optional<std::int64_t> shareId, std::optional<std::int64_t> listId) {
  Row event;
  event.kind = Kind::Event;
  event.userId = ownerId;
  event.refId = shareId;
  event.listId = listId;
  event.data["trigger"] = trigger;
  event.data["actor_id"] = actorId;
  event.data["read"] = false;
  event.data["notify"] = true;
  // rfind with position 0 is a prefix test: "system:registered" passes, "share:created" does not.
  event.data["system"] = trigger.rfind("system:", 0) == 0;
  // Names as they were, for when the person or the list is gone by the time it is read.
  if (auto actor = findUser(actorId)) event.data["actor_name"] = userDisplayName(*actor);
  if (auto list = listId ? findRecord(*listId) : std::nullopt) {
    event.data["list_title"] = stringOr(list->data, "title");
  }
  insertRecord(event);
}

// Current names win while the person and the list exist; the names saved by addEvent step in once
// they are deleted or not found.
json::object Service::eventJSON(const Row& r, const Context& ctx) {
  const std::string trigger = stringOr(r.data, "trigger");
  // Only the first two letters count, so "de-AT" and "DE" both select German; any other locale
  // gets English.
  const bool german = lowercase(ctx.locale.substr(0, 2)) == "de";
  // A trigger without a template shows just the actor's name.
  std::string pattern = "{actor}";
  for (const auto& t : kTemplates) {
    if (trigger == t.trigger) pattern = german ? t.german : t.english;
  }
  std::optional<User> actor;
  if (const auto* a = r.data.if_contains("actor_id"); a && a->is_int64()) {
    actor = findUser(a->as_int64());
  }
  std::string actorName = actor && !actor->deleted ? userDisplayName(*actor)
                                                   : stringOr(r.data, "actor_name", "someone");
  std::string listTitle = stringOr(r.data, "list_title");
  if (auto list = r.listId ? findRecord(*r.listId) : std::nullopt; list && !list->deletedAt) {
    listTitle = stringOr(list->data, "title", listTitle);
  }

  // Link positions count user-perceived characters of the finished message.
  std::string message;
  json::array links;
  size_t pos = 0;
  // With "Ann" and "Food", "{actor} shared the list {list} with you." gives the links [0, 3] and
  // [20, 4]. The scan runs over the pattern and not the message, so braces inside a name or title
  // are left alone.
  while (pos < pattern.size()) {
    size_t open = pattern.find('{', pos);
    if (open == std::string::npos) {
      message += pattern.substr(pos);
      break;
    }
    message += pattern.substr(pos, open - pos);
    // Each "{" in a template needs its "}": without one, close would be npos, close + 1 would wrap
    // to 0 and the loop would start over endlessly.
    size_t close = pattern.find('}', open);
    std::string name = pattern.substr(open + 1, close - open - 1);
    const bool isActor = name == "actor";
    std::int64_t start = graphemeCount(message);
    message += isActor ? actorName : listTitle;
    // Measured as the growth of the whole message, because a name that starts with a combining
    // mark merges with the character before it.
    std::int64_t length = graphemeCount(message) - start;
    // A deleted actor keeps its id here as long as its row is found; only the name falls back to
    // the saved one.
    json::value id = isActor ? (actor ? json::value(idText(actor->id)) : json::value(nullptr))
                             : (r.listId ? json::value(idText(*r.listId)) : json::value(nullptr));
    links.emplace_back(json::object{{"substring", json::array{start, length}},
                                    {"type", isActor ? "User" : "List"},
                                    {"id", std::move(id)}});
    pos = close + 1;
  }

  json::object o;
  o["id"] = idText(r.id);
  o["message"] = message;
  o["links"] = std::move(links);
  o["trigger"] = trigger;
  o["resource_type"] = r.refId ? json::value("Share") : json::value(nullptr);
  o["resource_id"] = r.refId ? json::value(idText(*r.refId)) : json::value(nullptr);
  const bool system = r.data.contains("system") && r.data.at("system") == true;
  // System events name nobody as their cause, even though an actor is stored for the message text.
  o["triggered_by"] =
      actor && !system ? json::value(userJSON(*actor, false)) : json::value(nullptr);
  o["read"] = r.data.contains("read") ? r.data.at("read") : false;
  o["notify"] = r.data.contains("notify") ? r.data.at("notify") : true;
  o["system"] = system;
  // Identifiers only grow, so ordering by position is ordering by creation.
  o["position"] = r.id;
  o["data"] = json::object{};
  o["created_at"] = r.createdAt;
  o["updated_at"] = r.updatedAt;
  o["deleted_at"] = r.deletedAt ? json::value(*r.deletedAt) : json::value(nullptr);
  return o;
}

}  // namespace devserver
