/*
 * Runs FHHTTPClient against well-behaved and hostile servers in the test process. startTransfer
 * hands a request to the shared client, whose handler fills an Outcome on the network thread;
 * waitFor keeps the main run loop going until that Outcome is done and copies its result out. The
 * tests of header fields, header lines and curl codes call their functions directly and need no
 * server. Since the client is shared by the whole process, the tests of cancelling and of
 * descriptors also look at what remains after their transfers end.
 */
#include "platform/FHHTTPClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "fhapi/FHMainQueue.h"
#include "platform/network/FHTestServers.h"

namespace {

// One transfer's result, filled on the network thread and read on the main thread.
struct Outcome {
  // Guards the three fields below. A reader that has seen done under this lock may afterwards read
  // the others without it, since the handler writes them once, before it lets go of the lock.
  std::mutex mutex;
  bool done = false;
  FHHTTPResult result;
  bool onNetworkThread = false;

  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }
};

std::shared_ptr<Outcome> startTransfer(FHURLRequest request,
                                       FHHTTPClient::TransferID* id = nullptr) {
  // Owned by both the caller and the handler, so a transfer that ends after the test has stopped
  // waiting still writes to a live object.
  auto outcome = std::make_shared<Outcome>();
  auto started = FHHTTPClient::shared().start(std::move(request), [outcome](FHHTTPResult r) {
    std::lock_guard lock(outcome->mutex);
    outcome->onNetworkThread = FHHTTPClient::shared().isNetworkThread();
    outcome->result = std::move(r);
    outcome->done = true;
  });
  if (id) *id = started;
  return outcome;
}

// Uses EXPECT because ASSERT needs a function returning void. After a wait that fails, the caller
// therefore still gets a result, the default one if the handler has not run; the lock matters
// then, as the handler may be writing at that moment.
FHHTTPResult waitFor(const std::shared_ptr<Outcome>& outcome, double seconds) {
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return outcome->isDone(); }, seconds))
      << "the transfer did not end within " << seconds << " s";
  std::lock_guard lock(outcome->mutex);
  return outcome->result;
}

FHURLRequest get(const std::string& url, double timeout = 10.0) {
  FHURLRequest r;
  r.url = url;
  r.timeoutInterval = timeout;
  return r;
}

}  // namespace

TEST(FHHTTPClientTest, DeliversStatusHeadersAndBodyOnTheNetworkThread) {
  FHTestHTTPServer server;
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.status = 202;
    res.set_header("X-Custom-Thing", "one");
    res.set_content("hello body", "text/plain; charset=ISO-8859-1");
  });
  auto outcome = startTransfer(get(server.url() + "/hello"));
  FHHTTPResult result = waitFor(outcome, 10);
  EXPECT_TRUE(outcome->onNetworkThread);
  ASSERT_FALSE(result.error) << result.error->description();
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->statusCode, 202);
  EXPECT_EQ(result.body, "hello body");
  // The name is spelled differently from the one the server sent, so this passes only if lookup
  // ignores case. The next check expects the charset in lower case although the server sent it in
  // capitals.
  EXPECT_EQ(result.response->headers.valueForField("x-custom-THING"), "one");
  EXPECT_EQ(result.response->textEncodingName(), "iso-8859-1");
  EXPECT_EQ(result.response->url, server.url() + "/hello");
}

TEST(FHHTTPClientTest, SendsMethodHeadersAndBodyExactly) {
  FHTestHTTPServer server;
  server.server().Put("/put", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  FHURLRequest request = get(server.url() + "/put");
  request.method = "PUT";
  // Nine bytes with a NUL after the third. A body handled as a C string would arrive as "raw".
  request.body = std::string("raw\0bytes", 9);
  request.headers.setValue("a, b", "X-List");
  waitFor(startTransfer(request), 10);
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].body, std::string("raw\0bytes", 9));
  EXPECT_EQ(received[0].header("X-List"), "a, b");
  // No content type is invented and no 100-continue is asked for.
  EXPECT_EQ(received[0].header("Content-Type"), "");
  EXPECT_EQ(received[0].header("Expect"), "");
}

TEST(FHHTTPClientTest, BodilessPutAndPatchStateAnEmptyBody) {
  FHTestHTTPServer server;
  // Long enough that a server left waiting for an unstated body outlasts the client.
  server.server().set_read_timeout(30, 0);
  for (const char* method : {"PUT", "PATCH"}) {
    SCOPED_TRACE(method);
    server.server().Put("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    server.server().Patch("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    // The client gives up after 5 s, well before the server's 30 s, so a request that leaves the
    // server waiting for a body shows up here as a time-out error.
    FHURLRequest request = get(server.url() + "/empty", 5.0);
    request.method = method;
    FHHTTPResult result = waitFor(startTransfer(request), 10);
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
  }
  auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& r : received) EXPECT_EQ(r.header("Content-Length"), "0");
}

