// The blocking exchange over 127.0.0.1: what it brings back, its time-out and body limit, and
// its refusal to wait on the network thread, where the answer could never arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fhapi/FHException.h"
#include "platform/FHHTTPClient.h"
#include "platform/FHImageCodec.h"
#include "platform/FHReport.h"
#include "platform/FHSynchronousRequest.h"
#include "platform/network/FHTestServers.h"

namespace {

// Sends blocking requests to servers living in the test process and checks the FHHTTPResult that
// comes back. getRequest puts the picture size limit on each request, so the endless body test
// sets none of its own. The last test moves the call onto the network thread: a promise carries
// the result back, and ReportCollector catches the report made there.
FHURLRequest getRequest(const std::string& url, double timeout = 20) {
  FHURLRequest request;
  request.url = url;
  request.timeoutInterval = timeout;
  request.maximumResponseBodySize = kFHMaximumPictureSize;
  return request;
}

// Collects the engine's failure reports of one test.
class ReportCollector {
 public:
  // The sink captures this, so the collector has to stay alive and in place while the sink is set;
  // the destructor clears it before the members are destroyed. The lock is there because a report
  // can come from the network thread while the test reads names().
  ReportCollector() {
    FHSetExceptionSink([this](const FHException& e) {
      std::lock_guard lock(mutex_);
      names_.push_back(e.name);
    });
  }
  ~ReportCollector() { FHSetExceptionSink(nullptr); }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace

TEST(FHSynchronousRequestTest, ReturnsTheAnswerAndSendsTheRequestsHeaders) {
  FHTestHTTPServer server;
  server.server().Get("/me/avatar", [](const httplib::Request&, httplib::Response& res) {
    // The length is explicit because the bytes hold a NUL: 18 bytes before it, the NUL itself and
    // the "!" make 20. Without the length the string would end after 18 bytes.
    res.set_content(std::string("\x89PNG picture bytes\0!", 20), "image/png");
  });
  FHURLRequest request = getRequest(server.url() + "/me/avatar?size=512", 120);
  request.headers.setValue("Bearer x", "Authorization");

  FHHTTPResult result = FHSendSynchronousRequest(request);

  ASSERT_FALSE(result.error) << result.error->description();
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->statusCode, 200);
  EXPECT_EQ(result.body, std::string("\x89PNG picture bytes\0!", 20));
  ASSERT_EQ(server.receivedCount(), 1u);
  FHRecordedRequest received = server.received()[0];
  EXPECT_EQ(received.method, "GET");
  EXPECT_EQ(received.target, "/me/avatar?size=512");
  EXPECT_EQ(received.header("Authorization"), "Bearer x");
}

TEST(FHSynchronousRequestTest, AStatusOutsideTheSuccessRangeIsAnAnswerNotAnError) {
  FHTestHTTPServer server;
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><body>Not Found</body></html>", "text/html");
  });

  FHHTTPResult result = FHSendSynchronousRequest(getRequest(server.url() + "/missing"));

  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.response->statusCode, 404);
  EXPECT_EQ(result.body, "<html><body>Not Found</body></html>");
}

TEST(FHSynchronousRequestTest, AServerThatNeverAnswersEndsInTheTimeOut) {
  FHHostileServer server(FHHostileServer::Mode::NeverAnswers);

  FHHTTPResult result = FHSendSynchronousRequest(getRequest(server.url() + "/avatar", 1));

  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain(), kFHHTTPClientErrorDomain);
  EXPECT_EQ(result.error->code(), FHHTTPClientErrorTimedOut);
  EXPECT_TRUE(result.body.empty());
}

TEST(FHSynchronousRequestTest, AnEndlessBodyIsCutAtThePictureLimit) {
  auto piece = std::make_shared<std::string>(FHStreamingServer::chunk(std::string(65536, 'x')));
  // The headers state no Content-Length, so the size cannot be known in advance and the client has
  // to count as pieces arrive. The callback ignores its argument and hands out the same 65536 byte
  // payload each time, so the body has no end of its own.
  FHStreamingServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n",
      [piece](size_t) { return *piece; });

  FHHTTPResult result = FHSendSynchronousRequest(getRequest(server.url() + "/avatar"));

  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code(), FHHTTPClientErrorDataLengthExceedsMaximum);
  EXPECT_TRUE(result.body.empty());  // a cut-off body never passes for the picture
}

TEST(FHSynchronousRequestTest, SeveralThreadsWaitEachForTheirOwnAnswer) {
  FHTestHTTPServer server;
  server.server().Get("/avatar", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("picture of " + req.get_param_value("user"), "image/png");
  });
  // One answer first: the test server sets up shared state lazily inside a library the thread
  // sanitizer cannot see into, which shows as a race when its first answers run at once.
  ASSERT_EQ(FHSendSynchronousRequest(getRequest(server.url() + "/avatar?user=x")).body,
            "picture of x");
  constexpr int kThreads = 6;
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing reallocates. The index is captured by value because the loop changes it; the rest is
  // captured by reference and outlives the threads, which are joined before the bodies are read.
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string url = server.url() + "/avatar?user=" + std::to_string(i);
      bodies[i] = FHSendSynchronousRequest(getRequest(url)).body;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bodies[i], "picture of " + std::to_string(i));
}

TEST(FHSynchronousRequestTest, OnTheNetworkThreadItReportsAndReturnsAnErrorInsteadOfWaiting) {
  ReportCollector reports;
  FHTestHTTPServer server;
  server.server().Get("/avatar", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("picture", "image/png");
  });
  // Shared with the closure, which also copies the URL: if the wait below gives up, the test
  // returns while the closure may still run, and it must not touch locals that are gone.
  auto outcome = std::make_shared<std::promise<FHHTTPResult>>();
  std::future<FHHTTPResult> result = outcome->get_future();
  std::string url = server.url() + "/avatar";
  FHHTTPClient::shared().perform(
      [outcome, url] { outcome->set_value(FHSendSynchronousRequest(getRequest(url))); });

  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the call waited on the network thread";
  FHHTTPResult refused = result.get();
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain(), kFHHTTPClientErrorDomain);
  EXPECT_EQ(refused.error->code(), FHHTTPClientErrorUnknown);
  EXPECT_FALSE(refused.response);
  ASSERT_EQ(reports.names().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the name open.
  EXPECT_EQ(reports.names()[0].rfind("ALog: ", 0), 0u) << reports.names()[0];

  // The network thread is free again: the next exchange goes through as ever.
  FHHTTPResult later = FHSendSynchronousRequest(getRequest(url));
  EXPECT_FALSE(later.error);
  EXPECT_EQ(later.body, "picture");
  EXPECT_EQ(server.receivedCount(), 1u);  // the refused call sent nothing
}
