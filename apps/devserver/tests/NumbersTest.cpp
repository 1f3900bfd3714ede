// Numbers from clients: none beyond what the service can hold is stored, none that is stored can
// break a read, and ordering values come back exactly as they were sent.
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <random>

#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

// A list shared by Ann with Bob, with one task in it: what a bad number must not break.
class NumbersTest : public DevServerTest {
 protected:
  // The positions 1.5 and 2.5 are ordinary values to compare with later: a refused write must
  // leave them as they are. Bob accepts the share so that he can read and change the same records
  // as Ann.
  void SetUp() override {
    DevServerTest::SetUp();
    ann = signup("ann");
    bob = signup("bob");
    auto r = batch(ann, {op("POST", "me/lists", {{"title", "Shared"}, {"position", 1.5}})});
    listId = str(r.at(0).as_object().at("body").as_object().at("id"));
    auto t = batch(
        ann, {op("POST", "me/tasks", {{"title", "Milk"}, {"list_id", listId}, {"position", 2.5}})});
    taskId = str(t.at(0).as_object().at("body").as_object().at("id"));
    Answer shared = call("POST", "/" + listId + "/shares",
                         {{"recipient", {{"email", "bob@example.com"}}}}, ann.token);
    ASSERT_EQ(shared.status, 201) << shared.raw;
    ASSERT_EQ(call("PUT", "/" + str(shared.object().at("id")),
                   {{"accepted_at", "2013-05-07T00:00:00Z"}}, bob.token)
                  .status,
              200);
  }

  // Every read of the shared data answers, for the owner and the member alike.
  void expectEveryReadWorks() {
    for (const Account* who : {&ann, &bob}) {
      // Covers the collections, the single records and the tasks of one list, because one bad
      // stored number could break any of them.
      const std::string paths[] = {"/me/tasks", "/me/lists", "/" + taskId, "/" + listId,
                                   "/" + listId + "/tasks"};
      for (const std::string& path : paths) {
        Answer a = call("GET", path, {}, who->token);
        EXPECT_EQ(a.status, 200) << who->email << " " << path << " " << a.raw;
      }
      // The same data is read through a batch too, where one unreadable record could spoil the
      // answer for the other operations.
      auto reads = batch(*who, {op("GET", "me/tasks"), op("GET", "/" + taskId)});
      for (const auto& result : reads) EXPECT_EQ(result.as_object().at("status"), 200);
    }
  }

  Account ann, bob;
  std::string listId, taskId;
};

// A number such as 1e400 is valid JSON text but lies beyond the largest double, about 1.8e308, and
// would become infinity when read. The tests send such bodies as text, since a JSON object built
// in memory has no way to hold that number.
TEST_F(NumbersTest, NonFiniteNumbersAreRefusedWhereverTheyAreSent) {
  struct Case {
    const Account* who;
    const char* method;
    std::string path;
    std::string body;
    const char* field;
  };
  // Bob's rows show that a member's write is checked like the owner's. The others cover a list, a
  // new task and a setting, so the check is not tied to one route or to the field "position".
  const Case cases[] = {
      {&bob, "PUT", "/" + taskId, R"({"position": 1e400})", "position"},
      {&bob, "PUT", "/" + taskId, R"({"position": -1e400})", "position"},
      {&ann, "PUT", "/" + listId, R"({"position": 1e400})", "position"},
      {&ann, "POST", "/me/tasks", R"({"title": "x", "position": 1e999})", "position"},
      {&ann, "PUT", "/me/settings", R"({"zoom": 1e400})", "zoom"},
  };
  for (const auto& c : cases) {
    Answer a = client_->sendText(c.method, c.path, c.body, c.who->token);
    EXPECT_EQ(a.status, 422) << c.method << " " << c.path << " " << c.body << " " << a.raw;
    EXPECT_EQ(a.errorType(), "validation_error") << c.body;
    // The checks above do not stop the test, so this guard keeps a wrong answer from throwing here
    // and hiding the remaining cases.
    if (a.bodyIsJson && a.errorType() == "validation_error") {
      EXPECT_TRUE(a.object().at("errors").as_object().contains(c.field)) << a.raw;
    }
  }
  // Inside a batch the operation fails alone.
  Answer b = client_->sendText(
      "POST", "/batch",
      R"({"ops": [{"method": "PUT", "url": ")" + taskId +
          R"(", "params": {"position": -1e400}}, {"method": "GET", "url": "me/tasks"}]})",
      bob.token);
  ASSERT_EQ(b.status, 200) << b.raw;
  // The first operation is refused and the second still runs, so a number out of range does not
  // make the whole batch body unreadable.
  EXPECT_EQ(b.object().at("results").as_array()[0].as_object().at("status"), 422);
  EXPECT_EQ(b.object().at("results").as_array()[1].as_object().at("status"), 200);

  // Comes after all the refused writes. A value that was stored in spite of its 422 would show up
  // here.
  expectEveryReadWorks();
  Answer task = call("GET", "/" + taskId, {}, ann.token);
  // Still the position given in SetUp(), so none of the refused updates was applied in part.
  EXPECT_EQ(task.object().at("position").to_number<double>(), 2.5);
  // The task can still be changed as well as read: a member's delete goes through.
  EXPECT_EQ(call("DELETE", "/" + taskId, json::object{}, bob.token).status, 200);
}

