// The batch call: the body it sends, and what its parser makes of an answer (fed directly,
// and once over loopback through the whole request pipeline).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "fhapi/FHChange.h"
#include "fhapi/FHRequest.h"
#include "platform/FHDispatchQueue.h"
#include "rest/FHRequestTestSupport.h"

namespace {

namespace json = boost::json;

// Takes neither a client identifier nor a marker, so where a test finds a client identifier on an
// answer, it came from the answer's own body.
FHChange::Ptr outgoing(std::optional<std::string> remoteID, const char* method, const char* url,
                       json::object params = {}) {
  return FHChange::changeWithRemoteID(std::move(remoteID), std::nullopt, method, url, false,
                                      std::move(params), nullptr, std::nullopt);
}

class FHBatchCallTest : public FHRequestTest {
 protected:
  // Runs the parser over `answer` as the worker block would.
  FHRequestPtr parsed(std::vector<FHChange::Ptr> sent, const char* answer) {
    // Until the parser runs, changes() of the request holds what was sent; parseBatchAnswer then
    // puts the answers in their place. The tests therefore read changes() on the returned request
    // and reach the sent change through sentChange().
    auto request = FHRequest::requestBatchSyncChanges(std::move(sent));
    request->setJsonResponseObject(json::parse(answer));
    FHRequest::parseBatchAnswer(request);
    return request;
  }
};

// The three operations differ in what they carry: parameters and no identifier, neither of the
// two, and an identifier that is also the url.
TEST_F(FHBatchCallTest, TheBodyListsTheOperationsInOrderAndRunsThemOneAfterAnother) {
  auto request = FHRequest::requestBatchSyncChanges(
      {outgoing(std::nullopt, "POST", "me/tasks", {{"title", "Tea"}}),
       outgoing(std::nullopt, "GET", "me/lists"), outgoing("T1", "DELETE", "T1")});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->requestMethod(), "POST");
  EXPECT_EQ(request->changes().size(), 3u);
  EXPECT_TRUE(request->hasWorkerBlock());
  EXPECT_NE(request->urlRequest().url.find("/batch"), std::string::npos);
  // A missing body becomes the JSON null here, so the comparison below fails with a readable
  // difference instead of an exception from an empty optional.
  json::value body = json::parse(request->urlRequest().body.value_or("null"));
  // Comparing the serialized text also pins the order of the keys and of the operations. An
  // operation without parameters still carries an empty "params" object, and "sequential" is the
  // string "true", not a JSON boolean.
  EXPECT_EQ(json::serialize(body),
            R"({"ops":[{"method":"POST","url":"me/tasks","params":{"title":"Tea"}},)"
            R"({"method":"GET","url":"me/lists","params":{}},)"
            R"({"method":"DELETE","url":"T1","params":{}}],"sequential":"true"})");
  EXPECT_EQ(request->urlRequest().headers.valueForField("Content-Type"),
            "application/json; charset=utf-8");
}

// One sent read fans out into an answer for each record in its body. The third element is a
// string, so it is passed over without failing its neighbours: three elements give two answers.
TEST_F(FHBatchCallTest, AReadAnswersOneConfirmedRecordPerElement) {
  auto request = parsed({outgoing(std::nullopt, "GET", "me/tasks")},
                        R"({"results":[{"status":200,"headers":{"X-FH-Timestamp":"42"},
                            "body":[{"id":"T1","title":"a"},{"id":"T2","local_identifier":"C2"},
                                    "not a record"]}]})");
  auto& answered = request->changes();
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[0]->remoteID(), "T1");
  EXPECT_FALSE(answered[0]->clientID());
  EXPECT_EQ(answered[1]->remoteID(), "T2");
  EXPECT_EQ(answered[1]->clientID(), "C2");
  // Every record of a collection read keeps the url of the read, not its own identifier, and leads
  // back to the change that asked for it.
  for (auto& a : answered) {
    EXPECT_TRUE(a->isConfirmed());
    EXPECT_FALSE(a->error());
    EXPECT_EQ(a->url(), "me/tasks");
    ASSERT_TRUE(a->sentChange());
  }
  EXPECT_EQ(answered[0]->changes().at("title"), "a");
  // The marker comes from the result's X-FH-Timestamp header and is filed under the url of the
  // sent operation, here "me/tasks" with "42".
  EXPECT_EQ(request->syncMarkers().at("me/tasks"), "42");
  EXPECT_TRUE(request->batchErrors().empty());
}

