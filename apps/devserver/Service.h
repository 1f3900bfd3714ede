// The REST service itself: accounts, the users' collections, sharing, events and the batch call,
// over one SQLite database. Knows nothing of HTTP; DevServer turns requests into Calls.
//
// Thread-safe. Writes run one at a time under the write lock, on the one writing connection and
// inside one transaction, so the writing operations of a batch are carried out one after another
// with nothing in between, and a call that fails leaves no partial writes behind. Reads take no
// lock: each runs in a snapshot of its own on a reading connection (the database is in WAL mode),
// and the marker it answers names exactly that snapshot. A batch's reads after its last write
// run in a snapshot taken once its writes are committed. Password hashing of sign-up and login
// runs outside the lock.
//
// Large answers are not built whole: a collection is written out piece by piece (see
// AnswerStream) while its snapshot stays open.
#pragma once

#include <boost/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Database.h"
#include "JsonText.h"
#include "Options.h"

namespace devserver {

namespace json = boost::json;

struct Upload {
  std::string fileName;
  std::string contentType;
  std::string bytes;
};

// One call of the service, from HTTP or from one operation of a batch.
struct Call {
  std::string method;                        // GET, POST, PUT, PATCH, DELETE
  std::string path;                          // without leading slashes and without query
  std::map<std::string, std::string> query;  // decoded query parameters
  json::object params;                       // the JSON body (a batch operation's "params")
  std::optional<Upload> avatar;              // the "avatar" part of a multipart body
  std::string bearerToken;                   // from "Authorization: Bearer ..."
};

// A JSON answer written piece by piece after its call returned. Runs on one thread at a time;
// it holds the snapshot it reads, so it goes before the service does.
class AnswerStream {
 public:
  virtual ~AnswerStream() = default;
  // Appends the next piece of the answer to `out`; false when that was the last piece.
  virtual bool next(std::string& out) = 0;
};

struct Reply {
  int status = 200;
  std::string body;         // the JSON answer as text, unless `stream` writes it
  std::string contentType;  // set (with rawBody) for answers that are not JSON: images
  std::string rawBody;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<AnswerStream> stream;

  // The whole JSON answer as text (drains the stream).
  std::string takeJson();
};

Reply jsonReply(int status, const json::value& body);
// The answer {"errors": {"type": ..., "message": ..., fields...}}.
Reply errorReply(int status, const std::string& type, const std::string& message,
                 json::object fields = {});

class Service {
 public:
  struct Config {
    bool allowTestIdentities = false;
    PasswordHashCost passwordHashCost = PasswordHashCost::Interactive;
    std::function<std::int64_t()> now;  // seconds since 1970; the system clock when empty
    // Asked once per batch operation; true fails that operation alone with a 500.
    std::function<bool()> batchOperationFault;
    // Once a batch answer holds this many bytes, its further operations are not carried out;
    // each is answered with a 503 error of its own, for the client to send again.
    size_t maxBatchAnswerBytes = 64 * 1024 * 1024;
  };

  // An empty path keeps the data in a private database file in a fresh temporary folder, which
  // goes when the service does.
  Service(const std::string& dbPath, Config config);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The address clients reach the service at, used in avatar links.
  void setBaseURL(const std::string& url);
  Reply handle(const Call& call);

  static constexpr size_t kMaxBatchOperations = 1000;

 private:
  enum class Kind { List, Task, Reminder, Share, Event, Service, Device };
  enum class ListRole { None, Owner, Member, Pending, Former };

  struct User {
    std::int64_t id = 0;
    std::optional<std::string> email, name, passwordHash, providerType, providerId, facebookId,
        avatarKey;
    bool registered = false, test = false, emailConfirmed = false, newsletter = false,
         deleted = false;
    std::string createdAt, updatedAt;
    std::int64_t seq = 0;
  };

  struct Row {
    std::int64_t id = 0;
    Kind kind = Kind::List;
    std::int64_t userId = 0;
    std::optional<std::int64_t> listId, refId, recipientId;
    std::optional<std::string> acceptedAt, localIdentifier, deletedAt;
    json::object data;
    std::string createdAt, updatedAt;
    std::int64_t seq = 0;
  };

  // A reading connection with an open read transaction: one consistent state of the data.
  class ReadSnapshot;
  // Makes the connection of a snapshot, or the writing one, the connection of the calls made on
  // this thread while it lives.
  class ConnectionScope;
  class BatchAnswer;

