// Stores written by another model version: migrated in place when the change only adds,
// left exactly as they are (the store closed for the run, sync markers forgotten) when they
// cannot be read.
#include <sqlite3.h>

#include "FHStoreTestSupport.h"

namespace {

using FHMigrationTest = FHStoreTest;
using Property = FHEntitySpec::Property;

// The version number and the shape of the model vary separately, so a test can change the number
// alone, add to the model or give the title another type. With both flags off, Note has just a
// title.
std::shared_ptr<const FHManagedObjectModel> notes(
    int version, bool withBody, bool withTags,
    FHAttributeType titleType = FHAttributeType::String) {
  std::vector<FHEntitySpec> entities(1);
  entities[0].name = "Note";
  entities[0].number = 1;
  entities[0].properties = {Property::attribute("title", titleType, true)};
  if (withBody)
    entities[0].properties.push_back(Property::attribute("body", FHAttributeType::String));
  // The relationship, its inverse and the Tag entity are added together, because each side names
  // the other.
  if (withTags) {
    entities[0].properties.push_back(
        Property::relationship("tags", FHPropertyDescription::Kind::ToMany, "Tag", "note"));
    FHEntitySpec tag;
    tag.name = "Tag";
    tag.number = 2;
    tag.properties = {
        Property::attribute("name", FHAttributeType::String),
        Property::relationship("note", FHPropertyDescription::Kind::ToOne, "Note", "tags")};
    entities.push_back(tag);
  }
  return FHManagedObjectModel::modelWithEntities(entities, version);
}

// Goes round the engine, so the engine's own bookkeeping does not notice the change. A failed
// ASSERT in here ends only this function and not the test that called it.
void exec(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // EXPECT and not ASSERT, so that the message is freed and the database closed even when the SQL
  // fails.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST_F(FHMigrationTest, NewAttributesAndEntitiesAreAddedInPlace) {
  auto path = root_ / "notes.sqlite";
  {
    // The coordinator and its context live only in this block; the file is closed before the
    // second model opens it.
    auto v1 = openStore("notes.sqlite", notes(1, false, false));
    EXPECT_FALSE(v1->storeWasMigrated());
    auto context = contextOn(v1);
    context->insertNewObjectForEntityForName("Note")->setValueForKey(FHValue("kept"), "title");
    ASSERT_FALSE(context->save());
  }
  auto v2model = notes(2, true, true);
  // Read straight from the file before the new coordinator has added it, to show what the old
  // model left there.
  auto before = FHPersistentStoreCoordinator::metadataForPersistentStore(path);
  ASSERT_TRUE(before);
  auto v2 = std::make_shared<FHPersistentStoreCoordinator>(v2model);
  EXPECT_FALSE(v2->isConfigurationCompatibleWithStoreMetadata(*before));
  // addPersistentStore returns an error, so false means that the store was opened.
  ASSERT_FALSE(v2->addPersistentStore(kFHSQLiteStoreType, path));
  EXPECT_TRUE(v2->storeWasMigrated());
  // The metadata is read from the file again: the migration must have recorded the new model
  // there, or the next open would find the store out of date once more.
  EXPECT_TRUE(v2->isConfigurationCompatibleWithStoreMetadata(
      *FHPersistentStoreCoordinator::metadataForPersistentStore(path)));
  auto context = contextOn(v2);
  auto kept = fetch(*context, "Note");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->valueForKey("title"), FHValue("kept"));
  // A row written before the attribute existed reads as an empty value.
  EXPECT_EQ(kept[0]->valueForKey("body"), FHValue());
  // Uses the added entity, relationship and attribute in a single save, which fails if the
  // migration left out a table or column.
  auto tag = context->insertNewObjectForEntityForName("Tag");
  tag->setRelatedObjectForKey(kept[0], "note");
  kept[0]->setValueForKey(FHValue("new"), "body");
  ASSERT_FALSE(context->save());
  EXPECT_EQ(fetch(*contextOn(v2), "Tag").size(), 1u);
}

