// bench_metrics: the tracker's costly paths against floors that do the same work, measured in
// the same run, turn about (A B A B), in wall time:
// - a post of 10,000 backlog events: the tracker reads its backlog files, writes the JSON,
//   posts it over loopback and clears what it posted; the floor reads the same files' bytes,
//   posts the same JSON bytes with bare libcurl (no "Expect: 100-continue" either) and
//   removes the same files;
// - writing a post's JSON, against Boost.JSON serialising the same document;
// - tracking an event (every 101st starts a flush to a new backlog file), against appending a
//   copy of it to a vector.
// Ends with its rows of the goal table (bench/common/GoalTable.h).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/GoalTable.h"
#include "common/PairedRuns.h"
#include "fhmetrics/FHMetrics.h"

namespace {

using namespace quillo::bench;
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr int kPostedEvents = 10000;

FHMetricsEvent sampleEvent(int i) {
  return {kFHMetricsEventTaskCreated,
          1400000000 + i,
          {{kFHMetricsPropertyListID, "list-" + std::to_string(i % 40)},
           {kFHMetricsPropertyTaskID, "task-" + std::to_string(i)},
           {"title", "Buy \"milk\"\nand bread"},
           {"count", i},
           {"uid", "unregistered:0123456789ABCDEF0123456789ABCDEF"},
           {"session", "0123456789ABCDEF0123456"}}};
}

std::vector<FHMetricsEvent> sampleEvents(int count) {
  std::vector<FHMetricsEvent> events;
  for (int i = 0; i < count; ++i) events.push_back(sampleEvent(i));
  return events;
}

json::value toBoost(const FHMetricsValue& value) {
  struct Visitor {
    json::value operator()(const std::string& text) { return json::string(text); }
    json::value operator()(int64_t number) { return number; }
    json::value operator()(double number) { return number; }
    json::value operator()(bool flag) { return flag ? 1 : 0; }
    json::value operator()(const FHMetricsArray& array) {
      json::array out;
      for (const auto& item : array) out.push_back(toBoost(item));
      return out;
    }
    json::value operator()(const FHMetricsDictionary& dictionary) {
      json::object out;
      for (const auto& [key, item] : dictionary) out[key] = toBoost(item);
      return out;
    }
  };
  return std::visit(Visitor{}, value.storage());
}

// The body of a post: the default properties, then the events.
FHMetricsValue payloadValue(const FHMetricsDictionary& defaults,
                            const std::vector<FHMetricsEvent>& events) {
  FHMetricsArray payload{defaults};
  for (const FHMetricsEvent& event : events) {
    payload.push_back(FHMetricsArray{event.name, event.time, event.properties});
  }
  return payload;
}

FHMetricsValue samplePayload() {
  return payloadValue(FHMetricsDictionary{{"platform", "Mac"}, {"sender", "Mac"}},
                      sampleEvents(kPostedEvents));
}

// A collector on 127.0.0.1 that answers every post with 200, and a private data folder.
struct Setting {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  fs::path home;

