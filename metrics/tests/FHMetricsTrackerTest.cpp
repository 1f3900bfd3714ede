// Recording events: names, properties, identifiers, default properties, and the moves from
// memory to the backlog file (flush, resign, quit).
#include <sys/utsname.h>

#include <regex>

#include "FHMetricsTestSupport.h"

namespace fhmetrics_test {
namespace {

// An empty text passes too, since all_of finds nothing to object to, so the tests check the length
// beside it.
bool isUpperHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Takes element 0 of each [name, time, properties] entry and drops the rest. The order and any
// repeats stay, so comparing the result shows lost, doubled and reordered events alike.
std::vector<std::string> names(const json::array& events) {
  std::vector<std::string> result;
  for (const json::value& event : events) {
    result.emplace_back(event.as_array().at(0).as_string().c_str());
  }
  return result;
}

// The range is half open: numbered("e", 0, 101) gives e0 to e100, which are 101 names.
std::vector<std::string> numbered(const char* prefix, int from, int to) {
  std::vector<std::string> result;
  for (int i = from; i < to; ++i) result.push_back(prefix + std::to_string(i));
  return result;
}

using FHMetricsTracker = MetricsTest;

// The two clock settings lie on both sides of a half second: 1400000000.6 rounds up and
// 1400000001.4 rounds down, so all three events carry 1400000001. Cutting off the fraction would
// give the first two 1400000000.
TEST_F(FHMetricsTracker, RecordsAnEventWithItsRoundedTimeAndAnEmptyNameWhenNoneIsGiven) {
  auto metrics = makeTracker();
  clock_->setNow(1400000000.6);
  metrics->track(nullptr);
  metrics->track("");
  clock_->setNow(1400000001.4);
  metrics->track(kFHMetricsEventTaskCreated, {{kFHMetricsPropertyListID, "12"}});

  std::vector<FHMetricsEvent> pending = metrics->pendingEvents();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].name, "");
  EXPECT_EQ(pending[1].name, "");
  EXPECT_EQ(pending[0].time, 1400000001);
  EXPECT_EQ(pending[2].name, "task:created");
  EXPECT_EQ(pending[2].time, 1400000001);
  EXPECT_EQ(pending[2].properties.stringForKey("list_id"), "12");
}

TEST_F(FHMetricsTracker, OverwritesCallerSuppliedUidAndSession) {
  auto metrics = makeTracker();
  metrics->setUserID("user-7");
  metrics->track(kFHMetricsEventListSelect,
                 {{"uid", "forged"}, {"count", 3}, {"session", "forged too"}});

  FHMetricsEvent event = metrics->pendingEvents().at(0);
  // Comparing the whole text checks the order of the keys as well: uid stays first and session
  // last, where the caller put them, and only their values are replaced.
  EXPECT_EQ(fhm_toJSON(event.properties),
            R"({"uid":"user-7","count":3,"session":")" + metrics->sessionKey() + R"("})");
}

TEST_F(FHMetricsTracker, StartSessionGivesTheNextEventANewSessionKey) {
  auto metrics = makeTracker();
  metrics->track("a");
  metrics->track("b");
  metrics->startSession();
  metrics->track("c");

  // Events 0 and 1 lie before startSession() and must share a key; event 2 is the first one after
  // it.
  std::vector<FHMetricsEvent> pending = metrics->pendingEvents();
  std::string first = pending[0].properties.stringForKey("session");
  std::string second = pending[2].properties.stringForKey("session");
  EXPECT_EQ(first.size(), 23u);
  EXPECT_TRUE(isUpperHex(first)) << first;
  EXPECT_EQ(pending[1].properties.stringForKey("session"), first);
  EXPECT_EQ(second.size(), 23u);
  EXPECT_NE(second, first);
  // Asking for the key after the event must return the key that event got, not begin another
  // session.
  EXPECT_EQ(metrics->sessionKey(), second);
}

