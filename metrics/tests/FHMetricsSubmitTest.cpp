// Posting the backlog to a real collector on 127.0.0.1: the request, the payload as a standard
// JSON reader sees it, what each kind of answer does to the backlog, and the delayed posts.
#include "FHMetricsTestSupport.h"

namespace fhmetrics_test {
namespace {

using FHMetricsSubmit = MetricsTest;

TEST_F(FHMetricsSubmit, PostsDefaultsAndEveryBacklogEventAsOneJSONArray) {
  auto metrics = makeTracker();
  metrics->setProductVersion("2.0");
  clock_->setNow(1400000000);
  metrics->track(kFHMetricsEventTaskCreated,
                 {{kFHMetricsPropertyTaskID, "t1"},
                  {"note", "first line\nsecond\tline \x02 \"quoted\" back\\slash ☃"},
                  {"count", 3}});
  metrics->track(nullptr);
  std::vector<FHMetricsEvent> tracked = metrics->pendingEvents();
  metrics->macAppWillQuit();
  bool completed = false;
  metrics->submitEventsWithCompletion([&] { completed = true; });

  EXPECT_TRUE(completed);
  std::vector<ReceivedPost> posts = collector_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].path, "/track");
  EXPECT_EQ(posts[0].contentType, "application/json");
  ASSERT_TRUE(posts[0].payload) << "not JSON: " << posts[0].body;
  // Compact, defaults first, events in tracking order.
  EXPECT_EQ(posts[0].body, "[" + fhm_toJSON(metrics->defaultProperties()) + "," +
                               fhm_toJSON(tracked.at(0)) + "," + fhm_toJSON(tracked.at(1)) + "]");

  const json::array& payload = posts[0].payload->as_array();
  ASSERT_EQ(payload.size(), 3u);
  json::object defaults = payload[0].as_object();
  EXPECT_EQ(json::serialize(defaults), fhm_toJSON(metrics->defaultProperties()));
  EXPECT_EQ(defaults.at("product_version").as_string(), "2.0");

  json::value expected = json::parse(
      R"(["task:created",1400000000,{"task_id":"t1",)"
      R"("note":"first line\nsecond\tline \u0002 \"quoted\" back\\slash \u2603","count":3,)"
      R"("uid":")" +
      metrics->userID() + R"(","session":")" + metrics->sessionKey() + R"("}])");
  EXPECT_EQ(payload[1], expected);
  EXPECT_EQ(payload[2].as_array().at(0).as_string(), "");
  // Member order is the order of tracking.
  std::vector<std::string> keys;
  for (const auto& member : payload[1].as_array().at(2).as_object()) {
    keys.emplace_back(member.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "note", "count", "uid", "session"}));

  EXPECT_TRUE(readBacklog(*metrics).empty());
  EXPECT_TRUE(std::filesystem::exists(metrics->backLogFileName()));
}

TEST_F(FHMetricsSubmit, TextsThatAreNoUTF8StillMakeAValidPost) {
  auto metrics = makeTracker();
  metrics->track(std::string_view("bad\xff name"), {{std::string("k\xfe"), "v\xc3"}});
  metrics->macAppWillQuit();
  metrics->submitEventsWithCompletion(nullptr);

  std::vector<ReceivedPost> posts = collector_.posts();
  ASSERT_EQ(posts.size(), 1u);
  ASSERT_TRUE(posts[0].payload) << posts[0].body;
  const json::array& event = posts[0].payload->as_array().at(1).as_array();
  EXPECT_EQ(event[0].as_string(), "bad\xEF\xBF\xBD name");
  EXPECT_EQ(event[2].as_object().at("k\xEF\xBF\xBD").as_string(), "v\xEF\xBF\xBD");
}

