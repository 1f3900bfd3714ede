// quillo status: who the user is, where the data lives, what it holds, the last sync.
#include <boost/json/object.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "Dates.h"
#include "Session.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHPredicate.h"

namespace quillo {

namespace {

size_t countOf(Session& session, const char* entity, const char* format) {
  auto request = FHFetchRequest::fetchRequestWithEntityName(entity);
  request.predicate = FHPredicate::predicateWithFormat(format);
  auto count = session.context().countForFetchRequest(request);
  if (!count) fail(std::string("the store could not count its ") + entity + " records");
  return *count;
}

std::string userText(const FHUser& user) {
  if (!user.isRegistered()) return "unregistered (kept on this computer only)";
  std::string text = user.name().value_or("");
  if (auto email = user.email()) text += (text.empty() ? "" : " ") + ("<" + *email + ">");
  return text;
}

}  // namespace

int runStatus(CommandRun& run) {
  auto& api = FHAPI::shared();
  auto me = run.session->me();
  Session& session = *run.session;
  const size_t lists = countOf(session, "TaskList", "deletedAt == NULL");
  const size_t open = countOf(session, "Task", "completedAt == NULL AND deletedAt == NULL");
  const size_t done = countOf(session, "Task", "completedAt != NULL AND deletedAt == NULL");
  const size_t reminders = countOf(session, "Reminder", "deletedAt == NULL");
  auto store = FHCoreDataContext::persistentStoreURL();
  auto lastSync = FHAppConfig::lastSuccessfulSyncDate();

  if (run.out.json()) {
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
        {"last_sync", lastSync ? boost::json::value(instantText(*lastSync)) : nullptr},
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
  table.addRow(
      {{"last sync"}, {lastSync ? lastSync->relativeTimestampFromUTCWithStyle(0) : "never"}});
  table.print(run.out);
  return kExitOK;
}

}  // namespace quillo