  // The state of one call being handled.
  struct Context {
    std::optional<User> user;
    std::string tokenDigest;  // of the call's bearer token
    std::string locale;
    std::shared_ptr<ReadSnapshot> snapshot;  // set for reads, which run in it
  };

  // A collection: the JSON array of the rows of one query, written as the query steps.
  class RowsAnswer : public AnswerStream {
   public:
    RowsAnswer(Service& service, const Context& ctx, const char* sql,
               std::array<std::int64_t, 4> parameters);
    ~RowsAnswer() override;
    bool next(std::string& out) override;

   private:
    Service& service_;
    Context ctx_;
    const char* sql_;
    std::array<std::int64_t, 4> parameters_;
    Statement* statement_ = nullptr;  // while stepping
    bool done_ = false;
    size_t rows_ = 0;
  };

  // ---- connections and transactions (Connections.cpp) ----
  // The connection of the call running on this thread.
  Database& db();
  bool writing() const;
  // The last sequence number the running call can see: its snapshot's, or the writer's.
  std::int64_t visibleSeq();
  std::shared_ptr<ReadSnapshot> openSnapshot();
  // Commits the writer's transaction, with the sequence number readers take their markers from.
  void commit(Transaction& tx);

  // ---- storage (Store.cpp) ----
  void createSchema();
  // The record on a statement's current row, in the columns of DEVSERVER_ROW_SELECT.
  static Row rowFrom(Statement& s);
  std::int64_t nextId();
  std::int64_t nextSeq();
  std::string now();
  std::optional<User> findUser(std::int64_t id);
  std::optional<User> findUserByEmail(const std::string& email);
  std::optional<User> findUserByFacebookId(const std::string& id);
  std::optional<User> findUserByToken(const std::string& token);
  void insertUser(User& user);
  void updateUser(User& user);
  void saveUser(User& user);
  template <typename Value>
  std::optional<User> findUserWhere(const char* column, const Value& value);
  std::string issueToken(std::int64_t userId);
  std::optional<Row> findRecord(std::int64_t id);
  std::optional<Row> findByLocalIdentifier(Kind kind, std::int64_t userId,
                                           const std::string& localIdentifier);
  void insertRecord(Row& row);
  // Saves a changed record; a task that changes lists leaves tombstones for those who lose it.
  void updateRecord(Row& row);
  void saveRecord(Row& row);
  void markDeleted(Row& row);
  // Runs a query of records binding ?1 to ?4 as far as the query has them.
  std::vector<Row> selectRows(const char* sql, std::int64_t a, std::int64_t b = 0,
                              std::int64_t c = 0, std::int64_t d = 0);
  // Who reads a task in the given state: the owner and accepted members of its list, or the
  // holder of the inbox it is in.
  std::set<std::int64_t> taskReaders(const Row& task);
  // Leaves a tombstone for each reader of `before` who cannot read `after`.
  void recordDepartures(const Row& before, const Row& after);
  // Users whose records `userId` may see, with the sequence number of the latest share that
  // links them: those of accepted shares of a list the user reads, and the senders of shares
  // offered to the user. Whom the user invited stays out until the invitation is accepted.
  std::map<std::int64_t, std::int64_t> friendSequences(std::int64_t userId);
  ListRole listRole(std::int64_t userId, const Row& list);
  std::optional<std::int64_t> sinceMarker(const Call& call);
  std::string currentMarker();

  // ---- JSON forms (Render.cpp) ----
  json::object userJSON(const User& user, bool self);
  json::object userJSONById(std::optional<std::int64_t> id);
  // The recipient of a share not accepted yet, as the sharer may see them.
  json::object invitedUserJSON(const Row& share);
  json::object recordJSON(const Row& row, const Context& ctx);
  void writeRecord(JsonOut& out, const Row& row, const Context& ctx);
  Reply recordReply(int status, const Row& row, const Context& ctx);
  json::object settingsJSON(std::int64_t userId, std::optional<std::int64_t> since);

