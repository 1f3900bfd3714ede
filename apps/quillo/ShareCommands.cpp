// quillo share, shares, accept and unshare: lists shared with other accounts.
//
// The shares the store holds are the ones this account sent and the invitations it received;
// invitations arrive with a sync. A list the service has not seen yet is synced first, since
// only the service's lists can be shared.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "AccountSupport.h"
#include "CommandError.h"
#include "Commands.h"
#include "RateLimit.h"
#include "RecordViews.h"
#include "Session.h"
#include "ShortIDs.h"
#include "SyncRun.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

namespace quillo {

namespace {

// Sharing needs the full sync kind: makeKnownToService hands this to runSyncRun, which chooses
// between push and sync by its type.
const RunKind kSync{FHSyncTypeFull, "sync", "synced"};

// The list a share is of, when it is here (an invitation's list arrives once it is accepted).
std::shared_ptr<FHTaskList> sharedList(Session& session, const FHShare& share) {
  // The id is tested before the predicate below dereferences it. A share without one, or of
  // anything but a "List", gives null, which callers show as a list that is not here.
  if (!share.resourceID() || share.resourceType() != "List") return nullptr;
  // A list marked deleted does not match either, so callers get null for it too.
  auto lists = FHTaskList::fetchEntitiesWithPredicate(
      FHPredicate::predicateWithFormat("remoteID == %@ AND deletedAt == NULL",
                                       {FHValue(*share.resourceID())}),
      {}, &session.context());
  return lists.empty() ? nullptr : lists.front();
}

// Prefers the share address to the name. A missing user, or one with neither, gives "", so the
// result always fits a table cell or a JSON string.
std::string personText(const std::shared_ptr<FHUser>& user) {
  if (!user) return "";
  if (auto address = user->shareEmail()) return *address;
  return user->name().value_or("");
}

const char* stateOf(const FHShare& share) {
  return share.acceptedAt() ? "accepted" : "waiting";
}

// Both list fields are null together, from a single lookup. "recipient" is a string even when
// nobody is known, and runUnshare relies on that when it reads it back with as_string().
boost::json::object shareJSON(Session& session, const FHShare& share) {
  auto list = sharedList(session, share);
  return {{"id", shortID(share)},
          {"list", list ? boost::json::value(listID(*list)) : nullptr},
          {"list_title", list ? boost::json::value(listTitle(*list)) : nullptr},
          {"sender", personText(share.owner())},
          {"recipient", personText(share.recipient())},
          {"mine", share.isMyShare()},
          {"state", stateOf(share)}};
}

std::string listText(Session& session, const FHShare& share) {
  auto list = sharedList(session, share);
  if (!list) return "(arrives when accepted)";
  return listID(*list) + " " + listTitle(*list);
}

// Oldest shares first. A null `of` means every share not marked deleted; otherwise the result is
// narrowed in memory, keeping that order.
std::vector<std::shared_ptr<FHShare>> liveShares(Session& session,
                                                 const std::shared_ptr<FHTaskList>& of) {
  auto shares = FHShare::fetchEntitiesWithPredicate(
      FHPredicate::predicateWithFormat("deletedAt == NULL"),
      {FHSortDescriptor::sortDescriptorWithKey("createdAt", true)}, &session.context());
  if (!of) return shares;
  std::vector<std::shared_ptr<FHShare>> out;
  // The remoteID test comes first because two absent ids compare equal: without it, a list the
  // service has not seen would match every share that has no resourceID.
  for (auto& share : shares)
    if (of->remoteID() && share->resourceID() == of->remoteID()) out.push_back(share);
  return out;
}

void printShares(CommandRun& run, const std::vector<std::shared_ptr<FHShare>>& shares) {
  Session& session = *run.session;
  if (shares.empty()) {
    run.out.line("no shares");
    return;
  }
  Table table({{"ID"}, {"LIST"}, {"FROM", false, false}, {"RECIPIENT"}, {"STATE"}});
  // FROM stays empty for shares this account sent, so a name there marks an invitation received.
  for (const auto& share : shares)
    table.addRow({{shortID(*share), Style::Cyan},
                  {listText(session, *share)},
                  {share->isMyShare() ? "" : personText(share->owner())},
                  {personText(share->recipient())},
                  {stateOf(*share), share->acceptedAt() ? Style::Green : Style::Yellow}});
  table.print(run.out);
}

// The list as the service knows it: synced first when it has not been there yet.
bool makeKnownToService(CommandRun& run, FHTaskList& list) {
  // False tells runShare that no sync was needed, which it passes on to the user.
  if (list.remoteID()) return false;
  runSyncRun(run, kSync);
  // A run can end well without this list having got its id, so the id is read again; past this
  // check the list can be shared.
  if (!list.remoteID())
    fail("the list " + listID(list) + " did not reach the service; quillo sync tells why");
  return true;
}

}  // namespace

// The account and the list are checked before anything is sent, and the list gets its remoteID
// before shareResource is called with it.
int runShare(CommandRun& run) {
  Session& session = *run.session;
  requireAccount(session, "sharing");
  auto list = session.list(run.invocation.arguments[0]);
  const std::string& email = run.invocation.arguments[1];
  const bool syncedFirst = makeKnownToService(run, *list);
  auto outcome = FacadeOutcome::make();
  // The callback co-owns this slot, so an answer that comes after this function was left still
  // writes to live memory. A local captured by reference would not allow that.
  auto holder = std::make_shared<std::shared_ptr<FHShare>>();
  FHAPI::shared().shareResource(
      list, email,
      [holder, success = outcome->successBlock()](const std::shared_ptr<FHShare>& share) {
        *holder = share;
        // Called after the slot is filled, so whoever sees the outcome answered also finds the
        // share.
        success();
      },
      outcome->failureBlock());
  awaitOutcome(outcome, "sharing the list");
  auto made = *holder;
  // A success may still carry a null share, and everything below dereferences it.
  if (!made) fail("the service answered without the share");
  if (run.out.json()) {
    auto shown = shareJSON(session, *made);
    shown["synced_first"] = syncedFirst;
    run.out.document(shown);
  } else {
    if (syncedFirst)
      run.out.line("synced first: the service had not seen " + listID(*list) + " yet");
    run.out.line("shared " + listID(*list) + " " + listTitle(*list) + " with " + email + ": " +
                 shortID(*made) + " (waiting for them to accept)");
  }
  return kExitOK;
}

// Reads the store and contacts nobody, so it asks for no account. With no shares, JSON output is
// an empty array and text output says "no shares".
int runShares(CommandRun& run) {
  Session& session = *run.session;
  std::shared_ptr<FHTaskList> of;
  if (!run.invocation.arguments.empty()) of = session.list(run.invocation.arguments[0]);
  auto shares = liveShares(session, of);
  if (run.out.json()) {
    boost::json::array out;
    for (const auto& share : shares) out.push_back(shareJSON(session, *share));
    run.out.document(out);
  } else {
    printShares(run, shares);
  }
  return kExitOK;
}

int runAccept(CommandRun& run) {
  Session& session = *run.session;
  requireAccount(session, "accepting a share");
  auto share = session.share(run.invocation.arguments[0]);
  const std::string id = shortID(*share);
  // Refused before any request is made, since only the invited side can accept.
  if (share->isMyShare()) fail(id + " is an invitation you sent: the person invited accepts it");
  auto outcome = FacadeOutcome::make();
  {
    // The success comes after the sync that brings the list.
    RateLimitKept rateLimit;
    // The braces end rateLimit's life right after the wait, before any output, and also when the
    // wait throws.
    FHAPI::shared().acceptShare(share, outcome->successBlock(), outcome->failureBlock());
    awaitOutcome(outcome, "accepting the share");
  }
  if (run.out.json()) {
    run.out.document(shareJSON(session, *share));
  } else {
    // The list is looked up after the wait, so one that the sync has just brought is shown by id
    // and title.
    run.out.line("accepted " + id + ": " + listText(session, *share));
  }
  return kExitOK;
}

int runUnshare(CommandRun& run) {
  Session& session = *run.session;
  requireAccount(session, "ending a share");
  auto share = session.share(run.invocation.arguments[0]);
  // Taken before the request, while the share and its list can still be read; the output below
  // uses these copies and not the record.
  auto shown = shareJSON(session, *share);
  const std::string id = shortID(*share);
  auto outcome = FacadeOutcome::make();
  FHAPI::shared().deleteShare(share, outcome->successBlock(), outcome->failureBlock());
  awaitOutcome(outcome, "ending the share");
  if (run.out.json()) {
    // The copy still holds "accepted" or "waiting" from before the request, so the state is
    // replaced.
    shown["state"] = "deleted";
    run.out.document(shown);
  } else {
    run.out.line("unshared " + id + " (" + std::string(shown.at("recipient").as_string()) + ")");
  }
  return kExitOK;
}

}  // namespace quillo
