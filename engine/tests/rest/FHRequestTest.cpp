/*
 * Tests a request from the building of its URL to its last block. Most tests send it to a local
 * server through run() or the queue; others hand an answer straight to exchangeDidEnd() and so
 * test the finishing work without a socket. That work parses the body, runs the worker block if
 * nothing failed, and then calls either the succeeded or the failed UI block before the request
 * counts as finished. UI blocks run on the main thread, so a test has to turn the run loop until
 * isFinished() holds. The app configuration is shared, and tests that change it do so before they
 * create the request.
 */
#include "fhapi/FHRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <future>

#include "platform/FHDispatchQueue.h"
#include "platform/FHHTTPClient.h"
#include "rest/FHRequestEncoding.h"
#include "rest/FHRequestTestSupport.h"

namespace json = boost::json;

namespace {

void answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  // Not a type the server compresses, so what is sent is what the test wrote.
  res.set_content(body, "application/octet-stream");
}

}  // namespace

TEST_F(FHRequestTest, BuildsURLsFromTheBaseURLAndKeepsTheLengthLimit) {
  struct Case {
    std::string path;
    std::optional<std::string> appendix, query;
    std::string expected;  // after the base URL
  };
  // The appendix follows after a slash and the query after a question mark. A leading slash in the
  // path is not merged with the one that is added, so "/me/shares" gives two.
  const Case cases[] = {
      {"me", std::nullopt, std::nullopt, "/me"},
      {"tasks", std::string("12"), std::nullopt, "/tasks/12"},
      {"tasks", std::nullopt, std::string("since=5&locale=en"), "/tasks?since=5&locale=en"},
      {"lists", std::string("3"), std::string("a=b"), "/lists/3?a=b"},
      {"/me/shares", std::nullopt, std::nullopt, "//me/shares"},
  };
  for (const auto& c : cases) {
    auto request = FHRequest::requestWithPath(c.path, c.appendix, c.query);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->urlRequest().url, server.url() + c.expected);
    EXPECT_TRUE(request->isJSONResponse());
    EXPECT_FALSE(request->allowsSilentFailure());
    EXPECT_EQ(request->requestMethod(), "GET");
    EXPECT_EQ(request->urlRequest().timeoutInterval, kFHApplicationHTTPRequestTimeoutInSeconds);
  }

  FHReportCollector reports;
  // The limit covers the whole URL, so the length of the base and its slash is taken off to land
  // exactly on 2000 and 2001.
  size_t base = server.url().size() + 1;  // "<base>/"
  EXPECT_TRUE(FHRequest::requestWithPath(std::string(2000 - base, 'a')));
  EXPECT_FALSE(FHRequest::requestWithPath(std::string(2001 - base, 'a')));
  auto names = reports.names();
  // One report for two calls: the URL of exactly 2000 characters passes without one.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("ELog: Request URL to long ", 0), 0u) << names[0];
  // Characters, not bytes: "é" is one character of two bytes.
  std::string accented;
  // Counted in bytes this URL would be far beyond 2000, since each of these characters takes two.
  for (size_t i = 0; i < 2000 - base; ++i) accented += "\xC3\xA9";
  EXPECT_TRUE(FHRequest::requestWithPath(accented));
}

TEST_F(FHRequestTest, ConsecutiveRequestsGetConsecutiveDebugIDs) {
  auto a = FHRequest::requestWithPath("a");
  auto b = FHRequest::requestWithPath("b");
  // Both ways to create a request draw from the same counter. A request created between these
  // lines would break the test.
  auto c = FHRequest::initWithRequest(FHURLRequest{});
  EXPECT_EQ(b->debugID(), a->debugID() + 1);
  EXPECT_EQ(c->debugID(), b->debugID() + 1);
  EXPECT_GE(a->debugID(), 1);
}

TEST_F(FHRequestTest, SendsTheStartHeaders) {
  server.server().Get(
      "/me", [](const httplib::Request&, httplib::Response& res) { answer(res, 200, "{}"); });
  struct Case {
    std::string token;
    bool presetAcceptEncoding;
  };
  // The second case covers two things at once: an empty token, which must send no Authorization
  // header, and an Accept-Encoding that is already there.
  const Case cases[] = {{"tok123", false}, {"", true}};
  for (const auto& c : cases) {
    auto request = FHRequest::requestWithPath("me");
    request->setAuthToken(c.token);
    if (c.presetAcceptEncoding) request->addValueForHTTPHeaderField("deflate", "Accept-Encoding");
    auto outcome = run(request);
    EXPECT_TRUE(outcome->succeeded);
    // The server keeps all requests it received, so the last one belongs to this round of the
    // loop.
    const FHRecordedRequest sent = server.received().back();
    int authCount = 0;
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
    // A header a factory set keeps its value; the start value is added to it.
    EXPECT_EQ(sent.header("Accept-Encoding"), c.presetAcceptEncoding ? "deflate,gzip" : "gzip");
    EXPECT_EQ(sent.header("X-FH-Product"), "Quillo");
    EXPECT_EQ(sent.header("X-FH-Product-Version"), "1.2.3");
    EXPECT_EQ(sent.header("X-FH-Product-Git-Hash"), "abc123");
    // The count tells a missing header from an empty one, and shows that the token is sent once
    // and not twice.
    EXPECT_EQ(sent.header("Authorization", &authCount), c.token.empty() ? "" : "Bearer tok123");
    EXPECT_EQ(authCount, c.token.empty() ? 0 : 1);
    EXPECT_EQ(sent.header("X-FH-Platform"), "Mac");
    EXPECT_EQ(sent.header("X-FH-System"), "x86_64");
    // The version depends on the machine that runs the test, so it only has to be there.
    EXPECT_FALSE(sent.header("X-FH-System-Version").empty());
  }
}

