// The smallest replays of what the chaos and convergence runs found, one fault each, so each
// can be followed on its own.
#include "FaultProxy.h"
#include "ServiceMatch.h"
#include "SyncE2ESupport.h"

namespace reliability {
namespace {

using e2e::Device;

class FaultReplayTest : public e2e::SyncE2ETest {
 protected:
  std::map<std::string, json::object> serviceTasks() {
    return client_->collection(client_->logIn(kEmail), "me/tasks");
  }
  static std::set<std::string> titles(const std::map<std::string, json::object>& tasks) {
    std::set<std::string> out;
    for (const auto& [id, task] : tasks) out.insert(member(task, "title"));
    return out;
  }
  static constexpr const char* kEmail = "replay@example.com";
};

// Whether the answer is lost by a closed connection (else by a 503 in its place).
class LostAnswerReplayTest : public FaultReplayTest, public ::testing::WithParamInterface<bool> {};
class FailedReadReplayTest : public FaultReplayTest {};

// The service made the task, but its answer never reached the device; the device's user then
// deletes the task before any sync got through. The service must not keep it.
TEST_P(LostAnswerReplayTest, ADeletionAfterALostCreationAnswerReachesTheService) {
  FaultProxy proxy(port_, 1);
  Device a = device("a");
  a.signUp(proxy.url(), kEmail);
  a.ok({"sync"});
  const std::string task = a.made({"add", "Made, answer lost"});
  FaultMix lose;
  lose.answerLost = 1;
  lose.answerLostAsReset = GetParam() ? 1 : 0;
  proxy.setMix(lose);
  const auto failed = a.quillo({"sync"});
  EXPECT_NE(failed.exitCode, 0) << failed.out << failed.err;
  proxy.setMix(FaultMix{});
  ASSERT_EQ(titles(serviceTasks()), std::set<std::string>{"Made, answer lost"});

  a.ok({"delete", task});
  a.ok({"sync"});
  a.ok({"sync"});

  EXPECT_EQ(titles(serviceTasks()), std::set<std::string>{});
  EXPECT_EQ(a.tasksByRemoteID().size(), 0u);
}

// Another device made a list and a task in it. This device's next sync reads the tasks, but its
// read of the lists fails on its own (one operation of the batch answered 500); the next sync
// brings the list. The task must be in its list then, as it is at the service.
TEST_F(FailedReadReplayTest, ATaskReadBeforeItsListIsInItsListOnceTheListArrives) {
  FaultProxy proxy(port_, 1);
  Device a = device("a"), b = device("b");
  a.signUp(proxy.url(), kEmail);
  b.logIn(proxy.url(), kEmail);
  a.ok({"sync"});
  b.ok({"sync"});
  const std::string list = b.made({"list", "add", "Garden"});
  b.made({"add", "Dig", "--list", list});
  b.ok({"sync"});

  proxy.failNextReadOf("me/lists");
  const auto faulted = a.quillo({"sync"});
  std::cout << "the sync with the failed read ended with " << faulted.exitCode << ": "
            << faulted.out << faulted.err << std::endl;
  a.ok({"sync"});
  a.ok({"sync"});

  const auto token = client_->logIn(kEmail);
  const auto c = compareWithService(a.dump(), client_->collection(token, "me/tasks"),
                                    client_->collection(token, "me/lists"));
  EXPECT_EQ(c.differences, std::vector<std::string>{});
}

// The answer lost by a closed connection, or by a 503 in its place.
INSTANTIATE_TEST_SUITE_P(Losses, LostAnswerReplayTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Reset" : "Answer503";
                         });

}  // namespace
}  // namespace reliability

namespace reliability {
namespace {

// Records read in the order they last changed: here a sub-subtask, then the top task, then the
// subtask between them, none of them on the device before. Each must be under its parent once
// all are on the device.
TEST_F(FaultReplayTest, ASubSubtaskReadBeforeItsParentsIsUnderItsParent) {
  FaultProxy proxy(port_, 1);  // no faults: a trace of the calls when asked for
  Device a = device("a"), b = device("b");
  a.signUp(proxy.url(), kEmail);
  b.logIn(proxy.url(), kEmail);
  a.ok({"sync"});
  b.ok({"sync"});
  const std::string top = a.made({"add", "Top"});
  const std::string middle = a.made({"add", "Middle", "--parent", top});
  a.made({"add", "Bottom", "--parent", middle});
  a.ok({"sync"});
  a.ok({"edit", top, "--title", "Top renamed"});
  a.ok({"sync"});
  a.ok({"edit", middle, "--title", "Middle renamed"});
  a.ok({"sync"});

  b.ok({"sync"});

  const auto token = client_->logIn(kEmail);
  const auto c = compareWithService(b.dump(), client_->collection(token, "me/tasks"),
                                    client_->collection(token, "me/lists"));
  EXPECT_EQ(c.differences, std::vector<std::string>{});
}

// One device deletes a task whose subtask has a subtask it has not heard of yet (another device
// made it). The whole branch goes: nothing of it may stay live at the service or on a device.
TEST_F(FaultReplayTest, DeletingATaskTakesSubtasksOfItsSubtasksMadeElsewhere) {
  FaultProxy proxy(port_, 1);  // no faults: a trace of the calls when asked for
  Device a = device("a"), b = device("b");
  a.signUp(proxy.url(), kEmail);
  b.logIn(proxy.url(), kEmail);
  const std::string top = a.made({"add", "Top"});
  a.made({"add", "Middle", "--parent", top});
  a.ok({"sync"});
  b.ok({"sync"});
  std::string middleOnB;
  for (const auto& [id, task] : b.tasksByRemoteID())
    if (member(task, "title") == "Middle") middleOnB = member(task, "id");
  b.made({"add", "Bottom", "--parent", middleOnB});
  b.ok({"sync"});

  a.ok({"delete", top});
  a.ok({"sync"});
  b.ok({"sync"});
  a.ok({"sync"});

  EXPECT_EQ(titles(serviceTasks()), std::set<std::string>{});
  EXPECT_EQ(a.tasksByRemoteID().size(), 0u);
  EXPECT_EQ(b.tasksByRemoteID().size(), 0u);
}

}  // namespace
}  // namespace reliability
