// quillo demo and quillo service-walkthrough run to their end.
#include "QuilloTestSupport.h"

namespace {

using QuilloDemoTest = QuilloProgramTest;

// Two whole runs of the program, each judged by its exit code and by phrases that its output must
// contain. The runs get no data folder argument, and the demo run must also leave standard error
// empty and no folder behind.
TEST_F(QuilloDemoTest, TheDemoWalksThroughANewUsersFirstSteps) {
  auto demo = runBare({"demo"});
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  EXPECT_EQ(demo.err, "");
  for (const char* expected :
       {"$ quillo lists", "$ quillo list add Groceries", "--due today --star", "--due tomorrow",
        "$ quillo move", "--top", "$ quillo tasks --smart today", "$ quillo tasks --smart tomorrow",
        "$ quillo tasks --smart starred", "★", "✓", "Buy oat milk", "moved"})
    EXPECT_NE(demo.out.find(expected), std::string::npos) << expected << " in\n" << demo.out;
  // The temporary folder is gone again.
  auto start = demo.out.find("/tmp/quillo-demo-");
  // Stops the test here when no path was printed, since substr with npos as its start would throw.
  ASSERT_NE(start, std::string::npos);
  // The path is taken to end at the first space after it, so the output must print a space right
  // behind the folder's name.
  auto folder = demo.out.substr(start, demo.out.find(' ', start) - start);
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

TEST_F(QuilloDemoTest, TheRequestLayerWalkthroughTalksToTheSubstituteService) {
  auto walk = runBare({"service-walkthrough"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  for (const char* expected :
       {"sign up demo@example.com", "Groceries", "Buy oat milk", "me without a valid token failed"})
    EXPECT_NE(walk.out.find(expected), std::string::npos) << expected << " in\n" << walk.out;
}

}  // namespace
