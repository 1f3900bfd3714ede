// Answers too big to take: bodies without end and compression bombs. In this
// process with small limits, and in a child process under a limit on its memory, where the
// default limit must end the transfer long before the memory runs out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHMainQueue.h"
#include "platform/FHHTTPClient.h"
#include "platform/network/FHSanitizer.h"
#include "platform/network/FHTestServers.h"
#include "platform/network/FHTransfer.h"

extern char** environ;

namespace {

constexpr size_t kMiB = 1024 * 1024;

const std::string kEndlessChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
// Announces a terabyte, then sends without end.
const std::string kHugeLengthHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1099511627776\r\n\r\n";
const std::string kGzipBombHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

FHStreamingServer::Piece endlessChunks() {
  auto piece = std::make_shared<std::string>(FHStreamingServer::chunk(std::string(64 * 1024, 'x')));
  return [piece](size_t) { return *piece; };
}

FHStreamingServer::Piece endlessBytes() {
  auto piece = std::make_shared<std::string>(64 * 1024, 'x');
  return [piece](size_t) { return *piece; };
}

// The answers that never end or grow without bound once decoded.
struct HostileBody {
  const char* name;
  std::string head;
  FHStreamingServer::Piece pieces;
};
std::vector<HostileBody> hostileBodies() {
  return {
      {"endless chunked body", kEndlessChunkedHead, endlessChunks()},
      {"terabyte announced", kHugeLengthHead, endlessBytes()},
      {"gzip bomb", kGzipBombHead, FHGzipBombPieces()},
  };
}

FHURLRequest get(const std::string& url, size_t limit) {
  FHURLRequest r;
  r.url = url;
  r.timeoutInterval = 20;
  r.maximumResponseBodySize = limit;
  r.headers.addValue("gzip", "Accept-Encoding");
  return r;
}

}  // namespace

TEST(FHHTTPLimitsTest, BodiesBeyondTheLimitEndTheTransferAsTheyArrive) {
  const auto cases = hostileBodies();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FHStreamingServer server(c.head, c.pieces);
    FHHTTPResult result = FHTransfer(get(server.url() + "/sync", 4 * kMiB));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain(), kFHHTTPClientErrorDomain);
    EXPECT_EQ(result.error->code(), FHHTTPClientErrorDataLengthExceedsMaximum)
        << result.error->description();
    EXPECT_NE(result.error->localizedDescription().find("4194304 bytes"), std::string::npos)
        << result.error->localizedDescription();
    EXPECT_TRUE(result.body.empty());
  }
}

TEST(FHHTTPLimitsTest, ABodyOfExactlyTheLimitIsTakenOneByteMoreIsNot) {
  FHTestHTTPServer server;
  const size_t limit = 100000;
  server.server().Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "application/octet-stream");
  });
  struct Case {
    size_t size;
    bool taken;
  };
  for (const Case c : {Case{limit, true}, Case{limit + 1, false}, Case{0, true}}) {
    FHHTTPResult result = FHTransfer(get(server.url() + "/bytes/" + std::to_string(c.size), limit));
    EXPECT_EQ(!result.error, c.taken) << c.size;
    if (c.taken) {
      EXPECT_EQ(result.body.size(), c.size);
    }
  }
}

// --- Under a memory limit, in a child process ------------------------------------------------

namespace {

struct ChildResult {
  int status = -1;  // wait status
  std::string output;
};

// Runs the hostile child against `url` and waits (bounded) for it to exit.
ChildResult runChild(const std::string& url, const std::string& method, long headroomMiB,
                     const std::optional<size_t>& maximumBody = std::nullopt) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {FH_HTTP_HOSTILE_CHILD, url, method, std::to_string(headroomMiB)};
  if (maximumBody) args.push_back(std::to_string(*maximumBody));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, FH_HTTP_HOSTILE_CHILD, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  ChildResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
      if (n == 0) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child did not end in time";
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

bool exitedNormally(const ChildResult& r) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// Far below what a body without end reaches within the time-out, well above what the default
// limit lets a transfer hold.
constexpr long kHeadroomMiB = 768;

// The default limit, except under a sanitizer, whose bookkeeping makes big bodies slow.
std::optional<size_t> childBodyLimit() {
  if (kFHUnderSanitizer) return 16 * kMiB;
  return std::nullopt;
}

}  // namespace

TEST(FHHTTPHostileServerTest, UnderAMemoryLimitBigAnswersEndWithAClearErrorNotTheProcess) {
  const auto cases = hostileBodies();
  const std::string expected =
      "error " + std::to_string(FHHTTPClientErrorDataLengthExceedsMaximum) + " ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FHStreamingServer server(c.head, c.pieces);
    ChildResult r = runChild(server.url() + "/sync", "GET", kHeadroomMiB, childBodyLimit());
    EXPECT_TRUE(exitedNormally(r)) << "wait status " << r.status << ", said: " << r.output;
    EXPECT_EQ(r.output.rfind(expected, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("larger than"), std::string::npos) << r.output;
  }
}

TEST(FHHTTPHostileServerTest, MemoryRunningOutInsideTheBodyCallbackEndsOnlyTheTransfer) {
  if (kFHUnderSanitizer) GTEST_SKIP() << "no address-space limit under a sanitizer";
  // A limit the memory cannot hold: the allocation fails inside libcurl's callback.
  FHStreamingServer server(kEndlessChunkedHead, endlessChunks());
  ChildResult r = runChild(server.url() + "/sync", "GET", 192, size_t{64} * 1024 * kMiB);
  EXPECT_TRUE(exitedNormally(r)) << "wait status " << r.status << ", said: " << r.output;
  EXPECT_EQ(r.output.rfind("error " + std::to_string(FHHTTPClientErrorUnknown) + " ", 0), 0u)
      << r.output;
  EXPECT_NE(r.output.find("out of memory"), std::string::npos) << r.output;
}

TEST(FHHTTPHostileServerTest, UnderAMemoryLimitACrossOriginRedirectOfAPostIsRefused) {
  // Plain-socket servers: their answers are fixed before they listen, so the child's requests
  // meet nothing this process still changes.
  FHStreamingServer elsewhere("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
                              [](size_t) { return std::string(); });
  FHStreamingServer service("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.url() +
                                "/steal\r\nContent-Length: 0\r\n\r\n",
                            [](size_t) { return std::string(); });
  ChildResult r = runChild(service.url() + "/login", "POST", kHeadroomMiB);
  EXPECT_TRUE(exitedNormally(r)) << "wait status " << r.status << ", said: " << r.output;
  EXPECT_EQ(r.output.rfind("error " + std::to_string(FHHTTPClientErrorRedirectRefused) + " ", 0),
            0u)
      << r.output;
  EXPECT_EQ(service.accepted(), 1);
  EXPECT_EQ(elsewhere.accepted(), 0) << "the password went to another host";
}
