/*
 * Runs the shared store context through start-up, saving, announcing and reset, and checks the
 * effect on disk, in the configuration and in memory. Tests that need a given starting state plant
 * it before they first ask for the shared context, because start-up decides whether a store is
 * kept, replaced or refused. The sync markers serve as a witness: they stay with a store whose
 * records stay and go with one that starts empty. Later tests follow records through saves by the
 * main context and check what is announced, refused or cached.
 */
#include <fstream>

#include "FHStoreTestSupport.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHUser.h"

namespace {

using FHCoreDataContextTest = FHStoreTest;

// The key under which a value is planted and later looked up again; only its presence is tested,
// not its content.
const char* kMarkers = kFHAPIBatchLastOpaqueTimeStampsKey;

// Must run before the step under test: a lookup that finds nothing afterwards then shows that the
// step removed the entry.
void rememberMarkers() {
  FHAppConfig::setValue(FHValue(FHValue::Dictionary{{"me/tasks", FHValue("opaque")}}), kMarkers);
}

// Holds copies of one announcer call's arguments, which arrive by reference and are read only
// after the save has returned.
struct Announcement {
  std::set<std::string> classes;
  std::vector<FHObjectID> ids;
  bool onClient = false;
};

TEST_F(FHCoreDataContextTest, FirstStartMakesAnEmptyStoreAndForgetsSyncMarkers) {
  rememberMarkers();
  auto& store = FHCoreDataContext::shared();
  ASSERT_TRUE(store.isPersistentStoreValid());
  EXPECT_FALSE(FHAppConfig::valueForKey(kMarkers));
  auto url = FHCoreDataContext::persistentStoreURL();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->filename(), "FHModel.sqlite");
  EXPECT_TRUE(std::filesystem::exists(*url));
  // Only the user may read the store and its log.
  for (const char* suffix : {"", "-wal"}) {
    // The empty suffix gives the store file itself, the other SQLite's write-ahead log beside it,
    // FHModel.sqlite-wal.
    auto file = std::filesystem::path(url->string() + suffix);
    // The log need not exist at this moment, so its mode is checked only when it does.
    if (!std::filesystem::exists(file)) continue;
    // The mask leaves the nine read, write and execute bits, which must equal 0600 exactly; a
    // missing owner bit fails as well as an extra one.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
  auto main = store.managedObjectContext();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->concurrencyType(), FHMainQueueConcurrencyType);
  // Asking again must give the same context, not a second one with its own unsaved records.
  EXPECT_EQ(main, store.managedObjectContext());
  EXPECT_TRUE(fetch(*main, "Task").empty());
  EXPECT_EQ(store.entities().size(), 10u);
  EXPECT_EQ(FHCoreDataContext::externalRecordsDirectory(),
            (root_ / "XDG_CACHE_HOME" / "Metadata/CoreData/com.fernhollow.Quillo").string());
}

TEST_F(FHCoreDataContextTest, AStoreOfTheCurrentModelKeepsItsRecordsAndMarkers) {
  // Made by an earlier run of the process: the same file, the same model.
  auto dir = FHAppConfig::appSupportDir();
  ASSERT_TRUE(dir);
  {
    // Written at the path the shared context will open. The block ends before start-up, so this
    // context and coordinator are let go first.
    auto earlier = openStore("XDG_DATA_HOME/QuilloTest/FHModel.sqlite");
    auto context = contextOn(earlier);
    FHTask::insertInManagedObjectContext(context.get())->setTitle("kept");
    // save() hands back an error if there is one, so a false result means success.
    ASSERT_FALSE(context->save());
  }
  rememberMarkers();
  auto& store = FHCoreDataContext::shared();
  EXPECT_TRUE(FHAppConfig::valueForKey(kMarkers));
  EXPECT_EQ(titles(fetch(*store.managedObjectContext(), "Task")),
            (std::vector<std::string>{"kept"}));
}

