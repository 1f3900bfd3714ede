// One device in the test process against the substitute service, for what has to happen at a
// given moment of a sync: edits made while a batch is in flight (the proxy holds the answer of
// a batch the service has carried out), a task deleted before its creation is answered, and the
// service's hard rate limit holding the next run on the engine's clock.
#include <gtest/gtest.h>

#include <memory>

#include "DeviceAccount.h"
#include "EngineE2ETest.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHClock.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHTask.h"
#include "platform/FHDispatchQueue.h"

namespace e2e {
namespace {

struct SyncOutcome {
  bool answered = false;
  bool succeeded = false;
  std::optional<FHError> error;
};

class SyncInFlightTest : public EngineE2ETest {
 protected:
  void SetUp() override {
    EngineE2ETest::SetUp();
    auto account = signUpDevice(kEmail, kPassword, "In flight");
    ASSERT_TRUE(account.ok) << account.error;
    token = client->logIn(kEmail);
  }
  void TearDown() override {
    EngineE2ETest::TearDown();
    FHClock::setCurrent(nullptr);
  }

  static FHManagedObjectContext& main() {
    return *FHCoreDataContext::shared().managedObjectContext();
  }

  static bool runUntil(const std::function<bool()>& done, double seconds = 60) {
    return FHRunLoop::runUntil(done, seconds);
  }

  std::shared_ptr<SyncOutcome> startSync(bool ignoreRateLimit = false) {
    auto outcome = std::make_shared<SyncOutcome>();
    FHAPI::shared().syncObjectsIgnoreRateLimit(
        ignoreRateLimit,
        [outcome] {
          outcome->answered = true;
          outcome->succeeded = true;
        },
        [outcome](const std::optional<FHError>& error) {
          outcome->answered = true;
          outcome->error = error;
        });
    return outcome;
  }

  // Runs the main loop until the caller was answered and the engine is at rest: nothing in
  // flight, the sync manager's queue done, its saves merged into the main context.
  void finish(const std::shared_ptr<SyncOutcome>& outcome) {
    waitUntilAtRest(outcome);
    EXPECT_TRUE(outcome->succeeded)
        << (outcome->error ? outcome->error->localizedDescription() : "");
  }

  void waitUntilAtRest(const std::shared_ptr<SyncOutcome>& outcome) {
    auto& api = FHAPI::shared();
    ASSERT_TRUE(runUntil([&] {
      return outcome->answered && !api.isSyncing() && api.pendingRequestsCount() == 0 &&
             api.rememberedSyncBlocks().empty();
    })) << "the sync did not end";
    bool reached = false;
    fh_sync_manager_processing_queue()->async(
        [&reached] { FHDispatchAsyncMain([&reached] { reached = true; }); });
    ASSERT_TRUE(runUntil([&] { return reached; }));
    FHRunLoop::runPending();
  }

  void sync() { finish(startSync()); }

  // Starts a sync whose batch answer the proxy holds (the service has carried it out), and
  // runs the main loop until the answer is held.
  std::shared_ptr<SyncOutcome> startSyncHeldInFlight() {
    proxy->holdNextBatch(RecordingProxy::HoldAt::Answer);
    auto outcome = startSync();
    EXPECT_TRUE(runUntil([&] { return proxy->isHolding(); })) << "no batch reached the proxy";
    return outcome;
  }

  std::shared_ptr<FHTask> newTask(const std::string& title) {
    auto task = FHTask::insertInManagedObjectContext(&main());
    task->setTitle(title);
    save();
    return task;
  }
  static void save() { ASSERT_FALSE(main().save()); }

  std::map<std::string, json::object> serviceTasks() {
    return client->collection(token, "me/tasks");
  }
  // Every task of the store with that title, deleted ones too.
  static size_t storedTasksTitled(const std::string& title) {
    return FHTask::fetchEntitiesWithPredicate(
               FHPredicate::predicateWithFormat("title == %@", {FHValue(title)}), &main())
        .size();
  }

  static size_t liveTasksTitled(const std::string& title) {
    return FHTask::fetchEntitiesWithPredicate(
               FHPredicate::predicateWithFormat("title == %@ AND deletedAt == NULL",
                                                {FHValue(title)}),
               &main())
        .size();
  }

  static constexpr const char* kEmail = "inflight@example.com";
  static constexpr const char* kPassword = "secret-password";

