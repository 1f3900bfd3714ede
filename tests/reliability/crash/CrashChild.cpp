// reliability_crash_child: a device's work that the crash tests end at a chosen moment.
//
//   reliability_crash_child --data-dir DIR [--stop-at N [--power-cut-image DIR --cut-seed S
//                           --tear 0|1 --sector BYTES]] COMMAND
//   COMMAND: save-edits TAG COUNT PER_SAVE   new tasks "TAG i" in saves of PER_SAVE each; each
//                                            save but the first stars the tasks of the last one
//            sync                            quillo's own sync
//            logout                          quillo's own logout (it sends the unsent edits)
//            plain-rows SYNCHRONOUS COUNT    COUNT rows, one transaction each, in DIR/plain.sqlite
//                                            (WAL, PRAGMA synchronous=SYNCHRONOUS): the check
//                                            that a cut loses what SQLite never synced
//            files-then-rows                 first, in DIR/beside, "replaced" and "moved" replaced
//            the
//                                            engine's way (with and without the folder's sync),
//                                            "removed" removed without it, "in-place" rewritten
//                                            without a sync; then plain-rows FULL 40
//
// Before anything opens the store, the SQLite shim of PowerCutVFS.h becomes the default VFS;
// at its N-th write, truncation or sync the process is killed, or cuts its power and leaves the
// image of DIR in the image folder. On standard output, written at once and unbuffered:
//   saved TAG FIRST LAST   after each save that the store reported done
//   operations N           at the end of a run that was not stopped
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "CommandError.h"
#include "DataFolder.h"
#include "HostSetup.h"
#include "PowerCutVFS.h"
#include "Program.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

namespace {

struct Arguments {
  std::string dataDir;
  crash::StopPlan plan;
  std::vector<std::string> command;
};

void report(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

Arguments readArguments(int argc, char** argv) {
  Arguments a;
  crash::PowerCut cut;
  bool cutting = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--data-dir" && hasValue) {
      a.dataDir = argv[++i];
    } else if (word == "--stop-at" && hasValue) {
      a.plan.atOperation = std::strtoull(argv[++i], nullptr, 10);
    } else if (word == "--power-cut-image" && hasValue) {
      cut.imageFolder = argv[++i];
      cutting = true;
    } else if (word == "--cut-seed" && hasValue) {
      cut.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (word == "--tear" && hasValue) {
      cut.tear = std::string(argv[++i]) == "1";
    } else if (word == "--sector" && hasValue) {
      cut.sectorSize = std::atoi(argv[++i]);
    } else {
      a.command.push_back(word);
    }
  }
  if (a.dataDir.empty() || a.command.empty()) quillo::failUsage("see the head of CrashChild.cpp");
  if (cutting) {
    cut.dataFolder = std::filesystem::absolute(a.dataDir);
    a.plan.powerCut = cut;
  }
  return a;
}

FHManagedObjectContext& store() {
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) quillo::fail("the store could not be opened");
  return *moc;
}

// New tasks in the inbox, placed as quillo places them, saved PER_SAVE at a time; each save
// also stars the tasks of the save before it, so saves change stored records as well.
void saveEdits(const std::string& tag, int count, int perSave) {
  auto& moc = store();
  auto me = FHUser::meUserInManagedObjectContext(&moc);
  auto inbox = FHTaskList::sharedInbox();
  std::vector<std::shared_ptr<FHTask>> previous;
  for (int first = 0; first < count; first += perSave) {
    const int last = std::min(count, first + perSave) - 1;
    std::vector<std::shared_ptr<FHTask>> added;
    for (int i = first; i <= last; ++i) {
      auto task = FHTask::insertInManagedObjectContext(&moc);
      if (!task) quillo::fail("the store could not make a task");
      task->setTitle(tag + " " + std::to_string(i));
      task->setOwner(me);
      added.push_back(std::move(task));
    }
    if (inbox) inbox->moveChildren(added, FHManagedObject::kFHOrderablePseudoChildBottom);
    for (auto& task : previous) task->setImportant(true);
    previous = added;
    if (auto error = moc.save()) quillo::fail("a save failed: " + error->localizedDescription);
    report("saved " + tag + " " + std::to_string(first) + " " + std::to_string(last));
  }
}

// Rows "plain i", each in a transaction of its own, without the engine.
int plainRows(const std::string& folder, const std::string& synchronous, int count) {
  sqlite3* db = nullptr;
  const std::string file = folder + "/plain.sqlite";
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) quillo::fail("cannot open " + file);
  const std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + synchronous +
                            "; CREATE TABLE IF NOT EXISTS rows(title TEXT)";
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    quillo::fail(sqlite3_errmsg(db));
  for (int i = 0; i < count; ++i) {
    const std::string insert = "INSERT INTO rows VALUES('plain " + std::to_string(i) + "')";
    if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      quillo::fail(sqlite3_errmsg(db));
    report("saved plain " + std::to_string(i) + " " + std::to_string(i));
  }
  sqlite3_close(db);
  return 0;
}

int withStore(const Arguments& a) {
  quillo::selectDataFolder(a.dataDir);
  quillo::setUpHost(quillo::GlobalOptions{});
  auto lock = quillo::DataFolderLock::acquire(quillo::applicationFolder(), 30);
  const auto& c = a.command;
  if (c[0] != "save-edits" || c.size() != 4) quillo::failUsage("save-edits TAG COUNT PER_SAVE");
  saveEdits(c[1], std::atoi(c[2].c_str()), std::max(1, std::atoi(c[3].c_str())));
  quillo::finishHost();
  return 0;
}

void writeWhole(const std::string& path, const std::string& content, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    quillo::fail("cannot write " + path);
  if (sync) ::fsync(fd);
  ::close(fd);
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
}

// The four ways a file beside the store changes, for the check of what a cut keeps of them.
void changeFiles(const std::string& folder) {
  writeWhole(folder + "/.replaced.tmp", "new", true);
  ::rename((folder + "/.replaced.tmp").c_str(), (folder + "/replaced").c_str());
  syncFolder(folder);
  writeWhole(folder + "/.moved.tmp", "new", true);
  ::rename((folder + "/.moved.tmp").c_str(), (folder + "/moved").c_str());
  ::unlink((folder + "/removed").c_str());
  writeWhole(folder + "/in-place", "new", false);
}

int run(const Arguments& a) {
  const std::string& verb = a.command[0];
  if (verb == "sync" || verb == "logout")
    return quillo::runProgram({"--data-dir", a.dataDir, verb});
  if (verb == "files-then-rows") {
    changeFiles(a.dataDir + "/beside");  // a folder of their own: SQLite syncs the store's
    return plainRows(a.dataDir, "FULL", 40);
  }
  if (verb == "plain-rows" && a.command.size() == 3)
    return plainRows(a.dataDir, a.command[1], std::atoi(a.command[2].c_str()));
  return withStore(a);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Arguments a = readArguments(argc, argv);
    crash::installShim(a.plan);
    int code = run(a);
    report("operations " + std::to_string(crash::operationsCounted()));
    return code;
  } catch (const quillo::CommandError& error) {
    std::fprintf(stderr, "reliability_crash_child: %s\n", error.what());
    return error.exitCode();
  }
}
