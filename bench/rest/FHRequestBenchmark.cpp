// bench_rest_request: a 5 MB JSON answer over loopback through FHRequest (queue, network thread,
// parse into one arena, UI block on the main thread) against its floor measured in the same
// run, turn about (A B A B): raw libcurl (one easy handle, 512 KiB buffer, body into a string)
// plus the same parse. Times are wall-clock times (the work happens on other threads than the
// one that waits for it), and so are the bytes/s of the console rows. Ends with its row of the
// goal table (bench/common/GoalTable.h): the median of the pairs' ratios FHRequest / floor.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <thread>

#include "common/GoalTable.h"
#include "common/PairedRuns.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHRequest.h"
#include "platform/FHOperationQueue.h"

namespace {

using namespace quillo::bench;

constexpr const char* kPair = "Answer5MB";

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
    // Not a compressible type: the server sends the bytes as they are, to both sides.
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

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(server().answer.size()));
}

void floorRawCurlAndParse(benchmark::State& state) {
  const std::string url = server().url() + "/big";
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("raw transfer failed");
    auto value = boost::json::parse(
        body, boost::json::make_shared_resource<boost::json::monotonic_resource>());
    benchmark::DoNotOptimize(value);
  }
  curl_easy_cleanup(curl);
  setBytes(state);
}

void throughFHRequest(benchmark::State& state) {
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
  setBytes(state);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RunOptions options;
  options.repetitions = 7;
  options.minTime = 0.3;
  registerPair(kPair, {"FHRequest", throughFHRequest}, {"rawCurlAndParse", floorRawCurlAndParse},
               options);

  SampleReporter samples;
  benchmark::RunSpecifiedBenchmarks(&samples);

  GoalTable table("bench_rest_request");
  table.ratioAtMost("a 5 MB answer through FHRequest vs raw libcurl + the same parse",
                    samples.pairedRatio(kPair), 1.1);
  table.addFailures(samples.errors());
  bool published = table.publish();
  benchmark::Shutdown();
  return published ? 0 : 1;
}
