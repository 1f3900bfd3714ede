// quillo import-legacy: the lists and tasks of the previous Quillo's database, brought into
// this folder's store once.
//
// The engine decides whether the import is still due (an import it has done, or found
// unnecessary, is not done again) and opens the file read-only; this command picks the file,
// shows the rows read on a terminal and tells what came of it. What is imported is ordinary
// local data of the folder's user: an account's next sync sends it.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/json/object.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "Session.h"
#include "SyncProgress.h"
#include "fhapi/FHAPI.h"

namespace quillo {

namespace {

using Status = FHAPI::FHLegacyImportStatus;

constexpr const char* kFromOption = "--from";

// What a run came to, as a script reads it. (What cannot be imported is refused before:
// failOn.)
const char* statusName(Status status, bool fileExists) {
  if (!fileExists) return "no_file";
  if (status == Status::Imported) return "imported";
  if (status == Status::LoggedInBefore) return "logged_in_before";
  return "imported_before";
}

bool isRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool existsAt(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Whether the file begins as every SQLite database file does. Read here, before the engine
// sees the file: the engine counts a file it cannot read as the one import done, so a wrong
// --from would use up the import for good.
bool hasDatabaseHeader(const std::string& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
  char start[sizeof kHeader] = {};
  std::ifstream file(path, std::ios::binary);
  return file.read(start, sizeof start) && std::memcmp(start, kHeader, sizeof kHeader) == 0;
}

[[noreturn]] void failNotADatabase(const std::string& path) {
  fail(path + " is not a database of the previous Quillo; nothing was imported");
}

// Refuses what is there but cannot be the previous Quillo's database: a folder or a pipe is
// nothing SQLite should be handed.
void requireDatabaseOrNothing(const std::string& path) {
  if (!existsAt(path)) return;
  if (!isRegularFile(path)) fail(path + " is not a file, so no database of the previous Quillo");
  if (!hasDatabaseHeader(path)) failNotADatabase(path);
}

std::string importedText(const FHAPI::FHLegacyImportOutcome& outcome, const std::string& path,
                         const FHUser& me) {
  std::string text = "imported " + plural(outcome.lists, "list", "lists") + " and " +
                     plural(outcome.tasks, "task", "tasks") + " from " + path;
  if (me.isRegistered() && me.isLoggedIn())
    text += "; the next quillo sync sends them to the account";
  return text;
}

// The line for people when nothing was imported, and nothing went wrong.
std::string nothingImportedText(Status status, bool fileExists, const std::string& path) {
  if (!fileExists) return "nothing to import: there is no " + path;
  if (status == Status::LoggedInBefore)
    return "nothing imported from " + path +
           ": the previous Quillo was logged in to an account, whose lists and tasks arrive "
           "with a sync of that account";
  return "nothing imported from " + path +
         ": the import of the previous Quillo's data was done here before";
}

void failOn(Status status, const std::string& path) {
  if (status == Status::Unreadable) failNotADatabase(path);
  if (status == Status::NoContext)
    throw CommandError("the store could not be opened; nothing was imported", kExitStore);
  if (status == Status::StoreRefused)
    throw CommandError(
        "the store refused the imported records (is the disk full?); nothing was "
        "imported, and the next import-legacy tries again",
        kExitStore);
}

// Runs the engine's import with the rows read shown on a terminal.
FHAPI::FHLegacyImportOutcome importWithProgress(CommandRun& run, const std::string& path) {
  ProgressLine line(!run.out.json() && isatty(STDOUT_FILENO), std::nullopt);
  // Before the first rows the engine reads the whole file once, to know whether it was
  // imported before.
  line.showText("importing: reading " + path);
  auto outcome = FHAPI::shared().migrateQuilloDatabaseAtPath(path, [&line](size_t rowsRead) {
    line.showText("importing: " + plural(rowsRead, "row", "rows") + " read");
  });
  line.clear();
  return outcome;
}

}  // namespace

void checkImportLegacy(const Invocation& invocation) {
  if (!invocation.has(kFromOption)) return;
  const std::string path = invocation.value(kFromOption);
  if (path.empty()) failUsage(std::string(kFromOption) + " needs a file");
  if (!existsAt(path)) fail("there is no file " + path);
  requireDatabaseOrNothing(path);
}

int runImportLegacy(CommandRun& run) {
  const std::string path = run.invocation.has(kFromOption) ? run.invocation.value(kFromOption)
                                                           : FHAPI::pathToQuilloOneDatabase();
  if (path.empty()) fail("the user database names no home folder for this user: give --from FILE");
  requireDatabaseOrNothing(path);
  const bool fileExists = existsAt(path);
  FHAPI::FHLegacyImportOutcome outcome;
  if (fileExists) outcome = importWithProgress(run, path);
  failOn(outcome.status, path);
  // The engine saves what it imported; an edit it left unsaved goes now, or the store's
  // refusal is told.
  run.session->save();
  if (run.out.json()) {
    run.out.document(boost::json::object{{"status", statusName(outcome.status, fileExists)},
                                         {"lists", outcome.lists},
                                         {"tasks", outcome.tasks},
                                         {"file", path}});
  } else if (fileExists && outcome.status == Status::Imported) {
    run.out.line(importedText(outcome, path, *run.session->me()));
  } else {
    run.out.line(nothingImportedText(outcome.status, fileExists, path));
  }
  return kExitOK;
}

}  // namespace quillo
