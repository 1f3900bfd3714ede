// The devserver against floors measured in the same run, floor and service in turns:
// - a full read of 100,000 tasks (GET me/tasks) from the quillo-devserver program, against a
//   bare loopback server that selects the same rows raw from the program's SQLite file, makes
//   the same JSON with Boost.JSON and sends it; both read by libcurl;
// - memory: the program's resident set after ten full reads, against after one;
// - batch throughput from 1, 4 and 16 clients at once, of write batches (50 task creations, each
//   client its own account) and of sync batches (the eight reads of an incremental sync), with
//   a bare server answering a canned body of the same size alongside. After every write run
//   each write is counted back: a lost one fails the run. More clients must bring more
//   throughput up to the machine's cores, and no less beyond them.
// The goal rows go to the table of `./run bench` (bench/common/GoalTable.h).
//
//   bench_devserver [--tasks=N] [--batches=N] [benchmark flags]
//     tasks: of the full read (default 100000); batches: write batches per run (default 400)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "DevServer.h"
#include "common/GoalTable.h"
#include "common/PairedRuns.h"

// Handed to posix_spawn() so that the child program gets this process's environment.
extern char** environ;

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using namespace quillo::bench;

// Set from the command line in main() before any benchmark runs; the accounts and servers below
// read it when they are first built.
int gTasks = 100000;
// Batches in one write run, shared among its clients. A sync run sends four times as many.
int gBatches = 400;
// Used for the batch pairs; the full read sets its own count in main().
constexpr int kRepetitions = 3;
constexpr int kOpsPerBatch = 50;
// Must stay in ascending order, as addGoals() compares each count with the one before it. The
// largest may not exceed the 16 accounts that SyncAccounts creates.
constexpr int kClientCounts[] = {1, 4, 16};

// The steady clock keeps adjustments of the system time out of the measurements.
double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Reads the VmRSS line of /proc, as in "VmRSS:   20480 kB": atol() starts after the six characters
// of the label, skips the blanks and stops at the unit. Gives 0 when the process or the line is
// not there.
long residentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // With a start position of 0, rfind() can match only at the beginning of the line.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// ---- clients ----

struct Http {
  // The long read timeout leaves room for the batches of 1000 operations that LargeAccount posts.
  explicit Http(int port) : client("127.0.0.1", port) { client.set_read_timeout(120, 0); }
  // A failed connection and a status of 300 or more both come back as JSON null, so callers test
  // is_object() before looking inside. A successful answer that is not JSON makes parse() throw.
  json::value post(const std::string& path, const json::value& body, const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto r = client.Post(path, headers, json::serialize(body), "application/json; charset=utf-8");
    if (!r || r->status >= 300) return nullptr;
    return json::parse(r->body);
  }
  httplib::Client client;
};

// Returns an empty string when the sign-up is refused or gets no answer. The email is built from
// `name`, so each account on one server is given a different name.
std::string signup(int port, const std::string& name) {
  Http http(port);
  json::value user = http.post("/signup",
                               {{"name", name},
                                {"email", name + "@example.com"},
                                {"password", "secret1"},
                                {"password_confirmation", "secret1"},
                                {"test", true}},
                               {});
  return user.is_object() ? std::string(user.at("token").as_string()) : std::string();
}

// Counts the bytes and drops them, so that a timed read does not include the cost of growing a
// string. libcurl aborts the transfer if the return value differs from the number of bytes it
// delivered.
size_t countBytes(char*, size_t size, size_t count, void* user) {
  *static_cast<size_t*>(user) += size * count;
  return size * count;
}

size_t keepBytes(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A GET as the engine's HTTP client makes it: libcurl with a large buffer, a fresh connection.
size_t curlGet(const std::string& url, const std::string& token, std::string* keep = nullptr) {
  CURL* curl = curl_easy_init();
  size_t bytes = 0;
  std::string auth = "Authorization: Bearer " + token;
  // libcurl keeps a pointer to this list rather than a copy, so it is freed only after the
  // transfer.
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  // With `keep` the body is appended to the caller's string; without it the bytes are merely
  // counted.
  if (keep) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, keep);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, countBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  }
  // Stays 0 when the transfer fails, so the single test for 200 below covers network errors and
  // refusals alike. Callers take a result of 0 as failure.
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (status != 200) return 0;
  return keep ? keep->size() : bytes;
}