// One row of the table below: `result` is the JSON text of a single element of "results". Where
// `answered` is false, the test returns before it looks at `confirmed` and `remoteID`.
struct SingleAnswer {
  const char* method;
  const char* result;
  bool answered;
  bool confirmed;
  std::optional<std::string> remoteID;
};

class FHBatchSingleAnswerTest : public FHBatchCallTest,
                                public ::testing::WithParamInterface<SingleAnswer> {};

TEST_P(FHBatchSingleAnswerTest, ConfirmsByStatusAndMethod) {
  const SingleAnswer& c = GetParam();
  // A creation has no identifier yet and goes to the collection; the other methods address the
  // record itself. A PUT row sends "PUT T1" with the identifier T1, a POST row sends "POST
  // me/tasks" with none.
  std::optional<std::string> sentID =
      std::string(c.method) == "POST" ? std::nullopt : std::optional<std::string>("T1");
  auto request = parsed({outgoing(sentID, c.method, sentID ? "T1" : "me/tasks")},
                        (std::string(R"({"results":[)") + c.result + "]}").c_str());
  auto& answered = request->changes();
  ASSERT_EQ(answered.size(), c.answered ? 1u : 0u);
  if (!c.answered) return;
  EXPECT_EQ(answered[0]->isConfirmed(), c.confirmed);
  EXPECT_EQ(answered[0]->remoteID(), c.remoteID);
  // An answer is either confirmed or carries an error, and the request lists that error under the
  // operation's url as well.
  EXPECT_EQ(answered[0]->error().has_value(), !c.confirmed);
  EXPECT_EQ(request->batchErrors().count(answered[0]->url()), c.confirmed ? 0u : 1u);
}

// Status and method decide together: the same 404 body confirms a DELETE but fails a PUT. A status
// may arrive as text, so "200" counts like 200. The last numeric rows lie outside the range of an
// int or below zero, so they must be rejected before any narrowing: 18446744073709551615 is the
// largest unsigned 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Cases, FHBatchSingleAnswerTest,
    ::testing::Values(
        SingleAnswer{"POST", R"({"status":201,"body":{"id":"T9","local_identifier":"C"}})", true,
                     true, "T9"},
        // Without "id" the sent identifier (none for a creation) stays.
        SingleAnswer{"POST", R"({"status":201,"body":{"title":"x"}})", true, true, std::nullopt},
        SingleAnswer{"PUT", R"({"status":"200","body":{"id":"T1"}})", true, true, "T1"},
        SingleAnswer{"DELETE", R"({"status":404,"body":{"errors":[{"code":"not_found"}]}})", true,
                     true, "T1"},
        SingleAnswer{"PUT", R"({"status":404,"body":{"errors":[{"code":"not_found"}]}})", true,
                     false, "T1"},
        SingleAnswer{"PUT", R"({"status":422,"body":{"errors":[{"code":"invalid"}]}})", true, false,
                     "T1"},
        // No body, a null body or one of another kind answers nothing.
        SingleAnswer{"PUT", R"({"status":200})", false, false, std::nullopt},
        SingleAnswer{"PUT", R"({"status":200,"body":null})", false, false, std::nullopt},
        SingleAnswer{"PUT", R"({"status":200,"body":"done"})", false, false, std::nullopt},
        // A status that is no HTTP status fails that result alone.
        SingleAnswer{"PUT", R"({"status":"ok","body":{"id":"T1"}})", false, false, std::nullopt},
        SingleAnswer{"PUT", R"({"status":1e300,"body":{"id":"T1"}})", false, false, std::nullopt},
        SingleAnswer{"PUT", R"({"status":18446744073709551615,"body":{"id":"T1"}})", false, false,
                     std::nullopt},
        SingleAnswer{"PUT", R"({"status":-200,"body":{"id":"T1"}})", false, false, std::nullopt}));