TEST(FHHTTPClientTest, DecodesGzipWhenAsked) {
  FHTestHTTPServer server;
  std::string json = "{\"items\": [" + std::string(5000, ' ') + "1, 2, 3]}";
  server.server().Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    // The handler compresses the body itself and sets the encoding header by hand, so getting the
    // plain JSON back shows that the client did the decoding.
    res.set_content(FHGzip(json), "application/octet-stream");
  });
  FHURLRequest request = get(server.url() + "/gz");
  request.headers.addValue("gzip", "Accept-Encoding");
  FHHTTPResult result = waitFor(startTransfer(request), 10);
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.body, json);
  EXPECT_EQ(server.received().at(0).header("Accept-Encoding"), "gzip");
}

TEST(FHHTTPClientTest, RefusesWhatCouldInjectALine) {
  struct Case {
    const char* name;
    std::string url;
    std::string method;
    std::string headerName, headerValue;
  };
  FHHostileServer server(FHHostileServer::Mode::NeverAnswers);
  // Three of the cases carry the address of the listening server, so a request that slipped past
  // the check would raise accepted() above 0. The relative and the empty URL name no host and rely
  // on the error code alone.
  const Case cases[] = {
      {"space in URL", server.url() + "/a b", "GET", "", ""},
      {"CRLF in URL", server.url() + "/a\r\nX-Evil: 1", "GET", "", ""},
      {"relative URL", "/me", "GET", "", ""},
      {"method with space", server.url() + "/", "GET /x", "", ""},
      {"empty URL", "", "GET", "", ""},
  };
  for (const auto& c : cases) {
    FHURLRequest request = get(c.url);
    request.method = c.method;
    FHHTTPResult result = waitFor(startTransfer(request), 10);
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->code(), FHHTTPClientErrorBadURL) << c.name;
    EXPECT_FALSE(result.response) << c.name;
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST(FHHTTPClientTest, HeaderFieldsRefuseLineBreaksAndKeepCaseInsensitiveOrder) {
  FHHTTPHeaderFields fields;
  EXPECT_TRUE(fields.setValue("1", "Accept"));
  EXPECT_TRUE(fields.addValue("2", "accept"));
  EXPECT_TRUE(fields.setValue("x", "B"));
  EXPECT_FALSE(fields.setValue("ok\r\nX-Evil: 1", "C"));
  EXPECT_FALSE(fields.addValue("line\nbreak", "Accept"));
  EXPECT_FALSE(fields.setValue("v", "Bad Name"));
  EXPECT_FALSE(fields.setValue("v", "Colon:"));
  EXPECT_FALSE(fields.setValue("v", ""));
  ASSERT_EQ(fields.size(), 2u);
  // The added value joins the first after a comma without a space, under the first spelling of the
  // name. The refused "line\nbreak" has left it untouched, and with "B" that makes the two fields
  // counted above.
  EXPECT_EQ(fields.fields()[0], (FHHTTPHeaderFields::Field{"Accept", "1,2"}));
  EXPECT_EQ(fields.valueForField("ACCEPT"), "1,2");
  EXPECT_FALSE(fields.valueForField("C"));
}

TEST(FHHTTPClientTest, ParsesHeaderLines) {
  struct Case {
    std::vector<std::string> lines;
    long status;
    std::vector<FHHTTPHeaderFields::Field> fields;
  };
  const Case cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "b:2\r\n", "\r\n"}, 200, {{"A", "1"}, {"b", "2"}}},
      // Only the last response counts (interim 100, redirects).
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 404 Not Found\r\n", "C:  x y \r\n"},
       404,
       {{"C", "x y"}}},
      {{"HTTP/2 204\r\n", "no colon here\r\n", ": empty name\r\n", "D:\r\n"}, 204, {{"D", ""}}},
      {{"HTTP/1.1 abc\r\n", "E: 1\r\n"}, 0, {{"E", "1"}}},
      // A value with a stray CR inside is not taken over.
      {{"HTTP/1.1 200 OK\r\n", "F: a\rb\r\n", "G: ok\r\n"}, 200, {{"G", "ok"}}},
  };
  for (const auto& c : cases) {
    FHHTTPResponse response;
    // The lines go one by one into the same response, as they would arrive, so a later status line
    // must replace the earlier status: 100 becomes 404. "C:  x y " loses its outer spaces but
    // keeps the inner one. Lines without a colon or a name are dropped, while "D:" stays with an
    // empty value. An unreadable status such as "abc" gives 0, and the fields after it are still
    // kept.
    for (const auto& line : c.lines) FHHTTP::parseHeaderLine(line, response);
    EXPECT_EQ(response.statusCode, c.status) << c.lines[0];
    EXPECT_EQ(response.headers.fields(), c.fields) << c.lines[0];
  }
}