// A bare cpp-httplib server as floors use it: a worker for every client, connections kept for
// as many requests as they carry, and an accept queue that takes a burst of clients.
class BareServer : public httplib::Server {
 public:
  BareServer() {
    // A worker stays with its connection while that is open, so a pool smaller than the number of
    // clients would make some of them wait. The server takes ownership of the pool.
    new_task_queue = [] { return new httplib::ThreadPool(64); };
    set_keep_alive_max_count(100000);
  }
  int start() {
    // The system picks a free port. The socket is already listening with the library's backlog at
    // this point; the second listen() asks for a longer queue on the same socket.
    port_ = bind_to_any_port("127.0.0.1");
    ::listen(svr_sock_, 1024);
    // listen_after_bind() blocks until stop(), hence the thread. Waiting for is_running() before
    // returning means that clients do not connect too early. Routes are added before start() is
    // called.
    thread_ = std::thread([this] { listen_after_bind(); });
    while (!is_running()) std::this_thread::yield();
    return port_;
  }
  ~BareServer() override {
    // stop() makes the listening thread return, and the join has to follow it: destroying a thread
    // that is still joinable ends the process.
    stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  int port_ = 0;
};

// ---- the full read ----

// The quillo-devserver program on a database file of its own.
class DevServerProgram {
 public:
  // Starts the program with its standard output on a pipe and learns the port from what it prints
  // first. If a step fails, port_ stays 0.
  explicit DevServerProgram(const std::string& database) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the write end of the pipe becomes standard output; the read end is of use only
    // to this process and is closed there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {QUILLO_DEVSERVER_BINARY, "--port", "0", "--db", database,
                                     "--password-hash",       "min"};
    // These pointers lead into the strings of `args`, which must not change or go away before the
    // spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The process id is unspecified after a failed spawn, so it is put back to the value the
    // destructor recognizes.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end open, a child that died without printing a line would
    // leave the read below waiting forever. Once it is closed, the read sees end of file.
    close(fds[1]);
    // The first line is the base URL.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    auto colon = line.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~DevServerProgram() {
    // This guard matters: kill() with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting collects the child and makes sure it is gone before LargeAccount deletes the folder
    // with its database.
    waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same process a second time.
  DevServerProgram(const DevServerProgram&) = delete;
  DevServerProgram& operator=(const DevServerProgram&) = delete;

