// The REST service itself: accounts, the users' collections, sharing, events and the batch call,
// over one SQLite database. Knows nothing of HTTP; DevServer turns requests into Calls.
//
// Thread-safe: every call runs under one mutex (the single writer), inside one transaction, so
// the operations of a batch are carried out one after another with nothing in between, and a
// call that fails leaves no partial writes behind. Password hashing of sign-up and login runs
// outside the mutex.
#pragma once

#include <boost/json.hpp>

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

struct Reply {
  int status = 200;
  json::value body;         // the JSON answer
  std::string contentType;  // set (with rawBody) for answers that are not JSON: images
  std::string rawBody;
  std::vector<std::pair<std::string, std::string>> headers;
};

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
  };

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

  // The state of one call being handled under the mutex.
  struct Context {
    std::optional<User> user;
    std::string locale;
  };

  // ---- storage (Store.cpp); the mutex is held ----
  void createSchema();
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
  // Users that share a list with `userId`, with the sequence number of the latest share
  // between them.
  std::map<std::int64_t, std::int64_t> friendSequences(std::int64_t userId);
  ListRole listRole(std::int64_t userId, const Row& list);
  std::optional<std::int64_t> sinceMarker(const Call& call);
  std::string currentMarker();

  // ---- JSON forms (Render.cpp) ----
  json::object userJSON(const User& user, bool self);
  json::object userJSONById(std::optional<std::int64_t> id);
  json::object recordJSON(const Row& row, const Context& ctx);
  json::array rowsJSON(const std::vector<Row>& rows, const Context& ctx);
  json::object settingsJSON(std::int64_t userId, std::optional<std::int64_t> since);

  // ---- dispatch (Service.cpp) ----
  Reply handleBatch(const Call& call);
  Reply handleLocked(const Call& call, Context& ctx);
  Reply dispatch(const Call& call, Context& ctx);
  Reply collection(const Call& call, Context& ctx, std::vector<Row> rows);
  const User& requireUser(const Context& ctx);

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
  std::mutex mutex_;
  Database db_;
  std::string baseURL_;
  std::string databaseId_;
  std::int64_t lastId_ = 0;
  std::int64_t lastSeq_ = 0;
};

}  // namespace devserver