  std::string token;
};

TEST_F(SyncInFlightTest, AnEditMadeWhileItsBatchIsInFlightIsKeptAndSentNext) {
  auto task = newTask("Draft");
  auto inFlight = startSyncHeldInFlight();
  task->setTitle("Renamed in flight");
  task->setNote("noted in flight");
  save();
  proxy->release();
  finish(inFlight);

  // The creation's answer gave the task its remote id; the newer edits stay, to be sent.
  ASSERT_TRUE(task->remoteID());
  const std::string id = *task->remoteID();
  EXPECT_EQ(task->title(), "Renamed in flight");
  EXPECT_EQ(task->note(), "noted in flight");
  EXPECT_EQ(task->syncState(), FHSyncStateUnsynced);
  EXPECT_EQ(FHAPI::shared().unsyncedObjectsCount(), 1u);
  EXPECT_EQ(member(serviceTasks()[id], "title"), "Draft");

  sync();
  auto service = serviceTasks()[id];
  EXPECT_EQ(member(service, "title"), "Renamed in flight");
  EXPECT_EQ(member(service, "note"), "noted in flight");
  EXPECT_EQ(task->syncState(), FHSyncStateSynced);
  EXPECT_EQ(FHAPI::shared().unsyncedObjectsCount(), 0u);

  // The same for an update in flight: the service takes the first edit, the second follows.
  task->setTitle("Second");
  save();
  auto updateInFlight = startSyncHeldInFlight();
  task->setTitle("Third");
  save();
  proxy->release();
  finish(updateInFlight);
  EXPECT_EQ(member(serviceTasks()[id], "title"), "Second");
  EXPECT_EQ(task->title(), "Third");
  sync();
  EXPECT_EQ(member(serviceTasks()[id], "title"), "Third");
  EXPECT_EQ(task->title(), "Third");
  EXPECT_EQ(serviceTasks().size(), 1u);
}

TEST_F(SyncInFlightTest, ATaskDeletedBeforeItsCreationIsAnsweredIsDeletedOnTheServiceInTheSameRun) {
  auto task = newTask("Doomed");
  auto inFlight = startSyncHeldInFlight();
  task->softDelete();
  save();
  proxy->release();
  finish(inFlight);
  // The service made it before it heard of the delete; the answer gave the pending deletion
  // its identifier, and the same run sent the DELETE.
  EXPECT_TRUE(serviceTasks().empty());

  sync();
  EXPECT_TRUE(serviceTasks().empty());
  EXPECT_EQ(storedTasksTitled("Doomed"), 0u);
}

TEST_F(SyncInFlightTest, ACreationAnsweredAfterItsTaskLeftTheStoreIsDeletedWhenItComesBack) {
  auto task = newTask("Removed for good");
  auto inFlight = startSyncHeldInFlight();
  // Gone from the store at once, not a pending deletion: the answer finds no record.
  FHCoreDataContext::shared().deleteObject(task);
  save();
  proxy->release();
  finish(inFlight);
  auto tasks = serviceTasks();
  ASSERT_EQ(tasks.size(), 1u);
  const std::string id = tasks.begin()->first;

  // Another device changes it, so the next read brings it back: it must not live on here,
  // and the service hears of its deletion.
  auto touched = client->call("PUT", id, token, json::object{{"title", "Touched elsewhere"}});
  ASSERT_EQ(touched.status, 200) << json::serialize(touched.body);
  sync();
  EXPECT_EQ(liveTasksTitled("Touched elsewhere"), 0u) << "the task came back to life here";
  sync();
  EXPECT_TRUE(serviceTasks().empty());
  EXPECT_EQ(storedTasksTitled("Touched elsewhere"), 0u);
}

TEST_F(SyncInFlightTest, ATaskDeletedWhileARunReadsItIsStillDeletedOnTheService) {
  auto task = newTask("Read while deleted");
  sync();
  ASSERT_TRUE(task->remoteID());
  const std::string id = *task->remoteID();
  // Changed elsewhere, so the next run's read of the tasks carries a copy of it.
  auto touched = client->call("PUT", id, token, json::object{{"note", "from elsewhere"}});
  ASSERT_EQ(touched.status, 200) << json::serialize(touched.body);

  auto inFlight = startSyncHeldInFlight();
  task->softDelete();
  save();
  proxy->release();
  finish(inFlight);
  // The read's copy must not take the task away before its DELETE was sent.
  EXPECT_EQ(storedTasksTitled("Read while deleted"), 1u);
  EXPECT_EQ(liveTasksTitled("Read while deleted"), 0u);
  ASSERT_EQ(serviceTasks().count(id), 1u);

  sync();
  EXPECT_EQ(serviceTasks().count(id), 0u);
  EXPECT_EQ(storedTasksTitled("Read while deleted"), 0u);
}

// The service made the task, but its answer was lost; the task is deleted here before any run
// got through. The deletion must reach the service: the next read would bring the task back.
enum class DeletedWhen { WhileTheAnswerIsHeld, AfterTheAnswerWasLost };

class SyncLostAnswerTest : public SyncInFlightTest,
                           public ::testing::WithParamInterface<DeletedWhen> {};

TEST_P(SyncLostAnswerTest, ADeletionAfterALostCreationAnswerReachesTheService) {
  auto task = newTask("Made, answer lost");
  auto inFlight = startSyncHeldInFlight();
  if (GetParam() == DeletedWhen::WhileTheAnswerIsHeld) {
    task->softDelete();
    save();
  }
  proxy->dropHeld();
  waitUntilAtRest(inFlight);
  EXPECT_FALSE(inFlight->succeeded);
  ASSERT_EQ(serviceTasks().size(), 1u) << "the service did not make the task";
  if (GetParam() == DeletedWhen::AfterTheAnswerWasLost) {
    task->softDelete();
    save();
  }

  sync();
  sync();  // a read of the tasks after the deletion
  EXPECT_TRUE(serviceTasks().empty());
  EXPECT_EQ(storedTasksTitled("Made, answer lost"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Moments, SyncLostAnswerTest,
                         ::testing::Values(DeletedWhen::WhileTheAnswerIsHeld,
                                           DeletedWhen::AfterTheAnswerWasLost),
                         [](const ::testing::TestParamInfo<DeletedWhen>& info) {
                           return info.param == DeletedWhen::WhileTheAnswerIsHeld
                                      ? "WhileTheAnswerIsHeld"
                                      : "AfterTheAnswerWasLost";
                         });

// The service refused the creation (a recurrence count it does not take): it holds nothing, so
// deleting the task needs no word to the service.
TEST_F(SyncInFlightTest, ACreationTheServiceRefusedGoesAtOnceWhenDeleted) {
  auto task = newTask("Refused");
  task->setRecurrenceCountIntValue(-1);
  save();
  waitUntilAtRest(startSync());
  ASSERT_TRUE(serviceTasks().empty());
  EXPECT_FALSE(task->creationWasSent());

  task->softDelete();
  save();
  EXPECT_EQ(storedTasksTitled("Refused"), 0u);
  proxy->clear();
  sync();
  for (const auto& call : proxy->calls())
    EXPECT_EQ(call.body.find("Refused"), std::string::npos) << call.method << " " << call.path;
}

// Deleted at the service while edited here, and the run that sends the edit reads nothing (a
// push): the service answers the update with 404, and no read will ever name the task again.
TEST_F(SyncInFlightTest, AnUpdateOfATaskTheServiceNoLongerHasRemovesItHere) {
  auto task = newTask("Gone there");
  sync();
  ASSERT_TRUE(task->remoteID());
  auto removed = client->call("DELETE", *task->remoteID(), token, json::object{});
  ASSERT_EQ(removed.status, 200) << json::serialize(removed.body);
  task->setTitle("Edited here");
  save();

  auto pushed = std::make_shared<SyncOutcome>();
  FHAPI::shared().pushObjectsWithSuccessBlock(
      [pushed] { pushed->answered = pushed->succeeded = true; },
      [pushed](const std::optional<FHError>& error) {
        pushed->answered = true;
        pushed->error = error;
      });
  waitUntilAtRest(pushed);
  EXPECT_EQ(storedTasksTitled("Edited here"), 0u) << "the task the service lost stayed here";
  proxy->clear();
  sync();
  for (const auto& call : proxy->calls())
    EXPECT_EQ(call.body.find("Edited here"), std::string::npos) << call.method << " " << call.path;
}

// Made and deleted before any run: the service never hears of it.
TEST_F(SyncInFlightTest, ATaskMadeAndDeletedBetweenRunsSendsNothing) {
  auto task = newTask("Never sent");
  task->softDelete();
  save();
  sync();
  EXPECT_TRUE(serviceTasks().empty());
  EXPECT_EQ(storedTasksTitled("Never sent"), 0u);
  for (const auto& call : proxy->calls())
    EXPECT_EQ(call.body.find("Never sent"), std::string::npos) << call.method << " " << call.path;
}

class SyncRateLimitTest : public SyncInFlightTest {
 protected:
  void SetUp() override {
    clock = std::make_shared<FHManualClock>(FHDate::dateWithTimeIntervalSince1970(1.7e9));
    FHClock::setCurrent(clock);
    SyncInFlightTest::SetUp();
  }
  std::shared_ptr<FHManualClock> clock;
};

TEST_F(SyncRateLimitTest, TheHardRateLimitHoldsTheNextFullSyncOnTheEngineClock) {
  devserver::ServiceHeaderSettings headers;
  headers.hardRateLimit = 30;
  server->setServiceHeaders(headers);
  newTask("First");
  sync();
  auto& api = FHAPI::shared();
  EXPECT_EQ(api.hardRateLimitDelay(), 30);
  ASSERT_EQ(proxy->batchSizes().size(), 1u);

  newTask("Second");
  auto waiting = startSync();
  EXPECT_EQ(api.syncProgressState(), FHSyncProgressWaiting);
  const size_t scheduled = clock->pendingCount();
  EXPECT_GE(scheduled, 1u);
  clock->advance(29);
  FHRunLoop::runPending();
  EXPECT_EQ(clock->pendingCount(), scheduled) << "the run started before the delay was over";
  EXPECT_EQ(api.syncProgressState(), FHSyncProgressWaiting);
  EXPECT_FALSE(waiting->answered);
  EXPECT_EQ(proxy->batchSizes().size(), 1u);

  clock->advance(1);
  finish(waiting);
  EXPECT_EQ(proxy->batchSizes().size(), 2u);
  EXPECT_EQ(serviceTasks().size(), 2u);

  // Asked to ignore the limit, a run starts at once.
  newTask("Third");
  finish(startSync(true));
  EXPECT_EQ(proxy->batchSizes().size(), 3u);
  EXPECT_EQ(serviceTasks().size(), 3u);
}

}  // namespace
}  // namespace e2e
