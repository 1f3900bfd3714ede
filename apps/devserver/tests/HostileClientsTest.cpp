// Clients that break the rules of HTTP on purpose: endless or inflating bodies, endless heads,
// slow and idle connections. None may cost the others their service.
#include <atomic>
#include <thread>

#include "DevServerTestSupport.h"
#include "RawConnection.h"

namespace devserver::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMiB = 1024 * 1024;

class HostileClientsTest : public DevServerTest {
 protected:
  int port() const {
    return std::stoi(server_->baseURL().substr(server_->baseURL().rfind(':') + 1));
  }

  // A normal client's call, and how long its answer took.
  std::pair<int, double> timedCall() {
    // A new client means a new connection, so the time includes getting accepted beside the
    // hostile ones.
    Client client(server_->baseURL());
    // Longer than the 5 seconds the tests allow, so a slow answer is measured and reported instead
    // of ending as a failed read.
    client.http().set_read_timeout(15, 0);
    const auto start = Clock::now();
    Answer a = client.send("POST", "/forgotpassword", {{"email", "someone@example.com"}});
    return {a.status, std::chrono::duration<double>(Clock::now() - start).count()};
  }

  // Builds a whole chunked POST of spaces in memory. Chunks are 1 MiB each, so `bytes` is in
  // effect rounded up to a full MiB.
  static std::string chunked(const std::string& path, size_t bytes) {
    std::string request = "POST " + path +
                          " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(kMiB, ' ');
    char size[32];
    // Chunk sizes are written in hexadecimal: 1,048,576 bytes give the line "100000".
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (size_t sent = 0; sent < bytes; sent += chunk.size()) request += size + chunk + "\r\n";
    return request + "0\r\n\r\n";
  }
};