TEST(FHHTTPClientTest, MapsTransportFailuresToClientCodes) {
  struct Case {
    CURLcode curl;
    int code;
  };
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, FHHTTPClientErrorTimedOut},
      {CURLE_COULDNT_CONNECT, FHHTTPClientErrorCannotConnectToHost},
      {CURLE_COULDNT_RESOLVE_HOST, FHHTTPClientErrorCannotFindHost},
      {CURLE_PARTIAL_FILE, FHHTTPClientErrorNetworkConnectionLost},
      {CURLE_GOT_NOTHING, FHHTTPClientErrorNetworkConnectionLost},
      {CURLE_UNSUPPORTED_PROTOCOL, FHHTTPClientErrorUnsupportedURL},
      {CURLE_BAD_CONTENT_ENCODING, FHHTTPClientErrorCannotDecodeContentData},
      {CURLE_OUT_OF_MEMORY, FHHTTPClientErrorUnknown},
  };
  for (const auto& c : cases) {
    // The detail text has to reappear in the localized description. Several curl codes may share
    // one client code, as a partial file and an empty reply do, and running out of memory comes
    // out as the unknown error.
    FHError e = FHHTTP::errorForCurlCode(c.curl, "http://127.0.0.1/x", "detail");
    EXPECT_EQ(e.domain(), kFHHTTPClientErrorDomain);
    EXPECT_EQ(e.code(), c.code) << curl_easy_strerror(c.curl);
    EXPECT_EQ(e.failingURL(), "http://127.0.0.1/x");
    EXPECT_NE(e.localizedDescription().find("detail"), std::string::npos);
  }
}

TEST(FHHTTPClientTest, ConnectionRefusedFailsAtOnce) {
  int port;
  {
    FHHostileServer closed(FHHostileServer::Mode::NeverAnswers);
    port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
  }
  FHHTTPResult result =
      waitFor(startTransfer(get("http://127.0.0.1:" + std::to_string(port) + "/")), 10);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code(), FHHTTPClientErrorCannotConnectToHost);
}

// Hostile servers: each exchange ends within its time-out plus 1.5 s.
TEST(FHHTTPClientTest, HostileServersEndWithinTheTimeOut) {
  struct Case {
    FHHostileServer::Mode mode;
    int code;
    int orCode;  // a reset may come before or after the connection counts as made
  };
  const Case cases[] = {
      {FHHostileServer::Mode::NeverAnswers, FHHTTPClientErrorTimedOut, 0},
      {FHHostileServer::Mode::ByteASecond, FHHTTPClientErrorTimedOut, 0},
      {FHHostileServer::Mode::ClosesMidBody, FHHTTPClientErrorNetworkConnectionLost, 0},
      {FHHostileServer::Mode::ResetsAtOnce, FHHTTPClientErrorNetworkConnectionLost,
       FHHTTPClientErrorCannotConnectToHost},
  };
  const double timeout = 1.0;
  for (const auto& c : cases) {
    FHHostileServer server(c.mode);
    // The wait allows 1.0 + 1.5 = 2.5 s, and waitFor itself fails the test when the transfer takes
    // longer. A new server for each case keeps one mode from affecting the next.
    FHHTTPResult result = waitFor(startTransfer(get(server.url() + "/", timeout)), timeout + 1.5);
    ASSERT_TRUE(result.error) << static_cast<int>(c.mode);
    EXPECT_TRUE(result.error->code() == c.code || result.error->code() == c.orCode)
        << static_cast<int>(c.mode) << ": " << result.error->description();
    // A cut-off answer never passes for the whole body.
    EXPECT_TRUE(result.body.empty());
  }
}

TEST(FHHTTPClientTest, LowSpeedLimitEndsAStalledTransferBeforeTheTotalTimeOut) {
  FHHostileServer server(FHHostileServer::Mode::NeverAnswers);
  FHURLRequest request = get(server.url() + "/", 60.0);
  // With a total time-out of 60 s, only this limit can end the transfer within the 2.5 s waited
  // below. It reports the same code as the total time-out.
  request.lowSpeedTimeInterval = 1.0;
  FHHTTPResult result = waitFor(startTransfer(request), 1.0 + 1.5);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code(), FHHTTPClientErrorTimedOut);
}