TEST_F(FHCoreDataContextTest, ACorruptFileIsReplacedByAFreshStore) {
  auto dir = FHAppConfig::appSupportDir();
  ASSERT_TRUE(dir);
  {
    std::ofstream out(*dir / "FHModel.sqlite", std::ios::binary);
    // 8192 bytes of x lack the header every SQLite database begins with, so the file cannot be
    // read as one. The block closes the stream, which puts the bytes on disk before the store
    // opens.
    out << std::string(8192, 'x');
  }
  rememberMarkers();
  auto& store = FHCoreDataContext::shared();
  ASSERT_TRUE(store.isPersistentStoreValid());
  EXPECT_FALSE(FHAppConfig::valueForKey(kMarkers));
  auto main = store.managedObjectContext();
  FHTask::insertInManagedObjectContext(main)->setTitle("fresh");
  store.saveChanges();
  // saveChanges() gives no result here; a context without pending changes is the sign that the new
  // store took the write.
  EXPECT_FALSE(main->hasChanges());
}

TEST_F(FHCoreDataContextTest, AnUnusableFolderGivesAnInvalidStore) {
  // The application folder's place is taken by a file below which nothing can be made.
  std::filesystem::create_directories(root_ / "XDG_DATA_HOME" / "QuilloTest");
  { std::ofstream(root_ / "XDG_DATA_HOME" / "QuilloTest" / "FHModel.sqlite"); }
  // Frees the name again, since a directory cannot be created where a regular file stands.
  std::filesystem::remove(root_ / "XDG_DATA_HOME" / "QuilloTest" / "FHModel.sqlite");
  // The store's own file name now belongs to a directory with content: SQLite cannot open it, and
  // a plain file removal does not clear it.
  std::filesystem::create_directories(root_ / "XDG_DATA_HOME" / "QuilloTest" / "FHModel.sqlite" /
                                      "x");
  auto& store = FHCoreDataContext::shared();
  EXPECT_FALSE(store.isPersistentStoreValid());
  EXPECT_EQ(store.managedObjectContext(), nullptr);
  EXPECT_EQ(store.createWorkerManagedObjectContext(), nullptr);
  // With no main context there is nothing to save; the call must simply return, and the lookup
  // after it must give nothing.
  store.saveChanges();
  EXPECT_FALSE(store.objectIDForURI(FHURI{"fhstore://x/Resource/p1"}));
}

TEST_F(FHCoreDataContextTest, InMemoryStoreLeavesTheFileSystemAlone) {
  FHAppConfig::setPersistentStoreType(kFHInMemoryStoreType);
  auto& store = FHCoreDataContext::shared();
  ASSERT_TRUE(store.isPersistentStoreValid());
  // A path is reported even for the in-memory type, so a file planted there can show whether
  // deletion or reset touches the disk.
  auto url = *FHCoreDataContext::persistentStoreURL();
  EXPECT_FALSE(std::filesystem::exists(url));
  { std::ofstream(url) << "not a store"; }
  FHCoreDataContext::deleteDatabase();
  EXPECT_TRUE(std::filesystem::exists(url));
  auto main = store.managedObjectContext();
  auto task = FHTask::insertInManagedObjectContext(main);
  task->setTitle("gone after reset");
  store.saveChanges();
  store.reset();
  EXPECT_TRUE(std::filesystem::exists(url));
  // The test's own pointer keeps the record alive past the reset; it must read as detached and
  // empty, not reach into the discarded store.
  EXPECT_EQ(task->managedObjectContext(), nullptr);
  EXPECT_EQ(task->title(), std::nullopt);
  EXPECT_TRUE(fetch(*store.managedObjectContext(), "Task").empty());
}

TEST_F(FHCoreDataContextTest, ResetWipesTheFileStoreAndDetachesOldRecords) {
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto task = FHTask::insertInManagedObjectContext(main);
  task->setTitle("old");
  store.saveChanges();
  // Taken after the save and before the reset, while the record still belongs to a context.
  auto oldURI = task->objectID().URIRepresentation();
  rememberMarkers();
  store.reset();
  EXPECT_FALSE(FHAppConfig::valueForKey(kMarkers));
  EXPECT_EQ(task->managedObjectContext(), nullptr);
  EXPECT_EQ(task->valueForKey("title"), FHValue());
  auto fresh = store.managedObjectContext();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fetch(*fresh, "Task").empty());
  // Identifiers of the old store name nothing in the new one.
  EXPECT_FALSE(store.objectIDForURI(oldURI));
}