  Setting() {
    server.Post("/track", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    std::string pattern = (fs::temp_directory_path() / "fhmetrics-bench-XXXXXX").string();
    home = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv(FHMetrics::kCollectorURLVariable, baseURL().c_str(), 1);
  }
  ~Setting() {
    server.stop();
    thread.join();
    fs::remove_all(home);
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Setting& setting() {
  static Setting instance;
  return instance;
}

FHMetricsOptions quietOptions() {
  FHMetricsOptions options;
  options.observeApplicationActivity = false;
  return options;
}

// ---- A post of 10,000 backlog events ----

void postThroughTracker(benchmark::State& state) {
  setting();
  FHMetrics metrics(quietOptions());
  std::vector<FHMetricsEvent> events = sampleEvents(kPostedEvents);
  for (auto _ : state) {
    state.PauseTiming();
    if (!metrics.appendEventsToBacklog(events)) state.SkipWithError("backlog not written");
    state.ResumeTiming();
    metrics.submitEventsWithCompletion(nullptr);
  }
}

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tracker's files read, posted and cleared without the tracker: the bytes of every file of
// the backlog, the same JSON bytes posted, the numbered files removed (and an empty first file
// written where there is none, as the tracker's clearing does).
void postRaw(benchmark::State& state) {
  setting();
  FHMetrics metrics(quietOptions());  // only to lay out the same files
  std::vector<FHMetricsEvent> events = sampleEvents(kPostedEvents);
  const std::string body = fhm_toJSON(payloadValue(metrics.defaultProperties(), events));
  const fs::path first = metrics.backLogFileName();
  const fs::path folder = first.string() + ".d";
  const std::string emptyList = [&] {
    fs::remove(first);
    metrics.appendEventsToBacklog({});  // the tracker's own empty first file
    return readWhole(first);
  }();
  const std::string url = setting().baseURL() + "/track";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  for (auto _ : state) {
    state.PauseTiming();
    if (!metrics.appendEventsToBacklog(events)) state.SkipWithError("backlog not written");
    state.ResumeTiming();
    size_t read = readWhole(first).size();
    std::vector<fs::path> numbered;
    for (const auto& entry : fs::directory_iterator(folder)) {
      numbered.push_back(entry.path());
      read += readWhole(entry.path()).size();
    }
    benchmark::DoNotOptimize(read);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("post failed");
    for (const fs::path& file : numbered) fs::remove(file);
    if (!fs::exists(first)) std::ofstream(first, std::ios::binary) << emptyList;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// ---- Writing a post's JSON ----

void jsonThroughTracker(benchmark::State& state) {
  FHMetricsValue payload = samplePayload();
  for (auto _ : state) benchmark::DoNotOptimize(fhm_toJSON(payload));
}

void jsonThroughBoost(benchmark::State& state) {
  json::value document = toBoost(samplePayload());
  for (auto _ : state) benchmark::DoNotOptimize(json::serialize(document));
}

// ---- Tracking an event ----

// Every 1,010 events the backlog is posted (not timed), as an active application would, so it
// stays as small as in use.
void trackThroughTracker(benchmark::State& state) {
  setting();
  FHMetrics metrics(quietOptions());
  FHMetricsEvent event = sampleEvent(1);
  int64_t tracked = 0;
  for (auto _ : state) {
    metrics.track(event.name, event.properties);
    if (++tracked % 1010 == 0) {
      state.PauseTiming();
      metrics.waitForBackgroundWork(60);
      metrics.submitEventsWithCompletion(nullptr);
      state.ResumeTiming();
    }
  }
  metrics.waitForBackgroundWork(60);
  metrics.macAppWillQuit();
  metrics.submitEventsWithCompletion(nullptr);
}

void trackIntoVector(benchmark::State& state) {
  FHMetricsEvent event = sampleEvent(1);
  std::vector<FHMetricsEvent> events;
  for (auto _ : state) {
    events.push_back(event);
    if (events.size() > FHMetrics::kMaxPendingEvents) events.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  RunOptions post;
  post.iterations = 5;
  registerPair("Post10k", {"tracker", postThroughTracker}, {"rawCurl", postRaw}, post);
  RunOptions payload;
  payload.minTime = 0.2;
  registerPair("PayloadJSON10k", {"tracker", jsonThroughTracker}, {"boostJSON", jsonThroughBoost},
               payload);
  RunOptions track;
  track.iterations = 50500;
  track.unit = benchmark::kMicrosecond;
  registerPair("Track", {"tracker", trackThroughTracker}, {"vectorAppend", trackIntoVector}, track);

  SampleReporter samples;
  benchmark::RunSpecifiedBenchmarks(&samples);

  GoalTable table("bench_metrics");
  table.ratioAtMost("post of 10,000 events (backlog read, JSON, post, clear) vs raw",
                    samples.pairedRatio("Post10k"), 2);
  table.ratioAtMost("JSON of a 10,000-event post vs Boost.JSON serialize",
                    samples.pairedRatio("PayloadJSON10k"), 2);
  table.ratioAtMost("tracking an event (flush every 101st) vs a vector append",
                    samples.pairedRatio("Track"), 10);
  table.addFailures(samples.errors());
  bool published = table.publish();
  benchmark::Shutdown();
  return published ? 0 : 1;
}
