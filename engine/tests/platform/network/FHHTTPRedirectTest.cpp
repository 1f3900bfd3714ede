// Redirects: which the client follows, with what method, body and credentials, and which it
// refuses, as a rule (no sockets) and against two servers on 127.0.0.1 (two origins).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "fhapi/FHMainQueue.h"
#include "platform/FHHTTPClient.h"
#include "platform/network/FHTestServers.h"
#include "platform/network/FHTransfer.h"

namespace {

// Gives each request an Authorization header and, unless the method is GET, a JSON body with its
// Content-Type, so a test can tell which of these a redirect carried over. The time-out of 10 is
// below the 20 seconds FHTransfer waits by default, which leaves the client room to report its own
// time-out first.
FHURLRequest requestOf(const std::string& method, const std::string& url) {
  FHURLRequest r;
  r.method = method;
  r.url = url;
  r.timeoutInterval = 10;
  r.headers.setValue("Bearer secret-token", "Authorization");
  if (method != "GET") {
    r.body = R"({"password":"hunter2"})";
    r.headers.setValue("application/json", "Content-Type");
  }
  return r;
}

}  // namespace

TEST(FHHTTPRedirectRuleTest, FollowsWithinTheOriginAndOnlyGETsBeyondIt) {
  struct Case {
    const char* method;
    long status;
    const char* location;
    // Expected: the next method and whether it keeps the body and the credentials, or the
    // error code that ends the exchange.
    const char* nextMethod;
    // A GET from requestOf has no body to begin with, so false in a GET row only says that none
    // appeared.
    bool keepsBody;
    bool keepsAuthorization;
    // 0 means that a next request is expected. In a row with an error code the loop goes on before
    // it reads the other expectations, so their nullptr and false are never compared.
    int error;
  };
  const char* here = "http://127.0.0.1:8080/a";
  // At the same origin 307 and 308 repeat method and body, while 302 and 303 turn a POST into a
  // GET without one; a DELETE stays a DELETE. Beyond the origin the method of the first request
  // decides: a POST answered with 303 is refused, although the request that follows would be a GET
  // without a body.
  const Case cases[] = {
      {"POST", 307, "http://127.0.0.1:8080/b", "POST", true, true, 0},
      {"PUT", 308, "http://127.0.0.1:8080/b", "PUT", true, true, 0},
      {"POST", 303, "http://127.0.0.1:8080/b", "GET", false, true, 0},
      {"POST", 302, "http://127.0.0.1:8080/b", "GET", false, true, 0},
      {"DELETE", 302, "http://127.0.0.1:8080/b", "DELETE", true, true, 0},
      {"GET", 301, "http://127.0.0.1:8080/b", "GET", false, true, 0},
      // Another origin: another host, another port, another scheme.
      {"GET", 302, "http://localhost:8080/b", "GET", false, false, 0},
      {"GET", 307, "https://127.0.0.1/b", "GET", false, false, 0},
      {"POST", 307, "http://127.0.0.1:9090/b", nullptr, false, false,
       FHHTTPClientErrorRedirectRefused},
      {"PUT", 308, "http://evil.example/b", nullptr, false, false,
       FHHTTPClientErrorRedirectRefused},
      {"POST", 303, "http://evil.example/b", nullptr, false, false,
       FHHTTPClientErrorRedirectRefused},
      {"DELETE", 301, "https://127.0.0.1:8080/b", nullptr, false, false,
       FHHTTPClientErrorRedirectRefused},
      // Only http and https.
      {"GET", 302, "ftp://127.0.0.1/b", nullptr, false, false, FHHTTPClientErrorUnsupportedURL},
      {"GET", 302, "file:///etc/passwd", nullptr, false, false, FHHTTPClientErrorUnsupportedURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + c.location);
    FHURLRequest request = requestOf(c.method, here);
    if (std::string(c.method) == "DELETE") request.body = "x";
    auto next = FHHTTP::redirectedRequest(request, c.status, c.location);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<FHError>(next));
      EXPECT_EQ(std::get<FHError>(next).code(), c.error);
      EXPECT_EQ(std::get<FHError>(next).domain(), kFHHTTPClientErrorDomain);
      // The variant holds an FHError here, so the std::get<FHURLRequest> below would throw.
      continue;
    }
    // The message is evaluated only when the assertion fails, which is when std::get<FHError> has
    // an error to read.
    ASSERT_TRUE(std::holds_alternative<FHURLRequest>(next))
        << std::get<FHError>(next).description();
    const FHURLRequest& r = std::get<FHURLRequest>(next);
    EXPECT_EQ(r.url, c.location);
    EXPECT_EQ(r.method, c.nextMethod);
    EXPECT_EQ(r.body.has_value(), c.keepsBody);
    EXPECT_EQ(r.headers.valueForField("Authorization").has_value(), c.keepsAuthorization);
    // A Content-Type must not outlive the body it described. The GET rows never had one.
    if (!c.keepsBody) {
      EXPECT_FALSE(r.headers.valueForField("Content-Type"));
    }
  }
}

