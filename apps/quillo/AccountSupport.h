// What the account commands share: the answer of a facade operation and waiting for it, the
// refusal without an account, and the service's errors as messages.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fhapi/FHAPI.h"
#include "fhapi/FHError.h"

namespace quillo {

class Session;

// How a facade operation answered its caller (once).
struct FacadeOutcome : std::enable_shared_from_this<FacadeOutcome> {
  bool answered = false;
  bool succeeded = false;
  std::optional<FHError> error;

  // Blocks for the operation that fill this outcome in; they keep it alive.
  static std::shared_ptr<FacadeOutcome> make() { return std::make_shared<FacadeOutcome>(); }
  std::function<void()> successBlock();
  FHAPI::ErrorBlock failureBlock();
};

// Drives the main loop until the operation has answered and the engine has settled. Throws
// CommandError (exit 1) when it failed: "<what> failed: <the error's text>", or a pointer to
// the engine's message above when a sheet already told the user.
void awaitOutcome(const std::shared_ptr<FacadeOutcome>& outcome, const std::string& what);

// The me-user must have an account, and a session with the service; `what` ("a sync",
// "sharing") needs them. CommandError (exit 1) otherwise.
void requireAccount(Session& session, const std::string& what);

// Lists, tasks and reminders here with edits the service has not heard of (deletions too).
size_t unsyncedRecordCount(Session& session);

}  // namespace quillo