  int port() const { return port_; }
  // The leading :: selects the free function above; without it the name would mean this member.
  long residentKB() const { return ::residentKB(pid_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// One account with `gTasks` tasks in 20 lists and the inbox, served by the program.
struct LargeAccount {
  std::filesystem::path folder;
  std::unique_ptr<DevServerProgram> program;
  int port = 0;
  std::string token;
  // Needed by the floor's SQL query. It stays 0 if the account cannot be read.
  std::int64_t userId = 0;
  // Taken after the tasks were created and before any full read, as the starting point for the
  // memory figures.
  long residentAtStart = 0;

  LargeAccount() {
    // The process id in the name keeps two runs at the same time out of each other's database.
    folder =
        std::filesystem::temp_directory_path() / ("bench-devserver-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    program = std::make_unique<DevServerProgram>(database());
    port = program->port();
    token = signup(port, "large");
    Http http(port);
    json::array lists;
    for (int l = 0; l < 20; ++l) {
      lists.emplace_back(json::object{{"method", "POST"},
                                      {"url", "me/lists"},
                                      {"params", {{"title", "List " + std::to_string(l)}}}});
    }
    json::value made = http.post("/batch", json::object{{"ops", lists}}, token);
    std::vector<std::string> listIds;
    if (made.is_object()) {
      for (const auto& r : made.at("results").as_array()) {
        listIds.emplace_back(r.at("body").at("id").as_string());
      }
    }
    // Sends the tasks in batches of 1000, the last one shorter if need be: 2500 tasks go as 1000,
    // 1000 and 500. Unless all 20 lists were made nothing is sent, because the index below relies
    // on them; fullReadMemory() then reports the missing tasks.
    for (int start = 0; start < gTasks && listIds.size() == 20; start += 1000) {
      json::array ops;
      for (int i = start; i < std::min(gTasks, start + 1000); ++i) {
        json::object params{{"title", "Task number " + std::to_string(i) + " of a real account"},
                            {"position", i * 1.5 + 0.25},
                            {"starred", i % 7 == 0},
                            {"local_identifier", "localId:Mac:bench:Task:" + std::to_string(i)}};
        // Remainders 0 to 19 choose a list and 20 names none, so one task in 21 goes to the inbox:
        // task 22 lands in list 1, task 41 in the inbox.
        if (i % 21 != 20) params["list_id"] = listIds[static_cast<size_t>(i % 21)];
        // The different periods mix the shapes of the tasks: number 15 has a due date and a note,
        // number 9 a date alone, number 10 a note alone.
        if (i % 3 == 0) params["due_date"] = "2013-05-07T00:00:00Z";
        if (i % 5 == 0) params["note"] = "A note that says a little more about the task.";
        ops.emplace_back(
            json::object{{"method", "POST"}, {"url", "me/tasks"}, {"params", std::move(params)}});
      }
      http.post("/batch", json::object{{"ops", std::move(ops)}}, token);
    }
    std::string me;
    curlGet(url("/me"), token, &me);
    // With an error code, an empty text from a failed read sets `ec` instead of throwing.
    boost::system::error_code ec;
    json::value user = json::parse(me, ec);
    // The service sends ids as strings, while the floor binds this one as an integer.
    if (!ec && user.is_object()) userId = std::stoll(std::string(user.at("id").as_string()));
    residentAtStart = program->residentKB();
  }

  ~LargeAccount() {
    // The program must have ended before its database files are removed.
    program.reset();
    std::filesystem::remove_all(folder);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string database() const { return (folder / "service.db").string(); }
};

LargeAccount& largeAccount() {
  // Created by the first benchmark that asks for it, so after main() has read --tasks, and not at
  // all when a filter leaves those benchmarks out. Its destructor stops the program at exit.
  static LargeAccount account;
  return account;
}

// The floor of the full read: the same rows, raw from SQLite, made into the same JSON by
// Boost.JSON and sent by a bare server.
struct FloorServer {
  BareServer server;
  int port = 0;

  explicit FloorServer(const LargeAccount& account) {
    // Path and id are copied into the handler, which runs on the server's threads long after this
    // constructor has returned.
    const std::string path = account.database();
    const std::int64_t userId = account.userId;
    server.Get("/me/tasks", [path, userId](const httplib::Request&, httplib::Response& res) {
      sqlite3* db = nullptr;
      // Read-only, because the service has the same database open. Each request opens its own
      // connection, so handlers share no SQLite state.
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT id, local_identifier, data, list_id, ref_id, user_id, "
                         "created_at, updated_at, deleted_at FROM records WHERE kind = 'task' AND "
                         "user_id = ?1 AND deleted_at IS NULL ORDER BY seq",
                         -1, &q, nullptr);
      sqlite3_bind_int64(q, 1, userId);
      // The value takes a copy of the characters, which is necessary as SQLite's pointer becomes
      // invalid at the next step. A NULL column turns into JSON null.
      auto text = [&](int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, column));
        return p ? json::value(p) : json::value(nullptr);
      };
      // Ids are integers in the database and strings in the answer: 42 becomes "42".
      auto id = [&](int column) {
        return sqlite3_column_type(q, column) == SQLITE_NULL
                   ? json::value(nullptr)
                   : json::value(std::to_string(sqlite3_column_int64(q, column)));
      };
      json::array tasks;
      while (sqlite3_step(q) == SQLITE_ROW) {
        // Title, note, dates and the like are not columns; they sit together as one JSON text in
        // `data`.
        json::object data =
            json::parse(reinterpret_cast<const char*>(sqlite3_column_text(q, 2))).as_object();
        json::object t;
        t["id"] = id(0);
        t["local_identifier"] = text(1);
        // A key that is absent from the stored text is written as null, so that every task carries
        // the same set of keys.
        for (const char* key : {"title", "position", "note", "due_date", "completed_at",
                                "recurrence_type", "recurrence_count", "assignee_id"}) {
          auto* v = data.if_contains(key);
          t[key] = v ? *v : json::value(nullptr);
        }
        // Unlike the keys above, a missing flag reads as false.
        t["starred"] = data.contains("starred") ? data.at("starred") : false;
        // A task without a list belongs to the inbox, which has a word in place of a number.
        t["list_id"] = sqlite3_column_type(q, 3) == SQLITE_NULL ? json::value("inbox") : id(3);
        t["parent_id"] = id(4);
        t["user_id"] = id(5);
        t["created_by_id"] = id(5);
        t["created_at"] = text(6);
        t["updated_at"] = text(7);
        t["deleted_at"] = text(8);
        tasks.emplace_back(std::move(t));
      }
      // The statement goes first, since sqlite3_close() refuses to close a connection that still
      // has one.
      sqlite3_finalize(q);
      sqlite3_close(db);
      res.set_content(json::serialize(tasks), "application/json; charset=utf-8");
    });
    // Started last, once the route is in place.
    port = server.start();
  }
};

void fullReadFloor(benchmark::State& state) {
  LargeAccount& account = largeAccount();
  // Built after the account, whose path and user id it needs, and shared by all repetitions. As
  // the later static it is also destroyed first.
  static FloorServer floor(account);
  const std::string url = "http://127.0.0.1:" + std::to_string(floor.port) + "/me/tasks";
  for (auto _ : state) {
    auto start = Clock::now();
    size_t bytes = curlGet(url, account.token);
    // Reports the transfer alone; building the account or the server falls outside the measured
    // time.
    state.SetIterationTime(seconds(start));
    // The failure ends up in the reporter's errors instead of its samples, so a failed read cannot
    // pass for a fast one.
    if (bytes == 0) state.SkipWithError("the floor read failed");
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  }
}

void fullReadService(benchmark::State& state) {
  LargeAccount& account = largeAccount();
  for (auto _ : state) {
    auto start = Clock::now();
    // Uses the same client function as the floor, so both sides carry the same reading cost and
    // the ratio shows the servers' difference.
    size_t bytes = curlGet(account.url("/me/tasks"), account.token);
    state.SetIterationTime(seconds(start));
    if (bytes == 0) state.SkipWithError("the service read failed");
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  }
}

// The program's memory after one full read and after ten, each on a connection of its own (so
// that different workers serve them); the first is checked to hold every task.
void fullReadMemory(benchmark::State& state) {
  LargeAccount& account = largeAccount();
  for (auto _ : state) {
    std::string first;
    // Keeping and parsing the answer costs memory in this process, not in the program being
    // measured.
    curlGet(account.url("/me/tasks"), account.token, &first);
    boost::system::error_code ec;
    json::value all = json::parse(first, ec);
    if (ec || !all.is_array() || all.as_array().size() != static_cast<size_t>(gTasks)) {
      state.SkipWithError("the full read did not answer every task");
      return;
    }
    // The server hands its memory back once the answer is out, a moment after the client has
    // the last byte.
    auto settled = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return static_cast<double>(account.program->residentKB());
    };
    const double afterOne = settled();
    // Begins at 1 because one read has already been made: nine more give ten.
    for (int i = 1; i < 10; ++i) curlGet(account.url("/me/tasks"), account.token);
    const double afterTen = settled();
    // The figures are in kB, so dividing by 1024 gives MB.
    state.counters["RSS_start_MB"] = static_cast<double>(account.residentAtStart) / 1024;
    state.counters["RSS_after_1_MB"] = afterOne / 1024;
    state.counters["RSS_after_10_MB"] = afterTen / 1024;
  }
}

// ---- batch throughput ----

std::string writeBatch(int client, int batch) {
  json::array ops;
  for (int i = 0; i < kOpsPerBatch; ++i) {
    // Numbers run on from batch to batch: batch 2 covers 100 to 149. Together with the client
    // number this gives each task its own identifier, provided no batch is sent twice.
    const int n = batch * kOpsPerBatch + i;
    ops.emplace_back(json::object{{"method", "POST"},
                                  {"url", "me/tasks"},
                                  {"params",
                                   {{"local_identifier", "localId:Mac:" + std::to_string(client) +
                                                             ":Task:" + std::to_string(n)},
                                    {"title", "Task " + std::to_string(n)},
                                    {"list_id", "inbox"},
                                    {"position", n},
                                    {"starred", i % 7 == 0},
                                    {"due_date", "2013-05-07T00:00:00Z"}}}});
  }
  return json::serialize(json::object{{"ops", std::move(ops)}, {"sequential", "true"}});
}

// SyncAccounts matches the answers to these paths by position, so the order here is also the order
// of the results.
constexpr const char* kSyncReads[] = {"me",        "me/lists",  "me/tasks",    "me/reminders",
                                      "me/shares", "me/events", "me/settings", "me/services"};
// Has to equal the number of paths above, because the rates are computed from it.
constexpr int kSyncOps = 8;

// The reads of an incremental sync, each since the marker of the client's last sync.
std::string syncBatch(const std::map<std::string, std::string>& markers) {
  json::array ops;
  for (const char* path : kSyncReads) {
    json::object params;
    // A path without a marker is read in full, so an empty map produces a first, complete sync.
    if (auto it = markers.find(path); it != markers.end()) params["since"] = it->second;
    ops.emplace_back(json::object{{"method", "GET"}, {"url", path}, {"params", std::move(params)}});
  }
  return json::serialize(json::object{{"ops", std::move(ops)}, {"sequential", "true"}});
}

// Sends `bodies[client]` `batches` times in all, shared among the clients; answers ops/s, or 0
// when an answer was not a 200.
double drive(int port, const std::vector<std::string>& tokens,
             const std::vector<std::vector<std::string>>& bodies, int batches, int opsPerBatch) {
  // One thread per token. `bodies` needs at least as many entries, each with at least one body;
  // further entries are not used.
  const int clients = static_cast<int>(tokens.size());
  // Atomic because several threads may clear it.
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      httplib::Headers headers{{"Authorization", "Bearer " + tokens[static_cast<size_t>(c)]}};
      const auto& mine = bodies[static_cast<size_t>(c)];
      // The clients deal the batches out among themselves without a shared counter. With 4 clients
      // and 10 batches, client 0 takes 0, 4 and 8, client 1 takes 1, 5 and 9, client 2 takes 2 and
      // 6, client 3 takes 3 and 7, so exactly 10 are sent.
      for (int b = c, i = 0; b < batches; b += clients, ++i) {
        // `i` counts this client's own requests and wraps round when it has fewer bodies than
        // turns, as with the single body of a sync client.
        auto r = client.Post("/batch", headers, mine[static_cast<size_t>(i) % mine.size()],
                             "application/json; charset=utf-8");
        if (!r || r->status != 200) ok = false;
      }
    });
  }
  for (auto& t : threads) t.join();
  double s = seconds(start);
  // Total operations over the wall time of the slowest client: 400 batches of 50 in 2 seconds make
  // 10,000 ops/s.
  return ok ? batches * opsPerBatch / s : 0;
}