TEST(FHHTTPRedirectRuleTest, OriginsIgnoreCaseAndSpellOutDefaultPorts) {
  EXPECT_EQ(FHHTTP::originOf("HTTP://Example.COM/x?y"), "http://example.com:80");
  EXPECT_EQ(FHHTTP::originOf("https://example.com:443/"), "https://example.com:443");
  EXPECT_EQ(FHHTTP::originOf("https://example.com"), FHHTTP::originOf("https://example.com:443"));
  EXPECT_NE(FHHTTP::originOf("http://127.0.0.1:1/"), FHHTTP::originOf("http://127.0.0.1:2/"));
  EXPECT_FALSE(FHHTTP::originOf("ftp://example.com/"));
  EXPECT_FALSE(FHHTTP::originOf("not a url"));
}

TEST(FHHTTPRedirectTest, ACrossOriginRedirectOfABodyReachesNoOtherHost) {
  // Declared before `service`, whose handler reads its url by reference, so it is destroyed after
  // that server has stopped.
  FHTestHTTPServer elsewhere;
  FHTestHTTPServer service;
  // Atomic because the test thread sets it between transfers and the handler reads it on a server
  // thread.
  std::atomic<int> answer{0};
  service.server().Post("/login", [&](const httplib::Request&, httplib::Response& res) {
    res.status = answer.load();
    res.set_header("Location", elsewhere.url() + "/collect");
  });
  // 302 belongs here too: within one origin it would drop the body and go on as a GET, but across
  // origins the POST is refused all the same.
  for (int status : {307, 308, 302}) {
    answer = status;
    FHHTTPResult result = FHTransfer(requestOf("POST", service.url() + "/login"));
    ASSERT_TRUE(result.error) << status;
    EXPECT_EQ(result.error->code(), FHHTTPClientErrorRedirectRefused) << status;
    EXPECT_NE(result.error->localizedDescription().find("another origin"), std::string::npos);
  }
  // Checked once after the loop: a single request in any of the three rounds would show.
  EXPECT_EQ(elsewhere.receivedCount(), 0u);
}

TEST(FHHTTPRedirectTest, ASameOriginRedirectRepeatsTheBodyAndAGetLeavesItsCredentialsBehind) {
  FHTestHTTPServer elsewhere;
  elsewhere.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("the file", "text/plain");
  });
  FHTestHTTPServer service;
  service.server().Post("/old", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/new");  // relative: resolved against the request
  });
  service.server().Post("/new", [](const httplib::Request& req, httplib::Response& res) {
    // Echoes what arrived, so the body of the final answer shows what the second request carried.
    res.set_content(req.body, "application/json");
  });
  service.server().Get("/avatar", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", elsewhere.url() + "/file");
  });

  FHHTTPResult moved = FHTransfer(requestOf("POST", service.url() + "/old"));
  ASSERT_FALSE(moved.error) << moved.error->description();
  EXPECT_EQ(moved.body, R"({"password":"hunter2"})");
  ASSERT_TRUE(moved.response);
  // The response names the URL that answered last, which also shows the relative "/new" resolved
  // to a full URL.
  EXPECT_EQ(moved.response->url, service.url() + "/new");
  auto received = service.received();
  // One record for /old and one for /new. The assertion guards the index 1 below.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].method, "POST");
  EXPECT_EQ(received[1].header("Authorization"), "Bearer secret-token");

  FHHTTPResult file = FHTransfer(requestOf("GET", service.url() + "/avatar"));
  ASSERT_FALSE(file.error) << file.error->description();
  EXPECT_EQ(file.body, "the file");
  ASSERT_EQ(elsewhere.receivedCount(), 1u);
  // header() returns an empty string for a header that did not come.
  EXPECT_EQ(elsewhere.received()[0].header("Authorization"), "")
      << "credentials stay with the origin they were meant for";
}

TEST(FHHTTPRedirectTest, ALoopEndsAfterFiveRedirects) {
  FHTestHTTPServer service;
  // Guarded by `mutex`, since the handler runs on the server's threads.
  int hops = 0;
  std::mutex mutex;
  service.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      ++hops;
    }
    res.status = 302;
    // Each answer names a new path, so no URL comes twice and only a count of redirects can end
    // the chain. /hop/0 to /hop/5 are requested; the answer of /hop/5 asks for a sixth redirect,
    // which is not followed.
    res.set_header("Location", "/hop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  FHHTTPResult result = FHTransfer(requestOf("GET", service.url() + "/hop/0"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code(), FHHTTPClientErrorHTTPTooManyRedirects);
  std::lock_guard lock(mutex);
  EXPECT_EQ(hops, 6) << "the first request and five redirects";
}

TEST(FHHTTPRedirectTest, ARedirectWithoutALocationIsTheAnswer) {
  FHTestHTTPServer service;
  service.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_content("{}", "application/json");
  });
  // With nowhere to go, the 302 reaches the caller as an ordinary response without an error, and
  // the caller has to look at the status code.
  FHHTTPResult result = FHTransfer(requestOf("GET", service.url() + "/moved"));
  ASSERT_FALSE(result.error);
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->statusCode, 302);
}
