// A 5 MB JSON answer over loopback: through FHRequest (queue, network thread, parse into one
// arena, UI block on the main thread) against the floors measured in the same run: raw libcurl
// (one easy handle, 512 KiB buffer, body into a string) and raw libcurl plus the same parse.
// Report the ratios FHRequest / floor.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <thread>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHRequest.h"
#include "platform/FHOperationQueue.h"

namespace {

std::string makeAnswer() {
  std::string body = "[";
  for (int i = 0; body.size() < 5 * 1000 * 1000; ++i) {
    if (i) body += ',';
    body += "{\"id\":" + std::to_string(i) +
            ",\"title\":\"a task with a title long enough to be typical\",\"starred\":false,"
            "\"due_date\":\"2024-05-01\",\"list_id\":12345,\"completed_at\":null}";
  }
  return body + "]";
}

struct Server {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string answer = makeAnswer();
  Server() {
    // Not a compressible type: the server sends the bytes as they are, like the floor.
    server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(answer, "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~Server() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Server& server() {
  static Server s;
  return s;
}

size_t append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string rawGet(CURL* curl, const std::string& url) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  return body;
}

void BM_FloorRawCurl(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  for (auto _ : state) benchmark::DoNotOptimize(rawGet(curl, server().url() + "/big"));
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(server().answer.size()));
}

void BM_FloorRawCurlAndParse(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    std::string body = rawGet(curl, server().url() + "/big");
    auto value = boost::json::parse(
        body, boost::json::make_shared_resource<boost::json::monotonic_resource>());
    benchmark::DoNotOptimize(value);
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(server().answer.size()));
}

void BM_FHRequest(benchmark::State& state) {
  setenv("kFHAPIEnvironmentLocalURL", server().url().c_str(), 1);
  FHAppConfig::setProduct("Quillo", "1.0", "bench", "https://example.com");
  FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
  auto queue = FHOperationQueue::create("com.fernhollow.bench.requests");
  queue->setMaxConcurrentOperationCount(1);
  for (auto _ : state) {
    auto request = FHRequest::requestWithPath("big");
    bool ok = false;
    request->setSucceededUIBlock([&](const FHRequestPtr&) { ok = true; });
    queue->addOperation(request);
    FHRunLoop::runUntil([&] { return request->isFinished(); }, 30);
    if (!ok) state.SkipWithError("request failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(server().answer.size()));
}

}  // namespace

// Interleaved, so a drifting machine affects floor and engine alike.
BENCHMARK(BM_FloorRawCurl)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FHRequest)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FloorRawCurlAndParse)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FHRequest)->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