TEST_F(FHMigrationTest, AChangedTypeOrANewerModelCannotBeRead) {
  auto path = root_ / "notes.sqlite";
  { openStore("notes.sqlite", notes(1, false, false)); }
  struct Case {
    const char* name;
    std::shared_ptr<const FHManagedObjectModel> model;
  };
  // The first model is newer than the store but turns the title from String into Integer16, which
  // is more than an addition. The second has the store's shape but version 0 against the stored 1,
  // so the number alone must refuse it.
  const Case cases[] = {{"changed type", notes(2, false, false, FHAttributeType::Integer16)},
                        {"older reader", notes(0, false, false)}};
  for (auto& c : cases) {
    auto coordinator = std::make_shared<FHPersistentStoreCoordinator>(c.model);
    auto error = coordinator->addPersistentStore(kFHSQLiteStoreType, path);
    ASSERT_TRUE(error) << c.name;
    // Both cases open the same file, so the first refusal must leave it at version 1 for the
    // second to test what it says.
    EXPECT_EQ(error->code, kFHStoreIncompatibleVersionError) << c.name;
    EXPECT_FALSE(coordinator->hasStore()) << c.name;
  }
}

TEST_F(FHMigrationTest, TheEngineMigratesAnOlderStoreAndForgetsItsSyncMarkers) {
  auto dir = FHAppConfig::appSupportDir();
  ASSERT_TRUE(dir);
  auto path = *dir / "FHModel.sqlite";
  {
    // The same file as the path above, written through a separate coordinator that is gone before
    // the shared engine first touches the store.
    auto store = openStore("XDG_DATA_HOME/QuilloTest/FHModel.sqlite");
    auto context = contextOn(store);
    FHTask::insertInManagedObjectContext(context.get())->setTitle("survives");
    ASSERT_FALSE(context->save());
  }
  // As an earlier model wrote it: no Image entity, one attribute fewer.
  exec(path,
       "DROP TABLE Image; ALTER TABLE Event DROP COLUMN attributedStringHeightCache;"
       "UPDATE FH_METADATA SET value = 0 WHERE key = 'FHModelVersion';"
       "UPDATE FH_METADATA SET value = 'older' WHERE key = 'FHModelVersionHash';");
  // Set before the engine starts, so that its absence afterwards is the engine's doing.
  FHAppConfig::setValue(FHValue(FHValue::Dictionary{{"me/tasks", FHValue("m")}}),
                        kFHAPIBatchLastOpaqueTimeStampsKey);
  auto& store = FHCoreDataContext::shared();
  ASSERT_TRUE(store.isPersistentStoreValid());
  EXPECT_TRUE(store.persistentStoreCoordinator()->storeWasMigrated());
  EXPECT_FALSE(FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey));
  auto main = store.managedObjectContext();
  EXPECT_EQ(titles(fetch(*main, "Task")), (std::vector<std::string>{"survives"}));
  // The Image table was dropped above, so this record can be stored only if the migration made the
  // table again. The check for remaining changes below stands in for a result of saveChanges.
  main->insertNewObjectForEntityForName("Image");
  store.saveChanges();
  EXPECT_FALSE(main->hasChanges());
}

TEST_F(FHMigrationTest, TheEngineLeavesAStoreOfANewerModelAsItIs) {
  auto dir = FHAppConfig::appSupportDir();
  ASSERT_TRUE(dir);
  {
    auto store = openStore("XDG_DATA_HOME/QuilloTest/FHModel.sqlite");
    auto context = contextOn(store);
    FHTask::insertInManagedObjectContext(context.get())->setTitle("from the future");
    ASSERT_FALSE(context->save());
  }
  exec(*dir / "FHModel.sqlite",
       "UPDATE FH_METADATA SET value = 99 WHERE key = 'FHModelVersion';"
       "UPDATE FH_METADATA SET value = 'newer' WHERE key = 'FHModelVersionHash';");
  // Even an empty dictionary is a value that is present, so the check below can tell that it was
  // removed.
  FHAppConfig::setValue(FHValue(FHValue::Dictionary{}), kFHAPIBatchLastOpaqueTimeStampsKey);
  auto& store = FHCoreDataContext::shared();
  EXPECT_FALSE(store.isPersistentStoreValid());
  // With the store refused there is no main context at all; callers get null and not an empty
  // store.
  EXPECT_EQ(store.managedObjectContext(), nullptr);
  EXPECT_FALSE(FHAppConfig::valueForKey(kFHAPIBatchLastOpaqueTimeStampsKey));
  EXPECT_EQ(reportsContaining("written by another (newer) model"), 1u);
  // The newer model's records are still there for the newer engine.
  sqlite3* db = nullptr;
  // Read with plain SQLite, since the engine has just refused to open this file.
  ASSERT_EQ(sqlite3_open((*dir / "FHModel.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT title FROM Resource", -1, &stmt, nullptr), SQLITE_OK);
  // The column may be read only while the statement stands on a row, so the test stops here if
  // there is none.
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The text belongs to the statement and has to be compared before the statement is finalized.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "from the future");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
