/*
 * Turns the engine's callbacks into something a command can wait for. A command starts an
 * operation with the two blocks of a `FacadeOutcome`, then `awaitOutcome` waits for the answer and
 * turns a failure into an error that ends the command. The rest checks for an account and counts
 * unsent edits.
 */
#include "AccountSupport.h"

#include "CommandError.h"
#include "EngineWait.h"
#include "Session.h"
#include "fhapi/FHFetchRequest.h"
#include "fhapi/FHFetchRequestFactory.h"
#include "fhapi/FHUser.h"

namespace quillo {

std::function<void()> FacadeOutcome::successBlock() {
  return [self = shared_from_this()] {
    self->answered = true;
    self->succeeded = true;
  };
}

FHAPI::ErrorBlock FacadeOutcome::failureBlock() {
  return [self = shared_from_this()](const std::optional<FHError>& error) {
    self->answered = true;
    self->error = error;
  };
}

void awaitOutcome(const std::shared_ptr<FacadeOutcome>& outcome, const std::string& what) {
  EngineWait wait;
  if (!wait.until([&] { return outcome->answered; }))
    fail(what + " did not end: the service did not answer");
  if (outcome->succeeded) return;
  if (outcome->error) fail(what + " failed: " + outcome->error->localizedDescription());
  fail(what + " failed (the message above says why)");
}

void requireAccount(Session& session, const std::string& what) {
  auto me = session.me();
  // Checked before the login state, so an unregistered user hears about the missing account
  // instead of being told to log in.
  if (!me->isRegistered())
    fail(what +
         " needs an account, and this folder's user has none: it is unregistered, and its "
         "lists and tasks stay on this computer");
  if (!me->isLoggedIn())
    fail("the account of this folder is logged out: it needs to log in again before " + what);
}

size_t unsyncedRecordCount(Session& session) {
  size_t count = FHAPI::shared().unsyncedObjectsCount();
  for (const char* entity : {"TaskList", "Reminder"}) {
    auto request = FHFetchRequest::fetchRequestWithEntityName(entity);
    request.predicate = FHFetchRequestFactory::shared().unsyncedDatabaseObjectsPredicate();
    auto found = session.context().countForFetchRequest(request);
    // A failed count must not pass for zero, since callers take zero to mean that nothing would be
    // lost.
    if (!found) fail(std::string("the store could not count its ") + entity + " records");
    count += *found;
  }
  return count;
}

}  // namespace quillo
