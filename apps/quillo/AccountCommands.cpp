// quillo signup, login, logout, delete-account and forgot-password: the folder's account.
//
// Sign-up and login keep what the unregistered user made here (a login drops the starter
// lists nobody used) and then sync once, so the account's lists are here when the command
// ends. Passwords come from Passwords.h, never from the command line.
#include <boost/json/object.hpp>

#include "AccountSupport.h"
#include "CommandError.h"
#include "Commands.h"
#include "EngineWait.h"
#include "Passwords.h"
#include "Session.h"
#include "SyncRun.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHUser.h"

namespace quillo {

namespace {

const RunKind kFirstSync{FHSyncTypeFull, "sync", "synced"};

std::string addressOf(const FHUser& user) {
  return user.email().value_or("");
}

boost::json::object userJSON(const FHUser& user) {
  return {{"name", user.name() ? boost::json::value(*user.name()) : nullptr},
          {"email", user.email() ? boost::json::value(*user.email()) : nullptr},
          {"registered", user.isRegistered()},
          {"logged_in", user.isLoggedIn()}};
}

// The store of another account goes when a login or sign-up starts afresh, and with it the
// edits that account has not sent yet: refused unless --yes says to drop them.
void refuseToDropUnsentEdits(CommandRun& run, const std::string& email) {
  auto me = run.session->me();
  if (!me->isRegistered() || addressOf(*me) == email) return;
  if (run.invocation.global.sheets == SheetAnswer::Confirm) return;
  const size_t unsent = unsyncedRecordCount(*run.session);
  if (unsent == 0) return;
  const std::string how = me->isLoggedIn() ? "quillo logout first (it sends them)"
                                           : "log in as " + addressOf(*me) + " and sync first";
  fail("this folder holds " + std::to_string(unsent) + (unsent == 1 ? " edit" : " edits") + " of " +
       addressOf(*me) + " not sent yet, which another account would drop: " + how +
       ", or give --yes to drop them");
}

// The engine carries the unregistered user's data into the account and makes the starter
// lists for a new account, as the product does.
void keepUnregisteredData() {
  auto& api = FHAPI::shared();
  api.setWantsToMigrateOfflineData(true);
  api.setCreatesPrePopulatedLists(true);
}

// After the login: the first sync, then what the command tells.
int finishLogin(CommandRun& run, const char* verb) {
  const std::string who = addressOf(*run.session->me());
  if (!run.out.json()) run.out.line(std::string(verb) + " " + who);
  SyncReport report;
  try {
    report = runSyncRun(run, kFirstSync);
  } catch (const CommandError& error) {
    // The session stays: a later quillo sync brings the lists.
    fail(std::string(verb) + " " + who + ", but " + error.what());
  }
  if (run.out.json()) {
    run.out.document(boost::json::object{
        {"user", userJSON(*run.session->me())},
        {"synced", boost::json::object{{"slices", report.slices},
                                       {"records_applied", report.recordsApplied}}}});
  } else {
    run.out.line(syncReportText(kFirstSync, report) + " (the account's lists are here)");
  }
  return kExitOK;
}

// The engine's watch of the service's host while it lives: the logout sends the unsent edits
// only when the engine knows the service can be reached, so the first check is waited for.
class ConnectionWatch {
 public:
  ConnectionWatch() {
    auto& center = FHNotificationCenter::defaultCenter();
    token_ = center.addObserver(FHAPINotificationConnectionStatusChanged, nullptr,
                                [known = known_](const FHNotification&) { *known = true; });
    FHAPI::shared().setMonitorsReachability(true);
    // A check is bounded by its own time-outs (name and connection) well below this.
    FHRunLoop::runUntil([known = known_] { return *known; }, kFirstCheckBoundSeconds);
  }
  ~ConnectionWatch() {
    FHAPI::shared().setMonitorsReachability(false);
    FHNotificationCenter::defaultCenter().removeObserver(token_);
  }
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

