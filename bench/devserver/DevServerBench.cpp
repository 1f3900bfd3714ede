// Batch throughput of the devserver: 4 concurrent clients send batch calls of 50 task
// creations; measured against a floor of the same exchanges with a bare loopback HTTP server
// that answers a canned body of the same size. Both runs alternate (floor, service, floor,
// service) and the ratio of the medians is printed at the end. After each service run every
// write is counted back: a lost one fails the run.
//
//   bench_devserver [--batches=N] [benchmark flags]   (N batch calls in all; default 200,
//                                                      the full load is --batches=2000)
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "DevServer.h"

namespace {

namespace json = boost::json;

constexpr int kClients = 4;
constexpr int kOpsPerBatch = 50;
int gBatches = 200;
std::vector<double> gFloorRates, gServiceRates;

std::string batchBody(int client, int batch) {
  json::array ops;
  for (int i = 0; i < kOpsPerBatch; ++i) {
    ops.emplace_back(json::object{
        {"method", "POST"},
        {"url", "me/tasks"},
        {"params",
         {{"local_identifier", "localId:Mac:" + std::to_string(client) +
                                   ":Task:" + std::to_string(batch * kOpsPerBatch + i)},
          {"title", "Task " + std::to_string(batch * kOpsPerBatch + i)},
          {"list_id", "inbox"},
          {"position", batch * kOpsPerBatch + i},
          {"starred", i % 7 == 0},
          {"due_date", "2013-05-07T00:00:00Z"}}}});
  }
  return json::serialize(json::object{{"ops", std::move(ops)}, {"sequential", "true"}});
}

// Sends the batches of all clients to `port`; answers false when any answer was not a 200.
bool drive(int port, const std::vector<std::string>& tokens, int batches) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      httplib::Headers headers{{"Authorization", "Bearer " + tokens[c]}};
      for (int b = c; b < batches; b += kClients) {
        auto r = client.Post("/batch", headers, batchBody(c, b), "application/json; charset=utf-8");
        if (!r || r->status != 200) ok = false;
      }
    });
  }
  for (auto& t : threads) t.join();
  return ok;
}

std::string signup(int port, int client) {
  httplib::Client http("127.0.0.1", port);
  std::string email = "bench" + std::to_string(client) + "@example.com";
  auto r = http.Post("/signup",
                     json::serialize(json::object{{"name", "bench"},
                                                  {"email", email},
                                                  {"password", "secret1"},
                                                  {"password_confirmation", "secret1"},
                                                  {"test", true}}),
                     "application/json");
  if (!r || r->status != 201) return {};
  return std::string(json::parse(r->body).at("token").as_string());
}

void BM_DevServerBatches(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    devserver::DevServer server(options);
    int port = server.start();
    std::vector<std::string> tokens;
    for (int c = 0; c < kClients; ++c) tokens.push_back(signup(port, c));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    bool ok = drive(port, tokens, gBatches);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // Every write must be there, once.
    size_t stored = 0;
    for (int c = 0; c < kClients; ++c) {
      httplib::Client http("127.0.0.1", port);
      auto r = http.Get("/me/tasks", {{"Authorization", "Bearer " + tokens[c]}});
      if (r && r->status == 200) stored += json::parse(r->body).as_array().size();
    }
    const size_t expected = static_cast<size_t>(gBatches) * kOpsPerBatch;
    if (!ok || stored != expected) {
      state.SkipWithError(
          ("lost writes: stored " + std::to_string(stored) + " of " + std::to_string(expected))
              .c_str());
    }
    gServiceRates.push_back(expected / seconds);
    state.counters["ops_per_s"] = expected / seconds;
    state.ResumeTiming();
  }
}

// The same exchanges with a server that parses nothing and stores nothing.
void BM_LoopbackFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    httplib::Server raw;
    // About the size of the service's answer to one batch.
    std::string canned(kOpsPerBatch * 560, ' ');
    canned.front() = '{';
    canned.back() = '}';
    raw.Post("/batch", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(canned, "application/json; charset=utf-8");
    });
    int port = raw.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { raw.listen_after_bind(); });
    for (int i = 0; i < 10000 && !raw.is_running(); ++i) std::this_thread::yield();
    std::vector<std::string> tokens(kClients, "none");
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    bool ok = drive(port, tokens, gBatches);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    raw.stop();
    thread.join();
    if (!ok) state.SkipWithError("floor server failed");
    const double ops = static_cast<double>(gBatches) * kOpsPerBatch;
    gFloorRates.push_back(ops / seconds);
    state.counters["ops_per_s"] = ops / seconds;
    state.ResumeTiming();
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--batches=", 10) == 0) {
      gBatches = std::max(kClients, std::atoi(argv[i] + 10));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  for (int round = 0; round < 2; ++round) {
    benchmark::RegisterBenchmark("LoopbackFloor", BM_LoopbackFloor)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DevServerBatches", BM_DevServerBatches)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double floor = median(gFloorRates), service = median(gServiceRates);
  std::cout << "batches: " << gBatches << " x " << kOpsPerBatch << " ops from " << kClients
            << " clients\n"
            << "floor ops/s: " << floor << "  service ops/s: " << service
            << "  service/floor: " << (floor > 0 ? service / floor : 0) << "\n";
  return 0;
}