TEST_F(FHRequestTest, RefusesHeaderValuesWithLineBreaksAndStillEnds) {
  server.server().Get(
      "/me", [](const httplib::Request&, httplib::Response& res) { answer(res, 200, "{}"); });
  FHReportCollector reports;
  auto request = FHRequest::requestWithPath("me");
  // If this value were written out as it is, the line break would start a header of its own.
  request->setAuthToken("tok\r\nX-Injected: yes");
  // A refused header is dropped and the setter returns false. The request itself goes on and
  // succeeds without it.
  EXPECT_FALSE(request->setValueForHTTPHeaderField("a\nb", "X-Other"));
  auto outcome = run(request);
  EXPECT_TRUE(outcome->succeeded);
  const FHRecordedRequest sent = server.received().back();
  EXPECT_EQ(sent.header("Authorization"), "");
  EXPECT_EQ(sent.header("X-Injected"), "");
  EXPECT_EQ(sent.header("X-Other"), "");
  auto names = reports.names();
  // One report for the token and one for X-Other.
  ASSERT_EQ(names.size(), 2u);
  for (const auto& name : names) {
    EXPECT_EQ(name.rfind("ELog: Header field refused", 0), 0u) << name;
    EXPECT_EQ(name.find("tok"), std::string::npos) << "a refused value may be a secret";
  }
}

TEST_F(FHRequestTest, SendsEachBodyEncodingByteForByte) {
  server.server().Post(
      "/body", [](const httplib::Request&, httplib::Response& res) { answer(res, 201, "{}"); });
  // Covers what the form encoding has to flatten: reserved characters, an array, objects two
  // levels deep, a boolean, a key outside ASCII and a fraction.
  json::object nested{{"name", "A&B = c/d?"},
                      {"list", json::array{1, "two"}},
                      {"inner", json::object{{"k", "v w"}, {"deep", json::object{{"x", true}}}}},
                      {"ü", "ü"},
                      {"n", 1.5}};
  struct Case {
    const char* name;
    std::function<void(FHRequest&)> configure;
    std::string body;
    std::string contentType;
    // Only the multipart case fills this in, and the loop uses it to choose how the body is
    // compared.
    std::string contentLength;  // empty: not checked
  };
  // In the form case an array element is written as list[]=1, a nested member as inner[deep][x]=1,
  // and true becomes 1. Values are percent-escaped but keys are not: "ü" goes out as its two raw
  // bytes on the left of the equals sign and as %C3%BC on the right.
  const Case cases[] = {
      {"json",
       [&](FHRequest& r) {
         r.setPostBody(json::object{{"title", "Milk \"2%\""}, {"n", 3}, {"ok", false}},
                       FHJSONParameterEncoding);
       },
       R"({"title":"Milk \"2%\"","n":3,"ok":false})", "application/json; charset=utf-8", ""},
      {"form", [&](FHRequest& r) { r.setPostBody(nested, FHFormURLParameterEncoding); },
       "name=A%26B%20%3D%20c%2Fd%3F&list[]=1&list[]=two&inner[k]=v%20w&inner[deep][x]=1&"
       "\xC3\xBC=%C3%BC&n=1.5",
       "application/x-www-form-urlencoded; charset=utf-8", ""},
      {"multipart",
       [&](FHRequest& r) {
         // The length is given because the data holds a zero byte, at which a string made from the
         // bare literal would end.
         r.setPostBodyData(std::string("\x01\x00\xFF", 3), "a.png", "image/png", "avatar");
       },
       std::string("--Boundary+AaB03xbOuNdArY\r\n"
                   "Content-Disposition: form-data; name=\"avatar\"; filename=\"a.png\"\r\n"
                   "Content-Type: image/png\r\n\r\n") +
           std::string("\x01\x00\xFF", 3) + "\r\n--Boundary+AaB03xbOuNdArY--\r\n",
       "multipart/form-data; boundary=Boundary+AaB03xbOuNdArY", "153"},
  };
  for (const auto& c : cases) {
    auto request = FHRequest::requestWithPath("body");
    request->setRequestMethod("POST");
    c.configure(*request);
    auto outcome = run(request);
    EXPECT_TRUE(outcome->succeeded) << c.name;
    const FHRecordedRequest sent = server.received().back();
    // The test server takes multipart bodies apart, so those are compared as handed to the
    // transport (which sends bodies unchanged: see the HTTP client tests) and by their parts.
    const std::string& body = c.contentLength.empty() ? sent.body : *request->urlRequest().body;
    EXPECT_EQ(body, c.body) << c.name;
    EXPECT_EQ(sent.header("Content-Type"), c.contentType) << c.name;
    if (!c.contentLength.empty()) {
      ASSERT_EQ(sent.files.size(), 1u);
      EXPECT_EQ(sent.files[0], "avatar|a.png|image/png|" + std::string("\x01\x00\xFF", 3));
      EXPECT_EQ(sent.header("Content-Length"), c.contentLength) << c.name;
      // Ties the expected number to the expected body, so one cannot be changed without the other.
      EXPECT_EQ(std::to_string(c.body.size()), c.contentLength) << c.name;
    }
  }
}

