// The default outcome handling: rate limits, the session time-out, the standard sheets, the
// outdated-client sheet and the callers waiting for a sync run.
#include "facade/api/FHFacadeTestSupport.h"
#include "platform/FHUserDefaults.h"
#include "sync/FHSyncManager.h"

namespace {

// Checks what the facade does by itself with an answer, beyond telling the caller: taking over
// rate limits, ending the session, showing sheets and waking those who wait for a sync. The tests
// describe the answer they want in the query of "/answer", which this helper builds: status 401
// with "errors=unauthorized" gives "status=401&errors=unauthorized". They then read the caller's
// log, the notifications, the recorded sheets, the stored defaults and the user. Much of that
// state outlives a single request, so table tests reset what they read at the start of each row.
std::string answerQuery(int status, const std::string& extra = "") {
  std::string q = "status=" + std::to_string(status);
  if (!extra.empty()) q += "&" + extra;
  return q;
}

}  // namespace

// Gives the tests a logged-in user to inspect and a one-line way to run a request. The sheets
// shown during a test collect in `sheets` from the base fixture.
class FHDefaultOutcomesTest : public FHFacadeTest {
 protected:
  void SetUp() override {
    FHFacadeTest::SetUp();
    user = std::make_shared<FHTestUser>();
    // Captures the fixture and not the pointer, so each question to the provider gets the current
    // `user`, with any change a test has made to it.
    api().setCurrentUserProvider([this]() -> std::shared_ptr<FHCurrentUser> { return user; });
  }

  // Runs a request for "/answer" with `query` and returns what its caller heard.
  std::shared_ptr<FHCallerLog> answer(const std::string& query, bool withCaller = true,
                                      bool silent = false) {
    // Returned even when withCaller is false; the request then has no caller and this log stays at
    // zero, so it says nothing about the outcome.
    auto log = std::make_shared<FHCallerLog>();
    auto request = makeRequest("answer", "GET", withCaller ? log : nullptr, query);
    request->setAllowsSilentFailure(silent);
    runRequest(request);
    // Notifications and sheets may still wait on the main queue when the request is done; draining
    // lets a test read them right after this returns.
    FHDrainMainQueue();
    return log;
  }

  static FHUserDefaults& defaults() { return FHUserDefaults::standard(); }

  std::shared_ptr<FHTestUser> user;
};

TEST_F(FHDefaultOutcomesTest, SoftRateLimitIsTakenOverAndAnnouncedOnlyWhenItChanges) {
  struct Case {
    const char* header;  // X-Ratelimit-Delay-Soft, or null for none
    int notifications;
    double stored;
  };
  // Each row starts from a stored 30. Only 60 is a new value and gets announced; an equal value, a
  // missing header and a zero leave 30 in place without a word.
  const Case cases[] = {
      {"30", 0, 30.0},
      {"60", 1, 60.0},
      {nullptr, 0, 30.0},
      {"0", 0, 30.0},
  };
  for (const auto& c : cases) {
    // Set before the recorder exists, so that nothing this call may post is counted.
    api().setSoftRateLimitDelay(30.0);
    FHNotificationRecorder recorder({FHAPINotificationSoftRateLimitChanged});
    auto log = answer(answerQuery(200, c.header ? std::string("soft=") + c.header : ""));
    EXPECT_EQ(log->successes, 1);
    EXPECT_EQ(api().softRateLimitDelay(), c.stored) << (c.header ? c.header : "none");
    auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.notifications)) << (c.header ? c.header : "none");
    if (!seen.empty()) {
      // The pointer form of any_cast gives null for another payload type instead of throwing, and
      // the assertion then reports it.
      const auto* value = std::any_cast<FHValue>(&seen[0].payload);
      ASSERT_TRUE(value);
      // A fixed 60 is enough, since the row with header "60" is the only one that expects a
      // notification.
      EXPECT_EQ(value->doubleValue(), 60.0);
      // Observers may touch the interface directly, so the thread is part of the promise.
      EXPECT_TRUE(seen[0].onMainThread);
    }
  }
}