TEST_F(HostileClientsTest, BodiesAreLimitedOnceDecodedWhateverTheirEncoding) {
  Account ann = signup("ann");
  // 24 MiB in chunks: no Content-Length announces it.
  RawConnection chunks(port());
  ASSERT_TRUE(chunks.connected());
  // This request has no Authorization header, so a 413 also shows that the size limit is applied
  // before the login is checked.
  chunks.send(chunked("/me/tasks", 24 * kMiB));
  std::string answer = chunks.readUntilClosed(std::chrono::seconds(20));
  EXPECT_EQ(RawConnection::status(answer), 413) << answer.substr(0, 200);

  // 48 MiB that travel as about 50 KB of gzip.
  std::string bomb;
  httplib::detail::gzip_compressor gzip;
  const std::string spaces(kMiB, ' ');
  for (int i = 0; i < 48; ++i) {
    // The compressor keeps its state between calls, so the 48 pieces form one gzip stream. The
    // third argument is true only for the last piece (i == 47), which finishes the stream; without
    // it the data would be cut short.
    gzip.compress(spaces.data(), spaces.size(), i == 47, [&](const char* data, size_t n) {
      bomb.append(data, n);
      return true;
    });
  }
  // Checks the test's own premise: less than 1 MiB travels, so the refusal has to come from the
  // decoded size.
  ASSERT_LT(bomb.size(), kMiB);
  httplib::Headers gzipped{{"Content-Encoding", "gzip"}, {"Authorization", "Bearer " + ann.token}};
  auto inflated = client_->http().Post("/me/tasks", gzipped, bomb, "application/json");
  // The result is empty when no answer came, and must not be dereferenced then.
  ASSERT_TRUE(inflated);
  EXPECT_EQ(inflated->status, 413);

  // Bodies in both encodings that stay within the limit are taken as they are.
  std::string small;
  httplib::detail::gzip_compressor gzipSmall;
  const std::string task = R"({"title": "Milk"})";
  gzipSmall.compress(task.data(), task.size(), true, [&](const char* data, size_t n) {
    small.append(data, n);
    return true;
  });
  auto created = client_->http().Post("/me/tasks", gzipped, small, "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
  RawConnection plain(port());
  // The chunks hold 6, 9 and 1 bytes and join to {"title": "Tea"}; the first cut falls inside the
  // key, so the body has to be put together before it is parsed. "Connection: close" makes the
  // server end the connection, which the read below waits for.
  plain.send("POST /me/tasks HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token +
             "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
             "6\r\n{\"titl\r\n9\r\ne\": \"Tea\"\r\n1\r\n}\r\n0\r\n\r\n");
  EXPECT_EQ(RawConnection::status(plain.readUntilClosed(std::chrono::seconds(10))), 201);
  // Exactly Milk and Tea: the two refused bodies stored nothing.
  EXPECT_EQ(call("GET", "/me/tasks", {}, ann.token).array().size(), 2u);
}

TEST_F(HostileClientsTest, RequestHeadsAreLimitedInLinesAndSize) {
  struct Case {
    const char* what;
    std::string head;
  };
  std::string manyLines = "GET /me HTTP/1.1\r\nHost: x\r\n";
  // Each line is under 100 bytes, so no single one is too long. Together they come to more than 17
  // MB, and the count or the total has to stop them.
  for (int i = 0; i < 200000; ++i)
    manyLines += "X-Filler-" + std::to_string(i) + ": " + std::string(70, 'f') + "\r\n";
  // The last head has neither a line end after its filler nor a closing blank line, so the server
  // must refuse it without waiting for the end.
  const Case cases[] = {
      {"200,000 header lines", manyLines + "\r\n"},
      {"one header line of 1 MiB",
       "GET /me HTTP/1.1\r\nX-Big: " + std::string(kMiB, 'b') + "\r\n\r\n"},
      {"a head that never ends", "GET /me HTTP/1.1\r\n" + std::string(kMiB, 'h')},
  };
  for (const auto& c : cases) {
    RawConnection hostile(port());
    ASSERT_TRUE(hostile.connected());
    hostile.send(c.head);
    std::string answer = hostile.readUntilClosed(std::chrono::seconds(20));
    EXPECT_EQ(RawConnection::status(answer), 431) << c.what << ": " << answer.substr(0, 200);
    // What is left of a refused head cannot be told from a next request, so the connection has to
    // end.
    EXPECT_TRUE(hostile.closedByServer()) << c.what;
  }
  EXPECT_EQ(timedCall().first, 200);
}

TEST_F(HostileClientsTest, RequestsOnOneConnectionStayApartWhateverTheirFraming) {
  RawConnection pipelined(port());
  // A GET with a body nobody reads, a POST without a length, and the last one: sent at once.
  pipelined.send(
      "GET /me HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "POST /forgotpassword HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string answers = pipelined.readUntilClosed(std::chrono::seconds(10));
  std::vector<int> statuses;
  // Finds each status line in the joined answers. Starting one character further on steps past the
  // match just found.
  for (size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
       at = answers.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(RawConnection::status(answers.substr(at)));
  }
  // 401 for the first GET without a token, 422 for the POST whose missing length means an empty
  // body, 401 for the last GET. If "hello" were left in the stream, the second request would begin
  // with "helloPOST" and the list would differ.
  EXPECT_EQ(statuses, (std::vector<int>{401, 422, 401})) << answers;
  EXPECT_TRUE(pipelined.closedByServer());
}

// Clients that send the start of a request and then a byte now and then, and never finish.
class SlowClients {
 public:
  // Stops inside a header value, so each further "s" makes the value longer and the head never
  // ends.
  static constexpr const char* kHead = "GET /me HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  // Announces 1000 bytes and sends 11. At one byte every half second the rest would take over
  // eight minutes.
  static constexpr const char* kBody =
      "POST /me/tasks HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"title\": \"";

  // Opens all connections and sends their openings on the caller's thread, and only then starts
  // the sender, so the vector is complete before a second thread walks it.
  SlowClients(int port, int count, const char* from, const char* opening = kHead) {
    for (int i = 0; i < count; ++i) {
      connections_.push_back(std::make_unique<RawConnection>(port, from));
      connections_.back()->send(opening);
    }
    thread_ = std::thread([this] {
      while (!done_) {
        for (auto& c : connections_) c->send("s");
        // Twenty naps of 25 ms make about half a second between bytes. The split lets the
        // destructor stop the thread after one nap.
        for (int wait = 0; wait < 20 && !done_; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
      }
    });
  }
  // The flag must be set before the join, or the loop would never end. The join must come before
  // the members go away, because the thread still uses the connections.
  ~SlowClients() {
    done_ = true;
    thread_.join();
  }
  // The sender thread keeps walking this vector, so callers may read from a connection but must
  // not add or remove one.
  std::vector<std::unique_ptr<RawConnection>>& connections() { return connections_; }

 private:
  std::vector<std::unique_ptr<RawConnection>> connections_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(HostileClientsTest, SlowClientsCannotStarveANormalOne) {
  SlowClients slowHeads(port(), 40, "127.0.0.1");
  SlowClients slowBodies(port(), 20, "127.0.0.1", SlowClients::kBody);
  // Gives the server time to take in all 60 connections and a few rounds of slow bytes before the
  // normal call is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto [status, seconds] = timedCall();
  EXPECT_EQ(status, 200);
  // A liveness check: the answer comes at once, not after the slow clients give up.
  EXPECT_LT(seconds, 5.0);
}

TEST_F(HostileClientsTest, IdleConnectionsCannotStarveANormalOne) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port(), "127.0.0.2"));
    ASSERT_TRUE(idle.back()->connected());
  }
  auto [status, seconds] = timedCall();
  EXPECT_EQ(status, 200);
  EXPECT_LT(seconds, 5.0);
  // One address gets a bounded share of the connections: the rest are told so and closed.
  size_t refused = 0;
  for (auto& c : idle) {
    // An accepted idle connection gets no answer, so each one costs this full wait; it is kept
    // short for that reason.
    std::string answer = c->readUntilClosed(std::chrono::milliseconds(5));
    if (RawConnection::status(answer) == 503) ++refused;
  }
  // The count is exact and uses the default limit, so it holds only while the fixture leaves that
  // limit alone.
  EXPECT_EQ(refused, 200 - ConnectionLimits{}.maxConnectionsPerAddress);
}