// A bare server answering every batch with a canned body.
struct CannedServer {
  BareServer server;
  int port = 0;
  std::string canned;
  // Braces around blanks form an empty JSON object of exactly the wanted length. `size` must be at
  // least 2 so that both braces fit.
  explicit CannedServer(size_t size) : canned(size, ' ') {
    canned.front() = '{';
    canned.back() = '}';
    server.Post("/batch", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(canned, "application/json; charset=utf-8");
    });
    port = server.start();
  }
};

enum class BatchKind { Write, Sync };

// Operations in one run of a kind.
double operations(BatchKind kind) {
  // With the default of 400 this is 20,000 for writes and 12,800 for syncs. It must agree with the
  // batch counts given to drive(), because dividing it by the rate is how the elapsed time is
  // recovered.
  return kind == BatchKind::Write ? gBatches * kOpsPerBatch : gBatches * 4.0 * kSyncOps;
}

// Clients with accounts of 500 tasks each, and the markers of their last full sync.
struct SyncAccounts {
  std::unique_ptr<devserver::DevServer> server;
  int port = 0;
  std::vector<std::string> tokens;
  std::vector<std::vector<std::string>> bodies;
  size_t answerSize = 0;  // of one client's sync batch

  SyncAccounts() {
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    server = std::make_unique<devserver::DevServer>(options);
    port = server->start();
    Http http(port);
    // As many accounts as the largest client count; smaller runs use the first few.
    for (int c = 0; c < 16; ++c) {
      tokens.push_back(signup(port, "sync" + std::to_string(c)));
      // Ten batches of 50 make the 500 tasks.
      for (int b = 0; b < 10; ++b) {
        http.post("/batch", json::parse(writeBatch(c, b)), tokens.back());
      }
      json::value full = http.post("/batch", json::parse(syncBatch({})), tokens.back());
      std::map<std::string, std::string> markers;
      const auto& results = full.at("results").as_array();
      for (size_t i = 0; i < results.size(); ++i) {
        // A result without headers leaves its path unmarked, and syncBatch() then asks for all of
        // it.
        if (const auto* h = results[i].as_object().if_contains("headers")) {
          markers[kSyncReads[i]] = std::string(h->at("X-FH-Timestamp").as_string());
        }
      }
      // One body is enough, since these accounts are not written to afterwards and the markers
      // stay current however often it is sent.
      bodies.push_back({syncBatch(markers)});
    }
    // The first client's answer stands for all, as the accounts are filled alike.
    auto r = httplib::Client("127.0.0.1", port)
                 .Post("/batch", {{"Authorization", "Bearer " + tokens[0]}}, bodies[0][0],
                       "application/json");
    answerSize = r ? r->body.size() : 0;
  }
};

