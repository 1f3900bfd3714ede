// The backlog on disk: a set of property-list files that any reader takes whatever the texts
// hold, that grows by new files without rewriting the old ones, and that a post empties.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <tuple>

#include "FHMetricsTestSupport.h"

namespace fhmetrics_test {
namespace {

using FHMetricsBacklog = MetricsTest;

// Every text a person could paste into a task title: each control character, the
// non-characters U+FFFE and U+FFFF, accents and an emoji, quotes and backslashes.
std::string awkwardText() {
  std::string text;
  for (int c = 1; c < 0x20; ++c) text += static_cast<char>(c);
  text += "\x7F \r\n \"quoted\" back\\slash \xEF\xBF\xBE \xEF\xBF\xBF caf\xC3\xA9 \xF0\x9F\x98\x80";
  return text;
}

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs `command` through the shell and returns its exit status and standard output.
CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::string& path) {
  return "'" + path + "'";  // the test's own temporary paths hold no quote
}

std::vector<std::string> names(const json::array& events) {
  std::vector<std::string> result;
  for (const json::value& event : events) {
    result.emplace_back(event.as_array().at(0).as_string().c_str());
  }
  return result;
}

std::vector<FHMetricsEvent> numberedEvents(const std::string& prefix, int count) {
  std::vector<FHMetricsEvent> events;
  for (int i = 0; i < count; ++i) events.push_back({prefix + std::to_string(i), i, {{"n", i}}});
  return events;
}

TEST_F(FHMetricsBacklog, AnIndependentReaderTakesEveryFileWhateverTheTextsHold) {
  if (runCommand("python3 -c 'import plistlib' 2>/dev/null").status != 0) {
    GTEST_SKIP() << "python3 with plistlib is not installed";
  }
  auto metrics = makeTracker();
  const std::string text = awkwardText();
  metrics->track(text, {{text, text}, {"count", -5}, {"big", int64_t{1} << 40}});
  for (int i = 0; i < 120; ++i) metrics->track("plain" + std::to_string(i), {{"i", i}});
  std::vector<FHMetricsEvent> tracked = metrics->pendingEvents();
  ASSERT_TRUE(metrics->waitForBackgroundWork(20));
  metrics->macAppWillQuit();
  std::vector<std::string> files = backlogFiles(*metrics);
  ASSERT_GE(files.size(), 2u) << "the flush and the quit each wrote a file";

  // Python's plistlib reads each file on its own; together they are the tracked events.
  std::string command =
      "python3 -c 'import json, plistlib, sys\n"
      "events = []\n"
      "for name in sys.argv[1:]:\n"
      "    with open(name, \"rb\") as f:\n"
      "        events.extend(plistlib.load(f))\n"
      "sys.stdout.write(json.dumps(events))\n'";
  for (const std::string& file : files) command += " " + quoted(file);
  CommandResult read = runCommand(command);
  ASSERT_EQ(read.status, 0) << "plistlib refused the backlog:\n" << read.output;
  boost::system::error_code error;
  json::value events = json::parse(read.output, error);
  ASSERT_FALSE(error) << read.output.substr(0, 500);
  json::array expected;
  for (const FHMetricsEvent& event : tracked) expected.push_back(json::parse(fhm_toJSON(event)));
  EXPECT_EQ(events, json::value(expected));
  EXPECT_EQ(events.as_array().at(0).as_array().at(0).as_string(), text);
}

TEST_F(FHMetricsBacklog, ATextHoldingUPlusZeroIsPostedWithU_FFFDInItsPlace) {
  auto metrics = makeTracker();
  using namespace std::string_literals;
  metrics->track("name\0cut"s, {{"key\0cut"s, "value\0cut"s}});
  FHMetricsEvent tracked = metrics->pendingEvents().at(0);
  EXPECT_EQ(tracked.name,
            "name\xEF\xBF\xBD"
            "cut");
  EXPECT_EQ(tracked.properties.stringForKey("key\xEF\xBF\xBD"
                                            "cut"),
            "value\xEF\xBF\xBD"
            "cut");
  metrics->macAppWillQuit();
  metrics->submitEventsWithCompletion(nullptr);

  std::vector<ReceivedPost> posts = collector_.posts();
  ASSERT_EQ(posts.size(), 1u);
  // What was tracked is what is posted, byte for byte, after its way through the file.
  EXPECT_EQ(posts[0].body,
            "[" + fhm_toJSON(metrics->defaultProperties()) + "," + fhm_toJSON(tracked) + "]");
  EXPECT_NE(posts[0].body.find("\"value\xEF\xBF\xBD"
                               "cut\""),
            std::string::npos)
      << posts[0].body;
}

TEST_F(FHMetricsBacklog, AnAppendAddsFilesAndNeverRewritesTheOlderOnes) {
  auto metrics = makeTracker();
  ASSERT_TRUE(metrics->appendEventsToBacklog(numberedEvents("a", 3)));
  std::vector<std::string> first = backlogFiles(*metrics);
  ASSERT_EQ(first.size(), 1u);
  const auto stamp = [](const std::string& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return std::make_tuple(info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  };
  const auto before = stamp(first[0]);

  // 2,500 events: at most 1,000 to a file.
  ASSERT_TRUE(metrics->appendEventsToBacklog(numberedEvents("b", 2500)));
  std::vector<std::string> after = backlogFiles(*metrics);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], first[0]);
  EXPECT_EQ(stamp(after[0]), before) << "the older file was rewritten";
  for (const std::string& file : after) {
    EXPECT_EQ(::access(file.c_str(), R_OK), 0);
    struct stat info {};
    ::stat(file.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  json::array backlog = readBacklog(*metrics);
  ASSERT_EQ(backlog.size(), 2503u);
  EXPECT_EQ(names(backlog).front(), "a0");
  EXPECT_EQ(names(backlog)[3], "b0");
  EXPECT_EQ(names(backlog).back(), "b2499");

  // A post takes all of it and leaves only the empty first file.
  metrics->submitEventsWithCompletion(nullptr);
  ASSERT_EQ(collectedEvents().size(), 2503u);
  EXPECT_EQ(backlogFiles(*metrics), std::vector<std::string>{metrics->backLogFileName()});
  EXPECT_TRUE(readBacklog(*metrics).empty());
  // Numbering goes on after the files that were posted.
  ASSERT_TRUE(metrics->appendEventsToBacklog(numberedEvents("c", 1)));
  EXPECT_EQ(names(readBacklog(*metrics)), std::vector<std::string>{"c0"});
}

TEST_F(FHMetricsBacklog, TheFirstFileOfAnOlderVersionIsReadFirstAndEmptiedByThePost) {
  auto metrics = makeTracker();
  // An older version kept every event in an XML list in the first file.
  plist_t root = plist_new_array();
  plist_t event = plist_new_array();
  plist_array_append_item(event, plist_new_string("older"));
  plist_array_append_item(event, plist_new_uint(5));
  plist_array_append_item(event, plist_new_dict());
  plist_array_append_item(root, event);
  std::filesystem::create_directories(home_ / "data");
  std::string xml = [&] {
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    std::string result(text, length);
    plist_to_xml_free(text);
    return result;
  }();
  plist_free(root);
  std::ofstream(metrics->backLogFileName(), std::ios::binary) << xml;

  ASSERT_TRUE(metrics->appendEventsToBacklog(numberedEvents("newer", 2)));
  EXPECT_EQ(names(readBacklog(*metrics)), (std::vector<std::string>{"older", "newer0", "newer1"}));
  metrics->submitEventsWithCompletion(nullptr);
  EXPECT_EQ(names(collectedEvents()), (std::vector<std::string>{"older", "newer0", "newer1"}));
  EXPECT_TRUE(readBacklog(*metrics).empty());
  std::optional<json::value> first = readPropertyListFile(metrics->backLogFileName());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json::array()) << "the first file stays, an empty list";
}

}  // namespace
}  // namespace fhmetrics_test