TEST_F(FHMetricsTracker, KeepsTheUnregisteredIdentifierAcrossARestart) {
  std::string first;
  {
    // The inner block destroys this tracker before the next one is made, so the identifier can
    // reach the second tracker only through what was stored.
    auto metrics = makeTracker();
    first = metrics->userID();
    EXPECT_EQ(metrics->userID(), first);
  }
  std::regex form("unregistered:[0-9A-F]{32}");
  EXPECT_TRUE(std::regex_match(first, form)) << first;

  // Stored as a user-defaults value a standard reader can see.
  std::optional<json::value> defaults =
      readPropertyListFile((home_ / "config/fhmetrics/defaults.plist").string());
  // Has to be an ASSERT, because the next line dereferences the optional and reads it as an
  // object.
  ASSERT_TRUE(defaults && defaults->is_object());
  EXPECT_EQ(defaults->as_object().at(FHMetrics::kUnregisteredUIDKey).as_string(), first);

  auto restarted = makeTracker();
  EXPECT_EQ(restarted->userID(), first);
}

// Both events are read only after the user ID was cleared. The first still says user-42, so the
// uid is fixed when an event is tracked and not when it is read.
TEST_F(FHMetricsTracker, ClearingTheUserIDGoesBackToTheStoredIdentifier) {
  auto metrics = makeTracker();
  std::string unregistered = metrics->userID();
  metrics->setUserID("user-42");
  metrics->track("a");
  metrics->setUserID(std::nullopt);
  metrics->track("b");

  std::vector<FHMetricsEvent> pending = metrics->pendingEvents();
  EXPECT_EQ(pending[0].properties.stringForKey("uid"), "user-42");
  EXPECT_EQ(pending[1].properties.stringForKey("uid"), unregistered);
}

TEST_F(FHMetricsTracker, DefaultPropertiesDescribeThisMachine) {
  auto metrics = makeTracker();
  metrics->setProductVersion("1.4.2");
  FHMetricsDictionary defaults = metrics->defaultProperties();

  std::vector<std::string> keys;
  for (const auto& entry : defaults) keys.push_back(entry.first);
  // Vectors compare element by element, so this fixes the order of the default properties as well
  // as their names, and an additional key fails it.
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "sender", "mac:hardware", "mac:version",
                                            "language", "product_version"}));
  EXPECT_EQ(defaults.stringForKey("platform"), "Mac");
  EXPECT_EQ(defaults.stringForKey("sender"), "Mac");
  EXPECT_EQ(defaults.stringForKey("product_version"), "1.4.2");
  EXPECT_EQ(defaults.stringForKey("mac:hardware"), FHMetrics::macMachineName());

  // This variable hides the helper names() for the rest of the test.
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  std::string version = defaults.stringForKey("mac:version");
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
  // rfind with position 0 can match only at the start, which makes it a prefix test: a release of
  // "6.8.0-45-generic" accepts the version "6.8.0".
  EXPECT_EQ(std::string(names.release).rfind(version, 0), 0u)
      << version << " is not the start of " << names.release;

  // A second call must show the new version, so the first result may not be kept for good.
  metrics->setProductVersion("1.5");
  EXPECT_EQ(metrics->defaultProperties().stringForKey("product_version"), "1.5");
}

TEST_F(FHMetricsTracker, LanguageIsTheUsersFirstPreference) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    const char* expected;
  };
  // An empty variable counts as not set. LANGUAGE wins over LANG and gives its first entry, so
  // "de_DE:fr_FR" becomes de-DE; LC_ALL wins over LANG. Encoding and modifier are cut off, so
  // "pt_BR.UTF-8@euro" becomes pt-BR, and the C and POSIX locales give en.
  const Case cases[] = {
      {"de_DE:fr_FR", "", "en_US.UTF-8", "de-DE"},
      {"", "", "pt_BR.UTF-8@euro", "pt-BR"},
      {"", "fr_CA", "en_US.UTF-8", "fr-CA"},
      {"", "", "sv", "sv"},
      {"", "", "C.UTF-8", "en"},
      {"", "POSIX", "", "en"},
  };
  // The table has no column for this variable, so a value inherited from the machine running the
  // tests must not take part.
  unsetenv("LC_MESSAGES");
  for (const Case& c : cases) {
    setenv("LANGUAGE", c.language, 1);
    setenv("LC_ALL", c.lcAll, 1);
    setenv("LANG", c.lang, 1);
    // Made inside the loop, after the variables are set, so no case can see a language that a
    // tracker found in an earlier one.
    auto metrics = makeTracker();
    EXPECT_EQ(metrics->defaultProperties().stringForKey("language"), c.expected)
        << "LANGUAGE=" << c.language << " LC_ALL=" << c.lcAll << " LANG=" << c.lang;
  }
}