TEST_F(NumbersTest, WholeNumbersBeyondWhatAnIntegerHoldsAreRefused) {
  struct Case {
    std::string url;
    std::string params;
    const char* field;
  };
  // These values are finite or not, but none fits a signed 64-bit integer, which ends at
  // 9223372036854775807. 1e300 would pass a check for infinity alone, 9.3e18 is just past the end,
  // and 18446744073709551615 fits only an unsigned integer. Converting any of them without a range
  // check could give an unrelated id or count.
  const Case cases[] = {
      {"me/tasks", R"({"recurrence_type": "day", "recurrence_count": 1e300})", "recurrence_count"},
      {"me/tasks", R"({"recurrence_type": "day", "recurrence_count": 1e400})", "recurrence_count"},
      {"me/tasks", R"({"recurrence_count": -1e300})", "recurrence_count"},
      {"me/tasks", R"({"recurrence_count": 18446744073709551615})", "recurrence_count"},
      {"me/tasks", R"({"list_id": 1e300})", "list_id"},
      {"me/tasks", R"({"list_id": -1e400})", "list_id"},
      {"me/tasks", R"({"parent_id": 1e300})", "parent_id"},
      {"me/tasks", R"({"parent_id": 9.3e18})", "parent_id"},
      {"me/tasks", R"({"assignee_id": 1e300})", "assignee_id"},
      {"me/tasks", R"({"assignee_id": 18446744073709551615})", "assignee_id"},
      {"me/reminders", R"({"date": "2013-05-07T10:00:00Z", "task_id": 1e300})", "task_id"},
      {"me/reminders", R"({"date": "2013-05-07T10:00:00Z", "task_id": 1e400})", "task_id"},
      {taskId, R"({"list_id": 1e300})", "list_id"},
  };
  for (const auto& c : cases) {
    // A URL that begins with "me/" names a collection, so the case creates a record with POST. The
    // last case has a bare task id and updates it with PUT.
    const std::string method = c.url.rfind("me/", 0) == 0 ? "POST" : "PUT";
    Answer a = client_->sendText("POST", "/batch",
                                 R"({"ops": [{"method": ")" + method + R"(", "url": ")" + c.url +
                                     R"(", "params": )" + c.params + "}]}",
                                 ann.token);
    ASSERT_EQ(a.status, 200) << c.params << " " << a.raw;
    // The batch as a whole answers 200, so the refusal is read from the result of its single
    // operation.
    const auto& result = a.object().at("results").as_array().at(0).as_object();
    EXPECT_EQ(result.at("status"), 422) << c.params << " " << a.raw;
    const auto& errors = result.at("body").as_object().at("errors").as_object();
    EXPECT_TRUE(errors.contains(c.field)) << c.params << " " << a.raw;
  }
  // Whole numbers in range still work, in either JSON form.
  auto ok =
      batch(ann, {op("POST", "me/tasks", {{"recurrence_type", "week"}, {"recurrence_count", 3.0}}),
                  op("POST", "me/reminders",
                     {{"date", "2013-05-07T10:00:00Z"}, {"task_id", std::stod(taskId)}})});
  EXPECT_EQ(ok.at(0).as_object().at("status"), 201);
  // Sent as 3.0 and returned as the whole number 3: the form of the number does not matter as long
  // as it has no fraction. The task id is sent as a double in the same way.
  EXPECT_EQ(ok.at(0).as_object().at("body").as_object().at("recurrence_count"), 3);
  EXPECT_EQ(ok.at(1).as_object().at("status"), 201);
}

// The number text after each "position" member of an answer, read exactly.
std::vector<double> positionsIn(const std::string& text) {
  std::vector<double> out;
  // The key has no space after the colon, so this relies on answers being written in compact form.
  // With a space, the number could not be read and would be left out.
  const std::string key = "\"position\":";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const char* begin = text.data() + at + key.size();
    double d = 0;
    // Works on the raw text, so no rounding by a JSON parser comes between. from_chars gives the
    // nearest double and does not depend on the locale.
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), d);
    // A position that is not a number, such as null, is skipped. The list is then shorter than the
    // one sent, and the comparison fails.
    if (ec == std::errc()) out.push_back(d);
  }
  return out;
}