TEST_F(FHRequestTest, MultipartPartHeadersCannotBeInjected) {
  FHReportCollector reports;
  auto request = FHRequest::requestWithPath("avatar");
  request->setPostBodyData("abc", "a\r\nContent-Type: text/html", "image/png", "avatar");
  // A line break in the file name refuses the whole upload: no body is set and one report is made.
  EXPECT_FALSE(request->urlRequest().body);
  EXPECT_EQ(reports.reports().size(), 1u);
  request->setPostBodyData("abc", "say \"hi\".png", "image/png", "avatar");
  ASSERT_TRUE(request->urlRequest().body);
  // Quotes are not refused but written as %22, since a bare one would end the filename value
  // early.
  EXPECT_NE(request->urlRequest().body->find("filename=\"say %22hi%22.png\""), std::string::npos);
}

TEST(FHRequestEncodingTest, EscapesExactlyTheListedCharactersAndNonASCII) {
  // Letters, digits, hyphen, underscore and dot pass through unescaped, as the next check shows.
  // The tilde is escaped here, although URLs allow it as it is.
  EXPECT_EQ(FHRequestEncoding::percentEscape("?!@#$^&%*+=,:;'\"`<>()[]{}/\\|~ "),
            "%3F%21%40%23%24%5E%26%25%2A%2B%3D%2C%3A%3B%27%22%60%3C%3E%28%29%5B%5D%7B%7D%2F%5C"
            "%7C%7E%20");
  EXPECT_EQ(FHRequestEncoding::percentEscape("az-AZ_09.x"), "az-AZ_09.x");
  // Escaping works byte by byte, so the one character of three bytes gives three escapes.
  EXPECT_EQ(FHRequestEncoding::percentEscape("\xE2\x82\xAC"), "%E2%82%AC");
  // These are 7 bytes and 3 code points, but the count is 4: it goes by UTF-16 units, where the
  // emoji takes two. The URL length limit speaks of characters too.
  EXPECT_EQ(FHRequestEncoding::characterCount("a\xC3\xA9\xF0\x9F\x98\x80"), 4u);
}

