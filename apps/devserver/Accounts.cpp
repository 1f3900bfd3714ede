// Accounts: sign-up, login, the profile, avatars, settings, devices and friends.
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "ConnectionScope.h"
#include "Service.h"
#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

// Handles the account side of the service: the methods check the fields of a Call, read and write
// rows through db() and answer with a Reply, while a refusal leaves early through fail() or
// raiseIfAny(). Sign-up and both kinds of login take the write lock, a ConnectionScope and a
// Transaction themselves, and end in sessionReply, which issues the token and commits. The methods
// given a Context run on the connection their caller has set and leave the commit to it. Those
// that change the user edit a copy, store it with updateUser and then refresh ctx.user, which
// later operations of the same batch share.
constexpr size_t kMinPasswordLength = 6;
// Counted in bytes, not characters, and applied to the text as sent, before trimming.
constexpr size_t kMaxTextLength = 1000;

// Cuts white space at both ends and leaves it inside, so " a b " becomes "a b". A text of spaces
// alone comes out empty, which the callers then treat as blank.
std::string trimmed(std::string s) {
  // The parameter is unsigned char because std::isspace is undefined for negative values, which
  // the bytes of non-ASCII UTF-8 text can be as plain char.
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// Reads an optional text member, noting a member of another type as invalid.
std::optional<std::string> textMember(const json::object& p, const char* key, FieldErrors& errors) {
  const auto* v = p.if_contains(key);
  // An explicit null counts as absent and is no error. Callers that need the field turn the empty
  // result into "" and let their own check refuse it.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string() || v->as_string().size() > kMaxTextLength) {
    errors.add(key, "is invalid");
    return std::nullopt;
  }
  return std::string(v->as_string());
}

// Compares the eight signature bytes and asks for at least one byte after them. The rest of the
// picture is not parsed.
bool isPng(const std::string& bytes) {
  static const char kMagic[] = "\x89PNG\r\n\x1a\n";
  return bytes.size() > 8 && bytes.compare(0, 8, kMagic, 8) == 0;
}

// One answer for an unknown address, a deleted account and a wrong password, so the reply does not
// tell which of them it was.
[[noreturn]] void wrongCredentials() {
  fail(403, "access_denied.incorrect_credentials", "the e-mail address or password is wrong");
}

json::array oneMessage(const char* message) {
  return json::array{json::value(message)};
}

}  // namespace

// Splits at the first colon after the prefix, so a name may hold colons itself:
// "fake-oauth:42:Ann: B" gives the id "42" and the name "Ann: B". Without a second colon, as in
// "fake-oauth:42", the name is empty and loginWithProviderToken makes one up.
std::optional<TestIdentity> parseTestIdentity(const std::string& token) {
  static const std::string kPrefix = "fake-oauth:";
  if (token.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::string rest = token.substr(kPrefix.size());
  auto colon = rest.find(':');
  TestIdentity identity{rest.substr(0, colon),
                        colon == std::string::npos ? std::string() : rest.substr(colon + 1)};
  const auto& id = identity.accountId;
  // The id must have 1 to 64 characters, all letters or digits; it is stored as the facebookId by
  // which later logins find the account.
  if (id.empty() || id.size() > 64 ||
      !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); })) {
    return std::nullopt;
  }
  if (identity.name.size() > 200) return std::nullopt;
  return identity;
}