TEST_F(FHDefaultOutcomesTest, HardRateLimitIsTakenOverOnlyFromSuccessfulAnswers) {
  struct Case {
    int status;
    const char* hard;
    double stored;
  };
  // The header with 10 counts under a 200 only; under 500 and 401 the stored 5 stays.
  const Case cases[] = {
      {200, "10", 10.0},
      {200, nullptr, 5.0},
      {500, "10", 5.0},
      {401, "10", 5.0},
  };
  user->loggedIn = false;  // a 401 must not end a session here
  for (const auto& c : cases) {
    // Reset for each row, as the first one leaves 10 behind.
    api().setHardRateLimitDelay(5.0);
    answer(answerQuery(c.status, c.hard ? std::string("hard=") + c.hard : ""));
    EXPECT_EQ(api().hardRateLimitDelay(), c.stored) << c.status;
  }
}

TEST_F(FHDefaultOutcomesTest, UnauthorizedWhileLoggedInEndsTheSession) {
  FHNotificationRecorder recorder({FHAPINotificationSessionTimedOut});
  // Any value will do here; it is stored only so that its removal can be seen.
  FHAppConfig::setValue(FHValue("markers"), kFHAPIBatchLastOpaqueTimeStampsKey);
  auto managerBefore = api().syncManager();

  auto log = std::make_shared<FHCallerLog>();
  auto failing = makeRequest("answer", "GET", log, answerQuery(401, "errors=unauthorized"));
  // Only an answer to the session's own token says the session is over.
  failing->setAuthToken(user->token);
  auto behind = std::make_shared<FHCallerLog>();
  // Queued behind the failing request, so it is still waiting when the 401 arrives.
  auto queued = makeRequest("order/B", "GET", behind);
  // The order matters: were the other request first, it could reach the service before the session
  // ends.
  ASSERT_TRUE(api().enqueueRequest(failing));
  ASSERT_TRUE(api().enqueueRequest(queued));
  waitForAll({failing, queued});
  FHDrainMainQueue();

  ASSERT_EQ(log->failures, 1);
  ASSERT_TRUE(log->errors[0]);
  EXPECT_EQ(log->errors[0]->code(), FHErrorCodeUnauthorized);
  EXPECT_EQ(behind->failures, 1) << "queued requests are cancelled";
  // Only the first request arrived, so the second was cancelled before sending and not refused by
  // the service.
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"answer"}));

  EXPECT_EQ(user->token, "");
  EXPECT_GE(user->saves, 1);
  EXPECT_FALSE(FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey));
  auto managerAfter = api().syncManager();
  EXPECT_NE(managerAfter, managerBefore) << "the sync manager was dropped and made anew";

  auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The notification names the request that met the 401 as its sender, unlike the one posted when
  // the sheet is dismissed.
  EXPECT_EQ(seen[0].object, failing.get());

  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]->title, FHText("api_error_session_timeout"));
  EXPECT_EQ(sheets[0]->cancelTitle, FHText("button_dismiss"));
  sheets[0]->pressCancel();
  FHDrainMainQueue();
  // Read again because `seen` is a snapshot from before the button was pressed.
  seen = recorder.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].object, nullptr) << "dismissing the sheet posts it again without a sender";
}

TEST_F(FHDefaultOutcomesTest, UnauthorizedForAnUnregisteredUserLeavesTheSession) {
  user->loggedIn = false;
  FHNotificationRecorder recorder({FHAPINotificationSessionTimedOut});
  auto log = answer(answerQuery(401, "errors=unauthorized"));
  ASSERT_EQ(log->failures, 1);
  ASSERT_TRUE(log->errors[0]);
  EXPECT_EQ(log->errors[0]->code(), FHErrorCodeUnauthorized);
  // The token is neither cleared nor saved: with loggedIn false there is no session that a 401
  // could end.
  EXPECT_EQ(user->token, "token-1");
  EXPECT_EQ(user->saves, 0);
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_TRUE(sheets.empty());
}

// A call made without the session's token (a password reset, a device unregistering with its
// push token as proof) can be refused with 401 while the session is well.
TEST_F(FHDefaultOutcomesTest, UnauthorizedForACallWithoutTokenLeavesTheSession) {
  FHNotificationRecorder recorder({FHAPINotificationSessionTimedOut});
  // The user is logged in here, but answer() never sets a token on its request, and that alone
  // keeps the 401 from ending the session.
  auto log = answer(answerQuery(401, "errors=unauthorized"));
  ASSERT_EQ(log->failures, 1);
  ASSERT_TRUE(log->errors[0]);
  EXPECT_EQ(log->errors[0]->code(), FHErrorCodeUnauthorized);
  EXPECT_EQ(user->token, "token-1");
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_TRUE(sheets.empty());
}