TEST_F(NumbersTest, OrderingValuesComeBackExactlyAsSent) {
  // The fixed seed makes each run try the same values, so a failure can be repeated.
  std::mt19937_64 dice(13);
  std::vector<double> sent;
  std::string ops;
  for (int i = 0; i < 64; ++i) {
    // Values like those manual ordering makes: between neighbours, at every scale.
    double v = std::uniform_real_distribution<double>(-1.0, 1.0)(dice) *
               std::pow(10.0, std::uniform_int_distribution<int>(-8, 12)(dice));
    sent.push_back(v);
    char text[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double. A
    // difference later on is therefore the service's doing and not this conversion's.
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    // The comma goes before each entry but the first, which keeps the array valid JSON.
    ops += std::string(i ? "," : "") +
           R"({"method": "POST", "url": "me/lists", "params": {"position": )" +
           std::string(text, end) + "}}";
  }
  Answer created = client_->sendText("POST", "/batch", "{\"ops\": [" + ops + "]}", bob.token);
  ASSERT_EQ(created.status, 200);
  // Compares doubles for exact equality and in order. Even a difference in the last bit would
  // count, because ordering values between close neighbours depend on it.
  EXPECT_EQ(positionsIn(created.raw), sent);

  // Reads the values again from storage, after the check above on what the creating call returned.
  Answer lists = call("GET", "/me/lists", {}, bob.token);
  std::vector<double> read = positionsIn(lists.raw);
  // Bob's lists: Ann's shared one first (created first), then his own in order.
  ASSERT_EQ(read.size(), sent.size() + 1);
  // Drops the position of Ann's list, which is not among those sent. The size check above makes
  // sure there is an element to erase.
  read.erase(read.begin());
  EXPECT_EQ(read, sent);
}

// A file written by an older build: a position it stored as Infinity, text no JSON reader takes.
class StoredNumbersTest : public ::testing::Test {
 protected:
  // Uses a real file in place of the shared fixture, because the database has to outlive one
  // server and be opened by a second. The process id in the name keeps test runs at the same time
  // apart.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("devserver-numbers-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    db_ = (dir_ / "service.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Options options() {
    Options o;
    o.dbPath = db_;
    // Signup hashes a password, and the lowest cost keeps that quick.
    o.passwordHashCost = PasswordHashCost::Minimum;
    return o;
  }

  // Replaces a record's stored text directly in SQLite, past the checks the service makes on
  // numbers. The text is put between single quotes as it is, so it must not contain one. An UPDATE
  // that matches no row also returns SQLITE_OK, so a wrong id would show only in the later reads.
  void writeStoredData(const std::string& id, const std::string& data) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    std::string sql = "UPDATE records SET data = '" + data + "' WHERE id = " + id;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  std::filesystem::path dir_;
  std::string db_;
};

TEST_F(StoredNumbersTest, AStoredInfinityNeverMakesAReadFail) {
  std::string token, taskId;
  {
    // This server lives only in the inner block. It is gone before the file is edited, and the
    // second one starts from the changed record.
    DevServer server(options());
    server.start();
    Client client(server.baseURL());
    Answer up = client.send("POST", "/signup",
                            {{"name", "Ann"},
                             {"email", "ann@example.com"},
                             {"password", "secret1"},
                             {"password_confirmation", "secret1"},
                             {"test", true}});
    ASSERT_EQ(up.status, 201);
    // The token is used again with the second server, so the login must be in the file and not
    // only in memory.
    token = str(up.object().at("token"));
    Answer task = client.send("POST", "/me/tasks", {{"title", "Milk"}, {"position", 1}}, token);
    ASSERT_EQ(task.status, 201);
    taskId = str(task.object().at("id"));
  }
  // Infinity stands here as a bare word, which JSON does not allow, while the note has the same
  // word inside a string. Only the first may be changed on reading.
  writeStoredData(taskId, R"({"title":"Milk","position":Infinity,"note":"-Infinity is a word"})");

  DevServer server(options());
  server.start();
  Client client(server.baseURL());
  Answer tasks = client.send("GET", "/me/tasks", {}, token);
  ASSERT_EQ(tasks.status, 200) << tasks.raw;
  ASSERT_TRUE(tasks.bodyIsJson) << tasks.raw;
  ASSERT_EQ(tasks.array().size(), 1u);
  const auto& task = tasks.array()[0].as_object();
  EXPECT_EQ(str(task.at("title")), "Milk");
  // The stored infinity comes back as null, which each JSON reader takes, and the other fields
  // keep their values.
  EXPECT_TRUE(task.at("position").is_null());
  // Shows that the repair tells values from strings: a plain search and replace would have damaged
  // this note.
  EXPECT_EQ(str(task.at("note")), "-Infinity is a word");
  EXPECT_EQ(client.send("GET", "/" + taskId, {}, token).status, 200);
  // Updating has to read the old record first, so this shows that the bad value does not block a
  // write and that a normal position can take its place.
  Answer repaired = client.send("PUT", "/" + taskId, {{"position", 4}}, token);
  EXPECT_EQ(repaired.status, 200) << repaired.raw;
  EXPECT_EQ(repaired.object().at("position"), 4);
  EXPECT_EQ(client.send("DELETE", "/" + taskId, json::object{}, token).status, 200);
}

}  // namespace
}  // namespace devserver::testing
