// What the session tests share: the sync test host (fresh home, Local environment on a loopback
// server with a "batch" endpoint) plus, where the whole account life is wanted, the substitute
// service in the test process; "login" and "signup" endpoints on the small server that answer
// exactly as a test says; the callers' outcomes; and what the main context holds.
#pragma once

#include <boost/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DevServer.h"
#include "facade/sync/FHSyncTestSupport.h"
#include "fhapi/FHFacebookCredentials.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "platform/FHDispatchQueue.h"

inline constexpr const char* kSessionPassword = "correct horse #&battery";

// What one caller of a session operation heard.
struct FHSessionOutcome {
  int successes = 0;
  int failures = 0;
  std::vector<std::optional<FHError>> errors;
  std::shared_ptr<FHUser> user;  // what a login's success block received

  int calls() const { return successes + failures; }
  std::optional<long> lastCode() const {
    if (errors.empty() || !errors.back()) return std::nullopt;
    return errors.back()->code();
  }
};
using FHSessionOutcomePtr = std::shared_ptr<FHSessionOutcome>;

class FHSessionTest : public FHSyncTest {
 protected:
  void SetUp() override {
    FHSyncTest::SetUp();
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(loginMutex_);
      res.status = loginStatus_;
      res.set_content(loginBody_, "application/json");
    };
    server.server().Post("/login", answer);
    server.server().Post("/signup", answer);
  }

  void TearDown() override {
    // Work a cancelled batch left on the sync-manager queue ends before the process does.
    fh_sync_manager_processing_queue()->sync([] {});
    FHDrainMainQueue();
    // What the engine reported is part of a failure's story.
    for (const auto& report : reportNames()) std::printf("engine report: %s\n", report.c_str());
    FHSyncTest::TearDown();
    if (devServer_) devServer_->stop();
  }

  // --- The services -----------------------------------------------------------------------------

  // From now on the engine talks to the substitute service.
  void useDevServer() {
    devserver::Options options;
    options.passwordHashCost = devserver::PasswordHashCost::Minimum;
    options.allowTestIdentities = true;
    devServer_ = std::make_unique<devserver::DevServer>(options);
    int port = devServer_->start();
    devServerURL_ = "http://127.0.0.1:" + std::to_string(port);
    setenv("kFHAPIEnvironmentLocalURL", devServerURL_.c_str(), 1);
  }
  // An account made at the substitute service behind the engine's back (another device).
  void signUpElsewhere(const std::string& email) {
    httplib::Client client(devServerURL_);
    auto body =
        boost::json::serialize(boost::json::object{{"email", email},
                                                   {"password", kSessionPassword},
                                                   {"password_confirmation", kSessionPassword},
                                                   {"name", "Elsewhere"},
                                                   {"test", true}});
    auto result = client.Post("/signup", body, "application/json");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 201) << result->body;
  }
  // The small server's answer to "login" and "signup".
  void answerLoginWith(int status, std::string body) {
    std::lock_guard lock(loginMutex_);
    loginStatus_ = status;
    loginBody_ = std::move(body);
  }
  static std::string sessionAnswer(const std::string& id, const std::string& email,
                                   const std::string& token = "token-of-" + std::string("it")) {
    return boost::json::serialize(
        boost::json::object{{"id", id}, {"email", email}, {"name", "Ann"}, {"token", token}});
  }

  // --- The operations, run to their answer ------------------------------------------------------

  static std::pair<FHAPI::LoginSuccessBlock, FHAPI::ErrorBlock> loginBlocks(
      const FHSessionOutcomePtr& outcome) {
    return {[outcome](const std::shared_ptr<FHUser>& user) {
              ++outcome->successes;
              outcome->user = user;
            },
            [outcome](const std::optional<FHError>& error) {
              ++outcome->failures;
              outcome->errors.push_back(error);
            }};
  }
  static std::pair<FHAPI::VoidBlock, FHAPI::ErrorBlock> voidBlocks(
      const FHSessionOutcomePtr& outcome) {
    return {[outcome] { ++outcome->successes; },
            [outcome](const std::optional<FHError>& error) {
              ++outcome->failures;
              outcome->errors.push_back(error);
            }};
  }
  // Waits for the first answer, then lets anything late arrive: a second answer would show.
  static void waitForAnswer(const FHSessionOutcomePtr& outcome) {
    EXPECT_TRUE(runUntil([&] { return outcome->calls() > 0; })) << "no answer";
    FHDrainMainQueue();
  }

  static FHSessionOutcomePtr logIn(const std::string& email,
                                   const std::string& password = kSessionPassword) {
    auto outcome = std::make_shared<FHSessionOutcome>();
    auto [success, failure] = loginBlocks(outcome);
    api().loginWithEmail(email, password, success, failure);
    waitForAnswer(outcome);
    return outcome;
  }
  static FHSessionOutcomePtr signUp(const std::string& email,
                                    const std::string& password = kSessionPassword) {
    auto outcome = std::make_shared<FHSessionOutcome>();
    auto [success, failure] = loginBlocks(outcome);
    api().signupWithEmail(email, password, password, "Ann", success, failure);
    waitForAnswer(outcome);
    return outcome;
  }
  // Starts a logout with the final push; the caller waits for what it expects.
  static FHSessionOutcomePtr startLogout() {
    auto outcome = std::make_shared<FHSessionOutcome>();
    auto [success, failure] = voidBlocks(outcome);
    api().logoutWithSuccessBlock(success, failure);
    return outcome;
  }

  // --- What the store holds ---------------------------------------------------------------------

  static FHManagedObjectContext* moc() {
    return FHCoreDataContext::shared().managedObjectContext();
  }

  template <class Record>
  static std::vector<std::shared_ptr<Record>> all(const char* format = "TRUEPREDICATE") {
    return Record::fetchEntitiesWithPredicate(FHPredicate::predicateWithFormat(format), 0, true, {},
                                              moc())
        .value_or(std::vector<std::shared_ptr<Record>>{});
  }
  static size_t meUsers() { return all<FHUser>("me == YES").size(); }

  static std::shared_ptr<FHTaskList> makeList(const std::string& title) {
    auto list = FHTaskList::insertInManagedObjectContext(moc());
    list->setTitle(title);
    return list;
  }
  static std::shared_ptr<FHTask> makeTask(const std::string& title,
                                          const std::shared_ptr<FHTaskList>& list) {
    auto task = FHTask::insertInManagedObjectContext(moc());
    task->setTitle(title);
    if (list) task->setTaskList(list);
    return task;
  }
  static std::optional<std::string> titleOf(const std::shared_ptr<FHResource>& record) {
    return record->title();
  }

  std::unique_ptr<devserver::DevServer> devServer_;
  std::string devServerURL_;

 private:
  std::mutex loginMutex_;
  int loginStatus_ = 200;
  std::string loginBody_ = "{}";
};