SyncAccounts& syncAccounts() {
  // Shared by the service runs, the floor runs and answerSize(), so the accounts are filled once
  // per program run.
  static SyncAccounts accounts;
  return accounts;
}

void batchesService(benchmark::State& state, BatchKind kind, int clients) {
  for (auto _ : state) {
    double rate = 0;
    if (kind == BatchKind::Sync) {
      SyncAccounts& accounts = syncAccounts();
      std::vector<std::string> tokens(accounts.tokens.begin(), accounts.tokens.begin() + clients);
      rate = drive(accounts.port, tokens, accounts.bodies, gBatches * 4, kSyncOps);
    } else {
      devserver::Options options;
      options.passwordHashCost = devserver::PasswordHashCost::Minimum;
      // A new server for each write run, so the count below starts from nothing and later
      // repetitions do not work on a fuller store.
      devserver::DevServer server(options);
      int port = server.start();
      std::vector<std::string> tokens;
      std::vector<std::vector<std::string>> bodies(static_cast<size_t>(clients));
      for (int c = 0; c < clients; ++c) {
        tokens.push_back(signup(port, "bench" + std::to_string(c)));
        // The extra batch covers an uneven split: 401 batches among 16 clients give client 0 a
        // 26th turn. Without it drive() would wrap round and send the same identifiers again.
        for (int b = 0; b < gBatches / clients + 1; ++b) {
          bodies[static_cast<size_t>(c)].push_back(writeBatch(c, b));
        }
      }
      rate = drive(port, tokens, bodies, gBatches, kOpsPerBatch);
      // Every write must be there, once.
      size_t stored = 0;
      // Counted after all clients have finished. An account that cannot be read adds nothing and
      // so shows up as lost writes.
      for (const auto& token : tokens) {
        auto r = httplib::Client("127.0.0.1", port)
                     .Get("/me/tasks", {{"Authorization", "Bearer " + token}});
        if (r && r->status == 200) stored += json::parse(r->body).as_array().size();
      }
      const size_t expected = static_cast<size_t>(gBatches) * kOpsPerBatch;
      // Tested for equality, so tasks stored twice fail the run as well.
      if (stored != expected) {
        state.SkipWithError(
            ("lost writes: stored " + std::to_string(stored) + " of " + std::to_string(expected))
                .c_str());
      }
    }
    if (rate == 0) state.SkipWithError("a batch failed");
    state.counters["ops_per_s"] = rate;
    // Operations divided by their rate give back the seconds spent in drive(), leaving out server
    // start, sign-ups and the count. A rate of 0 has no time to report.
    state.SetIterationTime(rate > 0 ? operations(kind) / rate : 0);
  }
}