class ShortTimeoutsTest : public HostileClientsTest {
 protected:
  Options options() override {
    Options o = HostileClientsTest::options();
    o.limits.headTimeout = std::chrono::milliseconds(700);
    o.limits.bodyTimeout = std::chrono::milliseconds(700);
    return o;
  }
};

TEST_F(ShortTimeoutsTest, AHeadOrBodyThatTakesTooLongEndsTheConnection) {
  // The client sends a byte about every 500 ms, less than the 700 ms limit. A timeout that began
  // again with each byte would not run out, so the 408 shows that the limit covers the whole head.
  SlowClients slowHead(port(), 1, "127.0.0.1");
  // A small body is waited for with the head; a large one by a worker, within the body's time.
  RawConnection slowSmallBody(port());
  slowSmallBody.send("POST /me/tasks HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"ti");
  RawConnection slowLargeBody(port());
  slowLargeBody.send("POST /me/tasks HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n" +
                     std::string(300000, ' '));
  std::string head = slowHead.connections()[0]->readUntilClosed(std::chrono::seconds(10));
  EXPECT_EQ(RawConnection::status(head), 408) << head;
  EXPECT_TRUE(slowHead.connections()[0]->closedByServer());
  EXPECT_EQ(RawConnection::status(slowSmallBody.readUntilClosed(std::chrono::seconds(10))), 408);
  EXPECT_TRUE(slowSmallBody.closedByServer());
  // Only the closing is checked for the large body, not which status came before it.
  slowLargeBody.readUntilClosed(std::chrono::seconds(10));
  EXPECT_TRUE(slowLargeBody.closedByServer());
  EXPECT_EQ(timedCall().first, 200);
}

}  // namespace
}  // namespace devserver::testing