// The result is libsodium's text form, which carries the salt and the cost settings. Hashes made
// at either cost therefore verify without consulting the configuration, and changing the cost does
// not lock existing accounts out.
std::string Service::hashPassword(const std::string& password) const {
  const bool minimum = config_.passwordHashCost == PasswordHashCost::Minimum;
  char out[crypto_pwhash_STRBYTES];
  // The usual cause of a non-zero result is that the memory the cost setting asks for could not be
  // had, hence the exception rather than a field error.
  if (crypto_pwhash_str(
          out, password.data(), password.size(),
          minimum ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
          minimum ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

// An account with no hash, such as one first made by loginWithProviderToken, fails here whatever
// password is given. The calls that ask for the current password refuse it in the same way.
bool Service::verifyPassword(const std::optional<std::string>& hash, const std::string& password) {
  if (!hash || password.empty()) return false;
  return crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
}

// All field errors are gathered before any is raised, so one answer can name several fields. An
// address that belongs to an unregistered user is not taken: that row is updated and keeps its id.
Reply Service::signup(const Call& call) {
  const auto& p = call.params;
  FieldErrors errors;
  std::string email = lowercase(trimmed(textMember(p, "email", errors).value_or("")));
  std::string name = trimmed(textMember(p, "name", errors).value_or(""));
  std::string password = textMember(p, "password", errors).value_or("");
  std::string confirmation = textMember(p, "password_confirmation", errors).value_or("");
  const auto* testMember = p.if_contains("test");
  // Only a JSON true counts; a string or a number leaves the account an ordinary one.
  const bool test = testMember && testMember->is_bool() && testMember->as_bool();
  if (!looksLikeEmail(email)) errors.add("email", "is invalid");
  if (name.empty()) errors.add("name", "can't be blank");
  if (password.size() < kMinPasswordLength) {
    errors.add("password", "is too short (minimum is 6 characters)");
  }
  if (confirmation != password) errors.add("password_confirmation", "doesn't match password");
  errors.raiseIfAny();
  if (test && !isExampleAddress(email)) {
    fail(422, "validation_error.test_users_require_fake_email",
         "test accounts need an address in a domain reserved for examples");
  }
  // Hashed before the lock is taken, because it is slow on purpose and would hold up every other
  // writer.
  const std::string hash = hashPassword(password);

  // The order matters: the lock covers the writer's connection, the scope makes db() return that
  // connection, and the transaction needs db(), which throws when no scope is set. Destruction
  // runs the other way round, so the lock goes last.
  std::lock_guard lock(mutex_);
  ConnectionScope scope(*this);
  Transaction tx(db());
  // Looked up under the lock, so that two sign-ups with one address cannot both find it free.
  auto existing = findUserByEmail(email);
  if (existing && existing->registered) {
    fail(422, "validation_error", "email has already been taken",
         {{"email", oneMessage("has already been taken")}});
  }
  // Someone invited by this address before signing up becomes the account, shares and all.
  User user = existing.value_or(User{});
  user.email = email;
  user.name = name;
  user.passwordHash = hash;
  user.registered = true;
  user.test = test;
  user.providerType.reset();
  user.providerId.reset();
  if (existing) {
    updateUser(user);
  } else {
    insertUser(user);
  }
  // Comes after the insert or update because the event needs the user's id.
  addEvent(user.id, "system:registered", user.id, std::nullopt, std::nullopt);
  // sessionReply commits, so the account, its event and its first token are stored together or not
  // at all.
  return sessionReply(user, tx, 201);
}

// Runs in three steps: find the user in a read snapshot, verify the password with no lock held,
// then take the write lock to store a new token. A request with "oauth_access_token" goes the
// provider's way, even if it has an e-mail address and a password too.
Reply Service::login(const Call& call) {
  const auto& p = call.params;
  if (const auto* token = p.if_contains("oauth_access_token")) {
    if (!token->is_string()) wrongCredentials();
    return loginWithProviderToken(std::string(token->as_string()));
  }
  const std::string email = lowercase(trimmed(stringOr(p, "email")));
  const std::string password = stringOr(p, "password");
  std::optional<User> user;
  {
    // The block ends the snapshot before the hash is computed, so its reading connection can serve
    // other calls meanwhile. The scope is declared second and so is undone first, while the
    // snapshot still exists.
    auto snapshot = openSnapshot();
    ConnectionScope scope(*this, *snapshot);
    user = findUserByEmail(email);
  }
  // The hash is checked outside the lock: it is slow on purpose.
  if (!user || !user->registered || user->deleted ||
      !verifyPassword(user->passwordHash, password)) {
    wrongCredentials();
  }
  std::lock_guard lock(mutex_);
  ConnectionScope scope(*this);
  Transaction tx(db());
  // Read again on the writer, since the account may have been deleted or changed while the
  // password was checked without the lock.
  user = findUser(user->id);
  if (!user || user->deleted) wrongCredentials();
  return sessionReply(*user, tx);
}

// Three cases follow: an unknown id gets a new account, an invited user is turned into a
// registered one, and a registered user just gets another token with the row left alone.
Reply Service::loginWithProviderToken(const std::string& token) {
  auto identity = config_.allowTestIdentities ? parseTestIdentity(token) : std::nullopt;
  if (!identity) {
    fail(403, "access_denied.incorrect_credentials", "the provider token was not accepted");
  }
  std::lock_guard lock(mutex_);
  ConnectionScope scope(*this);
  Transaction tx(db());
  auto user = findUserByFacebookId(identity->accountId);
  // Worked out before the branches below, which set registered and would hide that the account is
  // new.
  const bool isNew = !user || !user->registered;
  if (!user) {
    User u;
    u.facebookId = identity->accountId;
    u.name = identity->name.empty() ? "Test user " + identity->accountId : identity->name;
    u.registered = true;
    u.test = true;
    insertUser(u);
    user = u;
  } else if (!user->registered) {
    // Invited by this provider account before: the account takes the invited user over.
    user->registered = true;
    user->test = true;
    user->providerType.reset();
    user->providerId.reset();
    if (!identity->name.empty()) user->name = identity->name;
    // A name known from the invitation is kept when the token brings none. With neither,
    // "fake-oauth:42" gives "Test user 42".
    if (!user->name) user->name = "Test user " + identity->accountId;
    updateUser(*user);
  }
  if (isNew) addEvent(user->id, "system:registered", user->id, std::nullopt, std::nullopt);
  return sessionReply(*user, tx);
}

// Neither call tells whether an account exists for the address: both answer alike.
Reply Service::sessionReply(const User& user, Transaction& tx, int status) {
  json::object body = userJSON(user, true);
  body["token"] = issueToken(user.id);
  // Service::commit also writes the sequence counter to the meta table, so a bare tx.commit() here
  // would leave the stored counter behind the rows. The reply is built after it, once the token is
  // stored.
  commit(tx);
  return jsonReply(status, body);
}

Reply Service::userReply(const User& user, bool self) {
  return jsonReply(200, userJSON(user, self));
}

// Looks at the form of the address and does no lookup, so a known and an unknown address take the
// same path.
Reply Service::forgotPassword(const Call& call) {
  if (!looksLikeEmail(trimmed(stringOr(call.params, "email")))) {
    fail(422, "validation_error.unable_to_reset_password", "a valid e-mail address is required",
         {{"email", oneMessage("is invalid")}});
  }
  return jsonReply(200, json::object{});
}

// A signed-in caller may leave the address out; without a user it must at least be well formed.
Reply Service::resendConfirmation(const Call& call, Context& ctx) {
  if (!ctx.user && !looksLikeEmail(trimmed(stringOr(call.params, "email")))) {
    fail(422, "validation_error", "a valid e-mail address is required",
         {{"email", oneMessage("is invalid")}});
  }
  return jsonReply(200, json::object{});
}

Reply Service::getMe(Context& ctx) {
  const User& user = requireUser(ctx);
  Reply r = userReply(user, true);
  r.headers.emplace_back("X-FH-Timestamp", currentMarker());
  return r;
}

// Changes are collected in a copy of the user and stored by one updateUser after all fields have
// passed. Name, e-mail address, password and avatar are independent, and a field that is not sent
// stays as it is.
Reply Service::updateMe(const Call& call, Context& ctx) {
  User user = requireUser(ctx);
  const auto& p = call.params;
  FieldErrors errors;
  if (p.contains("name")) {
    std::string name = trimmed(textMember(p, "name", errors).value_or(""));
    if (name.empty()) {
      errors.add("name", "can't be blank");
    } else {
      user.name = name;
    }
  }
  const bool changesEmail = p.contains("email");
  const bool changesPassword = p.contains("password");
  if (changesEmail || changesPassword) {
    const auto* auth = p.if_contains("auth");
    // A missing or wrong current password ends the call at once instead of joining the field
    // errors, so nothing is said about the new values until the caller has proved who they are.
    if (!auth || !auth->is_string() || auth->as_string().empty()) {
      fail(403, "unauthorized.action_requires_reauthentication",
           "changing the e-mail address or password needs the current password in \"auth\"");
    }
    if (!verifyPassword(user.passwordHash, std::string(auth->as_string()))) {
      fail(403, "access_denied.incorrect_credentials", "the current password is wrong");
    }
  }
  if (changesEmail) {
    std::string email = lowercase(trimmed(textMember(p, "email", errors).value_or("")));
    // Only a well-formed address is looked up. The user's own address is accepted again, but
    // another holder blocks it even if that is an invited user who never registered; signup, in
    // contrast, takes such a row over.
    auto holder = looksLikeEmail(email) ? findUserByEmail(email) : std::nullopt;
    if (!looksLikeEmail(email)) {
      errors.add("email", "is invalid");
    } else if (holder && holder->id != user.id) {
      errors.add("email", "has already been taken");
    } else if (user.email != email) {
      user.email = email;
      // Reached only when the address really differs. Sending the current one again keeps the
      // confirmation.
      user.emailConfirmed = false;
    }
  }
  if (changesPassword) {
    std::string password = textMember(p, "password", errors).value_or("");
    std::string confirmation = textMember(p, "password_confirmation", errors).value_or("");
    if (password.size() < kMinPasswordLength) {
      errors.add("password", "is too short (minimum is 6 characters)");
    } else if (confirmation != password) {
      errors.add("password_confirmation", "doesn't match password");
    } else {
      user.passwordHash = hashPassword(password);
    }
  }
  if (call.avatar) {
    if (!isPng(call.avatar->bytes)) {
      errors.add("avatar", "must be a PNG image");
    } else {
      auto q = db().prepare(
          "INSERT INTO avatars(user_id, png) VALUES(?1, ?2) "
          "ON CONFLICT(user_id) DO UPDATE SET png = excluded.png");
      q->bind(1, user.id).bindBlob(2, call.avatar->bytes).run();
      // Every upload makes a new key, so a key handed out for the earlier picture no longer opens
      // this one in avatar().
      user.avatarKey = randomHex(16);
    }
  }
  errors.raiseIfAny();
  updateUser(user);
  if (changesPassword) {
    // A new password ends every other session of the account: whoever learnt the old one (or a
    // token made with it) is out. The session that made the change keeps its token.
    db().prepare("DELETE FROM tokens WHERE user_id = ?1 AND digest <> ?2")
        ->bind(1, user.id)
        .bind(2, ctx.tokenDigest)
        .run();
  }
  // A batch passes one Context through its writing operations; without this the next one would
  // start from the old user and write the old values back.
  ctx.user = user;
  return userReply(user, true);
}

// The password may come in the query or in the body, and the query wins when both are present.
// Deletion goes from the user's own lists to the shares they received and then to whatever other
// records they own.
Reply Service::deleteMe(const Call& call, Context& ctx) {
  User user = requireUser(ctx);
  std::string password =
      call.query.count("password") ? call.query.at("password") : stringOr(call.params, "password");
  if (!verifyPassword(user.passwordHash, password)) {
    fail(403, "access_denied.incorrect_credentials", "the password is wrong");
  }
  for (auto& list : selectRows(DEVSERVER_ROW_SELECT
                               "r.kind = 'list' AND r.user_id = ?1 AND r.deleted_at IS NULL",
                               user.id)) {
    deleteCascade(list);
  }
  for (auto& share : selectRows(DEVSERVER_ROW_SELECT
                                "r.kind = 'share' AND r.recipient_id = ?1 AND r.deleted_at IS NULL",
                                user.id)) {
    markDeleted(share);
  }
  // Tasks that sit in a list are left out: those in the user's own lists went with the lists, and
  // those in other people's lists stay there for the others.
  for (auto& row : selectRows(DEVSERVER_ROW_SELECT "r.user_id = ?1 AND r.deleted_at IS NULL AND "
                                                   "(r.kind <> 'task' OR r.list_id IS NULL)",
                              user.id)) {
    // The rows were selected before the loop began, and one deleteCascade may already have removed
    // a later one. Reading each again keeps it from being deleted twice.
    if (auto fresh = findRecord(row.id); fresh && !fresh->deletedAt) deleteCascade(*fresh);
  }
  for (const char* sql :
       {"DELETE FROM settings WHERE user_id = ?1", "DELETE FROM tokens WHERE user_id = ?1",
        "DELETE FROM avatars WHERE user_id = ?1"}) {
    db().prepare(sql)->bind(1, user.id).run();
  }
  // The row stays, so that records of other people keep naming a user, but nothing about the
  // person is kept and the address is free again.
  user.deleted = true;
  user.registered = false;
  user.email.reset();
  user.passwordHash.reset();
  // With the provider id gone from this row, a later login with the same provider account finds no
  // user and starts a new one.
  user.facebookId.reset();
  user.avatarKey.reset();
  user.providerType.reset();
  user.providerId.reset();
  updateUser(user);
  // Later operations of the same batch must not go on as the deleted user.
  ctx.user.reset();
  return jsonReply(200, json::object{});
}

// Access is granted to the user, to anyone whose friendSequences holds the user, or to a holder of
// the current avatar key. The key works without a session, so a plain picture request can carry
// it.
Reply Service::avatar(const Call& call, Context& ctx, std::optional<std::int64_t> userId) {
  if (auto it = call.query.find("size"); it != call.query.end()) {
    if (!isDecimalId(it->second) || std::stoll(it->second) > 4096) {
      fail(400, "bad_request", "\"size\" must be a whole number from 1 to 4096");
    }
  }
  // Without an id the call means the caller's own avatar and needs a session, whatever key is
  // sent.
  const std::int64_t target = userId ? *userId : requireUser(ctx).id;
  auto user = findUser(target);
  bool allowed = false;
  if (user && !user->deleted) {
    if (ctx.user) allowed = ctx.user->id == target || friendSequences(ctx.user->id).count(target);
    auto key = call.query.find("key");
    if (!allowed && key != call.query.end() && user->avatarKey) {
      allowed = secretsEqual(key->second, *user->avatarKey);
    }
  }
  if (!allowed) {
    // With neither a session nor a key the answer is 401 for any id. Otherwise a missing, a
    // deleted and a forbidden user all give the same 404, so the answer does not reveal which ids
    // exist.
    if (!ctx.user && call.query.find("key") == call.query.end()) {
      fail(401, "unauthorized", "a valid bearer token is required");
    }
    fail(404, "not_found", "no such user");
  }
  auto q = db().prepare("SELECT png FROM avatars WHERE user_id = ?1");
  q->bind(1, target);
  if (!q->step()) fail(404, "not_found", "the user has no avatar");
  Reply r;
  // A content type also marks the reply as binary: a batch answers 400 in place of any reply that
  // sets one.
  r.contentType = "image/png";
  // The bytes go out as they were uploaded, whatever size was asked for.
  r.rawBody = q->blob(0);
  return r;
}

Reply Service::removeAvatar(Context& ctx) {
  User user = requireUser(ctx);
  db().prepare("DELETE FROM avatars WHERE user_id = ?1")->bind(1, user.id).run();
  // With no key on the user, avatar() accepts none, so links with the old key end as well.
  user.avatarKey.reset();
  updateUser(user);
  ctx.user = user;
  return userReply(user, true);
}

Reply Service::subscribeNewsletter(Context& ctx) {
  User user = requireUser(ctx);
  user.newsletter = true;
  updateUser(user);
  ctx.user = user;
  return userReply(user, true);
}

// Maps each user that userId may see to the highest sequence number of a share that connects them.
// The shares are those userId sent or received and those in the lists LIVE_LISTS selects. For
// example, an accepted share from 1 to 2 with number 7 and an open invitation from 1 to user 5
// with number 9 give user 5, if both are selected, the map {1: 9, 2: 7}.
std::map<std::int64_t, std::int64_t> Service::friendSequences(std::int64_t userId) {
  auto q = db().prepare(
      "SELECT r.user_id, r.recipient_id, r.seq, r.accepted_at IS NOT NULL FROM records r "
      "WHERE r.kind = 'share' AND r.deleted_at IS NULL AND (r.user_id = ?1 OR "
      "r.recipient_id = ?1 OR r.list_id IN (" LIVE_LISTS "))");
  q->bind(1, userId);
  std::map<std::int64_t, std::int64_t> out;
  auto add = [&](std::int64_t id, std::int64_t seq) {
    if (id == userId) return;
    // A new entry starts at 0, so the first share sets it and later ones can only raise it; the
    // order of the rows does not matter.
    auto& latest = out[id];
    latest = std::max(latest, seq);
  };
  while (q->step()) {
    const std::int64_t seq = q->int64(2);
    if (q->int64(3) != 0) {
      add(q->int64(0), seq);
      if (!q->isNull(1)) add(q->int64(1), seq);
    } else if (!q->isNull(1) && q->int64(1) == userId) {
      // An invitation shows its recipient who sent it, and nobody the recipient.
      add(q->int64(0), seq);
    }
  }
  return out;
}

Reply Service::friends(const Call& call, Context& ctx) {
  const User& me = requireUser(ctx);
  auto since = sinceMarker(call);
  json::array users;
  for (auto [id, shareSeq] : friendSequences(me.id)) {
    auto user = findUser(id);
    if (!user || user->deleted) continue;
    // A user is sent again if either their own row or a share with them is newer than the marker.
    // With a marker of 50, a user at 40 and a share at 55 are sent, while 40 and 50 are skipped.
    if (since && std::max(user->seq, shareSeq) <= *since) continue;
    users.emplace_back(userJSON(*user, false));
  }
  Reply r = jsonReply(200, users);
  r.headers.emplace_back("X-FH-Timestamp", currentMarker());
  return r;
}

Reply Service::getSettings(const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  Reply r = jsonReply(200, settingsJSON(user.id, sinceMarker(call)));
  r.headers.emplace_back("X-FH-Timestamp", currentMarker());
  return r;
}

// Every member of the body is a setting of its own. All are checked before the first is written,
// so one bad member keeps the whole request from storing anything.
Reply Service::putSettings(const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  FieldErrors errors;
  // Fields that may come along with the settings but are not settings; they are passed over
  // without an error.
  static const char* kIgnored[] = {"id",         "local_identifier", "clientID", "created_at",
                                   "updated_at", "deleted_at",       "locale",   "since"};
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& member : call.params) {
    const std::string key(member.key());
    const json::value& value = member.value();
    if (std::any_of(std::begin(kIgnored), std::end(kIgnored),
                    [&](const char* k) { return key == k; })) {
      continue;
    }
    if (key.empty() || key.size() > 100 || value.is_object() || value.is_array() ||
        (value.is_string() && value.as_string().size() > kMaxTextLength)) {
      errors.add(std::string(key), "is invalid");
      continue;
    }
    // Stored as JSON text, which keeps the type: the string "true" retains its quotes and stays
    // distinct from the boolean true.
    values.emplace_back(std::string(key), json::serialize(value));
  }
  errors.raiseIfAny();
  for (const auto& [key, value] : values) {
    auto q = db().prepare(
        "INSERT INTO settings(user_id, key, value, seq) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(user_id, key) DO UPDATE SET value = excluded.value, seq = excluded.seq");
    // Each setting takes a sequence number of its own, also when it overwrites an old value, so
    // that a change can be told from what came before a marker.
    q->bind(1, user.id).bind(2, key).bind(3, value).bind(4, nextSeq()).run();
  }
  return jsonReply(200, settingsJSON(user.id, std::nullopt));
}

// A device with a known udid is updated and answered with 200; otherwise a new record is made and
// answered with 201. One sent with only a push token has nothing to be matched by and always
// becomes a new record.
Reply Service::registerDevice(const Call& call, Context& ctx) {
  const User& user = requireUser(ctx);
  FieldErrors errors;
  json::object data;
  for (const char* key : {"name", "udid", "push_token", "application_key", "platform"}) {
    if (auto v = textMember(call.params, key, errors)) data[key] = *v;
  }
  if (!data.contains("udid") && !data.contains("push_token")) {
    errors.add("udid", "can't be blank");
  }
  errors.raiseIfAny();
  for (auto& device : selectRows(DEVSERVER_ROW_SELECT
                                 "r.kind = 'device' AND r.user_id = ?1 AND r.deleted_at IS NULL",
                                 user.id)) {
    if (data.contains("udid") && device.data.contains("udid") &&
        device.data.at("udid") == data.at("udid")) {
      // Replaces the whole record and does not merge: a platform sent the first time is gone if
      // the second call leaves it out.
      device.data = data;
      updateRecord(device);
      return recordReply(200, device, ctx);
    }
  }
  Row device;
  device.kind = Kind::Device;
  device.userId = user.id;
  device.data = std::move(data);
  insertRecord(device);
  return recordReply(201, device, ctx);
}

Reply Service::unregisterDevice(const Call& call, Context& ctx) {
  // The query comes before the body, and an empty value counts as missing. Whatever this returns
  // is therefore never an empty string, which the comparisons below and unregisterProvenDevice
  // rely on.
  auto param = [&](const char* key) -> std::optional<std::string> {
    if (auto it = call.query.find(key); it != call.query.end() && !it->second.empty()) {
      return it->second;
    }
    std::string v = stringOr(call.params, key);
    return v.empty() ? std::nullopt : std::optional(v);
  };
  auto udid = param("udid"), pushToken = param("push_token"), appKey = param("application_key");
  // The client unregisters without a token (its session may be over by then). The push token
  // is known only to the installation and the push service, so the three parts together prove
  // the installation; anything less, or a token that is sent but not valid, is refused as before.
  if (!ctx.user && call.bearerToken.empty() && udid && pushToken && appKey)
    return unregisterProvenDevice(*udid, *pushToken, *appKey);
  const User& user = requireUser(ctx);
  if (!udid && !pushToken) {
    fail(422, "validation_error", "\"udid\" or \"push_token\" is required",
         {{"udid", oneMessage("can't be blank")}});
  }
  int removed = 0;
  for (auto& device : selectRows(DEVSERVER_ROW_SELECT
                                 "r.kind = 'device' AND r.user_id = ?1 AND r.deleted_at IS NULL",
                                 user.id)) {
    auto has = [&](const char* key, const std::optional<std::string>& v) {
      return v && stringOr(device.data, key) == *v;
    };
    // The udid alone is enough; a push token must also agree with the application key when one is
    // sent. Either match removes a device, so one call can remove several.
    if (has("udid", udid) ||
        (has("push_token", pushToken) && (!appKey || has("application_key", appKey)))) {
      markDeleted(device);
      ++removed;
    }
  }
  if (removed == 0) fail(404, "not_found", "no such device");
  return jsonReply(200, json::object{{"removed", removed}});
}

// The condition names no user, so the matching devices may belong to any account, and all of them
// are removed. All three arguments must be non-empty, or a record that lacks a field could match.
Reply Service::unregisterProvenDevice(const std::string& udid, const std::string& pushToken,
                                      const std::string& appKey) {
  int removed = 0;
  for (auto& device :
       selectRows(DEVSERVER_ROW_SELECT "r.kind = 'device' AND r.deleted_at IS NULL", 0)) {
    if (stringOr(device.data, "udid") == udid && stringOr(device.data, "push_token") == pushToken &&
        stringOr(device.data, "application_key") == appKey) {
      markDeleted(device);
      ++removed;
    }
  }
  // The same answer as for any call without a token, so a guess learns nothing.
  if (removed == 0) fail(401, "unauthorized", "a valid bearer token is required");
  return jsonReply(200, json::object{{"removed", removed}});
}

}  // namespace devserver