// The size of the service's answer to one batch of the kind.
size_t answerSize(BatchKind kind) {
  if (kind == BatchKind::Sync) return syncAccounts().answerSize;
  // Measured once, on a separate server that is gone before the floor runs start.
  static const size_t writeAnswer = [] {
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    devserver::DevServer server(options);
    int port = server.start();
    std::string token = signup(port, "probe");
    auto r = httplib::Client("127.0.0.1", port)
                 .Post("/batch", {{"Authorization", "Bearer " + token}}, writeBatch(0, 0),
                       "application/json");
    return r ? r->body.size() : size_t{0};
  }();
  return writeAnswer;
}

void batchesFloor(benchmark::State& state, BatchKind kind, int clients) {
  const size_t size = answerSize(kind);
  for (auto _ : state) {
    // Lifts the size to the two bytes that the braces need, even when the probe got no answer and
    // gave 0.
    CannedServer canned(std::max<size_t>(size, 2));
    // The canned handler looks at neither token nor body, so a placeholder and one repeated batch
    // do; they keep the requests similar in size to the real ones.
    std::vector<std::string> tokens(static_cast<size_t>(clients), "none");
    std::vector<std::vector<std::string>> bodies(
        static_cast<size_t>(clients),
        {kind == BatchKind::Write ? writeBatch(0, 0) : syncAccounts().bodies[0][0]});
    const int batches = kind == BatchKind::Write ? gBatches : gBatches * 4;
    double rate = drive(canned.port, tokens, bodies, batches,
                        kind == BatchKind::Write ? kOpsPerBatch : kSyncOps);
    if (rate == 0) state.SkipWithError("the floor server failed");
    state.counters["ops_per_s"] = rate;
    state.SetIterationTime(rate > 0 ? operations(kind) / rate : 0);
  }
}

