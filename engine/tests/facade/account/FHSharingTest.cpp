// Sharing and linked services against a loopback service: records the service does not know
// are never sent, answers that load nothing fail, error simulation, acceptance followed by a
// full sync, and the local share going only once the service dropped it.
#include "facade/account/FHAccountTestSupport.h"
#include "fhapi/FHFacebookCredentials.h"

namespace {

// Checks the sharing and service-linking calls of the facade from three sides: the caller's log,
// the exchanges the loopback service recorded and the records left in the local store. Each test
// runs as the logged-in user from SetUp, makes records with or without a remote identifier,
// scripts the routes and settles before reading. Accepting a share also starts a sync, whose
// batches are answered and counted apart from the plain exchanges. Tests that hold a route or wait
// for a sync must let it finish before they judge the outcome.
constexpr const char* kShareAnswer =
    R"({"id": "S9", "resource_id": "L1", "resource_type": "List", "recipient": null})";

class FHSharingTest : public FHAccountTest {
 protected:
  // The base fixture has to be up before makeMe, which works on what it prepares.
  void SetUp() override {
    FHAccountTest::SetUp();
    makeMe(Me::LoggedIn);
  }

  // Error simulation on, with the engine's clock in an odd minute.
  void enterOddMinute() {
    auto clock = manualClock();
    // This is second 1000000025, which lies 5 seconds into minute 16666667. That number is odd,
    // and the 5 seconds keep the time off the minute's edge.
    clock->setNow(FHDate::dateWithTimeIntervalSince1970(60.0 * 16666667 + 5));
    FHAppConfig::setSimulateErrors(true);
    // Checked here so that a clock or a setting that did not take effect shows up at once and not
    // as a puzzling result in the test.
    ASSERT_TRUE(FHAppConfig::shouldSimulateOddMinuteErrorNow());
  }
};

// A record the service has no identifier for (never synced, or held after the store it came
// from was reset) cannot be named to it: the failure block hears at once, without error.
TEST_F(FHSharingTest, RecordsTheServiceDoesNotKnowFailWithoutErrorAndSendNothing) {
  struct Case {
    const char* name;
    std::function<void(FHAccountCallerLog&)> act;
  };
  // The lambdas in the table hold these records by reference, so they are declared first and live
  // until the loop is done.
  auto unsyncedList = makeList(std::nullopt);
  // An empty identifier counts as none, just like a missing one.
  auto emptyIDList = makeList(std::string());
  auto unsyncedShare = makeShare(std::nullopt);
  auto unsyncedService = makeService(std::nullopt);
  const Case cases[] = {
      {"share a never-synced list by mail",
       [&](FHAccountCallerLog& log) {
         api().shareResource(unsyncedList, "friend@example.com", log.shareSuccess(), log.failure());
       }},
      {"share a list with an empty id by Facebook",
       [&](FHAccountCallerLog& log) {
         api().shareResourceWithFacebookID(emptyIDList, "10001", log.shareSuccess(), log.failure());
       }},
      {"share no list at all",
       [&](FHAccountCallerLog& log) {
         api().shareResource(nullptr, "friend@example.com", log.shareSuccess(), log.failure());
       }},
      {"accept a share without id",
       [&](FHAccountCallerLog& log) {
         api().acceptShare(unsyncedShare, log.success(), log.failure());
       }},
      {"delete a share without id",
       [&](FHAccountCallerLog& log) {
         api().deleteShare(unsyncedShare, log.success(), log.failure());
       }},
      {"delete a service without id",
       [&](FHAccountCallerLog& log) {
         api().deleteService(unsyncedService, log.success(), log.failure());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FHAccountCallerLog log;
    c.act(log);
    settle();
    EXPECT_TRUE(routes().empty());
    EXPECT_EQ(log.successes, 0);
    ASSERT_EQ(log.failures, 1);
    // The missing error is how a caller can tell this local refusal from a failure that came out
    // of an exchange.
    EXPECT_FALSE(log.errors[0].has_value());
  }
}

TEST_F(FHSharingTest, AShareHeldAcrossAStoreResetIsNotSent) {
  auto share = makeShare(std::string("S1"));
  FHCoreDataContext::shared().reset();
  // A logged-in user is put in place again after the reset, so that the refusals below are due to
  // the share and not to the lack of a user.
  makeMe(Me::LoggedIn);
  FHAccountCallerLog log;
  api().deleteShare(share, log.success(), log.failure());
  // Both calls share one log, so the two failures expected below are one from each.
  api().acceptShare(share, log.success(), log.failure());
  settle();
  EXPECT_TRUE(routes().empty());
  EXPECT_EQ(log.failures, 2);
  EXPECT_EQ(log.successes, 0);
}

// The new share reaches the caller only when the answer loads into one.
TEST_F(FHSharingTest, AShareAnswerThatLoadsNothingFailsWithCode26) {
  struct Case {
    const char* name;
    FHRouteAnswer answer;
    // Chooses the branch of checks: true expects one success with the share, false expects one
    // failure with an error.
    bool shared;
    std::optional<long> code;  // of the failure; nothing: whatever the exchange gave
  };
  // The bad bodies fail in different ways: no identifier, a null one, JSON that is not an object,
  // and nothing to parse. Only the last leaves its code open.
  const Case cases[] = {
      {"a share", {200, kShareAnswer}, true, std::nullopt},
      {"an empty object", {200, "{}"}, false, FHErrorCodeDataProcessingDidFail},
      {"a share without id",
       {200, R"({"id": null, "resource_id": "L1"})"},
       false,
       FHErrorCodeDataProcessingDidFail},
      {"an array", {200, "[]"}, false, FHErrorCodeDataProcessingDidFail},
      {"no body", {200, ""}, false, std::nullopt},
  };
  // The same identifier as the resource_id in the good answer and as the path of the route.
  auto list = makeList(std::string("L1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is written with two slashes because that is how the call sends it. Each round
    // replaces the answer of the round before.
    answerRoute("POST //L1/shares", c.answer);
    FHAccountCallerLog log;
    api().shareResource(list, "friend@example.com", log.shareSuccess(), log.failure());
    settle();
    EXPECT_EQ(routes().back(), "POST //L1/shares");
    if (c.shared) {
      ASSERT_EQ(log.successes, 1);
      EXPECT_EQ(log.shares[0]->remoteID(), std::optional<std::string>("S9"));
      EXPECT_EQ(log.failures, 0);
    } else {
      EXPECT_EQ(log.successes, 0);
      ASSERT_EQ(log.failures, 1);
      ASSERT_TRUE(log.errors[0].has_value());
      // The code is compared only where the row names one; reading an empty optional would be
      // undefined.
      if (c.code) {
        EXPECT_EQ(log.errors[0]->code(), *c.code);
      }
    }
  }
  // Only the good answer made a record; none without an identifier was made or overwritten.
  EXPECT_EQ(FHShare::fetchEntitiesWithPredicate(
                FHPredicate::predicateWithFormat("remoteID == nil", {}), moc())
                .size(),
            0u);
}

TEST_F(FHSharingTest, InAnOddMinuteDeletingAShareSendsNothingAndCreatingOneFailsAfterSending) {
  auto share = makeShare(std::string("S1"));
  auto list = makeList(std::string("L1"));
  answerRoute("POST //L1/shares", {200, kShareAnswer});
  // Entered last, so the records and the route are in place before errors are simulated.
  enterOddMinute();

  FHAccountCallerLog deletion;
  api().deleteShare(share, deletion.success(), deletion.failure());
  settle();
  EXPECT_TRUE(routes().empty());
  ASSERT_EQ(deletion.failures, 1);
  // The simulated error is raised before the request leaves, so the service never hears of the
  // deletion and the local share stays.
  EXPECT_EQ(deletion.errors[0]->code(), FHErrorCodeChaosMonkey);
  EXPECT_EQ(storedShares("S1"), 1u);

  FHAccountCallerLog creation;
  api().shareResource(list, "friend@example.com", creation.shareSuccess(), creation.failure());
  settle();
  // Comparing the whole list shows again that the deletion above sent nothing.
  EXPECT_EQ(routes(), std::vector<std::string>{"POST //L1/shares"});
  EXPECT_EQ(creation.successes, 0);
  ASSERT_EQ(creation.failures, 1);
  // The scripted answer was a good share, so this failure can come from the simulation alone.
  EXPECT_EQ(creation.errors[0]->code(), FHErrorCodeChaosMonkey);
}

// The caller hears of an acceptance only after the following full sync, and of that sync's
// failure exactly once.
TEST_F(FHSharingTest, AcceptanceIsReportedOnlyAfterTheFollowingFullSync) {
  struct Case {
    const char* name;
    bool syncSucceeds;
    const char* share;
  };
  // Each round has its own share, so the second does not start with one that is already accepted.
  for (const Case& c : {Case{"sync succeeds", true, "S1"}, Case{"sync fails", false, "S2"}}) {
    SCOPED_TRACE(c.name);
    auto share = makeShare(std::string(c.share));
    const std::string route = std::string("PUT /") + c.share;
    answerRoute(route, {200, std::string(R"({"id": ")") + c.share +
                                 R"(", "accepted_at": "2027-01-03T01:00:00Z"})"});
    sendInstead(probes(1));
    // Shared because the batch handler below keeps its own copy of the pointer and runs at a time
    // this scope does not decide.
    auto log = std::make_shared<FHAccountCallerLog>();
    // Starts at -1 so that a sync that never arrived differs from one that arrived before the
    // caller heard, which gives 0. Atomic because the handler need not run on this thread.
    std::atomic<int> successesWhenSyncArrived{-1};
    const size_t batchesBefore = batchCount();
    answerBatchesWith([&, log](size_t index, const boost::json::array& ops) {
      // Taken at the moment the batch reaches the service; a success reported too early would make
      // it 1.
      successesWhenSyncArrived = log->successes;
      return c.syncSucceeds ? answerAll(index, ops) : answerServerError();
    });
    api().acceptShare(share, log->success(), log->failure());
    ASSERT_TRUE(runUntil([&] { return log->calls() > 0; }));
    settle();
    // The run must be over before the round ends, since the batch handler refers to locals of this
    // round.
    ASSERT_TRUE(runUntil([] { return api().syncProgressState() == FHSyncProgressIdle; }));
    // Gives a second, unwanted call of a block the chance to arrive before the counts are read.
    FHDrainMainQueue();

    EXPECT_EQ(batchCount(), batchesBefore + 1);
    EXPECT_EQ(successesWhenSyncArrived.load(), 0);
    EXPECT_EQ(exchanges().back().route, route);
    if (c.syncSucceeds) {
      EXPECT_EQ(log->successes, 1);
      EXPECT_EQ(log->failures, 0);
    } else {
      EXPECT_EQ(log->successes, 0);
      ASSERT_EQ(log->failures, 1);
      EXPECT_TRUE(log->errors[0].has_value());
    }
    // Holds in both rounds: a failed sync does not take back the acceptance that the PUT answer
    // loaded.
    EXPECT_TRUE(share->acceptedAt().has_value());
  }
}

TEST_F(FHSharingTest, AnAcceptanceTheServiceRefusesStartsNoSync) {
  auto share = makeShare(std::string("S1"));
  answerRoute("PUT /S1",
              {403, R"({"errors": {"type": "access_denied.only_recipient_can_accept_share"}})"});
  FHAccountCallerLog log;
  api().acceptShare(share, log.success(), log.failure());
  settle();
  // A sync queued for a later turn would be missed without this, and the zero batches would prove
  // little.
  FHDrainMainQueue();
  EXPECT_EQ(batchCount(), 0u);
  ASSERT_EQ(log.failures, 1);
  ASSERT_TRUE(log.errors[0].has_value());
  // The part of the type after the dot matters: it leads to a code of its own.
  EXPECT_EQ(log.errors[0]->code(), FHErrorCodeAccessDeniedOnlyRecipientCanAcceptShare);
}

TEST_F(FHSharingTest, TheLocalShareGoesOnlyOnceTheServiceConfirmed) {
  auto share = makeShare(std::string("S1"));
  holdRoute("DELETE /S1");
  FHAccountCallerLog log;
  api().deleteShare(share, log.success(), log.failure());
  // Waits until the DELETE has reached the service and is held there, so the checks below fall
  // between request and answer.
  ASSERT_TRUE(runUntil([&] { return gateIsHolding(); }));
  // Lets waiting work run while the answer is held back, so a removal done too early would show.
  FHRunLoop::runPending();
  EXPECT_EQ(storedShares("S1"), 1u);
  EXPECT_EQ(log.calls(), 0);
  openGate();
  settle();
  EXPECT_EQ(log.successes, 1);
  EXPECT_EQ(storedShares("S1"), 0u);

  auto kept = makeShare(std::string("S2"));
  answerRoute("DELETE /S2", {500, R"({"errors": {"type": "server_error"}})"});
  FHAccountCallerLog refused;
  api().deleteShare(kept, refused.success(), refused.failure());
  settle();
  EXPECT_EQ(refused.failures, 1);
  // The refusal leaves the local record, so the share can still be shown or deleted again.
  EXPECT_EQ(storedShares("S2"), 1u);
}

TEST_F(FHSharingTest, AFacebookAccountIsLinkedAndUnlinked) {
  answerRoute("POST //me/services",
              {200, R"({"id": "SV1", "provider_id": "10001", "provider_type": "facebook"})"});
  FHFacebookCredentials credentials{"fb-access-secret", "friend@example.com", "10001",
                                    std::nullopt};
  FHAccountCallerLog link;
  api().createServiceWithFacebookCredentials(credentials, link.success(), link.failure());
  settle();
  ASSERT_EQ(link.successes, 1);
  ASSERT_EQ(routes(), std::vector<std::string>{"POST //me/services"});
  // The object is taken into a variable of its own, because the parsed value it comes from is a
  // temporary that ends with this line.
  auto body = boost::json::parse(exchanges()[0].body).as_object();
  EXPECT_EQ(body.at("provider_id"), "10001");
  EXPECT_EQ(body.at("provider_type"), "facebook");
  // The member must be absent altogether; a null would still count as contained.
  EXPECT_FALSE(body.contains("username"));
  // Read from the store, since the success block passes no service. The answer must have made this
  // record, and the unlinking below needs it.
  auto service = FHService::fetchEntityWithRemoteID(std::string("SV1"), moc());
  ASSERT_NE(service, nullptr);

  FHAccountCallerLog unlink;
  api().deleteService(service, unlink.success(), unlink.failure());
  settle();
  EXPECT_EQ(unlink.successes, 1);
  // The path is the identifier from the linking answer. No answer is scripted for this route, and
  // the call succeeds all the same.
  EXPECT_EQ(routes().back(), "DELETE /SV1");
}

}  // namespace