TEST_F(FHDefaultOutcomesTest, AccessDeniedAndNotFoundSheetsOnlyForUncaughtLoudFailures) {
  struct Case {
    int status;
    bool silent;
    bool withCaller;
    bool withUser;
    const char* sheetKey;  // null: no sheet
  };
  // A sheet needs all four at once: status 403 or 404, a loud request, no caller and a user. Each
  // later row breaks one of these conditions and expects no sheet.
  const Case cases[] = {
      {403, false, false, true, "api_error_access_denied"},
      {404, false, false, true, "api_error_not_found"},
      {403, true, false, true, nullptr},
      {404, true, false, true, nullptr},
      {403, false, true, true, nullptr},
      {403, false, false, false, nullptr},
      {500, false, false, true, nullptr},
  };
  for (const auto& c : cases) {
    // Sheets add up within the fixture, so the count of 1 below holds only from an empty list.
    sheets.clear();
    // The provider looks at the row through a reference, so it may be asked only while the table
    // exists.
    api().setCurrentUserProvider(
        [this, &c]() -> std::shared_ptr<FHCurrentUser> { return c.withUser ? user : nullptr; });
    auto log = answer(answerQuery(c.status, "errors=access_denied"), c.withCaller, c.silent);
    std::string label = std::to_string(c.status) + (c.silent ? " silent" : "") +
                        (c.withCaller ? " caller" : "") + (c.withUser ? " user" : "");
    if (!c.sheetKey) {
      EXPECT_TRUE(sheets.empty()) << label;
    } else {
      ASSERT_EQ(sheets.size(), 1u) << label;
      EXPECT_EQ(sheets[0]->title, FHText(c.sheetKey)) << label;
      EXPECT_EQ(sheets[0]->cancelTitle, FHText("button_dismiss")) << label;
      // There is nothing to confirm, so the sheet offers just the dismiss button.
      EXPECT_FALSE(sheets[0]->confirmTitle) << label;
      EXPECT_EQ(sheets[0]->shown, 1) << label;
    }
    if (c.withCaller) {
      ASSERT_EQ(log->failures, 1) << label;
      EXPECT_EQ(log->errors[0]->code(), FHErrorCodeAccessDenied) << label;
    }
  }
  // Takes away the provider that refers to the table above before the table goes out of scope.
  api().setCurrentUserProvider(nullptr);
}