// The finishing work, fed answers without a socket.
TEST_F(FHRequestTest, FinishingTurnsAnswersIntoResults) {
  struct Case {
    const char* name;
    // 0 stands for no response at all. The loop then passes a transport error instead.
    long status;
    std::vector<FHHTTPHeaderFields::Field> headers;
    std::optional<std::string> body;
    std::optional<std::string> errorDomain;  // none: success
    long errorCode;
    // 0 without the header or for "ok", 1 for a value that is not known, 2 for an available
    // update, 3 for a required one and 4 for deprecated. 3 and 4 make the request fail.
    int clientStatus;
    // Rate limits in seconds, with -1 for none. A header of "0" or one that cannot be read as a
    // finite number also gives -1, while " 2.5s" gives 2.5.
    double soft, hard;
    // Whether a JSON value is there afterwards. It can be there on a failed request, as in the 500
    // cases, and it is missing when the client status stops the work before the body is parsed.
    bool parsed;
  };
  const std::string engine = kFHAPIErrorDomain, http = kFHHTTPClientErrorDomain;
  // When several things go wrong, the service's own "errors" win over the HTTP status: a 500 with
  // them gives 24, a 500 with other JSON stays a plain HTTP error. A body that is missing or
  // unreadable gives the parsing error, even over a transport failure. Header names match in any
  // case but the status values do not, so "Deprecated" is unknown. The single byte E9 is invalid
  // as UTF-8 and is accepted only because the header declares Latin-1.
  const Case cases[] = {
      {"plain object", 200, {}, "{\"a\":1}", std::nullopt, 0, 0, -1, -1, true},
      {"array", 200, {}, "[1,2]", std::nullopt, 0, 0, -1, -1, true},
      {"scalar top level", 200, {}, "42", std::nullopt, 0, 0, -1, -1, true},
      {"errors in a 200",
       200,
       {},
       R"({"errors":{"type":"not_found"}})",
       engine,
       14,
       0,
       -1,
       -1,
       true},
      // An answer object with an "errors" member fails, whatever the member holds.
      {"null errors still fails", 200, {}, R"({"errors":null})", engine, 23, 0, -1, -1, true},
      {"empty 204", 204, {}, "", engine, -1011, 0, -1, -1, false},
      {"not JSON", 200, {}, "<html>", engine, -1011, 0, -1, -1, false},
      {"invalid UTF-8", 200, {}, "{\"a\":\"\xC3\x28\"}", engine, -1011, 0, -1, -1, false},
      {"500 with JSON", 500, {}, "{\"a\":1}", http, -1011, 0, -1, -1, true},
      {"500 with errors",
       500,
       {},
       R"({"errors":{"type":"service_down"}})",
       engine,
       24,
       0,
       -1,
       -1,
       true},
      {"no answer at all", 0, {}, std::nullopt, engine, -1011, 0, -1, -1, false},
      {"soft 0 and hard lower case",
       200,
       {{"X-Ratelimit-Delay-Soft", "0"}, {"x-ratelimit-delay-hard", "30"}},
       "{}",
       std::nullopt,
       0,
       0,
       -1,
       30,
       true},
      {"fractional soft",
       200,
       {{"X-RATELIMIT-DELAY-SOFT", " 2.5s"}},
       "{}",
       std::nullopt,
       0,
       0,
       2.5,
       -1,
       true},
      {"unreadable limits",
       200,
       {{"X-Ratelimit-Delay-Soft", "soon"}, {"X-Ratelimit-Delay-Hard", "inf"}},
       "{}",
       std::nullopt,
       0,
       0,
       -1,
       -1,
       true},
      {"status ok", 200, {{"X-FH-Client-Status", "ok"}}, "{}", std::nullopt, 0, 0, -1, -1, true},
      {"update available",
       200,
       {{"x-fh-client-status", "update-available"}},
       "{}",
       std::nullopt,
       0,
       2,
       -1,
       -1,
       true},
      {"capital Deprecated is unknown",
       200,
       {{"X-FH-Client-Status", "Deprecated"}},
       "{}",
       std::nullopt,
       0,
       1,
       -1,
       -1,
       true},
      {"update required",
       200,
       {{"X-FH-Client-Status", "update-required"}},
       "{\"a\":1}",
       engine,
       29,
       3,
       -1,
       -1,
       false},
      {"deprecated",
       200,
       {{"X-FH-Client-Status", "deprecated"}},
       "{}",
       engine,
       29,
       4,
       -1,
       -1,
       false},
      {"latin-1 charset",
       200,
       {{"Content-Type", "application/json; charset=ISO-8859-1"}},
       "{\"a\":\"\xE9\"}",
       std::nullopt,
       0,
       0,
       -1,
       -1,
       true},
  };
  for (const auto& c : cases) {
    FHURLRequest r;
    r.url = server.url() + "/x";
    auto request = FHRequest::initWithRequest(r);
    request->setIsJSONResponse(true);
    auto outcome = std::make_shared<FHRequestOutcome>();
    observe(request, outcome);
    std::optional<FHHTTPResponse> response;
    std::optional<FHError> transport;
    if (c.status) {
      response.emplace();
      response->statusCode = c.status;
      response->url = r.url;
      for (const auto& [k, v] : c.headers) response->headers.append(k, v);
    } else {
      // 7 is libcurl's code for a failed connection. The expected error is still the parsing
      // error, because there is no body.
      transport = FHHTTP::errorForCurlCode(7, r.url, "");
    }
    request->exchangeDidEnd(response, c.body, transport);
    // The block waits on the main thread, so nothing would arrive without turning the run loop
    // here.
    ASSERT_TRUE(FHRunLoop::runUntil([&] { return request->isFinished(); }, 10)) << c.name;
    // ASSERT, because the checks below read what that one call recorded.
    ASSERT_EQ(outcome->calls, 1) << c.name;
    auto error = request->error();
    if (c.errorDomain) {
      ASSERT_TRUE(error) << c.name;
      EXPECT_TRUE(outcome->failed) << c.name;
      EXPECT_EQ(error->domain(), *c.errorDomain) << c.name;
      EXPECT_EQ(error->code(), c.errorCode) << c.name;
    } else {
      EXPECT_FALSE(error) << c.name << ": " << error->description();
      EXPECT_TRUE(outcome->succeeded) << c.name;
    }
    EXPECT_EQ(request->apiClientStatusCode(), c.clientStatus) << c.name;
    EXPECT_EQ(request->softRateLimit(), c.soft) << c.name;
    EXPECT_EQ(request->hardRateLimit(), c.hard) << c.name;
    EXPECT_EQ(request->jsonResponseObject() != nullptr, c.parsed) << c.name;
  }
}