TEST_F(FHMetricsTracker, The101stPendingEventFlushesToTheBacklog) {
  auto metrics = makeTracker();
  // Events e0 to e99 fill the memory to exactly 100, which is still allowed.
  for (int i = 0; i < 100; ++i) metrics->track("e" + std::to_string(i));
  // Without this wait a flush still under way could be missed, and the check that no file exists
  // would pass too early.
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  EXPECT_FALSE(std::filesystem::exists(metrics->backLogFileName()));
  EXPECT_EQ(metrics->pendingEvents().size(), 100u);

  // The 101st event starts the flush, and it takes all 101 events along, not just the one too
  // many.
  metrics->track("e100");
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  EXPECT_TRUE(metrics->pendingEvents().empty());
  json::array backlog = readBacklog(*metrics);
  EXPECT_EQ(names(backlog), numbered("e", 0, 101));

  // The file is an array of [name, integer time, properties] for a standard reader.
  const json::array& event = backlog.at(0).as_array();
  ASSERT_EQ(event.size(), 3u);
  EXPECT_TRUE(event[1].is_int64());
  // SetUp() starts the manual clock at 1.0e9 and this test never moves it.
  EXPECT_EQ(event[1].as_int64(), 1000000000);
  EXPECT_EQ(event[2].as_object().at("uid").as_string(), metrics->userID());
}

TEST_F(FHMetricsTracker, FlushesKeepEveryPropertyKindInTheBacklog) {
  auto metrics = makeTracker();
  metrics->track("kinds", {{"text", "line\nfeed \x01 \"q\""},
                           {"negative", -5},
                           {"real", 2.25},
                           {"flag", true},
                           {"list", FHMetricsArray{"x", 1}},
                           {"nested", FHMetricsDictionary{{"k", "v"}}}});
  // Taken before the quit, because the flush empties the pending list. The copy also holds the
  // properties the tracker added itself, so those are compared too.
  FHMetricsEvent tracked = metrics->pendingEvents().at(0);
  metrics->macAppWillQuit();

  json::array backlog = readBacklog(*metrics);
  ASSERT_EQ(backlog.size(), 1u);
  // JSON objects compare equal whatever the order of their keys, so only keys and values count
  // here.
  json::object expected = json::parse(fhm_toJSON(tracked.properties)).as_object();
  json::object stored = backlog[0].as_array().at(2).as_object();
  // The JSON writer turns the boolean into 1; the file keeps it a boolean.
  EXPECT_EQ(stored.at("flag"), json::value(true));
  stored["flag"] = 1;
  EXPECT_EQ(stored, expected);
}

