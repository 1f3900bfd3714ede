// Several clients at once: every write lands once, and readers see whole batches.
#include <atomic>
#include <thread>

#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

using ConcurrencyTest = DevServerTest;

// Clients 0 and 1 write into one shared list, while 2 and 3 write only for themselves. That covers
// both batches that touch the same records and batches that merely run at the same time.
TEST_F(ConcurrencyTest, ConcurrentBatchesLoseNoWrite) {
  constexpr int kClients = 4, kBatches = 15, kOps = 50;
  std::vector<Account> accounts;
  for (int c = 0; c < kClients; ++c) accounts.push_back(signup("user" + std::to_string(c)));
  // Two of them share a list, so their batches also meet in the same records.
  auto list = batch(accounts[0], {op("POST", "me/lists", {{"title", "Shared"}})});
  const std::string listId = str(list.at(0).as_object().at("body").as_object().at("id"));
  Answer shared = call("POST", "/" + listId + "/shares",
                       {{"recipient", {{"email", accounts[1].email}}}}, accounts[0].token);
  ASSERT_EQ(shared.status, 201);
  // The recipient has to accept before the threads start, since client 1 files its tasks in this
  // list.
  ASSERT_EQ(call("PUT", "/" + str(shared.object().at("id")),
                 {{"accepted_at", "2013-05-07T00:00:00Z"}}, accounts[1].token)
                .status,
            200);

  std::vector<std::thread> threads;
  std::vector<int> failures(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    // c is copied because the loop variable moves on while the thread runs. Each thread has its
    // own Client and writes only its own element of failures, so no lock is needed.
    threads.emplace_back([&, c] {
      Client client(server_->baseURL());
      for (int b = 0; b < kBatches; ++b) {
        json::array ops;
        for (int i = 0; i < kOps; ++i) {
          // Titles are unique across all batches: batch 2, operation 3 of client 0 becomes
          // "c0-103".
          json::object params{
              {"title", "c" + std::to_string(c) + "-" + std::to_string(b * kOps + i)}};
          if (c < 2) params["list_id"] = listId;
          ops.emplace_back(op("POST", "me/tasks", std::move(params)));
        }
        Answer a =
            client.send("POST", "/batch", json::object{{"ops", std::move(ops)}}, accounts[c].token);
        if (a.status != 200) {
          ++failures[c];
          continue;
        }
        for (const auto& r : a.object().at("results").as_array()) {
          if (r.as_object().at("status") != 201) ++failures[c];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], 0) << "client " << c;

  for (int c = 0; c < kClients; ++c) {
    Answer tasks = call("GET", "/me/tasks", {}, accounts[c].token);
    std::set<std::string> titles;
    for (const auto& t : tasks.array()) titles.insert(str(t.as_object().at("title")));
    // Each client writes 15 * 50 = 750 tasks. The two that share the list see each other's as
    // well, 1500 in all.
    size_t expected = c < 2 ? 2 * kBatches * kOps : kBatches * kOps;
    EXPECT_EQ(tasks.array().size(), expected) << "client " << c;
    // The record count alone would miss one lost write offset by one doubled write; the count of
    // distinct titles shows it.
    EXPECT_EQ(titles.size(), expected) << "client " << c;
  }
}

// Reads run beside the writes, each in a snapshot of its own: the marker a read answers must
// name exactly what it saw, or a later read since that marker would miss a write.
TEST_F(ConcurrencyTest, ReadsBesideWritesMissNothingSinceTheirMarkers) {
  Account ann = signup("ann");
  constexpr int kWrites = 300;
  std::atomic<bool> writing{true};
  // Only the writer touches this set until it is joined, and each reader fills only its own
  // element of seen, so the sets need no lock.
  std::set<std::string> written;
  std::thread writer([&] {
    Client client(server_->baseURL());
    for (int i = 0; i < kWrites; ++i) {
      json::array ops{op("POST", "me/tasks", {{"title", std::to_string(i)}})};
      if (i % 3 == 0)
        ops.emplace_back(op("POST", "me/tasks", {{"title", std::to_string(i) + "b"}}));
      Answer a = client.send("POST", "/batch", json::object{{"ops", ops}}, ann.token);
      if (a.status != 200) continue;
      for (const auto& r : a.object().at("results").as_array()) {
        written.insert(str(r.as_object().at("body").as_object().at("id")));
      }
    }
    // Set after the last answer has arrived, so a reader that finds it false begins its read when
    // all writes are in.
    writing = false;
  });
  std::vector<std::set<std::string>> seen(3);
  std::vector<std::thread> readers;
  for (size_t r = 0; r < seen.size(); ++r) {
    readers.emplace_back([&, r] {
      Client client(server_->baseURL());
      std::string marker;
      // One more read once the writer is done: it must bring the rest.
      for (bool last = false; !last;) {
        // The flag has to be read before the request. Checked afterwards, a write could land
        // between the answer and the check and the reader would stop without it.
        last = !writing;
        const std::string path = marker.empty() ? "/me/tasks" : "/me/tasks?since=" + marker;
        // Single reads and batch reads take their snapshots alike.
        Answer a = r == 0
                       ? client.send("GET", path, {}, ann.token)
                       : client.send("POST", "/batch",
                                     json::object{{"ops", json::array{op("GET", path.substr(1))}}},
                                     ann.token);
        ASSERT_EQ(a.status, 200);
        const json::value& body =
            r == 0 ? a.body : a.object().at("results").as_array()[0].as_object().at("body");
        // A set, so a record that comes again in a later answer does no harm; what the test looks
        // for is a record that never comes.
        for (const auto& t : body.as_array()) seen[r].insert(str(t.as_object().at("id")));
        // In a batch the marker belongs to the single read and stands in the headers of its
        // result, so it is taken from there and not from the outer answer.
        marker = r == 0 ? a.header("X-FH-Timestamp")
                        : str(a.object()
                                  .at("results")
                                  .as_array()[0]
                                  .as_object()
                                  .at("headers")
                                  .as_object()
                                  .at("X-FH-Timestamp"));
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  // Every third write, from 0 to 297, adds a second task: 300 + (300 + 2) / 3 = 400 ids.
  EXPECT_EQ(written.size(), static_cast<size_t>(kWrites + (kWrites + 2) / 3));
  for (size_t r = 0; r < seen.size(); ++r) EXPECT_EQ(seen[r], written) << "reader " << r;
}

}  // namespace
}  // namespace devserver::testing
