// FHAPI::parseAPIRequest: the record an answer describes, loaded into the main context.
#include <boost/json/parse.hpp>

#include "facade/api/FHFacadeTestSupport.h"
#include "fhapi/FHClock.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHUser.h"

namespace {

// Feeds ready-made JSON to FHAPI::parseAPIRequest without a server round trip, then checks the
// returned FHUser and what the main context holds. answered() builds a request whose response
// object is already set, so it is never enqueued. success() and failure() make blocks that write
// into successes and failures; the tests read these straight after the call, so the blocks have to
// run inside it. SetUp resets the shared data context only after the base fixture is up, and
// TearDown puts back the static error switch and clock, which would otherwise carry over into
// later tests.
class FHAPIParseRecordTest : public FHFacadeTest {
 protected:
  void SetUp() override {
    FHFacadeTest::SetUp();
    FHCoreDataContext::shared().reset();  // a store in this test's home
  }
  void TearDown() override {
    FHAppConfig::setSimulateErrors(false);
    FHClock::setCurrent(nullptr);
    FHFacadeTest::TearDown();
  }
  static FHRequestPtr answered(const char* json) {
    auto request = FHRequest::requestWithPath("me");
    request->setJsonResponseObject(boost::json::parse(json));
    return request;
  }
  static size_t users() {
    auto* moc = FHCoreDataContext::shared().managedObjectContext();
    return FHUser::fetchEntitiesWithPredicate(nullptr, moc).size();
  }

  int successes = 0;
  std::vector<std::optional<FHError>> failures;
  std::function<void()> success() {
    return [this] { ++successes; };
  }
  FHAPI::ErrorBlock failure() {
    return [this](const std::optional<FHError>& e) { failures.push_back(e); };
  }
};

TEST_F(FHAPIParseRecordTest, AnAnswerBecomesTheSavedRecordWithItsIdentifier) {
  auto user = api().parseAPIRequest<FHUser>(
      answered(R"({"id":"U7","name":"Ann","email":"ann@example.com"})"), success(), failure());
  ASSERT_TRUE(user);
  EXPECT_EQ(user->remoteID(), "U7");
  EXPECT_EQ(user->name(), "Ann");
  EXPECT_FALSE(user->managedObjectContext()->hasChanges()) << "the context was saved";
  // The same identifier again updates the same record.
  auto again =
      api().parseAPIRequest<FHUser>(answered(R"({"id":"U7","name":"Anna"})"), success(), failure());
  EXPECT_EQ(again, user);
  EXPECT_EQ(user->name(), "Anna");
  EXPECT_EQ(users(), 1u);
  EXPECT_EQ(successes, 2);
  EXPECT_TRUE(failures.empty());
}

TEST_F(FHAPIParseRecordTest, AnAnswerWithoutAnObjectFailsWithCode26) {
  // All three texts are valid JSON whose top level is not an object. The array does hold a usable
  // record, but parseAPIRequest must not unwrap it. failures is cleared for each case, while
  // successes adds up over all three.
  for (const char* json : {R"([{"id":"U7"}])", "null", R"("text")"}) {
    SCOPED_TRACE(json);
    failures.clear();
    EXPECT_FALSE(api().parseAPIRequest<FHUser>(answered(json), success(), failure()));
    ASSERT_EQ(failures.size(), 1u);
    ASSERT_TRUE(failures[0]);
    EXPECT_EQ(failures[0]->code(), FHErrorCodeDataProcessingDidFail);
  }
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(users(), 0u);
}

TEST_F(FHAPIParseRecordTest, SimulatedErrorsInAnOddMinuteLeaveTheStoreAlone) {
  // 60.0 * 1001 is 60060 seconds after 1970, the start of minute 1001, which is odd. Advancing by
  // 60 gives minute 1002, which is even, so the same call then succeeds with the error switch
  // still on.
  auto clock = std::make_shared<FHManualClock>(FHDate::dateWithTimeIntervalSince1970(60.0 * 1001));
  FHClock::setCurrent(clock);
  FHAppConfig::setSimulateErrors(true);
  EXPECT_FALSE(api().parseAPIRequest<FHUser>(answered(R"({"id":"U7"})"), success(), failure()));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]->code(), FHErrorCodeChaosMonkey);
  EXPECT_EQ(users(), 0u);
  // In an even minute the answer goes through.
  clock->advance(60);
  EXPECT_TRUE(api().parseAPIRequest<FHUser>(answered(R"({"id":"U7"})"), success(), failure()));
  EXPECT_EQ(users(), 1u);
}

}  // namespace