TEST_F(FHRequestTest, UnreadableAnswersFailWithTheParsingErrorAndTheURL) {
  FHURLRequest r;
  r.url = server.url() + "/x";
  auto request = FHRequest::initWithRequest(r);
  request->setIsJSONResponse(true);
  FHHTTPResponse response;
  response.statusCode = 204;
  // The body is present but empty, as with a real 204. A request that expects JSON treats that as
  // unreadable.
  request->exchangeDidEnd(response, std::string(), std::nullopt);
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return request->isFinished(); }, 10));
  auto error = request->error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "JSON parsing failed.");
  // The response was given no URL here, so this one comes from the request.
  EXPECT_EQ(error->failingURL(), r.url);
}

TEST_F(FHRequestTest, RunsTheWorkerBlockOnItsQueueThenTheUIBlockThenFinishes) {
  server.server().Get("/tasks", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, "[{\"id\":1}]");
  });
  auto worker = FHDispatchQueue::createSerial("com.fernhollow.test.worker");
  auto request = FHRequest::requestWithPath("tasks");
  request->setWorkerDispatchQueue(worker);
  // Atomic because the worker thread writes them and the main thread reads them.
  std::atomic<bool> workerOnQueue{false}, workerRan{false};
  request->setWorkerBlock([&](const FHRequestPtr& r) {
    workerOnQueue = worker->isCurrent();
    // The answer is already parsed when the worker block runs, so the block can read it.
    workerRan = r->jsonResponseObject() != nullptr;
  });
  auto outcome = run(request);
  EXPECT_TRUE(outcome->succeeded);
  EXPECT_TRUE(workerOnQueue.load());
  EXPECT_TRUE(workerRan.load());
  EXPECT_TRUE(outcome->onMainThread);
  // Were the request finished before its UI block, code that waits for isFinished() could go on
  // before the block has run.
  EXPECT_FALSE(outcome->finishedBeforeBlock) << "finished only after the UI block";
  ASSERT_TRUE(request->responseArray());
  EXPECT_EQ(request->responseArray()->size(), 1u);
  // The blocks are dropped once run, so blocks that hold the request leak nothing.
  EXPECT_FALSE(request->hasWorkerBlock());
  EXPECT_FALSE(request->hasSucceededUIBlock());
  EXPECT_FALSE(request->hasFailedUIBlock());
}

TEST_F(FHRequestTest, WithoutAWorkerQueueTheFinishingWorkRunsOnTheNetworkThread) {
  server.server().Get(
      "/me", [](const httplib::Request&, httplib::Response& res) { answer(res, 200, "{}"); });
  auto request = FHRequest::requestWithPath("me");
  std::atomic<bool> onNetwork{false};
  // A slow block without a worker queue holds up the thread that serves the network.
  request->setWorkerBlock(
      [&](const FHRequestPtr&) { onNetwork = FHHTTPClient::shared().isNetworkThread(); });
  run(request);
  EXPECT_TRUE(onNetwork.load());
}

TEST_F(FHRequestTest, FailedExchangesSkipTheWorkerBlockAndReachTheFailedBlock) {
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 404, R"({"errors":{"type":"not_found.no_such_user","message":"x"}})");
  });
  auto request = FHRequest::requestWithPath("missing");
  std::atomic<bool> workerRan{false};
  request->setWorkerBlock([&](const FHRequestPtr&) { workerRan = true; });
  auto outcome = run(request);
  EXPECT_TRUE(outcome->failed);
  EXPECT_FALSE(workerRan.load());
  ASSERT_TRUE(outcome->error);
  // The caller gets the error named in the answer, while httpError() keeps the plain HTTP failure
  // beside it.
  EXPECT_EQ(outcome->error->code(), FHErrorCodeNotFoundNoSuchUser);
  EXPECT_EQ(request->statusCode(), 404);
  ASSERT_TRUE(request->httpError());
  EXPECT_EQ(request->httpError()->code(), FHHTTPClientErrorBadServerResponse);
}

TEST_F(FHRequestTest, DecodesAGzipAnswer) {
  // The blanks are valid JSON inside an array and shrink well, so the sent body is much shorter
  // than the parsed one.
  std::string body = "{\"tasks\":[" + std::string(10000, ' ') + "]}";
  server.server().Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    answer(res, 200, FHGzip(body));
  });
  auto request = FHRequest::requestWithPath("gz");
  auto outcome = run(request);
  EXPECT_TRUE(outcome->succeeded);
  ASSERT_TRUE(request->responseDictionary());
  EXPECT_TRUE(request->responseDictionary()->contains("tasks"));
}