TEST_F(FHDefaultOutcomesTest, OutdatedClientSheetFollowsStatusAndDismissals) {
  struct Case {
    int status;
    const char* dismissedKey;  // stored before, or null
    const char* titleKey;      // null: no sheet
    bool offersLater;
  };
  // Each status heeds its own key. An available update is silenced by the lasting dismissal, a
  // required one by the dismissal for the session, and a deprecated client by neither, which is
  // also why it offers no later button.
  const Case cases[] = {
      {FHAPIClientStatusUpdateAvailable, nullptr, "label_update_available_mac", true},
      {FHAPIClientStatusUpdateAvailable, kFHAPIClientUpdatePreviouslyDismissedKey, nullptr, false},
      {FHAPIClientStatusUpdateAvailable, kFHAPIClientUpdatePreviouslyDismissedForSessionKey,
       "label_update_available_mac", true},
      {FHAPIClientStatusUpdateRequired, nullptr, "label_update_required_mac", true},
      {FHAPIClientStatusUpdateRequired, kFHAPIClientUpdatePreviouslyDismissedForSessionKey, nullptr,
       false},
      {FHAPIClientStatusDeprecated, kFHAPIClientUpdatePreviouslyDismissedKey,
       "label_update_deprecated_mac", false},
      {FHAPIClientStatusDeprecated, kFHAPIClientUpdatePreviouslyDismissedForSessionKey,
       "label_update_deprecated_mac", false},
      {FHAPIClientStatusOK, nullptr, nullptr, false},
      {FHAPIClientStatusUnknown, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    sheets.clear();
    // Removes the dismissal of the row before, which could otherwise silence this one.
    defaults().removeAllObjects();
    if (c.dismissedKey) defaults().setObject(FHValue(true), c.dismissedKey);
    auto request = FHRequest::requestWithPath("answer");
    // The request is never sent; its status code is all the facade looks at here.
    request->setApiClientStatusCode(c.status);
    std::string label = std::to_string(c.status) + " " + (c.dismissedKey ? c.dismissedKey : "");
    // The result tells whether a sheet was shown, which decides elsewhere whether the caller still
    // gets an error.
    bool shown = api().showUIForOutdatedAPIClientStatusFromRequest(request);
    EXPECT_EQ(shown, c.titleKey != nullptr) << label;
    if (!c.titleKey) {
      EXPECT_TRUE(sheets.empty()) << label;
      // Without a sheet there is nothing further to inspect, and sheets[0] would not exist.
      continue;
    }
    ASSERT_EQ(sheets.size(), 1u) << label;
    EXPECT_EQ(sheets[0]->title, FHText(c.titleKey)) << label;
    EXPECT_EQ(sheets[0]->confirmTitle, FHText("button_update_now")) << label;
    EXPECT_EQ(sheets[0]->cancelTitle.has_value(), c.offersLater) << label;
    if (c.offersLater) {
      EXPECT_EQ(sheets[0]->cancelTitle, FHText("button_later")) << label;
    }
    EXPECT_EQ(sheets[0]->shown, 1) << label;
  }
}

TEST_F(FHDefaultOutcomesTest, LaterButtonRemembersTheStatusTheApplicationStored) {
  struct Case {
    int storedStatus;
    const char* rememberedKey;  // null: nothing stored
  };
  const Case cases[] = {
      {FHAPIClientStatusUpdateAvailable, kFHAPIClientUpdatePreviouslyDismissedKey},
      {FHAPIClientStatusUpdateRequired, kFHAPIClientUpdatePreviouslyDismissedForSessionKey},
      {FHAPIClientStatusOK, nullptr},
      {FHAPIClientStatusDeprecated, nullptr},
  };
  for (const auto& c : cases) {
    sheets.clear();
    defaults().removeAllObjects();
    // The button goes by this stored status and not by the request's. In the second row the
    // request says "available" while "required" is stored, and the session key is the one
    // remembered.
    defaults().setObject(FHValue(c.storedStatus), kFHAPIClientStatusCodeKey);
    auto request = FHRequest::requestWithPath("answer");
    // The same in every row, so that a sheet with a later button always appears, whatever is
    // stored.
    request->setApiClientStatusCode(FHAPIClientStatusUpdateAvailable);
    ASSERT_TRUE(api().showUIForOutdatedAPIClientStatusFromRequest(request));
    ASSERT_EQ(sheets.size(), 1u);
    sheets[0]->pressCancel();
    // What the button stored is on disk for the next launch.
    FHUserDefaults onDisk(defaults().path());
    for (const char* key : {kFHAPIClientUpdatePreviouslyDismissedKey,
                            kFHAPIClientUpdatePreviouslyDismissedForSessionKey}) {
      // Both keys are checked in each row, so storing the wrong one fails as surely as storing
      // none. With no remembered key, neither may be there.
      bool expected = c.rememberedKey && std::string(key) == c.rememberedKey;
      EXPECT_EQ(onDisk.objectForKey(key).has_value(), expected) << c.storedStatus << " " << key;
    }
  }
}

TEST_F(FHDefaultOutcomesTest, UpdateNowOpensTheAppStoreURL) {
  std::vector<std::string> opened;
  // Takes the place of the real opener, so the test records the address and no browser starts.
  // Returning true reports it as opened.
  FHUIFactory::shared().setURLOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  auto request = FHRequest::requestWithPath("answer");
  request->setApiClientStatusCode(FHAPIClientStatusDeprecated);
  ASSERT_TRUE(api().showUIForOutdatedAPIClientStatusFromRequest(request));
  // The confirm button does the opening; showing the sheet alone opens nothing.
  sheets[0]->pressConfirm();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/quillo"}));
}

// An answer object with an "errors" member fails, whatever the member holds: a 200 with
// {"errors": null} reaches the caller as the unknown error of an "errors" without type.
TEST_F(FHDefaultOutcomesTest, ASuccessStatusWithNullErrorsFailsTheCaller) {
  server.server().Get("/nullerrors", [](const httplib::Request&, httplib::Response& res) {
    // The "id" beside the null member makes this look like a usable answer, so the failure is due
    // to "errors" being present.
    res.set_content(R"({"errors": null, "id": 7})", "application/json");
  });
  auto log = std::make_shared<FHCallerLog>();
  runRequest(makeRequest("nullerrors", "GET", log));
  FHDrainMainQueue();
  EXPECT_EQ(log->successes, 0);
  ASSERT_EQ(log->failures, 1);
  ASSERT_TRUE(log->errors[0]);
  EXPECT_EQ(log->errors[0]->domain(), kFHAPIErrorDomain);
  // A null holds no type to map to a specific code, which leaves the unknown error.
  EXPECT_EQ(log->errors[0]->code(), FHErrorCodeUnknownError);
}

TEST_F(FHDefaultOutcomesTest, WithoutASheetFactoryTheCallerStillHearsOfTheFailure) {
  FHUIFactory::shared().setActionSheetFactory(nullptr);
  auto request = FHRequest::requestWithPath("answer");
  // Deprecated is the status that no stored dismissal can silence, so a missing sheet here is due
  // to the missing factory.
  request->setApiClientStatusCode(FHAPIClientStatusDeprecated);
  EXPECT_FALSE(api().showUIForOutdatedAPIClientStatusFromRequest(request));
  // The same situation through a whole request: since no sheet could be shown, the error is not
  // held back from the caller.
  auto log = answer(answerQuery(200, "client=deprecated"));
  ASSERT_EQ(log->failures, 1);
  EXPECT_TRUE(log->errors[0]) << "no sheet told the user, so the caller gets an error";
}

TEST_F(FHDefaultOutcomesTest, UpdateRequiredSheetTellsTheUserInsteadOfTheCaller) {
  // The later button remembers by the stored status, so it must be "required" for the press below
  // to silence the second round.
  defaults().setObject(FHValue(FHAPIClientStatusUpdateRequired), kFHAPIClientStatusCodeKey);
  auto first = answer(answerQuery(200, "client=update-required"));
  ASSERT_EQ(first->failures, 1);
  EXPECT_FALSE(first->errors[0]) << "the sheet was shown: the caller gets no error";
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]->title, FHText("label_update_required_mac"));
  // Stores the dismissal for the session, which the second answer then runs into.
  sheets[0]->pressCancel();

  auto second = answer(answerQuery(200, "client=update-required"));
  ASSERT_EQ(second->failures, 1);
  EXPECT_EQ(sheets.size(), 1u) << "dismissed with later: not shown again";
  ASSERT_TRUE(second->errors[0]);
  // The body of an outdated client's answer is not read: the caller hears the connection error.
  EXPECT_EQ(second->errors[0]->code(), FHErrorCodeBadRequest);
}

