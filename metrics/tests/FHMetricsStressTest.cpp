// Many threads tracking while posts succeed and fail at random, with a restart half-way: no
// event may be lost or sent twice.
#include <atomic>
#include <map>
#include <random>

#include "FHMetricsTestSupport.h"

namespace fhmetrics_test {
namespace {

using FHMetricsStress = MetricsTest;

constexpr int kThreads = 4;
constexpr int kEventsPerThreadPerRun = 1250;  // two runs: 10,000 events
constexpr int kMaxPosterRounds = 5000;
constexpr int kMinPosterRounds = 60;

std::string eventID(const json::value& event) {
  return std::string(event.as_array().at(2).as_object().at("id").as_string().c_str());
}

// How often each event identifier appears in `events`.
void count(const json::array& events, std::map<std::string, int>& seen) {
  for (const json::value& event : events) ++seen[eventID(event)];
}

TEST_F(FHMetricsStress, EveryTrackedEventIsPostedOnceOrStillInTheBacklog) {
  std::mutex randomMutex;
  std::mt19937 random(20240607);
  int answered = 0;
  collector_.setResponder([&](const ReceivedPost&) {
    std::lock_guard lock(randomMutex);
    // However few posts a slow machine makes, the first fails and the second is kept.
    if (++answered <= 2) return answered == 1 ? 503 : 200;
    int roll = static_cast<int>(random() % 100);
    if (roll < 55) return 200;
    if (roll < 75) return 503;
    if (roll < 85) return 500;
    return 400;  // answered: the collector has the events, the backlog lets them go
  });
  RefusingPort refusingPort;  // posts to it get no answer at all
  const std::string refusing = refusingPort.baseURL();

  // One run of the application: tracking threads, resigns and activations among them, and a
  // poster that submits directly and through the delayed posts of the clock.
  auto run = [&](FHMetrics& metrics, int runIndex, bool startUnreachable) {
    if (startUnreachable) metrics.setCollectorBaseURL(refusing);
    metrics.startSubmittingData();
    metrics.appDidBecomeActive();
    std::atomic<bool> tracking{true};
    std::thread poster([&] {
      // A few rounds even when tracking ends first, so posts surely meet failures.
      for (int round = 0; round < kMaxPosterRounds && (tracking || round < kMinPosterRounds);
           ++round) {
        if (startUnreachable && round == 20) metrics.setCollectorBaseURL(collector_.baseURL());
        if (round % 2) {
          metrics.submitEventsWithCompletion(nullptr);
        } else {
          clock_->advance(FHMetrics::kSubmitDelaySeconds);
        }
      }
    });
    std::vector<std::thread> trackers;
    for (int t = 0; t < kThreads; ++t) {
      trackers.emplace_back([&, t] {
        for (int i = 0; i < kEventsPerThreadPerRun; ++i) {
          std::string id =
              std::to_string(runIndex) + "-" + std::to_string(t) + "-" + std::to_string(i);
          metrics.track(kFHMetricsEventTaskDone, {{"id", id}, {"n", i}});
          if (t == 0 && i % 300 == 299) metrics.macAppWillQuit();
          if (t == 1 && i % 400 == 399) metrics.appDidBecomeActive();
        }
      });
    }
    for (std::thread& thread : trackers) thread.join();
    tracking = false;
    poster.join();
    if (startUnreachable) metrics.setCollectorBaseURL(collector_.baseURL());
    metrics.macAppWillQuit();
    ASSERT_TRUE(metrics.waitForBackgroundWork(60));
  };

  {
    auto first = makeTracker();
    run(*first, 0, false);
    EXPECT_TRUE(first->pendingEvents().empty());
  }
  // The restart: a new tracker over the same files, starting where no collector answers.
  auto second = makeTracker();
  run(*second, 1, true);

  size_t failed = 0;
  size_t kept = 0;
  for (const ReceivedPost& post : collector_.posts()) (post.status >= 500 ? failed : kept)++;
  EXPECT_GT(failed, 0u) << "no post failed: the run proves nothing about retries";
  EXPECT_GT(kept, 0u);

  const size_t total = 2u * kThreads * kEventsPerThreadPerRun;
  std::map<std::string, int> seen;
  count(collectedEvents(), seen);
  count(readBacklog(*second), seen);
  EXPECT_EQ(seen.size(), total);
  for (const auto& [id, times] : seen) EXPECT_EQ(times, 1) << id;

  // What is left goes out with the next successful post, and only once.
  collector_.setResponder([](const ReceivedPost&) { return 200; });
  second->submitEventsWithCompletion(nullptr);
  EXPECT_TRUE(readBacklog(*second).empty());
  std::map<std::string, int> posted;
  count(collectedEvents(), posted);
  EXPECT_EQ(posted.size(), total);
  for (const auto& [id, times] : posted) EXPECT_EQ(times, 1) << id;
  for (const ReceivedPost& post : collector_.posts()) EXPECT_TRUE(post.payload) << post.body;
}

}  // namespace
}  // namespace fhmetrics_test