TEST_F(FHRequestTest, ATenMegabyteAnswerIsParsed) {
  std::string body = "[";
  // An element with a six-digit id takes 43 bytes with its comma, so 250000 of them come to a
  // little over ten million bytes.
  for (int i = 0; i < 250000; ++i) {
    if (i) body += ',';
    body +=
        "{\"id\":" + std::to_string(i) + ",\"title\":\"task number " + std::to_string(i) + "\"}";
  }
  body += "]";
  server.server().Get(
      "/big", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, body); });
  auto request = FHRequest::requestWithPath("big");
  // Given 30 seconds, since sending and parsing this much can be slow on a busy machine.
  auto outcome = run(request, 30);
  EXPECT_TRUE(outcome->succeeded);
  ASSERT_TRUE(request->responseArray());
  EXPECT_EQ(request->responseArray()->size(), 250000u);
  EXPECT_GT(request->responseData()->size(), 10u * 1000 * 1000);
}

TEST_F(FHRequestTest, AnAnswerBeyondTheConfiguredSizeFailsWithAClearTransportError) {
  // Decoded size counts: a small gzip body that inflates beyond the limit fails too.
  const std::string inflated = "[" + std::string(300000, ' ') + "]";
  server.server().Get(
      "/big", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, inflated); });
  server.server().Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    answer(res, 200, FHGzip(inflated));
  });
  EXPECT_EQ(FHAppConfig::maximumResponseBodySize(), kFHDefaultMaximumResponseBodySize);
  // The decoded answer has 300002 bytes and is over this limit, while its gzip form is far below
  // it.
  FHAppConfig::setMaximumResponseBodySize(200000);
  for (const char* path : {"big", "bomb"}) {
    SCOPED_TRACE(path);
    auto request = FHRequest::requestWithPath(path);
    // The request takes the limit over when it is created, so the configuration has to be set
    // first.
    EXPECT_EQ(request->urlRequest().maximumResponseBodySize, 200000u);
    auto outcome = run(request);
    EXPECT_TRUE(outcome->failed);
    ASSERT_TRUE(request->httpError());
    EXPECT_EQ(request->httpError()->code(), FHHTTPClientErrorDataLengthExceedsMaximum);
    EXPECT_EQ(request->responseData(), nullptr) << "no part of the answer passes for all of it";
  }
  // The setting is shared. Once it is back at the default the same gzip answer succeeds, which
  // shows that the size alone made it fail.
  FHAppConfig::setMaximumResponseBodySize(kFHDefaultMaximumResponseBodySize);
  EXPECT_TRUE(run(FHRequest::requestWithPath("bomb"))->succeeded);
}

TEST_F(FHRequestTest, TheTooLongURLReportMasksThePassword) {
  FHReportCollector reports;
  // 2100 filler characters push the URL over the limit, and the report about it quotes the URL
  // with its query.
  std::string query = "password=hunter2&filler=" + std::string(2100, 'f');
  EXPECT_FALSE(FHRequest::requestWithPath("me", std::nullopt, query));
  auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name.rfind("ELog: Request URL to long ", 0), 0u);
  EXPECT_EQ(all[0].name.find("hunter2"), std::string::npos) << all[0].name.substr(0, 200);
  EXPECT_NE(all[0].name.find("password=<masked>&filler="), std::string::npos);
}

TEST_F(FHRequestTest, ACancelBeforeStartOpensNoConnectionAndStillCallsTheFailedBlock) {
  server.server().Get(
      "/me", [](const httplib::Request&, httplib::Response& res) { answer(res, 200, "{}"); });
  auto request = FHRequest::requestWithPath("me");
  // The request is still queued and run after this, because only then does the caller's block get
  // called.
  request->cancel();
  auto outcome = run(request);
  EXPECT_TRUE(outcome->failed);
  ASSERT_TRUE(outcome->error);
  // A cancel keeps its own error, although there is no body here either. Timeouts and lost
  // connections end up as the parsing error instead.
  EXPECT_EQ(outcome->error->domain(), kFHHTTPClientErrorDomain);
  EXPECT_EQ(outcome->error->code(), FHHTTPClientErrorCancelled);
  EXPECT_FALSE(request->jsonResponseObject());
  // The server saw nothing, so the cancel took effect before the exchange and not during it.
  EXPECT_EQ(server.receivedCount(), 0u);
}

TEST_F(FHRequestTest, ACancelDuringTheExchangeEndsItWithinASecondAndAHalf) {
  FHHostileServer silent(FHHostileServer::Mode::NeverAnswers);
  pointAt(silent.url());
  auto request = FHRequest::requestWithPath("me");
  auto outcome = std::make_shared<FHRequestOutcome>();
  observe(request, outcome);
  std::atomic<bool> workerRan{false};
  request->setWorkerBlock([&](const FHRequestPtr&) { workerRan = true; });
  queue->addOperation(request);
  // Waits until the server has the connection. A cancel before that would test the same path as
  // the test above.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return silent.accepted() == 1; }, 10));
  request->cancel();
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return request->isFinished(); }, 1.5));
  EXPECT_TRUE(outcome->failed);
  EXPECT_EQ(outcome->error->code(), FHHTTPClientErrorCancelled);
  EXPECT_FALSE(workerRan.load());
}