TEST_F(FHDefaultOutcomesTest, DeprecatedClientIsToldEveryTime) {
  // Nothing is reset between the rounds, so the second sheet shows that the first left no trace
  // that would silence it.
  for (int round = 0; round < 2; ++round) {
    auto log = answer(answerQuery(200, "client=deprecated"));
    ASSERT_EQ(log->failures, 1);
    EXPECT_FALSE(log->errors[0]);
  }
  ASSERT_EQ(sheets.size(), 2u);
  for (const auto& sheet : sheets) {
    EXPECT_EQ(sheet->title, FHText("label_update_deprecated_mac"));
    EXPECT_FALSE(sheet->cancelTitle) << "no later button";
  }
}

TEST_F(FHDefaultOutcomesTest, UpdateAvailableIsShownOnlyWhenARequestFailsForAnotherReason) {
  // An available update does not spoil a good answer: the caller succeeds and no sheet interrupts.
  auto succeeded = answer(answerQuery(200, "client=update-available"));
  EXPECT_EQ(succeeded->successes, 1);
  EXPECT_TRUE(sheets.empty());
  auto failed = answer(answerQuery(500, "client=update-available"));
  ASSERT_EQ(failed->failures, 1);
  // The 500 on its own would give the caller an error; the sheet takes its place.
  EXPECT_FALSE(failed->errors[0]);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]->title, FHText("label_update_available_mac"));
}

