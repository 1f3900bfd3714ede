// The tracker's costly paths against floors measured in the same run:
// - writing a post's JSON, against Boost.JSON serialising the same document;
// - a whole post of 10,000 backlog events (read the backlog, write the JSON, post over loopback,
//   clear the backlog), against a bare libcurl post of the same body to the same server;
// - tracking an event, against appending a copy of it to a vector.
// Pairs are registered next to each other so they run interleaved; compare the ratios.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fhmetrics/FHMetrics.h"

namespace {

namespace json = boost::json;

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

FHMetricsValue payloadValue(int count) {
  FHMetricsArray payload{FHMetricsDictionary{{"platform", "Mac"}, {"sender", "Mac"}}};
  for (const FHMetricsEvent& event : sampleEvents(count)) {
    payload.push_back(FHMetricsArray{event.name, event.time, event.properties});
  }
  return payload;
}

void BM_PayloadJSON_Floor_BoostSerialize(benchmark::State& state) {
  json::value document = toBoost(payloadValue(10000));
  for (auto _ : state) benchmark::DoNotOptimize(json::serialize(document));
}

void BM_PayloadJSON_Tracker(benchmark::State& state) {
  FHMetricsValue payload = payloadValue(10000);
  for (auto _ : state) benchmark::DoNotOptimize(fhm_toJSON(payload));
}

// A collector on 127.0.0.1 that answers every post with 200, and a private data folder.
struct Setting {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::filesystem::path home;

  Setting() {
    server.Post("/track", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fhmetrics-bench-XXXXXX").string();
    home = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv(FHMetrics::kCollectorURLVariable, baseURL().c_str(), 1);
  }
  ~Setting() {
    server.stop();
    thread.join();
    std::filesystem::remove_all(home);
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Setting& setting() {
  static Setting instance;
  return instance;
}

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

void BM_Post10k_Floor_RawCurl(benchmark::State& state) {
  std::string body = fhm_toJSON(payloadValue(10000));
  std::string url = setting().baseURL() + "/track";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  for (auto _ : state) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("post failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

FHMetricsOptions quietOptions() {
  FHMetricsOptions options;
  options.observeApplicationActivity = false;
  return options;
}

void BM_Post10k_Tracker(benchmark::State& state) {
  setting();
  FHMetrics metrics(quietOptions());
  std::vector<FHMetricsEvent> events = sampleEvents(10000);
  for (auto _ : state) {
    state.PauseTiming();
    if (!metrics.appendEventsToBacklog(events)) state.SkipWithError("backlog not written");
    state.ResumeTiming();
    metrics.submitEventsWithCompletion(nullptr);
  }
}

void BM_Track_Floor_VectorAppend(benchmark::State& state) {
  FHMetricsEvent event = sampleEvent(1);
  std::vector<FHMetricsEvent> events;
  for (auto _ : state) {
    events.push_back(event);
    if (events.size() > FHMetrics::kMaxPendingEvents) events.clear();
  }
}

// Every 101st event starts a flush on a worker; every 1,010 events the backlog is posted (not
// timed), as an active application would, so it stays as small as in use.
void BM_Track_Tracker(benchmark::State& state) {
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
  metrics.macAppWillQuit();
  metrics.submitEventsWithCompletion(nullptr);
}

}  // namespace

BENCHMARK(BM_PayloadJSON_Floor_BoostSerialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadJSON_Tracker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post10k_Floor_RawCurl)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Post10k_Tracker)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Track_Floor_VectorAppend);
BENCHMARK(BM_Track_Tracker)->Iterations(50500);

BENCHMARK_MAIN();