TEST_F(FHRequestTest, TimeOutsAndTransportFailuresReachTheFailedBlockInTime) {
  struct Case {
    FHHostileServer::Mode mode;
    int transportCode;
  };
  // The server that sends a byte a second shows that a trickle of data does not keep a request
  // alive past its timeout.
  const Case cases[] = {
      {FHHostileServer::Mode::NeverAnswers, FHHTTPClientErrorTimedOut},
      {FHHostileServer::Mode::ByteASecond, FHHTTPClientErrorTimedOut},
      {FHHostileServer::Mode::ClosesMidBody, FHHTTPClientErrorNetworkConnectionLost},
  };
  const double timeout = 1.0;
  for (const auto& c : cases) {
    FHHostileServer hostile(c.mode);
    pointAt(hostile.url());
    auto request = FHRequest::requestWithPath("me");
    request->setTimeoutInterval(timeout);
    // The extra 1.5 seconds are the time allowed for noticing the timeout and running the block.
    auto outcome = run(request, timeout + 1.5);
    EXPECT_TRUE(outcome->failed);
    // The missing body hides the transport error behind the parsing error.
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain(), kFHAPIErrorDomain);
    EXPECT_EQ(outcome->error->code(), -1011);
    ASSERT_TRUE(request->httpError());
    EXPECT_EQ(request->httpError()->code(), c.transportCode);
    EXPECT_FALSE(request->responseData()) << "a cut-off body is no body";
  }
}

TEST_F(FHRequestTest, BadConfigurationNeverLosesTheCallersBlock) {
  struct Case {
    const char* name;
    int environment;
    std::string url;
  };
  // Each row has to come to the failed block, not to a missing request: requestWithPath() still
  // returns one for an environment or a base URL that cannot work.
  const Case cases[] = {
      {"unknown environment", 7, ""},
      {"closed port", FHAPIEnvironmentLocal, "http://127.0.0.1:1"},
      {"base URL with a space", FHAPIEnvironmentLocal, "http://127.0.0.1:1/a b"},
  };
  for (const auto& c : cases) {
    FHReportCollector reports;
    FHAppConfig::setCurrentAPIEnvironment(c.environment);
    pointAt(c.url);
    auto request = FHRequest::requestWithPath("me");
    ASSERT_TRUE(request) << c.name;
    auto outcome = run(request);
    EXPECT_TRUE(outcome->failed) << c.name;
    if (c.environment == 7) {
      // Only the unknown environment is checked for its report; the bad URLs just have to fail.
      auto names = reports.names();
      EXPECT_NE(std::find(names.begin(), names.end(), "ALog: Invalid environment 7"), names.end());
    }
  }
}

TEST_F(FHRequestTest, ThrowingBlocksAreReportedAndTheRequestStillFinishes) {
  server.server().Get(
      "/me", [](const httplib::Request&, httplib::Response& res) { answer(res, 200, "{}"); });
  FHReportCollector reports;
  auto request = FHRequest::requestWithPath("me");
  request->setWorkerBlock([](const FHRequestPtr&) { throw std::runtime_error("worker"); });
  // Set by hand, since the blocks of run() do not throw.
  request->setSucceededUIBlock([](const FHRequestPtr&) { throw std::runtime_error("ui"); });
  ASSERT_TRUE(queue->addOperation(request));
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return request->isFinished(); }, 10));
  // One report per block. The second one shows that a worker block that throws does not keep the
  // UI block from running, nor turn the success into a failure.
  EXPECT_EQ(reports.reports().size(), 2u);
  // The queue lets go of the request too, so later operations are not held up.
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return queue->operationCount() == 0; }, 10));
}

TEST_F(FHRequestTest, TypedViewsReportTheWrongKind) {
  struct Case {
    std::string body;
    bool dictionary, array;
    int reports;
  };
  // Both views are read once per row. An object with members read as an array gives one report,
  // and so does an array read as an object. A number fits neither and gives two.
  const Case cases[] = {
      {"{\"a\":1}", true, false, 1},
      {"{}", true, false, 0},  // an empty object reads as no array, without a report
      {"[1]", false, true, 1},
      {"7", false, false, 2},
  };
  for (const auto& c : cases) {
    FHReportCollector reports;
    auto request = FHRequest::initWithRequest(FHURLRequest{});
    request->setJsonResponseObject(json::parse(c.body));
    EXPECT_EQ(request->responseDictionary() != nullptr, c.dictionary) << c.body;
    EXPECT_EQ(request->responseArray() != nullptr, c.array) << c.body;
    EXPECT_EQ(static_cast<int>(reports.reports().size()), c.reports) << c.body;
  }
  // Without an answer both views are simply null.
  auto none = FHRequest::initWithRequest(FHURLRequest{});
  EXPECT_FALSE(none->responseDictionary());
  EXPECT_FALSE(none->responseArray());
}

