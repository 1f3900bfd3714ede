// quillo lists, list add, list rename, list delete: the user's lists.
#include <boost/json/array.hpp>

#include "CommandError.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "RecordViews.h"
#include "Session.h"
#include "ShortIDs.h"

namespace quillo {

namespace {

// Add and rename both end here and differ only in the verb. With --json the verb is dropped and
// the list's object is the whole answer.
void reportList(CommandRun& run, const std::string& verb, const FHTaskList& list) {
  if (run.out.json())
    run.out.document(listJSON(list));
  else
    printDone(run.out, verb, listID(list), listTitle(list));
}

}  // namespace

int runLists(CommandRun& run) {
  // The inbox is put in by hand ahead of the user's lists, so it heads both the JSON array and the
  // table.
  Lists lists{FHTaskList::sharedInbox()};
  for (auto& list : run.session->me()->orderableChildrenInSortedOrder()) lists.push_back(list);
  if (run.out.json()) {
    boost::json::array out;
    for (const auto& list : lists) out.push_back(listJSON(*list));
    run.out.document(out);
  } else {
    printLists(run.out, lists);
  }
  return kExitOK;
}

int runListAdd(CommandRun& run) {
  // The title is checked before the record is made, so a refused one leaves no half-made list in
  // the context.
  const std::string title = requireTitle(run.invocation.arguments[0]);
  Session& session = *run.session;
  auto me = session.me();
  auto list = FHTaskList::insertInManagedObjectContext(&session.context());
  if (!list) fail("the store could not make a list");
  list->setTitle(title);
  list->setOwner(me);
  me->moveChildToBottom(list);
  // Saving comes before the report: a failed save throws out of the command, so "added" is printed
  // only for a list that reached the store.
  session.save();
  reportList(run, "added", *list);
  return kExitOK;
}

int runListRename(CommandRun& run) {
  const std::string title = requireTitle(run.invocation.arguments[1]);
  // Session::list() refuses the word "inbox", so the inbox can be neither renamed nor deleted
  // through these commands.
  auto list = run.session->list(run.invocation.arguments[0]);
  requireOwnList(*list, "rename");
  list->setTitle(title);
  run.session->save();
  reportList(run, "renamed", *list);
  return kExitOK;
}

int runListDelete(CommandRun& run) {
  auto list = run.session->list(run.invocation.arguments[0]);
  // Taken before the delete: a list the service never saw leaves the store at once.
  auto shown = listJSON(*list);
  const std::string id = listID(*list);
  const std::string title = listTitle(*list);
  list->softDelete();
  run.session->save();
  printDeleted(run.out, std::move(shown), id, title);
  return kExitOK;
}

}  // namespace quillo