TEST(FHHTTPClientTest, CancelEndsATransferInFlightPromptly) {
  FHHostileServer server(FHHostileServer::Mode::NeverAnswers);
  FHHTTPClient::TransferID id = 0;
  auto outcome = startTransfer(get(server.url() + "/", 60.0), &id);
  // Waits for the server to accept, so that the cancel meets a transfer with an open connection
  // and not one that has yet to start.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return server.accepted() == 1; }, 10));
  FHHTTPClient::shared().cancel(id);
  // A cancelled transfer still calls its handler, with the cancelled code. The 1.5 s are far below
  // the request's 60 s, so a cancel without effect would fail here.
  FHHTTPResult result = waitFor(outcome, 1.5);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code(), FHHTTPClientErrorCancelled);
  // Cancelling again, or a finished transfer, does nothing.
  FHHTTPClient::shared().cancel(id);
  FHHTTPClient::shared().cancel(987654321);
  // Polled because the count may drop only after the handler has run.
  EXPECT_TRUE(
      FHRunLoop::runUntil([] { return FHHTTPClient::shared().activeTransferCount() == 0; }, 5));
}

TEST(FHHTTPClientTest, ABigUploadToAPeerThatResetsRaisesNoSignal) {
  FHHostileServer server(FHHostileServer::Mode::ResetsAtOnce);
  FHURLRequest request = get(server.url() + "/upload");
  request.method = "POST";
  // 16 MiB are meant to exceed what the socket buffers take at once, so the client is still
  // writing when the connection is reset; such a write is what can raise SIGPIPE.
  request.body = std::string(16 * 1024 * 1024, 'x');
  // The default action of SIGPIPE would end this process; the test living on is the check.
  FHHTTPResult result = waitFor(startTransfer(request), 10);
  EXPECT_TRUE(result.error);
  struct sigaction current {};
  // With a null new action the call only reads the current one, which belongs to the whole
  // process.
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL) << "SIGPIPE must not be ignored for the whole process";
}

TEST(FHHTTPClientTest, FiveHundredFailedExchangesLeakNoFileDescriptor) {
  FHHostileServer midBody(FHHostileServer::Mode::ClosesMidBody);
  FHHostileServer silent(FHHostileServer::Mode::NeverAnswers);
  FHHostileServer reset(FHHostileServer::Mode::ResetsAtOnce);
  // A first exchange brings up the network thread and its own descriptors.
  waitFor(startTransfer(get(midBody.url() + "/warm-up")), 10);
  const int before = FHOpenFileDescriptorCount();

  for (int batch = 0; batch < 10; ++batch) {
    std::vector<std::shared_ptr<Outcome>> outcomes;
    std::vector<FHHTTPClient::TransferID> silentIDs;
    for (int i = 0; i < 50; ++i) {
      // Ten batches of 50 make the 500 exchanges. In each batch 17 go to the silent server, 17 to
      // the one closing mid-body and 16 to the resetting one, so cancelled, cut-off and reset
      // transfers overlap.
      if (i % 3 == 0) {
        FHHTTPClient::TransferID id = 0;
        outcomes.push_back(startTransfer(get(silent.url() + "/", 30.0), &id));
        silentIDs.push_back(id);
      } else {
        outcomes.push_back(startTransfer(get((i % 3 == 1 ? midBody : reset).url() + "/")));
      }
    }
    // Sent right after starting, without waiting for connections, so a cancel may find its
    // transfer at any stage.
    for (auto id : silentIDs) FHHTTPClient::shared().cancel(id);
    // The 15 s are shorter than the 30 s time-out of the silent transfers, so one whose cancel was
    // lost fails the test instead of ending by itself.
    ASSERT_TRUE(FHRunLoop::runUntil(
        [&] {
          return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->isDone(); });
        },
        15));
    // Read without the lock, which is sound because isDone() has returned true for each outcome
    // and its handler writes nothing after that.
    for (auto& o : outcomes) EXPECT_TRUE(o->result.error);
  }
  // The servers close their ends once they see the client's close. A leak per exchange would
  // leave hundreds open; a loaded machine may still be closing one or two of the servers' own
  // sockets (they live in this process too), so those are not counted against the client.
  EXPECT_TRUE(FHRunLoop::runUntil([&] { return FHOpenFileDescriptorCount() <= before + 2; }, 10))
      << "before " << before << ", after " << FHOpenFileDescriptorCount();
}