TEST_F(FHRequestTest, DescribesItself) {
  server.server().Delete("/tasks/4", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, "{\"ok\":true}");
  });
  auto request = FHRequest::requestWithPath("tasks", std::string("4"));
  request->setRequestMethod("DELETE");
  // Before the exchange the code is 0 and the response is shown as (null).
  std::string before = "<FHRequest: #" + std::to_string(request->debugID()) + "; DELETE " +
                       server.url() + "/tasks/4; Response Code:0; Response: (null)>";
  EXPECT_EQ(request->description(), before);
  run(request);
  EXPECT_EQ(request->description(), "<FHRequest: #" + std::to_string(request->debugID()) +
                                        "; DELETE " + server.url() +
                                        "/tasks/4; Response Code:200; Response: {\"ok\":true}>");
}

TEST_F(FHRequestTest, ACancelWhileTheFinishingWorkWaitsOnItsQueueStillFails) {
  // The worker queue is held busy, so the answer's finishing work waits behind the gate while
  // the request is cancelled.
  auto worker = FHDispatchQueue::createSerial("com.fernhollow.test.worker");
  std::promise<void> gate;
  // A shared future can be copied into the block, which a plain one cannot.
  auto opened = gate.get_future().share();
  // The time limit keeps a failed test from blocking the worker thread for good.
  worker->async([opened] { opened.wait_for(std::chrono::seconds(30)); });
  FHURLRequest urlRequest;
  urlRequest.url = server.url() + "/x";
  auto request = FHRequest::initWithRequest(urlRequest);
  request->setIsJSONResponse(true);
  request->setWorkerDispatchQueue(worker);
  bool workerRan = false;
  request->setWorkerBlock([&](const FHRequestPtr&) { workerRan = true; });
  auto outcome = std::make_shared<FHRequestOutcome>();
  observe(request, outcome);
  FHHTTPResponse response;
  response.statusCode = 200;
  response.url = server.url() + "/x";
  // Returns while the worker is still held, so the good answer is in but not yet worked on.
  request->exchangeDidEnd(response, std::string("{\"a\":1}"), std::nullopt);
  // Has to come before the gate opens, or the finishing work could be done before the cancel.
  request->cancel();
  gate.set_value();
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return request->isFinished(); }, 10));
  EXPECT_TRUE(outcome->failed);
  EXPECT_FALSE(outcome->succeeded);
  EXPECT_FALSE(workerRan);
  ASSERT_TRUE(outcome->error);
  // The answer was a valid 200, yet the cancel decides: it is looked at again when the finishing
  // work starts, not only during the exchange.
  EXPECT_EQ(outcome->error->code(), FHHTTPClientErrorCancelled);
}

TEST_F(FHRequestTest, DescriptionsMaskSecretsAndAreSafeWhileTheExchangeRuns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // Holds the answer back so that the description can be read in the middle of the exchange. The
  // limit of ten seconds keeps the server thread from hanging if the test ends early.
  server.server().Post("/login", [released](const httplib::Request&, httplib::Response& res) {
    released.wait_for(std::chrono::seconds(10));
    answer(res, 200, "{\"token\":\"S3CRET-TOKEN\",\"name\":\"Ann\"}");
  });
  auto request = FHRequest::requestWithPath("login", std::nullopt, std::string("password=hunter2"));
  request->setRequestMethod("POST");
  auto outcome = std::make_shared<FHRequestOutcome>();
  observe(request, outcome);
  ASSERT_TRUE(queue->addOperation(request));
  // Read from the main thread while the network thread may be writing the answer.
  std::string during;
  // Waits up to about half a second for the request to start. If it has not by then the test goes
  // on, as the loop below reads the description all the same.
  for (int i = 0; i < 50 && !request->isExecuting(); ++i) FHRunLoop::runFor(0.01);
  during = request->description();
  release.set_value();
  ASSERT_TRUE(FHRunLoop::runUntil(
      [&] {
        // Reading it on each turn of the run loop makes it likely that one read meets the network
        // thread while it stores the answer.
        during = request->description();
        return request->isFinished();
      },
      10));
  std::string after = request->description();
  // The token comes from the answer and the password from the query, so both parts of the
  // description have to be masked.
  EXPECT_EQ(after.find("S3CRET-TOKEN"), std::string::npos) << after;
  EXPECT_EQ(after.find("hunter2"), std::string::npos) << after;
  // Only the secret values are hidden. The rest of the answer stays readable for whoever reads the
  // log.
  EXPECT_NE(after.find("\"name\":\"Ann\""), std::string::npos) << after;
  EXPECT_NE(after.find("Response Code:200"), std::string::npos) << after;
}
