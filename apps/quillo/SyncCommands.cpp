// quillo sync and quillo push: the folder's account with the service.
//
// A command starts one run of the engine (a full sync, or a push of the local edits only) and
// drives the main thread's loop until the run has ended (SyncRun.h; SyncProgress.h tells what
// it shows meanwhile).
#include <boost/json/object.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "Dates.h"
#include "SyncRun.h"
#include "fhapi/FHAPI.h"

namespace quillo {

namespace {

void report(CommandRun& run, const RunKind& kind, const SyncReport& progress) {
  auto& api = FHAPI::shared();
  const size_t unsynced = api.unsyncedObjectsCount();
  if (run.out.json()) {
    auto last = api.lastSyncTimestamp();
    run.out.document(boost::json::object{
        {"type", kind.name},
        {"operations", progress.operations},
        {"slices", progress.slices},
        {"records_applied", progress.recordsApplied},
        {"unsynced_tasks", unsynced},
        {"last_sync", last ? boost::json::value(instantText(*last)) : nullptr}});
    return;
  }
  if (progress.operations == 0) {
    run.out.line(std::string("nothing to ") + kind.name);
    return;
  }
  std::string text = syncReportText(kind, progress);
  if (unsynced > 0) text += ", " + plural(unsynced, "task", "tasks") + " still unsynced";
  run.out.line(text);
}

int runSyncOfKind(CommandRun& run, const RunKind& kind) {
  report(run, kind, runSyncRun(run, kind));
  return kExitOK;
}

}  // namespace

int runSync(CommandRun& run) {
  return runSyncOfKind(run, {FHSyncTypeFull, "sync", "synced"});
}

int runPush(CommandRun& run) {
  return runSyncOfKind(run, {FHSyncTypePush, "push", "pushed"});
}

}  // namespace quillo