// ---- the table ----

constexpr const char* kFullRead = "FullRead";
constexpr const char* kMemory = "FullReadMemory";

// Builds names such as "WriteBatches/clients:4". main() registers under them and medianRate()
// looks the samples up by them.
std::string batchPair(BatchKind kind, int clients) {
  return std::string(kind == BatchKind::Write ? "WriteBatches" : "SyncBatches") +
         "/clients:" + std::to_string(clients);
}

std::optional<double> medianRate(const SampleReporter& samples, BatchKind kind, int clients,
                                 const char* side) {
  // `side` must be one of the labels given in main(); another text finds no samples and the row is
  // left out without a message.
  return median(samples.counter(batchPair(kind, clients) + "/" + side, "ops_per_s"));
}

void addGoals(GoalTable& table, const SampleReporter& samples) {
  table.ratioAtMost("full read of " + GoalTable::figure(gTasks) +
                        " tasks vs the same rows raw + Boost.JSON from a bare server",
                    samples.pairedRatio(kFullRead), 2.5);
  auto afterOne = median(samples.counter(std::string(kMemory), "RSS_after_1_MB"));
  auto afterTen = median(samples.counter(std::string(kMemory), "RSS_after_10_MB"));
  // A resident size of 0 means it could not be read, and dividing by it would give no ratio.
  if (afterOne && afterTen && *afterOne > 0) {
    table.ratioAtMost("resident memory after 10 full reads vs after 1", *afterTen / *afterOne, 1.5);
  }
  // The library may answer 0 when it does not know the number of cores.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (BatchKind kind : {BatchKind::Write, BatchKind::Sync}) {
    const char* what = kind == BatchKind::Write ? "write batches" : "sync batches";
    // 0 stands for no smaller count yet, so the first count of each kind gets no comparison row.
    int fewer = 0;
    for (int clients : kClientCounts) {
      auto rate = medianRate(samples, kind, clients, "service");
      auto floor = medianRate(samples, kind, clients, "cannedAnswers");
      if (rate && floor) {
        std::printf("%s from %d clients: %s ops/s (a bare server with canned answers: %s ops/s)\n",
                    what, clients, GoalTable::figure(*rate).c_str(),
                    GoalTable::figure(*floor).c_str());
      }
      auto before = fewer ? medianRate(samples, kind, fewer, "service") : std::nullopt;
      if (rate && before && *before > 0) {
        // Up to the cores more clients must bring more; beyond them, no loss.
        const bool coresLeft = static_cast<unsigned>(fewer) < cores;
        const double gain = *rate / *before;
        table.add({std::string(what) + ", ops/s from " + std::to_string(clients) + " vs " +
                       std::to_string(fewer) + " clients",
                   GoalTable::figure(gain) + "x",
                   coresLeft ? "> 1x (up to the cores)" : ">= 0.9x (past the cores)",
                   coresLeft ? gain > 1.0 : gain >= 0.9});
      }
      fewer = clients;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Done while there is a single thread, before the benchmarks start servers and clients.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The two flags of this program are taken out here, as the benchmark library would report them
  // as unrecognized.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--tasks=", 8) == 0) {
      // Text that is not a number reads as 0 and so ends at the minimum.
      gTasks = std::max(1000, std::atoi(argv[i] + 8));
    } else if (std::strncmp(argv[i], "--batches=", 10) == 0) {
      // At least 16, so that each of 16 clients has a batch to send.
      gBatches = std::max(16, std::atoi(argv[i] + 10));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  // Removes the flags the library knows and lowers `count`; whatever remains is an error.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  RunOptions once;
  once.repetitions = 1;
  once.iterations = 1;
  // Registered first, because the "after one read" figure would mean little once the timed full
  // reads had gone through the same program.
  registerRepeated(kMemory, fullReadMemory, once);
  RunOptions timed;
  timed.repetitions = 5;
  // One read or one run per repetition, so the two sides alternate as closely as possible.
  timed.iterations = 1;
  timed.manualTime = true;
  registerPair(kFullRead, {"service", fullReadService}, {"rawSQLiteBoostJSON", fullReadFloor},
               timed);
  timed.repetitions = kRepetitions;
  for (BatchKind kind : {BatchKind::Write, BatchKind::Sync}) {
    for (int clients : kClientCounts) {
      // Both lambdas copy `kind` and `clients`, since they run after these loops have ended.
      registerPair(batchPair(kind, clients),
                   {"service", [=](benchmark::State& s) { batchesService(s, kind, clients); }},
                   {"cannedAnswers", [=](benchmark::State& s) { batchesFloor(s, kind, clients); }},
                   timed);
    }
  }

  SampleReporter samples;
  benchmark::RunSpecifiedBenchmarks(&samples);
  GoalTable table("bench_devserver");
  addGoals(table, samples);
  table.addFailures(samples.errors());
  const bool published = table.publish();
  benchmark::Shutdown();
  curl_global_cleanup();
  // A goal that does not hold leaves the exit code at 0; a failure to write the table file makes
  // it 1.
  return published ? 0 : 1;
}
