// Answers whose size a client chooses: a batch answer is bounded, whatever it asks for.
#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

// The bound is smaller than by default, so that the test stays quick under the sanitizers; the
// default holds a full sync of a large account (see Options).
class LargeAnswersTest : public DevServerTest {
 protected:
  static constexpr size_t kBound = 8 * 1024 * 1024;
  Options options() override {
    Options o = DevServerTest::options();
    o.maxBatchAnswerBytes = kBound;
    return o;
  }
};

TEST_F(LargeAnswersTest, ABatchAnswerTakesNoOperationsPastItsBound) {
  Account ann = signup("ann");
  // About 400 KB of tasks, read a thousand times over: 400 MB if nothing stopped it.
  json::array creations;
  for (int i = 0; i < 300; ++i) {
    creations.emplace_back(
        op("POST", "me/tasks", {{"title", std::string(1200, static_cast<char>('a' + i % 26))}}));
  }
  ASSERT_EQ(batch(ann, creations).size(), 300u);
  const size_t collection = call("GET", "/me/tasks", {}, ann.token).raw.size();
  ASSERT_GT(collection, 300u * 1200u);

  // Reads alone are written out as they run; before a write they run with the writes.
  for (bool endsWithAWrite : {false, true}) {
    SCOPED_TRACE(endsWithAWrite ? "reads, then a write" : "reads only");
    json::array ops;
    const int reads = endsWithAWrite ? 999 : 1000;  // a batch holds at most 1,000 operations
    for (int i = 0; i < reads; ++i) ops.emplace_back(op("GET", "me/tasks"));
    if (endsWithAWrite) ops.emplace_back(op("POST", "me/tasks", {{"title", "after the reads"}}));
    Answer a = call("POST", "/batch", json::object{{"ops", ops}}, ann.token);
    ASSERT_EQ(a.status, 200);
    const size_t bound = kBound;
    EXPECT_LT(a.raw.size(), bound + 2 * collection);
    const auto& results = a.object().at("results").as_array();
    ASSERT_EQ(results.size(), ops.size());
    size_t answered = 0;
    for (const auto& r : results) {
      const auto& result = r.as_object();
      if (result.at("status") == 200) {
        ++answered;
        EXPECT_EQ(result.at("body").as_array().size(), 300u);
        EXPECT_TRUE(result.at("headers").as_object().contains("X-FH-Timestamp"));
      } else {
        // Past the bound: an error of its own, for the client to send again.
        EXPECT_EQ(result.at("status"), 503);
        EXPECT_EQ(str(result.at("body").as_object().at("errors").as_object().at("type")),
                  "service_down");
      }
    }
    EXPECT_GE(answered, bound / collection);
    EXPECT_LE(answered, bound / collection + 1);
    // An operation past the bound is not carried out: the write made nothing.
    EXPECT_EQ(results.back().as_object().at("status"), 503);
  }
  EXPECT_EQ(call("GET", "/me/tasks", {}, ann.token).array().size(), 300u);
}

}  // namespace
}  // namespace devserver::testing