TEST_F(FHMetricsSubmit, WhatEachAnswerDoesToTheBacklog) {
  struct Case {
    const char* what;
    int status;  // 0: no server listens
    bool kept;
  };
  // A redirect that is not followed brought the events to no collector.
  const Case cases[] = {
      {"success", 200, false},       {"no content", 204, false},  {"found", 302, true},
      {"moved", 301, true},          {"see other", 303, true},    {"error page", 404, false},
      {"bad request", 400, false},   {"server error", 500, true}, {"unavailable", 503, true},
      {"no answer at all", 0, true},
  };
  RefusingPort refusing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto metrics = makeTracker();
    if (c.status == 0) metrics->setCollectorBaseURL(refusing.baseURL());
    collector_.setResponder([&](const ReceivedPost&) { return c.status; });
    removeBacklog(*metrics);
    ASSERT_TRUE(metrics->appendEventsToBacklog({{"a", 1, {{"n", 1}}}, {"b", 2, {}}}));
    bool completed = false;
    metrics->submitEventsWithCompletion([&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(readBacklog(*metrics).size(), c.kept ? 2u : 0u);
  }
}

TEST_F(FHMetricsSubmit, RedirectsThatRepeatThePostAreFollowedWithinTheAllowedSchemes) {
  struct Case {
    const char* what;
    int status;
    std::string location;
    bool reachesCollector;
  };
  const Case cases[] = {
      {"307 to another path", 307, "/v2/track", true},
      {"308 to an absolute loopback URL", 308, collector_.baseURL() + "/v2/track", true},
      {"307 to plain http off this machine", 307, "http://collector.example/track", false},
      {"307 with credentials", 307, "http://user:pw@127.0.0.1:9/track", false},
      {"307 to another scheme", 307, "ftp://127.0.0.1/track", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto metrics = makeTracker();
    removeBacklog(*metrics);
    collector_.setLocation(c.location);
    // The collector redirects its first address only.
    collector_.setResponder(
        [&](const ReceivedPost& post) { return post.path == "/track" ? c.status : 200; });
    size_t before = collector_.posts().size();
    ASSERT_TRUE(metrics->appendEventsToBacklog({{"a", 1, {}}}));
    metrics->submitEventsWithCompletion(nullptr);
    std::vector<ReceivedPost> posts = collector_.posts();
    ASSERT_EQ(posts.size(), before + (c.reachesCollector ? 2 : 1));
    if (c.reachesCollector) {
      EXPECT_EQ(posts.back().path, "/v2/track");
      EXPECT_EQ(posts.back().body, posts[before].body) << "the same post, repeated";
    }
    EXPECT_EQ(readBacklog(*metrics).size(), c.reachesCollector ? 0u : 1u);
  }
}

TEST_F(FHMetricsSubmit, ARedirectLoopKeepsTheBacklog) {
  auto metrics = makeTracker();
  collector_.setLocation("/track");
  collector_.setResponder([](const ReceivedPost&) { return 307; });
  ASSERT_TRUE(metrics->appendEventsToBacklog({{"a", 1, {}}}));
  metrics->submitEventsWithCompletion(nullptr);
  EXPECT_EQ(collector_.posts().size(), 6u) << "the post and five redirects";
  EXPECT_EQ(readBacklog(*metrics).size(), 1u);
}

TEST_F(FHMetricsSubmit, AnEmptyOrMissingBacklogPostsNothing) {
  auto metrics = makeTracker();
  bool completed = false;
  metrics->submitEventsWithCompletion([&] { completed = true; });
  ASSERT_TRUE(metrics->appendEventsToBacklog({}));
  ASSERT_TRUE(std::filesystem::exists(metrics->backLogFileName()));
  metrics->submitEventsWithCompletion([&] { completed = true; });
  EXPECT_FALSE(completed);
  EXPECT_TRUE(collector_.posts().empty());
}

TEST_F(FHMetricsSubmit, EventsAppendedDuringAPostSurviveItsClearing) {
  auto metrics = makeTracker();
  ASSERT_TRUE(metrics->appendEventsToBacklog({{"posted", 1, {}}}));
  collector_.hold();
  std::thread post([&] { metrics->submitEventsWithCompletion(nullptr); });
  ASSERT_TRUE(collector_.waitForWaiting(1));
  ASSERT_TRUE(metrics->appendEventsToBacklog({{"late1", 2, {}}, {"late2", 3, {}}}));
  collector_.release();
  post.join();

  json::array backlog = readBacklog(*metrics);
  ASSERT_EQ(backlog.size(), 2u);
  EXPECT_EQ(backlog[0].as_array().at(0).as_string(), "late1");
  EXPECT_EQ(backlog[1].as_array().at(0).as_string(), "late2");
  ASSERT_EQ(collectedEvents().size(), 1u);
}

TEST_F(FHMetricsSubmit, ItemsThatAreNoEventsAreSkippedAndClearedWithThePost) {
  auto metrics = makeTracker();
  // A backlog a foreign writer left: one event among items of other shapes.
  plist_t root = plist_new_array();
  plist_array_append_item(root, plist_new_string("stray"));
  plist_t event = plist_new_array();
  plist_array_append_item(event, plist_new_string("kept"));
  plist_array_append_item(event, plist_new_real(7.6));
  plist_t properties = plist_new_dict();
  plist_dict_set_item(properties, "when", plist_new_date(0, 0));
  plist_dict_set_item(properties, "n", plist_new_uint(5));
  plist_array_append_item(event, properties);
  plist_array_append_item(root, event);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  std::filesystem::create_directories(home_ / "data");
  std::ofstream(metrics->backLogFileName(), std::ios::binary).write(xml, length);
  plist_to_xml_free(xml);
  plist_free(root);

  metrics->submitEventsWithCompletion(nullptr);
  std::vector<ReceivedPost> posts = collector_.posts();
  ASSERT_EQ(posts.size(), 1u);
  ASSERT_TRUE(posts[0].payload) << posts[0].body;
  const json::array& payload = posts[0].payload->as_array();
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload[1], json::parse(R"(["kept",8,{"n":5}])"));
  EXPECT_TRUE(readBacklog(*metrics).empty());
}

TEST_F(FHMetricsSubmit, ActivationSchedulesAPostAfterTheDelay) {
  auto metrics = makeTracker();
  metrics->track("a");
  metrics->macAppWillQuit();  // into the backlog; no post yet: submission is not allowed
  metrics->startSubmittingData();
  EXPECT_EQ(clock_->pendingCount(), 0u) << "inactive: nothing may be scheduled";

  FHMetricsPostApplicationActivity(FHMetricsApplicationActivity::DidBecomeActive);
  EXPECT_TRUE(metrics->appIsActive());
  EXPECT_EQ(clock_->pendingCount(), 1u);
  clock_->advance(FHMetrics::kSubmitDelaySeconds - 0.01);
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  EXPECT_TRUE(collector_.posts().empty());

  clock_->advance(0.01);
  ASSERT_TRUE(collector_.waitForPosts(1));
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  EXPECT_EQ(collectedEvents().size(), 1u);
  EXPECT_TRUE(readBacklog(*metrics).empty());
}

TEST_F(FHMetricsSubmit, ResignSchedulesAPostOnceSubmissionIsAllowed) {
  auto metrics = makeTracker();
  metrics->startSubmittingData();
  metrics->track("a");
  FHMetricsPostApplicationActivity(FHMetricsApplicationActivity::DidResignActive);
  EXPECT_EQ(clock_->pendingCount(), 1u);
  clock_->advance(FHMetrics::kSubmitDelaySeconds);
  ASSERT_TRUE(collector_.waitForPosts(1));
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  EXPECT_EQ(collectedEvents().size(), 1u);
}

TEST_F(FHMetricsSubmit, ADestroyedTrackerDropsPostsNotYetDue) {
  auto metrics = makeTracker();
  metrics->startSubmittingData();
  metrics->track("a");
  metrics->macAppWillQuit();
  metrics.reset();
  clock_->advance(FHMetrics::kSubmitDelaySeconds);
  EXPECT_EQ(clock_->pendingCount(), 0u);
  EXPECT_TRUE(collector_.posts().empty());
}

TEST_F(FHMetricsSubmit, CollectorURLSettings) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://collector.example", true},
      {"https://collector.example:8443/metrics/", true},
      {"http://127.0.0.1:9", true},
      {"http://localhost:8080/base", true},
      {"http://[::1]:8080", true},
      {"http://collector.example", false},
      {"ftp://127.0.0.1/", false},
      {"https://collector.example/?key=1", false},
      {"https://collector.example/#part", false},
      {"https://user:secret@collector.example", false},
      {"no url at all", false},
      {"", false},
  };
  auto metrics = makeTracker();
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(metrics->setCollectorBaseURL(c.url)) << c.url;
      EXPECT_EQ(metrics->collectorBaseURL(), c.url);
    } else {
      std::string before = metrics->collectorBaseURL();
      EXPECT_THROW(metrics->setCollectorBaseURL(c.url), std::invalid_argument) << c.url;
      EXPECT_EQ(metrics->collectorBaseURL(), before);
    }
  }
}

TEST_F(FHMetricsSubmit, PostsToTheTrackPathBelowTheBasePath) {
  auto metrics = makeTracker();
  metrics->setCollectorBaseURL(collector_.baseURL() + "/api/v1/");
  ASSERT_TRUE(metrics->appendEventsToBacklog({{"a", 1, {}}}));
  metrics->submitEventsWithCompletion(nullptr);
  std::vector<ReceivedPost> posts = collector_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/api/v1/track");
}

TEST_F(FHMetricsSubmit, AnUnusableURLSettingKeepsTheBacklog) {
  setenv(FHMetrics::kCollectorURLVariable, "http://collector.example", 1);
  auto metrics = makeTracker();
  EXPECT_EQ(metrics->collectorBaseURL(), "http://collector.example");
  ASSERT_TRUE(metrics->appendEventsToBacklog({{"a", 1, {}}}));
  metrics->submitEventsWithCompletion(nullptr);
  EXPECT_EQ(readBacklog(*metrics).size(), 1u);
  EXPECT_TRUE(collector_.posts().empty());
}

}  // namespace
}  // namespace fhmetrics_test
