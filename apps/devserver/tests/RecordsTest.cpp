// Collections, records by identifier, "since" markers and the batch call.
#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

using RecordsTest = DevServerTest;

// The reference points into `results`, so the array has to outlive it. `at` and `as_object` throw
// on a missing key or another JSON kind, so this does not fit collection reads: their body is an
// array, and the tests take it with `as_array` instead.
const json::object& body(const json::array& results, size_t i) {
  return results.at(i).as_object().at("body").as_object();
}
// Returns a plain number, so unlike `body` it may be given a temporary, as in `status(batch(...),
// 0)`.
int status(const json::array& results, size_t i) {
  return static_cast<int>(results.at(i).as_object().at("status").to_number<int>());
}
// Each answer in a batch carries its own headers. The marker of a read at index i is what a later
// read passes as `since` to get the changes after it.
std::string marker(const json::array& results, size_t i) {
  return str(results.at(i).as_object().at("headers").as_object().at("X-FH-Timestamp"));
}

TEST_F(RecordsTest, CreationEchoesTheLocalIdentifierAndReferencesMayUseIt) {
  Account ann = signup("ann");
  // The order of the operations matters: the list comes before the tasks in it, the parent task
  // before its subtask and the task before its reminder, so each reference names something an
  // earlier operation has made.
  auto results = batch(ann, {op("POST", "me/lists",
                                {{"local_identifier", "localId:Mac:1:List:L"}, {"title", "Home"}}),
                             op("POST", "me/tasks",
                                {{"local_identifier", "localId:Mac:1:Task:T"},
                                 {"title", "Milk"},
                                 {"list_id", "localId:Mac:1:List:L"}}),
                             op("POST", "me/tasks",
                                {{"local_identifier", "localId:Mac:1:Task:S"},
                                 {"title", "Oat"},
                                 {"list_id", "localId:Mac:1:List:L"},
                                 {"parent_id", "localId:Mac:1:Task:T"}}),
                             op("POST", "me/reminders",
                                {{"local_identifier", "localId:Mac:1:Reminder:R"},
                                 {"date", "2013-05-07T09:00:00+02:00"},
                                 {"task_id", "localId:Mac:1:Task:T"}})});
  // Fatal on purpose, because the lines below index the first four answers.
  ASSERT_EQ(results.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(status(results, i), 201) << i;
  const std::string listId = str(body(results, 0).at("id"));
  const std::string taskId = str(body(results, 1).at("id"));
  EXPECT_EQ(str(body(results, 0).at("local_identifier")), "localId:Mac:1:List:L");
  // The request named the list by its local identifier, but the answer must give the identifier
  // the server assigned, so the client can replace its own.
  EXPECT_EQ(str(body(results, 1).at("list_id")), listId);
  // A task without a parent has the key with a null value. If the key were left out, `at` would
  // throw.
  EXPECT_TRUE(body(results, 1).at("parent_id").is_null());
  EXPECT_EQ(str(body(results, 2).at("parent_id")), taskId);
  EXPECT_EQ(str(body(results, 3).at("task_id")), taskId);
  // Times are answered in UTC: 09:00 at +02:00 is 07:00Z.
  EXPECT_EQ(str(body(results, 3).at("date")), "2013-05-07T07:00:00Z");
  // Identifiers are unique across kinds: each one names exactly one record.
  std::set<std::string> all;
  // The set drops duplicates, so four entries mean that the list, the two tasks and the reminder
  // share no identifier.
  for (size_t i = 0; i < 4; ++i) all.insert(str(body(results, i).at("id")));
  EXPECT_EQ(all.size(), 4u);
}

// Deleting a task takes its subtasks with it, to the last level, and their reminders.
TEST_F(RecordsTest, DeletingATaskTakesEveryLevelOfSubtasksBelowIt) {
  // The chain is Top, Mid, Bot, with a reminder on Bot. A deletion that reached only direct
  // children would remove Mid and leave the last two records alive.
  Account ann = signup("ann");
  auto results = batch(
      ann,
      {op("POST", "me/tasks", {{"local_identifier", "localId:Mac:1:Task:Top"}, {"title", "Top"}}),
       op("POST", "me/tasks",
          {{"local_identifier", "localId:Mac:1:Task:Mid"},
           {"title", "Middle"},
           {"parent_id", "localId:Mac:1:Task:Top"}}),
       op("POST", "me/tasks",
          {{"local_identifier", "localId:Mac:1:Task:Bot"},
           {"title", "Bottom"},
           {"parent_id", "localId:Mac:1:Task:Mid"}}),
       op("POST", "me/reminders",
          {{"date", "2013-05-07T09:00:00Z"}, {"task_id", "localId:Mac:1:Task:Bot"}})});
  ASSERT_EQ(results.size(), 4u);
  const std::string top = str(body(results, 0).at("id"));
  ASSERT_EQ(status(batch(ann, {op("DELETE", top, {})}), 0), 200);
  // Starts at 1 because record 0 is the one deleted directly; 1 to 3 can only have gone along with
  // it.
  for (size_t i = 1; i < 4; ++i) {
    Answer record = call("GET", str(body(results, i).at("id")), {}, ann.token);
    // Either answer counts as deleted: a 404, or the record with its deletion time set. The status
    // is tested first, so `deleted_at` is looked up only when the answer is not a 404.
    EXPECT_TRUE(record.status == 404 || !record.body.as_object().at("deleted_at").is_null())
        << i << ": " << json::serialize(record.body);
  }
}

TEST_F(RecordsTest, TheInboxHoldsTasksWithoutAList) {
  Account ann = signup("ann");
  // The first task names the inbox and the second names no list at all; both must end up in the
  // same place.
  auto results = batch(
      ann, {op("POST", "me/tasks", {{"title", "a"}, {"list_id", "inbox"}}),
            op("POST", "me/tasks", {{"title", "b"}}), op("POST", "me/lists", {{"title", "L"}})});
  std::string listId = str(body(results, 2).at("id"));
  // Sent in a batch of its own because the list's identifier is known only from the answer above.
  // This third task is the counterexample: the inbox read must return 2 of the 3 tasks.
  batch(ann, {op("POST", "me/tasks", {{"title", "c"}, {"list_id", listId}})});
  Answer inbox = call("GET", "//inbox/tasks", {}, ann.token);
  ASSERT_EQ(inbox.status, 200);
  ASSERT_EQ(inbox.array().size(), 2u);
  for (const auto& t : inbox.array()) EXPECT_EQ(str(t.as_object().at("list_id")), "inbox");
}

TEST_F(RecordsTest, SinceReturnsExactlyTheChangesWithTombstones) {
  Account ann = signup("ann");
  // The read comes last, so its marker already covers the three creations and a later `since` read
  // does not report them again.
  auto created = batch(ann, {op("POST", "me/tasks", {{"title", "keep"}}),
                             op("POST", "me/tasks", {{"title", "edit"}}),
                             op("POST", "me/tasks", {{"title", "drop"}}), op("GET", "me/tasks")});
  ASSERT_EQ(created.at(3).as_object().at("body").as_array().size(), 3u);
  const std::string first = marker(created, 3);
  const std::string editId = str(body(created, 1).at("id"));
  const std::string dropId = str(body(created, 2).at("id"));

  // The edit and the deletion run before the read in the same batch, so the read has to see both
  // although its marker is older than either.
  auto changed = batch(ann, {op("PUT", editId, {{"title", "edited"}, {"starred", true}}),
                             op("DELETE", dropId, {{"deleted_at", "2013-05-07T00:00:00Z"}}),
                             op("GET", "me/tasks", {{"since", first}})});
  EXPECT_EQ(status(changed, 0), 200);
  EXPECT_EQ(status(changed, 1), 200);
  const auto& since = changed.at(2).as_object().at("body");
  // Comparing vectors fixes the order as well as the content: the edited task first, then the
  // deleted one. The untouched "keep" must not appear.
  EXPECT_EQ(ids(since), (std::vector<std::string>{editId, dropId}));
  EXPECT_EQ(str(since.as_array()[0].as_object().at("title")), "edited");
  // A deleted record is still listed in a `since` read, with its deletion time set; otherwise a
  // client could not learn that it has to drop its copy.
  EXPECT_FALSE(since.as_array()[1].as_object().at("deleted_at").is_null());

  // Nothing changed since the newest marker; a full read leaves tombstones out.
  auto later =
      batch(ann, {op("GET", "me/tasks", {{"since", marker(changed, 2)}}), op("GET", "me/tasks")});
  EXPECT_TRUE(later.at(0).as_object().at("body").as_array().empty());
  // Three tasks were created and one deleted, which leaves 2.
  EXPECT_EQ(later.at(1).as_object().at("body").as_array().size(), 2u);
}

TEST_F(RecordsTest, AMarkerFromElsewhereGetsTheWholeCollection) {
  Account ann = signup("ann");
  batch(ann, {op("POST", "me/lists", {{"title", "L"}})});
  // None of these came from an earlier answer. Each must bring status 200 and the one existing
  // list: an error would stop the client, and an empty array would tell it that nothing had
  // changed.
  for (const char* since : {"", "garbage", "ffffffffffff:1", "0", "x:99999999"}) {
    Answer a = call("GET", std::string("/me/lists?since=") + since, {}, ann.token);
    ASSERT_EQ(a.status, 200) << since;
    EXPECT_EQ(a.array().size(), 1u) << since;
  }
}

TEST_F(RecordsTest, RecordsAreAddressedByIdentifierAlone) {
  Account ann = signup("ann");
  auto r = batch(ann, {op("POST", "me/lists", {{"title", "L"}})});
  const std::string id = str(body(r, 0).at("id"));
  // The path is the bare identifier, with no collection before it, and the same path serves
  // reading, changing and deleting.
  Answer read = call("GET", "/" + id, {}, ann.token);
  EXPECT_EQ(str(read.object().at("title")), "L");
  Answer put = call("PUT", "/" + id, {{"title", "Renamed"}, {"position", 2.5}}, ann.token);
  EXPECT_EQ(put.status, 200);
  // `as_double` throws unless the value came back as a floating-point number. 2.5 has an exact
  // binary form, so comparing for equality is sound here.
  EXPECT_EQ(put.object().at("position").as_double(), 2.5);
  Answer del = call("DELETE", "/" + id, json::object{}, ann.token);
  EXPECT_EQ(del.status, 200);
  EXPECT_FALSE(del.object().at("deleted_at").is_null());
  // The first deletion answered 200 with the record. From then on the identifier counts as unknown
  // for a second deletion and for a change alike.
  EXPECT_EQ(call("DELETE", "/" + id, json::object{}, ann.token).status, 404);
  EXPECT_EQ(call("PUT", "/" + id, {{"title", "x"}}, ann.token).status, 404);
  EXPECT_EQ(call("GET", "/999999", {}, ann.token).status, 404);
}

TEST_F(RecordsTest, DeletingAListTakesItsTasksSubtasksAndRemindersAlong) {
  Account ann = signup("ann");
  auto r =
      batch(ann, {op("POST", "me/lists", {{"local_identifier", "l"}, {"title", "L"}}),
                  op("POST", "me/tasks", {{"local_identifier", "t"}, {"list_id", "l"}}),
                  op("POST", "me/tasks", {{"list_id", "l"}, {"parent_id", "t"}}),
                  op("POST", "me/reminders", {{"task_id", "t"}, {"date", "2013-05-07T00:00:00Z"}}),
                  op("GET", "me/tasks")});
  // Taken from the read at index 4, after all four creations, so whatever the next `since` reads
  // return comes from the deletion of the list.
  const std::string mark = marker(r, 4);
  batch(ann, {op("DELETE", str(body(r, 0).at("id")))});
  auto after = batch(ann, {op("GET", "me/tasks", {{"since", mark}}),
                           op("GET", "me/reminders", {{"since", mark}}), op("GET", "me/tasks")});
  // Two tasks, the one in the list and its subtask, and one reminder. Only the list was deleted by
  // request, so these three records show how far the deletion reaches.
  EXPECT_EQ(after.at(0).as_object().at("body").as_array().size(), 2u);
  EXPECT_EQ(after.at(1).as_object().at("body").as_array().size(), 1u);
  for (size_t i : {0u, 1u}) {
    for (const auto& rec : after.at(i).as_object().at("body").as_array()) {
      EXPECT_FALSE(rec.as_object().at("deleted_at").is_null());
    }
  }
  // A read without a marker returns live records only, so none of the deleted tasks may be in it.
  EXPECT_TRUE(after.at(2).as_object().at("body").as_array().empty());
}

TEST_F(RecordsTest, BatchOperationsRunInOrderAndAFailureStopsNothing) {
  Account ann = signup("ann");
  // Failing operations sit between two valid creations, and the read at the end shows what took
  // effect.
  auto r = batch(ann, {op("POST", "me/tasks", {{"local_identifier", "a"}, {"title", "one"}}),
                       op("PUT", "a", {{"title", "x"}}), op("POST", "me/tasks", {{"title", 5}}),
                       op("PUT", "999999", {{"title", "x"}}), op("GET", "me/nothing"),
                       op("POST", "batch", {{"ops", json::array{}}}), json::object{{"url", "me"}},
                       op("DELETE", "999999"), op("POST", "me/tasks", {{"title", "two"}}),
                       op("GET", "me/tasks")});
  ASSERT_EQ(r.size(), 10u);
  // By index: 0 creates; 1 is 404 because a local identifier, though accepted in `list_id` or
  // `parent_id`, does not address a record in a URL; 2 is 422 for a numeric title; 3 and 7 name no
  // record; 4 is an unknown path; 5 is a batch inside a batch; 6 has nothing but a URL; 8 creates
  // and 9 reads.
  const int expected[] = {201, 404, 422, 404, 404, 400, 400, 404, 201, 200};
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(status(r, i), expected[i]) << "op " << i;
  EXPECT_EQ(body(r, 2).at("errors").as_object().at("type"), "validation_error");
  const auto& tasks = r.at(9).as_object().at("body");
  // Operations 0 and 8 are the only ones that created something, and the tasks come back in the
  // order of their creation.
  ASSERT_EQ(tasks.as_array().size(), 2u);
  EXPECT_EQ(str(tasks.as_array()[0].as_object().at("title")), "one");
  EXPECT_EQ(str(tasks.as_array()[1].as_object().at("title")), "two");
}

TEST_F(RecordsTest, AFailedOperationLeavesNoPartialWrite) {
  Account ann = signup("ann");
  auto r = batch(ann, {op("POST", "me/tasks", {{"title", "t"}})});
  const std::string id = str(body(r, 0).at("id"));
  // The title is valid, the due date is not: the whole operation is refused.
  auto bad =
      batch(ann, {op("PUT", id, {{"title", "changed"}, {"due_date", "yesterday"}}), op("GET", id)});
  EXPECT_EQ(status(bad, 0), 422);
  // The read follows the refused change in the same batch, so a title written before the date was
  // checked would show here as "changed".
  EXPECT_EQ(str(body(bad, 1).at("title")), "t");
}

TEST_F(RecordsTest, ARepeatedCreationAnswersTheRecordItMadeBefore) {
  Account ann = signup("ann");
  auto first = batch(ann, {op("POST", "me/tasks",
                              {{"local_identifier", "localId:Mac:1:Task:X"}, {"title", "a"}})});
  auto again = batch(
      ann, {op("POST", "me/tasks", {{"local_identifier", "localId:Mac:1:Task:X"}, {"title", "b"}}),
            op("GET", "me/tasks")});
  // 200 instead of 201 tells the client that no new record was made. A client that lost the first
  // answer can therefore send the creation again without getting a duplicate.
  EXPECT_EQ(status(again, 0), 200);
  EXPECT_EQ(body(again, 0).at("id"), body(first, 0).at("id"));
  // The repeated request is not just ignored: its fields are applied to the existing record, so
  // the title goes from "a" to "b".
  EXPECT_EQ(str(body(again, 0).at("title")), "b");
  EXPECT_EQ(again.at(1).as_object().at("body").as_array().size(), 1u);
}

TEST_F(RecordsTest, TaskFieldsAreCheckedAndStoredInTheServiceForm) {
  Account ann = signup("ann");
  // `field` is looked up in the record when 201 is expected, and among the errors when 422 is.
  // `stored` is compared only for 201.
  struct Case {
    json::object params;
    int status;
    const char* field;
    json::value stored;
  };
  // With 201, a null in the last column is a real expectation: recurrence "none" is accepted and
  // stored as null. With 422 it only fills the column. The second row shows the normal form, as an
  // offset of +0000 comes back as Z.
  const Case cases[] = {
      {{{"due_date", "2013-05-07T00:00:00Z"}}, 201, "due_date", "2013-05-07T00:00:00Z"},
      {{{"due_date", "2013-05-07T00:00:00+0000"}}, 201, "due_date", "2013-05-07T00:00:00Z"},
      {{{"due_date", "07.05.2013"}}, 422, "due_date", nullptr},
      {{{"recurrence_type", "week"}, {"recurrence_count", 2}}, 201, "recurrence_type", "week"},
      {{{"recurrence_type", "none"}}, 201, "recurrence_type", nullptr},
      {{{"recurrence_type", "fortnight"}}, 422, "recurrence_type", nullptr},
      {{{"recurrence_count", -1}}, 422, "recurrence_count", nullptr},
      {{{"starred", "yes"}}, 422, "starred", nullptr},
      {{{"position", "first"}}, 422, "position", nullptr},
      {{{"list_id", "424242"}}, 422, "list_id", nullptr},
      {{{"parent_id", "no-such-local-id"}}, 422, "parent_id", nullptr},
      {{{"assignee_id", "424242"}}, 422, "assignee_id", nullptr},
      {{{"assignee_id", ann.id}}, 201, "assignee_id", json::value(ann.id)},
  };
  for (const auto& c : cases) {
    auto r = batch(ann, {op("POST", "me/tasks", c.params)});
    EXPECT_EQ(status(r, 0), c.status) << json::serialize(c.params);
    if (c.status == 201) {
      EXPECT_EQ(body(r, 0).at(c.field), c.stored) << json::serialize(c.params);
    } else {
      // The error has to be filed under the name of the offending field, so a client can tell
      // which value was refused.
      EXPECT_TRUE(body(r, 0).at("errors").as_object().contains(c.field))
          << json::serialize(c.params);
    }
  }
}

TEST_F(RecordsTest, SettingsAreOneFlatObjectReadWholeOrSinceAMarker) {
  Account ann = signup("ann");
  auto r = batch(
      ann, {op("PUT", "me/settings", {{"inbox_name", "Post"}, {"show_completed_items", "true"}}),
            op("GET", "me/settings")});
  EXPECT_EQ(status(r, 0), 200);
  // Comparing the serialized text also fixes the order of the keys and the kind of the values:
  // "true" stays a string and does not become a boolean.
  EXPECT_EQ(json::serialize(r.at(1).as_object().at("body")),
            R"({"inbox_name":"Post","show_completed_items":"true"})");
  auto next = batch(ann, {op("PUT", "me/settings", {{"inbox_name", "Mail"}, {"clientID", "x"}}),
                          op("GET", "me/settings", {{"since", marker(r, 1)}}),
                          op("PUT", "me/settings", {{"background", json::object{}}})});
  // Only `inbox_name` changed after the marker, so `show_completed_items` is left out. `clientID`
  // was sent in the same request but is not kept as a setting.
  EXPECT_EQ(json::serialize(next.at(1).as_object().at("body")), R"({"inbox_name":"Mail"})");
  // The settings are flat, so an object as a value is refused.
  EXPECT_EQ(status(next, 2), 422);
}

TEST_F(RecordsTest, DevicesRegisterAndUnregisterByQuery) {
  Account ann = signup("ann");
  json::object device{{"name", "Mac"},
                      {"udid", "U-1"},
                      {"push_token", "abc"},
                      {"application_key", "K"},
                      {"platform", "osx"}};
  EXPECT_EQ(call("POST", "//me/devices", device, ann.token).status, 201);
  // Registering the same device again succeeds without making a second one: 201 the first time,
  // 200 after that.
  EXPECT_EQ(call("POST", "//me/devices", device, ann.token).status, 200);
  struct Case {
    const char* query;
    int status;
  };
  // The rows run in order against one registered device. The third has the right push token but
  // the wrong application key, so both must match. The fourth removes the device, which is why the
  // fifth gets 404 although its `udid` is the registered one.
  const Case cases[] = {{"", 422},
                        {"udid=U-2", 404},
                        {"push_token=abc&application_key=WRONG", 404},
                        {"push_token=abc&application_key=K", 200},
                        {"udid=U-1", 404}};
  for (const auto& c : cases) {
    EXPECT_EQ(call("DELETE", std::string("//me/devices?") + c.query, {}, ann.token).status,
              c.status)
        << c.query;
  }
}

TEST_F(RecordsTest, ServicesLinkOnlyAVerifiedProviderAccount) {
  Account ann = signup("ann");
  // Sends one link request for a provider account; the cases below vary only the claimed
  // identifier and the token that has to prove it.
  auto link = [&](const char* id, const char* token) {
    return call("POST", "//me/services",
                {{"provider_id", id}, {"provider_type", "facebook"}, {"oauth_access_token", token}},
                ann.token);
  };
  // The token speaks for account 78 while the request claims 77, so the two must agree. The next
  // line uses a token that is not of the test form, which is refused as well.
  EXPECT_EQ(link("77", "fake-oauth:78").status, 403);
  EXPECT_EQ(link("77", "some-real-token").status, 403);
  Answer ok = link("77", "fake-oauth:77");
  ASSERT_EQ(ok.status, 201) << ok.raw;
  // The access token is taken in but must not come back in the answer.
  EXPECT_FALSE(ok.object().contains("oauth_access_token"));
  EXPECT_TRUE(ok.object().at("username").is_null());
  Answer list = call("GET", "//me/services", {}, ann.token);
  EXPECT_EQ(ids(list.body), std::vector<std::string>{str(ok.object().at("id"))});
  // The linked account now logs in as Ann.
  Answer login = call("POST", "/login", {{"oauth_access_token", "fake-oauth:77"}});
  EXPECT_EQ(str(login.object().at("id")), ann.id);
  // A linked service is a record like the others and is removed through its bare identifier.
  EXPECT_EQ(call("DELETE", "/" + str(ok.object().at("id")), {}, ann.token).status, 200);
  EXPECT_TRUE(call("GET", "//me/services", {}, ann.token).array().empty());
}

TEST_F(RecordsTest, EventsCanBeMarkedReadAndDeleted) {
  Account ann = signup("ann");
  // A new account starts with exactly one event, the one for its registration, so no step is
  // needed to produce it.
  Answer events = call("GET", "/me/events?locale=en", {}, ann.token);
  ASSERT_EQ(events.array().size(), 1u);
  // Refers into `events`, which therefore has to stay alive and unchanged while it is used.
  const auto& welcome = events.array()[0].as_object();
  EXPECT_EQ(str(welcome.at("trigger")), "system:registered");
  EXPECT_EQ(welcome.at("system"), true);
  const std::string id = str(welcome.at("id"));
  EXPECT_EQ(call("PUT", "/" + id, {{"read", true}}, ann.token).object().at("read"), true);
  EXPECT_EQ(call("DELETE", "/" + id, json::object{}, ann.token).status, 200);
  EXPECT_TRUE(call("GET", "/me/events", {}, ann.token).array().empty());
}

TEST_F(RecordsTest, BadBodiesAndUnknownPathsAnswerErrorsInTheServiceForm) {
  Account ann = signup("ann");
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  // The rows keep three kinds of error apart: 400 for a body that does not parse or has the wrong
  // shape, 404 for an unknown path, and 405 for a known path with a method it does not take.
  const Case cases[] = {
      {"POST", "/batch", "[1,2]", 400},        {"POST", "/batch", "{\"ops\": 3}", 400},
      {"POST", "/me/tasks", "{not json", 400}, {"GET", "/me/unknown", "", 404},
      {"DELETE", "/me/lists", "", 405},        {"GET", "/batch", "", 405}};
  for (const auto& c : cases) {
    // Built by hand because the body has to go out as raw text: `{not json` could not be expressed
    // as the JSON objects the other tests pass.
    auto r = client_->http().send([&] {
      httplib::Request req;
      req.method = c.method;
      req.path = c.path;
      req.body = c.body;
      req.headers.emplace("Authorization", "Bearer " + ann.token);
      req.headers.emplace("Content-Type", "application/json");
      return req;
    }());
    // The result is empty when no answer arrived at all, so this has to hold before `r->` is used.
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    EXPECT_NE(r->body.find("\"errors\""), std::string::npos) << r->body;
  }
}

}  // namespace
}  // namespace devserver::testing
