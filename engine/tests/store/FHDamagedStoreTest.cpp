// A save that meets a damaged file: reported once, and no further write is tried.
#include <fcntl.h>
#include <unistd.h>

#include "FHStoreTestSupport.h"
#include "store/FHSQLite.h"

namespace {

using FHDamagedStoreTest = FHStoreTest;

TEST_F(FHDamagedStoreTest, ASaveThatFindsTheFileDamagedIsReportedOnceAndNotRetried) {
  auto path = root_ / "damaged.sqlite";
  {
    auto store = openStore("damaged.sqlite");
    auto context = contextOn(store);
    for (int i = 0; i < 3000; ++i)
      FHTask::insertInManagedObjectContext(context.get())->setTitle(std::string(200, 'a' + i % 26));
    ASSERT_FALSE(context->save());
    auto db = FHSQLiteConnection::open(path, false, false, nullptr);
    ASSERT_TRUE(db);
    ASSERT_FALSE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  // Overwrite the table's pages, past the schema at the start of the file.
  auto size = std::filesystem::file_size(path);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string garbage(size / 2, '\x55');
  ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(size / 4)),
            static_cast<ssize_t>(garbage.size()));
  ::close(fd);

  auto coordinator = std::make_shared<FHPersistentStoreCoordinator>(FHEngineModel());
  if (coordinator->addPersistentStore(kFHSQLiteStoreType, path))
    GTEST_SKIP() << "the damage was found on opening";
  auto context = contextOn(coordinator);
  auto edit = [&] {
    // The fetch may itself fail on the damage; the new rows then meet it on saving.
    auto fetched = context->executeFetchRequest(FHFetchRequest::fetchRequestWithEntityName("Task"));
    for (int i = 0; i < 500; ++i)
      FHTask::insertInManagedObjectContext(context.get())->setTitle(std::string(300, 'n'));
    for (auto& t : fetched.objects) t->setValueForKey(FHValue("edited"), "title");
    context->saveChanges();
  };
  edit();
  if (!coordinator->isCorrupt()) GTEST_SKIP() << "SQLite read around the damage";
  EXPECT_EQ(reportsContaining("CoreData save operation failed"), 1u);
  edit();
  edit();
  EXPECT_EQ(reportsContaining("CoreData save operation failed"), 1u);
  EXPECT_TRUE(context->hasChanges());  // nothing lost in memory
  auto again = context->save();
  ASSERT_TRUE(again);
  EXPECT_NE(again->localizedDescription.find("damaged"), std::string::npos);
}

}  // namespace