 private:
  static constexpr double kFirstCheckBoundSeconds = 15;
  std::shared_ptr<bool> known_ = std::make_shared<bool>(false);
  FHNotificationCenter::Token token_ = 0;
};

std::function<void(const std::shared_ptr<FHUser>&)> loggedIn(
    const std::shared_ptr<FacadeOutcome>& outcome) {
  return [success = outcome->successBlock()](const std::shared_ptr<FHUser>&) { success(); };
}

}  // namespace

int runSignup(CommandRun& run) {
  const std::string& email = run.invocation.arguments[0];
  const std::string& name = run.invocation.arguments[1];
  refuseToDropUnsentEdits(run, email);
  auto outcome = FacadeOutcome::make();
  {
    PasswordSource passwords(run.invocation.has("--password-stdin"));
    const Secret password = passwords.read("Password for " + email + ": ");
    // From standard input the one line stands for both.
    const Secret again =
        run.invocation.has("--password-stdin") ? Secret() : passwords.read("The password again: ");
    keepUnregisteredData();
    FHAPI::shared().signupWithEmail(email, password.text(),
                                    again.empty() ? password.text() : again.text(), name,
                                    loggedIn(outcome), outcome->failureBlock());
  }
  awaitOutcome(outcome, "the sign-up");
  return finishLogin(run, "signed up as");
}

int runLogin(CommandRun& run) {
  const std::string& email = run.invocation.arguments[0];
  refuseToDropUnsentEdits(run, email);
  auto outcome = FacadeOutcome::make();
  {
    PasswordSource passwords(run.invocation.has("--password-stdin"));
    const Secret password = passwords.read("Password for " + email + ": ");
    keepUnregisteredData();
    FHAPI::shared().loginWithEmail(email, password.text(), loggedIn(outcome),
                                   outcome->failureBlock());
  }
  awaitOutcome(outcome, "the login");
  return finishLogin(run, "logged in as");
}

int runLogout(CommandRun& run) {
  auto me = run.session->me();
  if (!me->isRegistered())
    fail("there is no account to log out of: this folder's user is unregistered");
  const std::string who = addressOf(*me);
  auto outcome = FacadeOutcome::make();
  {
    ConnectionWatch watch;
    EngineWait wait;
    FHAPI::shared().logoutWithSuccessBlock(outcome->successBlock(), outcome->failureBlock());
    if (!wait.until([&] { return outcome->answered; }))
      fail("the logout did not end: the service did not answer");
  }
  if (!outcome->succeeded) {
    // Retry on the sheet (or --no, or no terminal to ask on) keeps the session and its edits.
    fail(outcome->error ? outcome->error->localizedDescription()
                        : std::string("you stayed logged in; your changes are kept"));
  }
  if (run.out.json())
    run.out.document(boost::json::object{{"logged_out", who}});
  else
    run.out.line("logged out of " + who +
                 "; this folder starts again as an unregistered user with the starter lists");
  return kExitOK;
}

int runDeleteAccount(CommandRun& run) {
  requireAccount(*run.session, "deleting an account");
  const std::string who = addressOf(*run.session->me());
  auto outcome = FacadeOutcome::make();
  {
    PasswordSource passwords(run.invocation.has("--password-stdin"));
    const Secret password = passwords.read("Password of " + who + " (its account is deleted): ");
    FHAPI::shared().deleteAccountWithPassword(password.text(), outcome->successBlock(),
                                              outcome->failureBlock());
  }
  awaitOutcome(outcome, "deleting the account");
  if (run.out.json())
    run.out.document(boost::json::object{{"deleted_account", who}});
  else
    run.out.line("deleted the account " + who + " with its lists and tasks on the service");
  return kExitOK;
}

int runForgotPassword(CommandRun& run) {
  const std::string& email = run.invocation.arguments[0];
  auto outcome = FacadeOutcome::make();
  FHAPI::shared().forgotPasswordWithEmail(email, outcome->successBlock(), outcome->failureBlock());
  awaitOutcome(outcome, "asking for a new password");
  if (run.out.json())
    run.out.document(boost::json::object{{"reset_mail_sent_to", email}});
  else
    run.out.line("a mail with a link to set a new password goes to " + email);
  return kExitOK;
}

}  // namespace quillo