TEST_F(FHDefaultOutcomesTest, SessionTimeOutClearsTheSessionAndTellsTheUser) {
  FHNotificationRecorder recorder({FHAPINotificationSessionTimedOut});
  FHAppConfig::setValue(FHValue("markers"), kFHAPIBatchLastOpaqueTimeStampsKey);
  auto before = api().syncManager();
  // Called directly, without a request, so there is no sender and no notification of its own.
  api().sessionTimedOut();
  EXPECT_EQ(user->token, "");
  // Exactly one save: clearing the token is written once.
  EXPECT_EQ(user->saves, 1);
  EXPECT_FALSE(FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey));
  EXPECT_NE(api().syncManager(), before);
  // A notification posted late would slip past the zero count below without this.
  FHDrainMainQueue();
  EXPECT_EQ(recorder.count(), 0u) << "only the sheet's button posts";
  ASSERT_EQ(sheets.size(), 1u);
  sheets[0]->pressCancel();
  FHDrainMainQueue();
  EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(FHDefaultOutcomesTest, RememberedSyncBlocksAreCalledInOrderUpToTheirEntry) {
  struct Case {
    int till;  // index of the entry to stop at; -1: an entry answered already; -2: none
    std::vector<int> called;
    size_t left;
  };
  // The stop entry is included: stopping at 1 calls 0 and 1 and leaves one entry. An entry that is
  // not in the list calls nobody and leaves all three, while no entry at all calls everybody.
  const Case cases[] = {
      {0, {0}, 2}, {1, {0, 1}, 1}, {2, {0, 1, 2}, 0}, {-1, {}, 3}, {-2, {0, 1, 2}, 0},
  };
  for (bool failures : {false, true}) {
    for (const auto& c : cases) {
      // Rows that stop early leave entries behind, which would otherwise be called first in the
      // next row and upset the counts.
      api().rememberedSyncBlocks().clear();
      std::vector<int> called;
      std::vector<std::optional<FHError>> errors;
      std::vector<FHRememberedSyncEntry> entries;
      for (int i = 0; i < 3; ++i) {
        // Both blocks of an entry note the same index, so one expected list serves the success and
        // the failure runs.
        entries.push_back(
            api().rememberSyncSuccessBlock([&called, i] { called.push_back(i); },
                                           [&called, &errors, i](const std::optional<FHError>& e) {
                                             called.push_back(i);
                                             errors.push_back(e);
                                           }));
      }
      // Never remembered, so it is not in the list, just like an entry that was answered and taken
      // out before.
      auto answered = std::make_shared<FHRememberedSyncBlocks>();
      const FHRememberedSyncEntry till =
          c.till >= 0 ? entries[c.till] : (c.till == -1 ? answered : nullptr);
      if (failures) {
        // The one error goes to every block called, which the loop at the end checks.
        api().callAllRememberedSyncFailureBlocksTill(till, FHError::localizedErrorForChaosMonkey());
      } else {
        api().callAllRememberedSyncSuccessBlocksTill(till);
      }
      EXPECT_EQ(called, c.called) << c.till << (failures ? " failures" : " successes");
      EXPECT_EQ(api().rememberedSyncBlocks().size(), c.left);
      // Stays empty in success runs, where this loop checks nothing.
      for (const auto& e : errors) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), FHErrorCodeChaosMonkey);
      }
    }
  }
}

TEST_F(FHDefaultOutcomesTest, RememberingWithoutBlocksStoresBlocksThatDoNothing) {
  auto entry = api().rememberSyncSuccessBlock(nullptr, nullptr);
  // Null blocks are replaced by callable ones, so whoever answers the entry need not test them
  // before calling.
  ASSERT_TRUE(entry->success);
  ASSERT_TRUE(entry->failure);
  // Calls the substitute block for real; an empty function object would throw here.
  api().callAllRememberedSyncFailureBlocksTill(entry, std::nullopt);
  EXPECT_TRUE(api().rememberedSyncBlocks().empty());
}

TEST_F(FHDefaultOutcomesTest, EndOfARunReturnsToIdleAndAFollowUpOnlyOnALaterTurn) {
  struct Case {
    int state;
    bool idleAtOnce;
  };
  // The first three states ask for nothing more and fall back to idle at once. The two requested
  // states stay busy until a later turn has dealt with the follow-up.
  const Case cases[] = {
      {FHSyncProgressIdle, true},
      {FHSyncProgressWaiting, true},
      {FHSyncProgressRunning, true},
      {FHSyncProgressPushRequested, false},
      {FHSyncProgressFullSyncRequested, false},
  };
  for (const auto& c : cases) {
    // Sets the state by hand, as if it had been reached during a run that ends with the next call.
    api().setSyncProgressState(c.state);
    api().checkSyncProgressStateAndMaybeTriggerAnotherPushObjects();
    // The left side is itself a yes or no, so a state that goes idle too early fails as well as
    // one that stays busy too long.
    EXPECT_EQ(api().syncProgressState() == FHSyncProgressIdle, c.idleAtOnce) << c.state;
    // Callers that ask in the gap before the follow-up must still be told that a sync is going on.
    EXPECT_EQ(api().isSyncing(), !c.idleAtOnce) << c.state;
    // Lets the later turn come, after which the requested states must have returned to idle too.
    FHDrainMainQueue();
    EXPECT_EQ(api().syncProgressState(), FHSyncProgressIdle) << c.state;
  }
}