TEST_F(FHCoreDataContextTest, MainContextSaveIsAnnouncedAsTheClientsOwn) {
  std::vector<Announcement> heard;
  FHCoreDataContext::setModifiedObjectsAnnouncer(
      [&](const std::set<std::string>& c, const std::vector<FHObjectID>& ids, bool client) {
        heard.push_back({c, ids, client});
      });
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto task = FHTask::insertInManagedObjectContext(main);
  auto list = FHTaskList::insertInManagedObjectContext(main);
  store.saveChanges();
  // The announcer has run by the time saveChanges() returns, once for the whole save: two new
  // records give one call with two identifiers.
  ASSERT_EQ(heard.size(), 1u);
  // Class names are announced, not entity names: FHTask, where a fetch asks for Task.
  EXPECT_EQ(heard[0].classes, (std::set<std::string>{"FHTask", "FHTaskList"}));
  EXPECT_EQ(heard[0].ids.size(), 2u);
  EXPECT_TRUE(heard[0].onClient);
  // A save that only deletes leaves no record in a context: nothing is announced.
  store.deleteObject(task);
  store.deleteObject(list);
  store.saveChanges();
  EXPECT_EQ(heard.size(), 1u);
  // A record of another context is refused with a report.
  auto worker = store.createWorkerManagedObjectContext();
  auto foreign = FHTask::insertInManagedObjectContext(worker.get());
  store.deleteObject(foreign);
  EXPECT_EQ(reportsContaining("Object must be in the main MOC."), 1u);
  EXPECT_FALSE(foreign->isDeleted());
}

TEST_F(FHCoreDataContextTest, TheDefaultAnnouncementReachesTheMainThread) {
  auto& store = FHCoreDataContext::shared();
  std::optional<FHNotification> heard;
  auto token = FHNotificationCenter::defaultCenter().addObserver(
      "FHNotificationAPIModifiedObjectIDsKey", nullptr,
      [&](const FHNotification& n) { heard = n; });
  FHTask::insertInManagedObjectContext(store.managedObjectContext());
  store.saveChanges();
  EXPECT_FALSE(heard);  // never inside the save
  // Delivery needs the run loop to turn; the limit keeps a lost notification from hanging the
  // test.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return heard.has_value(); }, 10));
  // The observer writes to a local variable, so it is removed before that variable goes out of
  // scope.
  FHNotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(heard->userInfo.at("triggeredOnClient"), FHValue(true));
  EXPECT_EQ(heard->userInfo.at("classes"), FHValue(FHValue::Array{FHValue("FHTask")}));
}

TEST_F(FHCoreDataContextTest, ContextUserInfoAndItsIdentityCache) {
  auto& store = FHCoreDataContext::shared();
  auto main = store.managedObjectContext();
  auto user = FHUser::insertInManagedObjectContext(main);
  user->setRemoteID("42");
  FHManagedObject::storeDatabaseObject(main, user);
  EXPECT_EQ(FHManagedObject::readDatabaseObjectWithID(main, "42"), user);
  auto anonymous = FHUser::insertInManagedObjectContext(main);
  FHManagedObject::storeDatabaseObject(main, anonymous);
  EXPECT_EQ(reportsContaining("Tried to add `nil` as key to NSMutableDictionary."), 1u);
  // The cache takes one entry of the user info. The user without a remote ID was reported and
  // added nothing.
  EXPECT_EQ(main->contextUserInfo().size(), 1u);

  main->contextUserInfo()["THREAD_ID"] = std::string("main");
  // Of the two entries now present only the cache may go; values that others put there must
  // survive.
  main->removeCaches();
  ASSERT_EQ(main->contextUserInfo().size(), 1u);
  EXPECT_EQ(std::any_cast<std::string>(main->contextUserInfo().at("THREAD_ID")), "main");
  EXPECT_EQ(FHManagedObject::readDatabaseObjectWithID(main, "42"), nullptr);
  main->contextUserInfo().erase("THREAD_ID");
  FHManagedObject::storeDatabaseObject(main, user);
  main->removeCaches();
  // Clearing takes away the cache's entry itself; an empty cache left behind would still count as
  // one.
  EXPECT_TRUE(main->contextUserInfo().empty());
}

}  // namespace
