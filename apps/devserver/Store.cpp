// Storage of the service: schema, identifiers, change sequence and row access.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "Service.h"
#include "ServiceInternal.h"
#include "Util.h"

namespace devserver {

namespace {

// The order must match the Kind enumeration, since rowFrom casts the index found here back to a
// Kind. There is no range check: k has to lie between 0 and 6.
const char* kindName(int k) {
  static const char* names[] = {"list", "task", "reminder", "share", "event", "service", "device"};
  return names[k];
}

// readUser reads these columns by position from 0 and saveUser binds them from ?1, so a change of
// order or a new column has to be made in all three places.
const char* kUserColumns =
    "id, email, name, password_hash, provider_type, provider_id, facebook_id, avatar_key, "
    "registered, test, email_confirmed, newsletter, deleted, created_at, updated_at, seq";

// The same bond holds with rowFrom and saveRecord. Statements passed to selectRows must also yield
// these columns in this order.
const char* kRowColumns =
    "id, kind, user_id, list_id, ref_id, recipient_id, accepted_at, local_identifier, data, "
    "created_at, updated_at, deleted_at, seq";

}  // namespace

// Can run on every start: existing tables are left alone, and the database id and both counters
// are restored from what is stored. It has to finish before the first nextId or nextSeq, which
// continue from those counters.
void Service::createSchema() {
  db().exec(R"sql(
    CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS users(
      id INTEGER PRIMARY KEY, email TEXT UNIQUE, name TEXT, password_hash TEXT,
      provider_type TEXT, provider_id TEXT, facebook_id TEXT UNIQUE, avatar_key TEXT,
      registered INTEGER NOT NULL, test INTEGER NOT NULL, email_confirmed INTEGER NOT NULL,
      newsletter INTEGER NOT NULL, deleted INTEGER NOT NULL,
      created_at TEXT NOT NULL, updated_at TEXT NOT NULL, seq INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS tokens(
      digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id));
    CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);
    CREATE TABLE IF NOT EXISTS avatars(
      user_id INTEGER PRIMARY KEY REFERENCES users(id), png BLOB NOT NULL);
    CREATE TABLE IF NOT EXISTS records(
      id INTEGER PRIMARY KEY, kind TEXT NOT NULL, user_id INTEGER NOT NULL,
      list_id INTEGER, ref_id INTEGER, recipient_id INTEGER, accepted_at TEXT,
      local_identifier TEXT, data TEXT NOT NULL, created_at TEXT NOT NULL,
      updated_at TEXT NOT NULL, deleted_at TEXT, seq INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS records_user ON records(kind, user_id, seq);
    CREATE INDEX IF NOT EXISTS records_list ON records(kind, list_id, seq);
    CREATE INDEX IF NOT EXISTS records_recipient ON records(recipient_id, list_id)
      WHERE recipient_id IS NOT NULL;
    CREATE INDEX IF NOT EXISTS records_ref ON records(ref_id) WHERE ref_id IS NOT NULL;
    CREATE INDEX IF NOT EXISTS records_local ON records(local_identifier)
      WHERE local_identifier IS NOT NULL;
    CREATE TABLE IF NOT EXISTS departures(
      reader_id INTEGER NOT NULL, task_id INTEGER NOT NULL, list_id INTEGER,
      user_id INTEGER NOT NULL, ref_id INTEGER, local_identifier TEXT, data TEXT NOT NULL,
      created_at TEXT NOT NULL, deleted_at TEXT NOT NULL, seq INTEGER NOT NULL,
      PRIMARY KEY(reader_id, task_id));
    CREATE INDEX IF NOT EXISTS departures_reader ON departures(reader_id, seq);
    CREATE TABLE IF NOT EXISTS settings(
      user_id INTEGER NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, seq INTEGER NOT NULL,
      PRIMARY KEY(user_id, key));
  )sql");
  {
    auto q = db().prepare("SELECT value FROM meta WHERE key = 'database_id'");
    if (q->step()) databaseId_ = q->text(0);
  }
  // Only a new database gets here. The id is 12 hex digits and holds no colon, which lets
  // sinceMarker split a marker at the first one.
  if (databaseId_.empty()) {
    databaseId_ = randomHex(6);
    auto q = db().prepare("INSERT INTO meta(key, value) VALUES('database_id', ?1)");
    q->bind(1, databaseId_).run();
  }
  // MAX over an empty table still yields one row, holding NULL, so the null test is what turns "no
  // rows" into 0.
  auto maxOf = [&](const char* sql) {
    auto q = db().prepare(sql);
    return q->step() && !q->isNull(0) ? q->int64(0) : 0;
  };
  // Users and records draw from one counter, so the larger maximum counts: with users up to 12 and
  // records up to 40, the next id is 41.
  lastId_ = std::max(maxOf("SELECT MAX(id) FROM users"), maxOf("SELECT MAX(id) FROM records"));
  // Every table with a seq column has to be listed here. If one were left out, numbers it had
  // already used could be handed out again after a restart, and clients with a newer marker would
  // miss those changes.
  lastSeq_ =
      std::max({maxOf("SELECT MAX(seq) FROM users"), maxOf("SELECT MAX(seq) FROM records"),
                maxOf("SELECT MAX(seq) FROM settings"), maxOf("SELECT MAX(seq) FROM departures")});
  // Readers take their markers from here; commit() keeps it current.
  db().prepare(
          "INSERT INTO meta(key, value) VALUES('last_seq', ?1) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      ->bind(1, lastSeq_)
      .run();
}

// Identifiers are shared by every kind of record, users included, so that "PUT 123" names one
// record whatever it is. Identifiers and sequence numbers lost to a rolled-back call leave gaps,
// which no client can tell from records it may not see.
std::int64_t Service::nextId() {
  // The counter steps before it is returned, so the first id in an empty database is 1 and 0 is
  // never handed out.
  if (!writing()) throw std::logic_error("a record made outside the writer");
  return ++lastId_;
}
std::int64_t Service::nextSeq() {
  // Inserts and updates both draw a number, so a row's seq moves forward with each save, which is
  // how a reader with a marker can tell what changed.
  if (!writing()) throw std::logic_error("a change made outside the writer");
  return ++lastSeq_;
}

// A clock set in the configuration takes the place of the system clock. Either way the result is
// in whole seconds.
std::string Service::now() {
  const std::int64_t seconds = config_.now
                                   ? config_.now()
                                   : std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
  // Outside the writer the cached text is neither read nor written, as the lock that protects it
  // is not held.
  if (!writing()) return formatTime(seconds);
  // Records saved in the same second share the text (the writer holds the lock).
  if (seconds != nowSeconds_ || nowText_.empty()) {
    nowSeconds_ = seconds;
    nowText_ = formatTime(seconds);
  }
  return nowText_;
}

namespace {

// The numbers are positions in kUserColumns, so a column inserted in the middle shifts all that
// follow. Optional fields keep NULL apart from an empty text.
template <typename U>
void readUser(Statement& s, U& u) {
  u.id = s.int64(0);
  u.email = s.optText(1);
  u.name = s.optText(2);
  u.passwordHash = s.optText(3);
  u.providerType = s.optText(4);
  u.providerId = s.optText(5);
  u.facebookId = s.optText(6);
  u.avatarKey = s.optText(7);
  u.registered = s.int64(8) != 0;
  u.test = s.int64(9) != 0;
  u.emailConfirmed = s.int64(10) != 0;
  u.newsletter = s.int64(11) != 0;
  u.deleted = s.int64(12) != 0;
  u.createdAt = s.text(13);
  u.updatedAt = s.text(14);
  u.seq = s.int64(15);
}

}  // namespace

// The column name becomes part of the SQL text, so it must be a literal from this code; only the
// value is bound. The columns used are the primary key or UNIQUE, so there is at most one match.
template <typename Value>
std::optional<Service::User> Service::findUserWhere(const char* column, const Value& value) {
  auto q =
      db().prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?1");
  q->bind(1, value);
  if (!q->step()) return std::nullopt;
  User u;
  readUser(*q, u);
  return u;
}

// Deleted users are returned too, here and in the lookups by email and facebook identifier;
// callers that care have to test the deleted flag.
std::optional<Service::User> Service::findUser(std::int64_t id) {
  return findUserWhere("id", id);
}

std::optional<Service::User> Service::findUserByEmail(const std::string& email) {
  // saveUser stores addresses in lowercase, so the search text has to be folded the same way to
  // match.
  return findUserWhere("email", lowercase(email));
}

std::optional<Service::User> Service::findUserByFacebookId(const std::string& id) {
  return findUserWhere("facebook_id", id);
}

// Unlike findUser, this treats a deleted user as not found, so their remaining tokens stop working
// without being removed.
std::optional<Service::User> Service::findUserByToken(const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::int64_t userId = 0;
  {
    auto q = db().prepare("SELECT user_id FROM tokens WHERE digest = ?1");
    // The table holds digests only, so the token is hashed again and looked up by the result.
    q->bind(1, tokenDigest(token));
    if (!q->step()) return std::nullopt;
    userId = q->int64(0);
  }
  auto user = findUser(userId);
  if (!user || user->deleted) return std::nullopt;
  return user;
}

// Fills in the caller's object as well: id, creation time, seq and update time are set on return.
void Service::insertUser(User& u) {
  u.id = nextId();
  u.createdAt = now();
  saveUser(u);
}

void Service::updateUser(User& u) {
  saveUser(u);
}

// Writes every column from u, so u should be a complete user as loaded, not a partly filled one:
// an empty optional overwrites the stored value with NULL. created_at is missing from the update
// part and so keeps its first value.
void Service::saveUser(User& u) {
  // Taken first, so that a call outside the writer throws before u or the database is touched.
  u.seq = nextSeq();
  u.updatedAt = now();
  // SQLite compares text by case unless told otherwise, so the UNIQUE rule on email covers all
  // spellings of an address only because they are folded here.
  if (u.email) u.email = lowercase(*u.email);
  // Only a clash on id turns into an update. An email or facebook_id that belongs to another user
  // breaks its UNIQUE rule and makes the statement fail.
  static const std::string sql =
      std::string("INSERT INTO users(") + kUserColumns +
      ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15, ?16) ON CONFLICT(id) DO UPDATE SET email = ?2, name = ?3, "
      "password_hash = ?4, provider_type = ?5, provider_id = ?6, "
      "facebook_id = ?7, avatar_key = ?8, registered = ?9, test = ?10, "
      "email_confirmed = ?11, newsletter = ?12, deleted = ?13, "
      "updated_at = ?15, seq = ?16";
  auto q = db().prepare(sql);
  q->bind(1, u.id)
      .bind(2, u.email)
      .bind(3, u.name)
      .bind(4, u.passwordHash)
      .bind(5, u.providerType)
      .bind(6, u.providerId)
      .bind(7, u.facebookId)
      .bind(8, u.avatarKey)
      .bind(9, std::int64_t{u.registered})
      .bind(10, std::int64_t{u.test})
      .bind(11, std::int64_t{u.emailConfirmed})
      .bind(12, std::int64_t{u.newsletter})
      .bind(13, std::int64_t{u.deleted})
      .bind(14, u.createdAt)
      .bind(15, u.updatedAt)
      .bind(16, u.seq)
      .run();
}

// 32 random bytes make a token of 64 hex digits. Only its digest is stored, so the returned text
// cannot be read back from the database later.
std::string Service::issueToken(std::int64_t userId) {
  std::string token = randomHex(32);
  auto q = db().prepare("INSERT INTO tokens(digest, user_id) VALUES(?1, ?2)");
  q->bind(1, tokenDigest(token)).bind(2, userId).run();
  return token;
}

Service::Row Service::rowFrom(Statement& s) {
  Row r;
  r.id = s.int64(0);
  const std::string_view kind = s.textView(1);
  // The bound 7 is the number of names in kindName and has to grow with it. An unknown text leaves
  // r.kind at its default.
  for (int k = 0; k < 7; ++k) {
    if (kind == kindName(k)) r.kind = static_cast<Kind>(k);
  }
  r.userId = s.int64(2);
  r.listId = s.optInt64(3);
  r.refId = s.optInt64(4);
  r.recipientId = s.optInt64(5);
  r.acceptedAt = s.optText(6);
  r.localIdentifier = s.optText(7);
  r.data = parseStoredObject(s.textView(8), threadJsonReader());
  r.createdAt = s.text(9);
  r.updatedAt = s.text(10);
  r.deletedAt = s.optText(11);
  r.seq = s.int64(12);
  return r;
}

// Finds records of any kind, deleted ones included, so callers check kind and deletedAt
// themselves, as createShare does.
std::optional<Service::Row> Service::findRecord(std::int64_t id) {
  static const std::string sql =
      std::string("SELECT ") + kRowColumns + " FROM records WHERE id = ?1";
  auto q = db().prepare(sql);
  q->bind(1, id);
  if (!q->step()) return std::nullopt;
  return rowFrom(*q);
}

// Nothing in the schema makes local identifiers unique, so the oldest match is taken. Deleted
// records count as matches too.
std::optional<Service::Row> Service::findByLocalIdentifier(Kind kind, std::int64_t userId,
                                                           const std::string& localIdentifier) {
  static const std::string sql =
      std::string("SELECT ") + kRowColumns +
      " FROM records WHERE local_identifier = ?1 AND kind = ?2 AND user_id = ?3"
      " ORDER BY id LIMIT 1";
  auto q = db().prepare(sql);
  q->bind(1, localIdentifier).bind(2, kindName(static_cast<int>(kind))).bind(3, userId);
  if (!q->step()) return std::nullopt;
  return rowFrom(*q);
}

void Service::insertRecord(Row& r) {
  r.id = nextId();
  r.createdAt = now();
  saveRecord(r);
}

// Changes to tasks have to come through here and not go straight to saveRecord, or readers who
// lose sight of a task would not be told.
void Service::updateRecord(Row& r) {
  std::optional<Row> before;
  // Has to be read before the save, which overwrites the old list and owner.
  if (r.kind == Kind::Task) before = findRecord(r.id);
  saveRecord(r);
  // Only a change of list or owner can be a departure. A plain deletion needs none, since the
  // task's own row then carries deletedAt to its readers.
  if (before && !before->deletedAt && (before->listId != r.listId || before->userId != r.userId)) {
    recordDepartures(*before, r);
  }
}

// For a task in a list these are the list's owner and the recipients of accepted, live shares:
// owner 5, accepted 9 and pending 12 give {5, 9}. If the list is deleted or absent the set is
// empty, even for the task's own user.
std::set<std::int64_t> Service::taskReaders(const Row& task) {
  if (!task.listId) return {task.userId};
  auto q = db().prepare(
      "SELECT l.user_id FROM records l WHERE l.id = ?1 AND l.kind = 'list' AND "
      "l.deleted_at IS NULL UNION SELECT s.recipient_id FROM records s JOIN records l ON "
      "l.id = s.list_id WHERE s.list_id = ?1 AND s.kind = 'share' AND s.accepted_at IS NOT NULL "
      "AND s.deleted_at IS NULL AND l.kind = 'list' AND l.deleted_at IS NULL");
  q->bind(1, *task.listId);
  std::set<std::int64_t> readers;
  while (q->step()) readers.insert(q->int64(0));
  return readers;
}

// A task that moves out of a reader's sight leaves no row behind in what the reader reads, so
// without a tombstone of its own the reader's copy would stay forever. Readers who still see the
// task hear of the move from the task's own row instead; one who sees it again later (moved
// back, or its new list shared) keeps the departure row, but the reads pass it over for as long
// as the task is in sight, and a new departure overwrites it.
void Service::recordDepartures(const Row& before, const Row& after) {
  // Works although the new row is saved already, because taskReaders takes the list from the row
  // it is given and queries only lists and shares. If a task moves from a list read by 5 and 9 to
  // one read by 5 alone, only 9 gets a departure.
  const auto readersBefore = taskReaders(before);
  const auto readersAfter = taskReaders(after);
  // The tombstone shows the task as it was before the move, so the reader learns nothing of its
  // new content or list.
  const std::string data = boost::json::serialize(before.data);
  for (std::int64_t reader : readersBefore) {
    if (readersAfter.count(reader)) continue;
    auto q = db().prepare(
        "INSERT INTO departures(reader_id, task_id, list_id, user_id, ref_id, local_identifier, "
        "data, created_at, deleted_at, seq) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
        "ON CONFLICT(reader_id, task_id) DO UPDATE SET list_id = ?3, user_id = ?4, ref_id = ?5, "
        "local_identifier = ?6, data = ?7, created_at = ?8, deleted_at = ?9, seq = ?10");
    // after must have been saved already: its updatedAt serves as the deletion time, and its seq
    // places the departure at the same point in the change sequence as the move itself.
    q->bind(1, reader)
        .bind(2, before.id)
        .bind(3, before.listId)
        .bind(4, before.userId)
        .bind(5, before.refId)
        .bind(6, before.localIdentifier)
        .bind(7, data)
        .bind(8, before.createdAt)
        .bind(9, after.updatedAt)
        .bind(10, after.seq)
        .run();
  }
}

// The update part leaves out kind, local_identifier and created_at, so these are fixed at the
// insert; changing them in a Row later has no effect on the stored record.
void Service::saveRecord(Row& r) {
  r.seq = nextSeq();
  r.updatedAt = now();
  static const std::string sql =
      std::string("INSERT INTO records(") + kRowColumns +
      ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT(id) DO UPDATE SET user_id = ?3, list_id = ?4, ref_id = ?5, "
      "recipient_id = ?6, accepted_at = ?7, data = ?9, updated_at = ?11, "
      "deleted_at = ?12, seq = ?13";
  auto q = db().prepare(sql);
  q->bind(1, r.id)
      .bind(2, kindName(static_cast<int>(r.kind)))
      .bind(3, r.userId)
      .bind(4, r.listId)
      .bind(5, r.refId)
      .bind(6, r.recipientId)
      .bind(7, r.acceptedAt)
      .bind(8, r.localIdentifier)
      .bind(9, boost::json::serialize(r.data))
      .bind(10, r.createdAt)
      .bind(11, r.updatedAt)
      .bind(12, r.deletedAt)
      .bind(13, r.seq)
      .run();
}

// The row stays in the table with a new seq, so that readers hear of the deletion. A second call
// keeps the first deletion time and uses no number.
void Service::markDeleted(Row& r) {
  if (r.deletedAt) return;
  r.deletedAt = now();
  updateRecord(r);
}

std::vector<Service::Row> Service::selectRows(const char* sql, std::int64_t a, std::int64_t b,
                                              std::int64_t c, std::int64_t d) {
  auto q = db().prepare(sql);
  const std::int64_t values[] = {a, b, c, d};
  // Binds only as many values as the statement has parameters, up to four: createShare's query
  // uses ?1 and ?2, so the loop ends after two.
  for (int i = 1; i <= std::min(q->parameterCount(), 4); ++i) q->bind(i, values[i - 1]);
  std::vector<Row> rows;
  while (q->step()) rows.push_back(rowFrom(*q));
  return rows;
}

// The newest share decides. Someone who accepted, was removed and is invited again is Pending, not
// Former; a share that ended before it was accepted gives None. The list's own deletedAt is not
// considered, so callers test it.
Service::ListRole Service::listRole(std::int64_t userId, const Row& list) {
  if (list.kind != Kind::List) return ListRole::None;
  if (list.userId == userId) return ListRole::Owner;
  auto q = db().prepare(
      "SELECT accepted_at IS NOT NULL, deleted_at IS NOT NULL FROM records "
      "WHERE recipient_id = ?1 AND list_id = ?2 AND kind = 'share' ORDER BY id DESC LIMIT 1");
  q->bind(1, userId).bind(2, list.id);
  if (!q->step()) return ListRole::None;
  bool accepted = q->int64(0) != 0;
  bool deleted = q->int64(1) != 0;
  if (deleted) return accepted ? ListRole::Former : ListRole::None;
  return accepted ? ListRole::Member : ListRole::Pending;
}

// A marker is "<database id>:<sequence number>". A marker this database did not hand out
// (another database, a server started afresh in memory, a garbled text) cannot say what the
// client has seen, so the read is answered in full rather than with a gap.
std::optional<std::int64_t> Service::sinceMarker(const Call& call) {
  std::string since;
  if (auto it = call.query.find("since"); it != call.query.end()) {
    since = it->second;
  } else if (const auto* v = call.params.if_contains("since"); v && v->is_string()) {
    since = std::string(v->as_string());
  }
  auto colon = since.find(':');
  if (colon == std::string::npos || since.substr(0, colon) != databaseId_) return std::nullopt;
  std::string number = since.substr(colon + 1);
  // isDecimalId refuses a leading zero and with it "0", yet "<database id>:0" is a valid marker,
  // given out before the first change.
  if (number == "0") return 0;
  // Also keeps std::stoll from throwing, as the text is then 1 to 18 digits.
  if (!isDecimalId(number)) return std::nullopt;
  std::int64_t seq = std::stoll(number);
  // With 40 as the newest visible number, a marker ending in 41 was not given out by this state of
  // the database.
  if (seq > visibleSeq()) return std::nullopt;
  return seq;
}

// Uses visibleSeq and not lastSeq_, which also counts numbers drawn by a call that has not
// committed. A marker built from those could make a client skip changes.
std::string Service::currentMarker() {
  return databaseId_ + ":" + std::to_string(visibleSeq());
}

}  // namespace devserver
