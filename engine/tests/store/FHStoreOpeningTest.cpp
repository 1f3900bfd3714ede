// Opening the store as a launch does: a current store opens while another process holds the
// write lock; a lock, missing rights, a full disk or a newer model leave the file exactly as it
// is; a damaged file is moved aside, never deleted; a changed index is built on an old store.
//
// Launches run in a child process (store_opening_child), so each case gets a fresh engine and
// can run as another user or with a limit on file sizes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include "FHStoreTestSupport.h"

extern char** environ;

namespace {

// A running store_opening_child whose standard input and output are pipes of the test.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), FH_STORE_OPENING_CHILD);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, FH_STORE_OPENING_CHILD, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    closeInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line it writes; nullopt when it ends or is silent for `seconds`.
  std::optional<std::string> readLine(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        auto line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
        return std::nullopt;
      char buffer[4096];
      auto n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Ends a holder early: it lets go of its lock when its input closes.
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // The exit status (or -1).
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t done = waitpid(pid_, &status, 0);
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

// What a launch in a child process saw.
struct Launch {
  bool valid = false;
  long tasks = -1;
  bool markers = false;
  std::vector<std::string> reports;
  int status = -1;

  bool reported(const std::string& text) const {
    for (auto& r : reports)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
};

std::ostream& operator<<(std::ostream& out, const Launch& launch) {
  out << "valid=" << launch.valid << " tasks=" << launch.tasks << " status=" << launch.status;
  for (auto& r : launch.reports) out << "\n  " << r;
  return out;
}

std::optional<std::string> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file's contents in a form a failed comparison can print: its size and a hash.
std::string fingerprint(const std::optional<std::string>& bytes) {
  if (!bytes) return "(no file)";
  return std::to_string(bytes->size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(*bytes));
}

void writeBytes(const std::filesystem::path& path, size_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs SQL with plain SQLite, apart from the engine.
void exec(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

std::string query(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = sqlite3_column_text(stmt, 0);
        out += (out.empty() ? "" : "\n") + std::string(text ? (const char*)text : "");
      }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// What the store holds, read with plain SQLite: its metadata and its records' titles.
std::string content(const std::filesystem::path& path) {
  return query(path, "SELECT key || '=' || value FROM FH_METADATA ORDER BY key") + "\n" +
         query(path,
               "SELECT group_concat(title, '|') FROM (SELECT title FROM Resource ORDER BY Z_PK)");
}

class FHStoreOpeningTest : public FHStoreTest {
 public:
  // The cases' set-up functions use these too.
  using FHStoreTest::openStore;
  std::filesystem::path folder() {
    auto dir = root_ / "XDG_DATA_HOME" / "QuilloTest";
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::filesystem::path store() { return folder() / "FHModel.sqlite"; }

  // A store of the engine's model holding `tasks` tasks, as an earlier run left it: closed,
  // its log written into the file, so the file alone holds everything.
  void makeStore(int tasks) {
    folder();
    {
      auto earlier = openStore("XDG_DATA_HOME/QuilloTest/FHModel.sqlite");
      auto context = contextOn(earlier);
      for (int i = 0; i < tasks; ++i)
        FHTask::insertInManagedObjectContext(context.get())
            ->setTitle("task " + std::to_string(i) + std::string(40, '.'));
      ASSERT_FALSE(context->save());
    }
    settle();
  }
  void settle() { exec(store(), "PRAGMA wal_checkpoint(TRUNCATE)"); }
  // As an older model left it (the engine migrates such a store, which needs the write lock).
  void makeOlder() {
    exec(store(), "UPDATE FH_METADATA SET value = 'older' WHERE key = 'FHModelVersionHash'");
    settle();
  }

  // A plain SQLite reader on the store until the case ends.
  void keepReaderOpen() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store().c_str(), &db), SQLITE_OK);
    reader_.reset(db);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM FH_METADATA", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, CloseDatabase> reader_;

  void rememberMarkers() {
    FHAppConfig::setValue(FHValue(FHValue::Dictionary{{"me/tasks", FHValue("opaque")}}),
                          kFHAPIBatchLastOpaqueTimeStampsKey);
  }

  // The files that moving aside made (the main ones, not their logs).
  std::vector<std::filesystem::path> movedAside() {
    std::vector<std::filesystem::path> out;
    for (auto& entry : std::filesystem::directory_iterator(folder())) {
      auto name = entry.path().filename().string();
      if (name.rfind("FHModel.sqlite.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
          name.find("-shm") == std::string::npos && name.find("-journal") == std::string::npos)
        out.push_back(entry.path());
    }
    return out;
  }

  // Gives the test's whole folder to the unprivileged user a child runs as (when the tests
  // run as root, which no file mode stops).
  void handOverToNobody() {
    if (geteuid() != 0) return;
    ASSERT_EQ(chown(root_.c_str(), 65534, 65534), 0);
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_))
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }

  Launch launch(std::vector<std::string> options = {}) {
    options.insert(options.begin(), "open");
    Child child(options);
    Launch out;
    EXPECT_TRUE(child.started());
    while (auto line = child.readLine(60)) {
      auto eq = line->find('=');
      if (eq == std::string::npos) continue;
      auto key = line->substr(0, eq), value = line->substr(eq + 1);
      if (key == "valid") out.valid = value == "1";
      if (key == "tasks") out.tasks = std::stol(value);
      if (key == "markers") out.markers = value == "1";
      if (key == "report") out.reports.push_back(value);
    }
    out.status = child.wait();
    return out;
  }
};

TEST_F(FHStoreOpeningTest, ACurrentStoreOpensWhileAnotherProcessHoldsTheWriteLock) {
  makeStore(3);
  auto before = bytesOf(store());
  ASSERT_TRUE(before);
  Child holder({"hold", store().string(), "15"});
  ASSERT_EQ(holder.readLine(20), "locked");

  auto& engine = FHCoreDataContext::shared();
  ASSERT_TRUE(engine.isPersistentStoreValid()) << ::testing::PrintToString(reports());
  auto main = engine.managedObjectContext();
  ASSERT_TRUE(main);
  EXPECT_EQ(fetch(*main, "Task").size(), 3u);
  // The launch did not wait for the lock to end: the holder still has it.
  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(store().c_str(), &probe), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close(probe);

  holder.closeInput();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(fingerprint(bytesOf(store())), fingerprint(before));
  EXPECT_TRUE(movedAside().empty());
}

TEST_F(FHStoreOpeningTest, PassingFailuresLeaveTheFileAsItIs) {
  struct Case {
    const char* name;
    std::function<void(FHStoreOpeningTest&)> prepare;
    bool holdLock = false;
    bool asNobody = false;
    std::vector<std::string> options;
    const char* reason;
  };
  const Case cases[] = {
      {"a store written by a newer model",
       [](FHStoreOpeningTest& t) {
         t.makeStore(3);
         exec(t.store(),
              "UPDATE FH_METADATA SET value = 99 WHERE key = 'FHModelVersion';"
              "UPDATE FH_METADATA SET value = 'newer' WHERE key = 'FHModelVersionHash'");
         t.settle();
       },
       false,
       false,
       {},
       "newer"},
      {"a migration while another process holds the write lock",
       [](FHStoreOpeningTest& t) {
         t.makeStore(3);
         t.makeOlder();
       },
       true,
       false,
       {},
       "another process holds it"},
      {"a migration on a full disk",
       [](FHStoreOpeningTest& t) {
         t.makeStore(3);
         t.makeOlder();
         // With a reader open the shared-memory file is there already, so only the
         // migration's writes run into the limit.
         t.keepReaderOpen();
       },
       false,
       false,
       {"file-size-limit=6000"},
       "disk is full"},
      {"a store file that may not be written",
       [](FHStoreOpeningTest& t) {
         t.makeStore(3);
         t.handOverToNobody();
         std::filesystem::permissions(t.store(), std::filesystem::perms::owner_read);
       },
       false,
       true,
       {},
       "permissions"},
      {"a read-only folder without the store's log files",
       [](FHStoreOpeningTest& t) {
         t.makeStore(3);
         t.handOverToNobody();
         std::filesystem::permissions(
             t.folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       },
       false,
       true,
       {},
       "permissions"},
      {"a damaged file in a read-only folder",
       [](FHStoreOpeningTest& t) {
         std::ofstream(t.store(), std::ios::binary) << std::string(8192, 'x');
         t.handOverToNobody();
         std::filesystem::permissions(
             t.folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       },
       false,
       true,
       {},
       "not moved aside"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    c.prepare(*this);
    auto before = bytesOf(store());
    ASSERT_TRUE(before);
    // Read from a copy: reading the store itself would make its log files.
    auto copy = root_ / "copy.sqlite";
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << *before;
    auto contentBefore = content(copy);

    std::unique_ptr<Child> holder;
    if (c.holdLock) {
      holder = std::make_unique<Child>(std::vector<std::string>{"hold", store().string(), "15"});
      ASSERT_EQ(holder->readLine(20), "locked");
    }
    auto options = c.options;
    if (c.asNobody) options.push_back("as-nobody");
    auto seen = launch(options);
    if (holder) holder->closeInput();

    EXPECT_EQ(seen.status, 0) << seen;
    EXPECT_FALSE(seen.valid) << seen;
    EXPECT_TRUE(seen.reported(c.reason)) << seen;
    EXPECT_TRUE(seen.reported(store().string())) << seen;
    reader_.reset();
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
    EXPECT_EQ(fingerprint(bytesOf(store())), fingerprint(before));
    EXPECT_EQ(content(store()), contentBefore);
    EXPECT_TRUE(movedAside().empty());
  }
}

TEST_F(FHStoreOpeningTest, ADamagedFileIsMovedAsideAndANewStoreMade) {
  struct Case {
    const char* name;
    std::function<void(FHStoreOpeningTest&)> damage;
  };
  const Case cases[] = {
      {"a file that is no database",
       [](FHStoreOpeningTest& t) {
         std::ofstream(t.store(), std::ios::binary) << std::string(8192, 'x');
       }},
      {"a store whose schema page is overwritten",
       [](FHStoreOpeningTest& t) {
         t.makeStore(200);
         writeBytes(t.store(), 100, std::string(4096 - 100, '\xa5'));
       }},
      {"a store whose metadata page is overwritten",
       [](FHStoreOpeningTest& t) {
         t.makeStore(200);
         auto page = std::stoul(
             query(t.store(), "SELECT rootpage FROM sqlite_master WHERE name = 'FH_METADATA'"));
         writeBytes(t.store(), (page - 1) * 4096, std::string(4096, '\xa5'));
       }},
      {"a store whose record pages are overwritten, noted by a save",
       [](FHStoreOpeningTest& t) {
         t.makeStore(3000);
         auto size = std::filesystem::file_size(t.store());
         writeBytes(t.store(), (size / 4096 / 2) * 4096, std::string(4 * 4096, '\xa5'));
         // Opening reads only the schema and metadata, so this store still opens: the damage
         // shows when a save meets it, and the save leaves the marker for the next launch.
         auto coordinator = t.openStore("XDG_DATA_HOME/QuilloTest/FHModel.sqlite");
         coordinator->noteCorruption();
         EXPECT_TRUE(
             std::filesystem::exists(FHPersistentStoreCoordinator::damageMarkerPath(t.store())));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    c.damage(*this);
    auto before = bytesOf(store());
    ASSERT_TRUE(before);
    rememberMarkers();

    auto seen = launch();
    EXPECT_TRUE(seen.valid) << seen;
    EXPECT_EQ(seen.tasks, 0) << seen;
    EXPECT_FALSE(seen.markers) << "the new store needs a full sync";
    auto moved = movedAside();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(fingerprint(bytesOf(moved[0])), fingerprint(before))
        << "the damaged file is kept as it was";
    EXPECT_TRUE(seen.reported(moved[0].string())) << seen;
    EXPECT_FALSE(std::filesystem::exists(FHPersistentStoreCoordinator::damageMarkerPath(store())));
    EXPECT_EQ(query(store(), "PRAGMA quick_check"), "ok");
  }
}

TEST_F(FHStoreOpeningTest, AMarkedStoreThatChecksCleanIsKept) {
  makeStore(3);
  openStore("XDG_DATA_HOME/QuilloTest/FHModel.sqlite")->noteCorruption();
  auto marker = FHPersistentStoreCoordinator::damageMarkerPath(store());
  ASSERT_TRUE(std::filesystem::exists(marker));
  rememberMarkers();

  auto seen = launch();
  EXPECT_TRUE(seen.valid) << seen;
  EXPECT_EQ(seen.tasks, 3) << seen;
  EXPECT_TRUE(seen.markers);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(movedAside().empty());
}

// Notes with a partial index over open notes by due date.
struct NoteIndexes {
  std::string openWhere = "done = 0";
  std::vector<std::string> openColumns = {"due"};
  bool titleIndexed = false;
  bool doneIndex = true;
};

std::shared_ptr<const FHManagedObjectModel> notes(const NoteIndexes& spec, int version = 1) {
  using Property = FHEntitySpec::Property;
  FHEntitySpec note;
  note.name = "Note";
  note.number = 1;
  note.properties = {Property::attribute("title", FHAttributeType::String, spec.titleIndexed),
                     Property::attribute("done", FHAttributeType::Boolean),
                     Property::attribute("due", FHAttributeType::Date)};
  note.indexes = {{"Note_open_due", spec.openColumns, spec.openWhere}};
  if (spec.doneIndex) note.indexes.push_back({"Note_done", {"done"}, ""});
  return FHManagedObjectModel::modelWithEntities({note}, version);
}

TEST_F(FHStoreOpeningTest, IndexDefinitionsArePartOfTheModelVersion) {
  auto base = notes({})->versionHash();
  EXPECT_EQ(notes({})->versionHash(), base);
  struct Case {
    const char* name;
    NoteIndexes spec;
  };
  const Case cases[] = {
      {"condition", {"done = 0 AND title IS NOT NULL", {"due"}, false, true}},
      {"columns", {"done = 0", {"due", "title"}, false, true}},
      {"indexed property", {"done = 0", {"due"}, true, true}},
      {"index dropped", {"done = 0", {"due"}, false, false}},
  };
  for (auto& c : cases) EXPECT_NE(notes(c.spec)->versionHash(), base) << c.name;
}

TEST_F(FHStoreOpeningTest, AChangedIndexDefinitionIsBuiltOnAnExistingStore) {
  auto path = root_ / "notes.sqlite";
  {
    auto v1 = openStore("notes.sqlite", notes({}));
    auto context = contextOn(v1);
    context->insertNewObjectForEntityForName("Note")->setValueForKey(FHValue("kept"), "title");
    ASSERT_FALSE(context->save());
  }
  // An index someone else made is none of the store's business.
  exec(path, "CREATE INDEX someone_elses ON Note (due)");
  auto indexSQL = [&](const std::string& name) {
    return query(path,
                 "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'");
  };
  EXPECT_EQ(indexSQL("Note_open_due"),
            "CREATE INDEX \"Note_open_due\" ON \"Note\" (\"due\") WHERE done = 0");

  NoteIndexes changed{"done = 0 AND title IS NOT NULL", {"due"}, true, false};
  auto v2 = openStore("notes.sqlite", notes(changed, 2));
  EXPECT_TRUE(v2->storeWasMigrated());
  EXPECT_EQ(indexSQL("Note_open_due"),
            "CREATE INDEX \"Note_open_due\" ON \"Note\" (\"due\") WHERE done = 0 AND title IS NOT "
            "NULL");
  EXPECT_EQ(indexSQL("Note_title"), "CREATE INDEX \"Note_title\" ON \"Note\" (\"title\")");
  EXPECT_EQ(indexSQL("Note_done"), "") << "the store made it and the model dropped it";
  EXPECT_NE(indexSQL("someone_elses"), "");
  EXPECT_EQ(query(path, "PRAGMA quick_check"), "ok");
  auto reader = contextOn(v2);
  auto kept = fetch(*reader, "Note");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->valueForKey("title"), FHValue("kept"));

  // Built once: the next open finds the store current.
  v2.reset();
  EXPECT_FALSE(openStore("notes.sqlite", notes(changed, 2))->storeWasMigrated());
}

}  // namespace