  // ---- dispatch (Service.cpp) ----
  Reply handleRead(const Call& call);
  Reply handleWrite(const Call& call);
  Reply handleInContext(const Call& call, Context& ctx);
  Reply dispatch(const Call& call, Context& ctx);
  // A collection read: the rows of `sql` (parameters as for selectRows), written out piecewise.
  Reply collection(Context& ctx, const char* sql, std::int64_t a, std::int64_t b = 0,
                   std::int64_t c = 0, std::int64_t d = 0);
  const User& requireUser(const Context& ctx);
  // Starts a call's context with the user of its bearer token.
  void authenticate(const Call& call, Context& ctx);

  // ---- the batch call (Batch.cpp) ----
  Reply handleBatch(const Call& call);

  // ---- accounts (Accounts.cpp) ----
  Reply signup(const Call& call);
  Reply login(const Call& call);
  Reply loginWithProviderToken(const std::string& token);
  // The answer of a sign-up or login: the user with a new token, once `tx` is committed.
  Reply sessionReply(const User& user, Transaction& tx, int status = 200);
  Reply forgotPassword(const Call& call);
  Reply resendConfirmation(const Call& call, Context& ctx);
  Reply getMe(Context& ctx);
  Reply updateMe(const Call& call, Context& ctx);
  Reply deleteMe(const Call& call, Context& ctx);
  Reply avatar(const Call& call, Context& ctx, std::optional<std::int64_t> userId);
  Reply removeAvatar(Context& ctx);
  Reply subscribeNewsletter(Context& ctx);
  Reply friends(const Call& call, Context& ctx);
  Reply getSettings(const Call& call, Context& ctx);
  Reply putSettings(const Call& call, Context& ctx);
  Reply registerDevice(const Call& call, Context& ctx);
  Reply unregisterDevice(const Call& call, Context& ctx);
  // Removes the devices registered with exactly this installation identifier, push token and
  // application key, whoever registered them; 401 when there is none.
  Reply unregisterProvenDevice(const std::string& udid, const std::string& pushToken,
                               const std::string& appKey);
  Reply userReply(const User& user, bool self);
  std::string hashPassword(const std::string& password) const;
  static bool verifyPassword(const std::optional<std::string>& hash, const std::string& password);

  // ---- records (Records.cpp) ----
  Reply createRecord(Kind kind, const Call& call, Context& ctx);
  Reply readRecord(std::int64_t id, Context& ctx);
  Reply updateRecord(std::int64_t id, const Call& call, Context& ctx);
  Reply deleteRecord(std::int64_t id, const Call& call, Context& ctx);
  Reply listChildren(std::int64_t listId, Kind kind, const Call& call, Context& ctx);
  // Validates and takes the writable members of `params`; true when they ask for a deletion.
  bool applyFields(Row& row, const json::object& params, const User& actor, bool creating);
  [[noreturn]] void accessFailure(std::int64_t userId, const Row& row);
  std::optional<std::int64_t> resolveReference(Kind kind, const json::value& value,
                                               std::int64_t userId);
  bool canReadTask(std::int64_t userId, const Row& task);
  bool canReadRecord(std::int64_t userId, const Row& row);
  void deleteCascade(Row& row);
  Reply linkService(const Call& call, Context& ctx, std::optional<Row> existing);

  // ---- sharing and events (Sharing.cpp) ----
  Reply createShare(std::int64_t listId, const Call& call, Context& ctx);
  Reply updateShare(Row& share, const Call& call, Context& ctx);
  Reply deleteShare(Row& share, Context& ctx);
  void addEvent(std::int64_t ownerId, const std::string& trigger, std::int64_t actorId,
                std::optional<std::int64_t> shareId, std::optional<std::int64_t> listId);
  json::object eventJSON(const Row& row, const Context& ctx);
  std::string userDisplayName(const User& user);

  Config config_;
  // Set once at start; the temporary folder of a private database, removed at the end.
  std::string temporaryFolder_;
  std::string path_;
  std::string databaseId_;

  // The writer: its connection, and the identifier and sequence counters it hands out.
  std::mutex mutex_;
  std::unique_ptr<Database> writer_;
  std::int64_t lastId_ = 0;
  std::int64_t lastSeq_ = 0;
  std::int64_t nowSeconds_ = 0;
  std::string nowText_;

  // Reading connections not in use.
  std::mutex readersMutex_;
  std::vector<std::unique_ptr<Database>> idleReaders_;

  mutable std::mutex baseURLMutex_;
  std::string baseURL_;
};

}  // namespace devserver
