/*
 * Generates three accounts in a SQLite file, serves that file from this process and logs in to an
 * account when it is first asked for. Seeding drives a temporary Service through sign-up and
 * batches of creations; only then does the constructor start the server on the same file, while
 * logins go over HTTP to that server. kPlans steers it all: what is created, what the tag says and
 * what account() looks up. A refused sign-up, batch or login aborts the process.
 */
#include "SeededService.h"

#include <httplib.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "DevServer.h"
#include "Service.h"

namespace sync_bench {

namespace {

namespace json = boost::json;

// Raise when the seeded accounts change, so a kept file is made anew.
constexpr int kSeedVersion = 1;
// Sign-up and login both use it, but seedTag() does not contain it: after a change here, raise
// kSeedVersion, or logins to a kept file no longer match.
constexpr const char* kPassword = "bench-sync-password";
// The service takes at most this many operations in one batch call.
constexpr size_t kOperationsPerBatch = 1000;

struct AccountPlan {
  const char* name;
  int tasks;
  int lists;
};

// The order must be that of AccountKind, because account() uses the kind as the index both here
// and in accounts_. A further plan needs a further enumerator and a larger accounts_.
constexpr AccountPlan kPlans[] = {
    {"tasks10k", 10000, 100},
    {"tasks100k", 100000, 100},
    {"push1k", 1000, 10},
};

std::string emailOf(const AccountPlan& plan) {
  return std::string("bench-sync-") + plan.name + "-v" + std::to_string(kSeedVersion) +
         "@example.com";
}

// Gives "v1 tasks10k:10000/100 tasks100k:100000/100 push1k:1000/10" for the plans above. A changed
// name or count alters the tag by itself; a change in taskParams() or listParams() does not, and
// needs a new kSeedVersion.
std::string seedTag() {
  std::string tag = "v" + std::to_string(kSeedVersion);
  for (auto& plan : kPlans)
    tag += " " + std::string(plan.name) + ":" + std::to_string(plan.tasks) + "/" +
           std::to_string(plan.lists);
  return tag;
}

[[noreturn]] void seedFailed(const std::string& what) {
  std::fprintf(stderr, "seeding the benchmark service failed: %s\n", what.c_str());
  std::abort();
}

// Formats in UTC whatever the machine's time zone, so stamp(kToday) is "2023-11-14T00:00:00Z"
// everywhere.
std::string stamp(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// 2023-11-14, midnight UTC: the accounts' today.
constexpr std::time_t kToday = 1699920000;
constexpr std::time_t kDay = 86400;

// Built from the plan and number alone, such as "localId:Mac:push1k:Task:7", so tasks can name
// their list and parent without reading the service's ids back.
std::string localID(const AccountPlan& plan, const char* entity, int n) {
  return std::string("localId:Mac:") + plan.name + ":" + entity + ":" + std::to_string(n);
}

// Tasks come in runs of 20 that share a list (every tenth run is in the inbox), so a subtask
// can sit with the task before it.
json::value listOfTask(const AccountPlan& plan, int i) {
  // Task 45 is in run 2 and so in list 2; tasks 200 to 219 are run 10 and go to the inbox. As each
  // plan's list count is a multiple of ten, lists 0, 10, 20 and so on get no tasks.
  int run = i / 20;
  if (run % 10 == 0) return "inbox";
  return json::value(localID(plan, "TaskList", run % plan.lists));
}

json::object taskParams(const AccountPlan& plan, int i) {
  json::object p;
  p["local_identifier"] = localID(plan, "Task", i);
  p["title"] = "Task number " + std::to_string(i) + " with a usual length title";
  // Rises with the task number, and quarters are exact in a double, so sorting by position gives
  // back the order of creation.
  p["position"] = i * 1.5 + 0.25;
  p["starred"] = i % 8 == 0;
  p["list_id"] = listOfTask(plan, i);
  if (i % 4 == 0) p["note"] = "A note of some words that a user wrote down.";
  // Due dates run from 30 days before kToday to 699 days after it: task 0 is due on 2023-10-15,
  // task 31 on 2023-11-15.
  if (i % 5 < 2) p["due_date"] = stamp(kToday + kDay * (i % 730 - 30));
  // Remainder 4 never meets the due-date test above, so no task is both due and done. Completion
  // times go back from kToday in steps of 1000 seconds, at most 999,000.
  if (i % 5 == 4) p["completed_at"] = stamp(kToday - 1000 * (i % 1000));
  if (i % 20 == 7) {
    p["recurrence_type"] = "week";
    p["recurrence_count"] = 1;
  }
  // The parent, number 18 of the run, is never a subtask itself, and it comes just before its
  // child in the same batch, as 1000 is a multiple of 20. Task 19 thus belongs to task 18.
  // Remainder 19 also passes the test for done tasks, so every subtask is completed.
  if (i % 20 == 19) p["parent_id"] = localID(plan, "Task", i - 1);
  return p;
}

json::object listParams(const AccountPlan& plan, int l) {
  return {{"local_identifier", localID(plan, "TaskList", l)},
          {"title", "List " + std::to_string(l)},
          {"position", static_cast<double>(l)}};
}

json::object operation(const char* url, json::object params) {
  return {{"method", "POST"}, {"url", url}, {"params", std::move(params)}};
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One batch call straight into the service; every operation must create its record.
void createAll(devserver::Service& service, const std::string& token, json::array ops) {
  // Counted now, because `ops` is moved into the call below.
  size_t count = ops.size();
  devserver::Call call;
  call.method = "POST";
  call.path = "batch";
  call.bearerToken = token;
  call.params = {{"ops", std::move(ops)}, {"sequential", "true"}};
  auto reply = service.handle(call);
  std::string answer = reply.takeJson();
  // Status 200 covers only the batch call, so each operation's own 201 is counted in the answer's
  // text. This relies on the service writing "status" first in each result and without spaces.
  if (reply.status != 200 || occurrences(answer, "{\"status\":201,") != count)
    seedFailed("a batch of creations: " + answer.substr(0, 400));
}

void seedAccount(devserver::Service& service, const AccountPlan& plan) {
  devserver::Call signup;
  signup.method = "POST";
  signup.path = "signup";
  signup.params = {{"name", std::string("Bench ") + plan.name},
                   {"email", emailOf(plan)},
                   {"password", kPassword},
                   {"password_confirmation", kPassword},
                   {"test", true}};
  auto reply = service.handle(signup);
  std::string answer = reply.takeJson();
  if (reply.status != 201) seedFailed("sign-up: " + answer);
  std::string token(json::parse(answer).at("token").as_string());

  json::array lists;
  for (int l = 0; l < plan.lists; ++l) lists.push_back(operation("me/lists", listParams(plan, l)));
  // Lists go first because the tasks refer to them. They go in one batch, so a plan may have at
  // most kOperationsPerBatch lists.
  createAll(service, token, std::move(lists));
  // 100,000 tasks make 100 batches, 1,000 tasks a single one; std::min cuts the last batch short
  // when the count is no multiple.
  for (int start = 0; start < plan.tasks; start += static_cast<int>(kOperationsPerBatch)) {
    json::array tasks;
    int end = std::min(plan.tasks, start + static_cast<int>(kOperationsPerBatch));
    for (int i = start; i < end; ++i) tasks.push_back(operation("me/tasks", taskParams(plan, i)));
    createAll(service, token, std::move(tasks));
  }
}

void removeDatabase(const std::filesystem::path& path) {
  // The two suffixes are SQLite's write-ahead log and its shared-memory index; they belong to the
  // old file and must not stay beside a new one. remove() accepts a missing file.
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

// Makes the file anew unless its tag says it holds the accounts of this build.
void seedWhenNeeded(const std::filesystem::path& path) {
  auto tagPath = path.string() + ".fixture";
  std::string tag;
  {
    // Without a tag file `tag` stays empty, which never equals seedTag(), so the accounts are
    // seeded.
    std::ifstream in(tagPath);
    std::getline(in, tag);
  }
  if (tag == seedTag() && std::filesystem::exists(path)) return;
  std::fprintf(stderr, "seeding the benchmark service %s...\n", path.c_str());
  // Deleting files slows the writes that follow for a while; this happens only when the
  // accounts changed (or a run was killed while seeding).
  std::filesystem::remove(tagPath);
  removeDatabase(path);
  {
    devserver::Service::Config config;
    config.passwordHashCost = devserver::PasswordHashCost::Minimum;
    // The inner scope closes this service before the tag is written. A run stopped earlier leaves
    // a file without a tag, which the next run replaces.
    devserver::Service service(path.string(), config);
    for (auto& plan : kPlans) seedAccount(service, plan);
  }
  std::ofstream(tagPath) << seedTag() << "\n";
}

Account login(int port, const AccountPlan& plan) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  json::object body{{"email", emailOf(plan)}, {"password", kPassword}};
  auto r = client.Post("/login", json::serialize(body), "application/json; charset=utf-8");
  // An empty result means that no HTTP answer came at all, so it is tested before the status is
  // read.
  if (!r || r->status != 200)
    seedFailed("login of " + emailOf(plan) + ": " + (r ? r->body : std::string("no answer")));
  auto user = json::parse(r->body).as_object();
  Account account;
  account.email = emailOf(plan);
  account.remoteID = std::string(user.at("id").as_string());
  account.token = std::string(user.at("token").as_string());
  account.tasks = plan.tasks;
  account.lists = plan.lists;
  return account;
}

}  // namespace

std::filesystem::path fixtureFolder() {
  // A variable that is set but empty counts as unset.
  const char* chosen = std::getenv("QUILLO_BENCH_FIXTURES");
  std::filesystem::path dir = chosen && *chosen ? chosen : QUILLO_BENCH_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

// The first call does the seeding and starts the server, which can take long; later calls return
// the same object, whose destructor stops the server at process exit.
SeededService& SeededService::shared() {
  static SeededService service;
  return service;
}

SeededService::SeededService() : path_(fixtureFolder() / "sync-service.sqlite") {
  // Must come before the server opens the file, since it may delete and rebuild it.
  seedWhenNeeded(path_);
  devserver::Options options;
  options.dbPath = path_.string();
  options.passwordHashCost = devserver::PasswordHashCost::Minimum;
  // The benchmarks send one request at a time.
  options.threads = 4;
  server_ = std::make_unique<devserver::DevServer>(options);
  server_->start();
}

SeededService::~SeededService() {
  if (server_) server_->stop();
}

std::string SeededService::baseURL() const {
  return server_->baseURL();
}

const Account& SeededService::account(AccountKind kind) {
  auto index = static_cast<size_t>(kind);
  Account& account = accounts_[index];
  // An empty token marks an account not yet logged in. The returned reference stays good as long
  // as the service, since accounts_ is a fixed array.
  if (account.token.empty()) {
    auto url = server_->baseURL();
    // The port follows the last colon of the URL; the first one ends the scheme.
    account = login(std::atoi(url.c_str() + url.rfind(':') + 1), kPlans[index]);
  }
  return account;
}

}  // namespace sync_bench