TEST_F(FHMetricsTracker, ResignWritesPendingEventsAtOnceAndQuitDoesToo) {
  auto metrics = makeTracker();
  metrics->track("a");
  metrics->track("b");
  // No wait follows, so the events must be in the file by the time this call returns.
  FHMetricsPostApplicationActivity(FHMetricsApplicationActivity::DidResignActive);
  EXPECT_EQ(names(readBacklog(*metrics)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(metrics->pendingEvents().empty());

  metrics->track("c");
  FHMetricsPostApplicationActivity(FHMetricsApplicationActivity::WillTerminate);
  EXPECT_EQ(names(readBacklog(*metrics)), (std::vector<std::string>{"a", "b", "c"}));
  // Submission was never allowed: nothing is scheduled.
  EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(FHMetricsTracker, AFlushOnItsWayWritesNoEventTwice) {
  auto metrics = makeTracker();
  // Two held posts occupy both workers, so the flushes queue behind them.
  ASSERT_TRUE(metrics->appendEventsToBacklog({{"old", 1, {}}}));
  metrics->startSubmittingData();
  metrics->appDidBecomeActive();
  metrics->maybeSubmitEvents();
  // The hold must come before the clock moves: advancing it sends the delayed post, which would
  // otherwise be answered at once and leave the workers free.
  collector_.hold();
  clock_->advance(FHMetrics::kSubmitDelaySeconds);
  ASSERT_TRUE(collector_.waitForWaiting(1));

  for (int i = 0; i < 150; ++i) metrics->track("e" + std::to_string(i));
  // Every event since the 101st found more than 100 pending: none may start a second flush of
  // the same events. The resign meanwhile writes all of them once, in order.
  metrics->macAppWillQuit();
  // The 151 are "old" and the 150 new events. "old" still counts because its post has no answer
  // yet, so it has not left the backlog.
  EXPECT_EQ(names(readBacklog(*metrics)).size(), 151u);
  collector_.release();
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  clock_->advance(FHMetrics::kSubmitDelaySeconds);  // the post the resign scheduled
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));

  // An event may have reached the collector or still be in the backlog. Joining both lists, sent
  // events first, must give "old", e0 to e149 exactly once and in order, however the work was
  // divided.
  std::vector<std::string> seen = names(collectedEvents());
  std::vector<std::string> left = names(readBacklog(*metrics));
  seen.insert(seen.end(), left.begin(), left.end());
  std::vector<std::string> expected = numbered("e", 0, 150);
  expected.insert(expected.begin(), "old");
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(metrics->pendingEvents().empty());
}

TEST_F(FHMetricsTracker, AnUnreadableBacklogCountsAsEmptyAndIsReplaced) {
  auto metrics = makeTracker();
  // SetUp() makes only the home folder, and an ofstream creates no folders.
  std::filesystem::create_directories(home_ / "data");
  std::ofstream(metrics->backLogFileName()) << "this is no property list";
  metrics->track("a");
  metrics->macAppWillQuit();
  // readBacklog() skips the file that is no property list, so the event found here was written to
  // one that can be read.
  EXPECT_EQ(names(readBacklog(*metrics)), (std::vector<std::string>{"a"}));
  // The post that takes the events replaces the unreadable file by an empty list.
  metrics->submitEventsWithCompletion(nullptr);
  // The collector stores a post before its answer goes out, so once the submission has ended the
  // events can be read without waiting.
  EXPECT_EQ(names(collectedEvents()), (std::vector<std::string>{"a"}));
  // A missing or unreadable file would give nullopt and fail, so the file must exist and hold an
  // empty array.
  EXPECT_EQ(readPropertyListFile(metrics->backLogFileName()), json::value(json::array()));
}

TEST_F(FHMetricsTracker, EventsThatCannotBeWrittenStayPending) {
  // A file where the data folder should be: no backlog can be written.
  std::filesystem::create_directories(home_);
  std::ofstream(home_ / "data") << "in the way";
  auto metrics = makeTracker();
  // 101 events start a background flush. The wait lets that attempt end, and the quit then makes a
  // second one on the calling thread; after both, all 101 must still be pending.
  for (int i = 0; i < 101; ++i) metrics->track("e" + std::to_string(i));
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  metrics->macAppWillQuit();
  EXPECT_EQ(metrics->pendingEvents().size(), 101u);

  // With the path free again, one more flush writes the kept events ahead of the new one: e0 to
  // e101, 102 in all, none doubled by the failed attempts.
  std::filesystem::remove(home_ / "data");
  metrics->track("e101");
  metrics->macAppWillQuit();
  EXPECT_TRUE(metrics->pendingEvents().empty());
  EXPECT_EQ(names(readBacklog(*metrics)), numbered("e", 0, 102));
}

TEST_F(FHMetricsTracker, TheSharedTrackerUsesTheEnvironmentsFolders) {
  FHMetrics& shared = FHMetrics::shared();
  // Compares addresses: both calls must return the same object.
  EXPECT_EQ(&shared, &FHMetrics::shared());
  // SetUp() set the data folder and the collector's address in the environment before this test
  // first asked for the shared tracker.
  EXPECT_EQ(shared.backLogFileName(), (home_ / "data/FHMetrics.plog").string());
  EXPECT_EQ(shared.collectorBaseURL(), collector_.baseURL());
  EXPECT_FALSE(shared.appIsActive());
  EXPECT_FALSE(shared.shouldSubmitData());
}

TEST_F(FHMetricsTracker, ADestroyedTrackerNoLongerHearsActivity) {
  auto metrics = makeTracker();
  // Submission is allowed first, so that becoming active would give a tracker that still listened
  // a reason to schedule a post.
  metrics->startSubmittingData();
  metrics.reset();
  FHMetricsPostApplicationActivity(FHMetricsApplicationActivity::DidBecomeActive);
  EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(FHMetricsTracker, MakesUUIDTextsOf32UpperCaseHexDigits) {
  std::string a = FHMetrics::makeUUID();
  std::string b = FHMetrics::makeUUID();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(isUpperHex(a)) << a;
  EXPECT_NE(a, b);
  // The text has no dashes, so the version digit follows the first 8 + 4 digits, at index 12.
  EXPECT_EQ(a[12], '4');  // version 4
}

}  // namespace
}  // namespace fhmetrics_test
