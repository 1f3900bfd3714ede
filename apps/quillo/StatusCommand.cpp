// quillo status: who the user is, where the data lives, what it holds, the service, the last
// sync and what still waits to be sent.
#include <boost/json/object.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "Dates.h"
#include "ServerSetting.h"
#include "Session.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHSettings.h"

namespace quillo {

namespace {

// A missing count ends the command through fail(), which must not return because the next line
// dereferences the count. A result of 0 therefore means that the store answered and nothing
// matched.
size_t countOf(Session& session, const char* entity, FHPredicateRef predicate) {
  auto request = FHFetchRequest::fetchRequestWithEntityName(entity);
  request.predicate = std::move(predicate);
  auto count = session.context().countForFetchRequest(request);
  if (!count) fail(std::string("the store could not count its ") + entity + " records");
  return *count;
}

// Builds the predicate from its text form and hands it to the overload above, so a failed count is
// reported the same way for both.
size_t countOf(Session& session, const char* entity, const char* format) {
  return countOf(session, entity, FHPredicate::predicateWithFormat(format));
}

// The settings record holds edits still to be sent: a bucket of its change set with a key.
// (Its sync state alone does not tell: the record has no remote id of its own, and a run that
// finds no changed key leaves it unsynced with nothing to send.)
bool settingsUnsynced(const FHUser& me) {
  // A user without a settings record has nothing to send there. The sync state is the cheap first
  // test; the change set is only walked for a record marked unsynced.
  auto settings = me.settings();
  if (!settings || settings->syncState() != FHSyncStateUnsynced) return false;
  // A missing change set reads as one without buckets. A bucket holding just the marker key does
  // not count as an edit, while the marker plus one other key makes the answer true.
  for (const auto& bucket : settings->changeSet().value_or(FHChangeSet{}))
    for (const auto& entry : bucket)
      if (entry.first != kFHChangeBucketMarkerKey) return true;
  return false;
}

// Records besides tasks that wait to be sent (deletions included): one count query each.
size_t otherUnsyncedRecords(Session& session) {
  // Tasks are left out because runStatus() takes their number from the engine. The settings record
  // adds at most 1: two lists, three reminders and edited settings give 2 + 3 + 1 = 6.
  auto unsynced = FHFetchRequestFactory::shared().unsyncedDatabaseObjectsPredicate();
  return countOf(session, "TaskList", unsynced) + countOf(session, "Reminder", unsynced) +
         (settingsUnsynced(*session.me()) ? 1 : 0);
}

// The account is tested before the numbers, since without one the counts say nothing about what a
// sync would send. With an account, 1 and 0 give "1 task", and 0 and 2 give "0 tasks, 2 other
// records": the task part stays even at zero.
std::string unsyncedText(const FHUser& user, size_t tasks, size_t others) {
  if (!user.isRegistered()) return "everything (no account to sync with)";
  if (tasks + others == 0) return "nothing";
  std::string text = std::to_string(tasks) + (tasks == 1 ? " task" : " tasks");
  if (others > 0)
    text += ", " + std::to_string(others) + (others == 1 ? " other record" : " other records");
  return text;
}

// With both parts present the result is the name, a space and the email in angle brackets. Without
// a name the space is dropped, and a registered user with neither gets an empty text.
std::string userText(const FHUser& user) {
  if (!user.isRegistered()) return "unregistered (kept on this computer only)";
  std::string text = user.name().value_or("");
  if (auto email = user.email()) text += (text.empty() ? "" : " ") + ("<" + *email + ">");
  return text;
}

}  // namespace

// Counts and dates are gathered before the output form is chosen, so JSON and table report the
// same numbers and a failed count stops the command before it has printed half an answer.
int runStatus(CommandRun& run) {
  auto& api = FHAPI::shared();
  auto me = run.session->me();
  Session& session = *run.session;
  const size_t lists = countOf(session, "TaskList", "deletedAt == NULL");
  // The open and done predicates differ only in completedAt, so a task that is not deleted falls
  // into exactly one of the two counts. Deleted records still in the store are in neither.
  const size_t open = countOf(session, "Task", "completedAt == NULL AND deletedAt == NULL");
  const size_t done = countOf(session, "Task", "completedAt != NULL AND deletedAt == NULL");
  const size_t reminders = countOf(session, "Reminder", "deletedAt == NULL");
  auto store = FHCoreDataContext::persistentStoreURL();
  auto lastSync = FHAppConfig::lastSuccessfulSyncDate();
  const size_t unsyncedTasks = api.unsyncedObjectsCount();
  const size_t unsyncedOthers = otherUnsyncedRecords(session);
  auto server = serverSetting();

  if (run.out.json()) {
    // An absent name or email becomes a JSON null, not an empty string, so a reader of the
    // document can tell the two apart. The store, server and last sync below follow the same rule.
    boost::json::object user{{"name", me->name() ? boost::json::value(*me->name()) : nullptr},
                             {"email", me->email() ? boost::json::value(*me->email()) : nullptr},
                             {"registered", me->isRegistered()},
                             {"logged_in", me->isLoggedIn()}};
    run.out.document(boost::json::object{
        {"user", std::move(user)},
        {"store", store ? boost::json::value(store->string()) : nullptr},
        {"lists", lists},
        {"open_tasks", open},
        {"done_tasks", done},
        {"reminders", reminders},
        {"server", server ? boost::json::value(*server) : nullptr},
        {"last_sync", lastSync ? boost::json::value(instantText(*lastSync)) : nullptr},
        {"unsynced_tasks", unsyncedTasks},
        {"unsynced_other_records", unsyncedOthers},
        {"has_local_data", api.hasLocalDataFromUnregisteredUser()},
        {"shows_login", api.shouldShowLoginDialog()}});
    return kExitOK;
  }
  Table table({{"", false}, {"", false}});
  table.addRow({{"user"}, {userText(*me)}});
  table.addRow({{"registered"}, {me->isRegistered() ? "yes" : "no"}});
  table.addRow({{"store"}, {store ? store->string() : "(none)"}});
  table.addRow({{"lists"}, {std::to_string(lists)}});
  table.addRow({{"tasks"}, {std::to_string(open) + " open, " + std::to_string(done) + " done"}});
  table.addRow({{"reminders"}, {std::to_string(reminders)}});
  // The login row appears only for a registered user, since the others have no account to log in
  // to. The JSON document carries "logged_in" in both cases.
  if (me->isRegistered())
    table.addRow({{"logged in"}, {me->isLoggedIn() ? "yes" : "no (log in again to sync)"}});
  table.addRow({{"server"}, {server ? *server : "(the engine's default)"}});
  // The table gives the last sync as a relative time, whereas the JSON document has the instant
  // itself.
  table.addRow(
      {{"last sync"}, {lastSync ? lastSync->relativeTimestampFromUTCWithStyle(0) : "never"}});
  table.addRow({{"unsynced"}, {unsyncedText(*me, unsyncedTasks, unsyncedOthers)}});
  table.print(run.out);
  return kExitOK;
}

}  // namespace quillo