TEST_F(FHBatchCallTest, AFailedResultEndsOnlyItselfAndThePairingStaysByPosition) {
  // Three changes meet four results. The 7 is no object and gives no answer, but it still uses up
  // the position of B; if it were dropped before pairing, the result for C would be matched with
  // B.
  auto request =
      parsed({outgoing("A", "PUT", "A"), outgoing("B", "PUT", "B"), outgoing("C", "PUT", "C")},
             R"({"results":[{"status":200,"body":{"id":"A"}}, 7,
                                       {"status":200,"body":{"id":"C"}},
                                       {"status":200,"body":{"id":"D"}}]})");
  auto& answered = request->changes();
  ASSERT_EQ(answered.size(), 2u) << "the surplus result has no sent change";
  EXPECT_EQ(answered[0]->sentChange()->url(), "A");
  // The second answer belongs to the third sent change, so an index into the answers is not an
  // index into what was sent.
  EXPECT_EQ(answered[1]->sentChange()->url(), "C");
}

TEST_F(FHBatchCallTest, AMarkerIsTakenEvenFromAFailedOperationWhichIsListedAsAnError) {
  auto request = parsed({outgoing(std::nullopt, "GET", "me/lists")},
                        R"({"results":[{"status":500,"headers":{"X-FH-Timestamp":"7"},
                                        "body":{"errors":[{"code":"service_down"}]}}]})");
  // With status 500 both effects occur for the same url: the marker "7" is stored and the
  // operation is counted among the errors.
  EXPECT_EQ(request->syncMarkers().at("me/lists"), "7");
  EXPECT_EQ(request->batchErrors().count("me/lists"), 1u);
}

TEST_F(FHBatchCallTest, AnAnswerWithoutResultsAnswersNothing) {
  auto request = parsed({outgoing(std::nullopt, "GET", "me/lists")}, R"({"ok":true})");
  // The sent read was in changes() before parsing, so an empty list shows that the parser clears
  // it even when there is no "results" to replace it with.
  EXPECT_TRUE(request->changes().empty());
  request = parsed({}, R"({})");
  EXPECT_TRUE(request->changes().empty());
}

TEST_F(FHBatchCallTest, AReadOfALargeCollectionOverLoopbackKeepsEveryRecord) {
  constexpr int kTasks = 20000;
  json::array tasks;
  // The identifiers run from T0 to T19999, which lets the last record be checked by name further
  // down.
  for (int i = 0; i < kTasks; ++i)
    tasks.push_back({{"id", "T" + std::to_string(i)}, {"title", "task " + std::to_string(i)}});
  // Boost.JSON turns a braced list of pairs that start with a string into an object; the array and
  // object types are spelled out so that the single result stays an element of an array.
  std::string answer = json::serialize(
      json::object{{"results", json::array{json::object{{"status", 200},
                                                        {"headers", {{"X-FH-Timestamp", "99"}}},
                                                        {"body", std::move(tasks)}}}}});
  // The handler captures `answer` by reference, so the string has to outlive the request, which it
  // does because run() is called in the same scope.
  server.server().Post("/batch", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(answer, "application/json");
  });
  auto request = FHRequest::requestBatchSyncChanges({outgoing(std::nullopt, "GET", "me/tasks")});
  size_t answeredOnWorker = 0;
  auto worker = FHDispatchQueue::createSerial("com.fernhollow.test.batch");
  request->setWorkerDispatchQueue(worker);
  // This replaces the worker block that the request was built with, so it has to call the parser
  // itself; without that call the answer would never be turned into changes.
  request->setWorkerBlock([&](const FHRequestPtr& r) {
    FHRequest::parseBatchAnswer(r);
    answeredOnWorker = r->changes().size();
  });
  auto outcome = run(request);
  EXPECT_TRUE(outcome->succeeded);
  // The count taken inside the worker block shows that parsing was complete there. The checks
  // after it show that the same records are still on the request once run() has returned.
  EXPECT_EQ(answeredOnWorker, static_cast<size_t>(kTasks));
  ASSERT_EQ(request->changes().size(), static_cast<size_t>(kTasks));
  EXPECT_EQ(request->changes().back()->remoteID(), "T" + std::to_string(kTasks - 1));
  EXPECT_EQ(request->syncMarkers().at("me/tasks"), "99");
}

}  // namespace
