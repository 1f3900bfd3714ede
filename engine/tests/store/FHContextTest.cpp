/*
 * Exercises managed object contexts over a store: saving, fetching, relationships, deletion,
 * rollback, identifiers, validation and record hooks. The tests open a store, make changes through
 * one context and, where the stored state matters, read them back through a second context,
 * because the first still holds its own live records. A context keeps its edits to itself until
 * save(), which gives back an error or nothing, so ASSERT_FALSE(context->save()) is the check for
 * success. Only after that do other contexts see the rows and do temporary object IDs become
 * permanent. The hook test at the end swaps in a small model of its own, whose records count the
 * calls they receive.
 */
#include <algorithm>

#include "FHStoreTestSupport.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHUser.h"
#include "store/FHValueCoding.h"

namespace {

using FHContextTest = FHStoreTest;

// Counts days of 86400 seconds from a fixed instant, so a test never depends on the clock: day(3)
// is 1600000000 + 259200 = 1600259200 seconds after 1970.
FHDate day(double d) {
  return FHDate::dateWithTimeIntervalSince1970(1.6e9 + d * 86400.0);
}

TEST_F(FHContextTest, SavedTaskReadsBackInAFreshContext) {
  auto store = openStore();
  auto writer = contextOn(store);
  auto list = FHTaskList::insertInManagedObjectContext(writer.get());
  list->setTitle("Groceries");
  auto task = FHTask::insertInManagedObjectContext(writer.get());
  task->setTitle("Milk");
  task->setStarredValue(true);
  task->setValueForKey(FHValue(day(3)), "dueDate");  // the stored value, not the due-day rule
  task->setRecurrenceCountIntValue(2);
  task->setOrderIndexDoubleValue(1.5);
  task->setTaskList(list);
  // The ID is temporary until the row is written; save() replaces it on this same record object.
  EXPECT_TRUE(task->objectID().isTemporaryID());
  ASSERT_FALSE(writer->save());
  EXPECT_FALSE(task->objectID().isTemporaryID());
  EXPECT_FALSE(writer->hasChanges());

  // A second context has no records yet, so what it returns must have come through the store and
  // not from the writer's objects.
  auto reader = contextOn(store);
  auto found = fetch(*reader, "Task", pred("title == %@", {FHValue("Milk")}));
  ASSERT_EQ(found.size(), 1u);
  auto t = std::dynamic_pointer_cast<FHTask>(found[0]);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->starredValue());
  EXPECT_EQ(t->valueForKey("dueDate"), FHValue(day(3)));
  EXPECT_EQ(t->recurrenceCountIntValue(), 2);
  EXPECT_EQ(t->orderIndexDoubleValue(), 1.5);
  // The two contexts hold different record objects for the row, yet the IDs and their URIs agree,
  // which is what lets a record be handed from one context to another.
  EXPECT_EQ(t->objectID(), task->objectID());
  EXPECT_EQ(t->objectID().URIRepresentation(), task->objectID().URIRepresentation());
  ASSERT_TRUE(t->taskList());
  EXPECT_EQ(t->taskList()->title(), "Groceries");
  // Only the task's side of the relationship was set; the list's side must follow from it after
  // loading.
  EXPECT_EQ(t->taskList()->tasks().size(), 1u);
  // One record object per row in a context.
  EXPECT_EQ(fetch(*reader, "Task")[0], found[0]);
}

// Stores nested values in two attributes of an event and expects equal values back, then checks
// the encoding itself against truncated input.
TEST_F(FHContextTest, TransformableValuesComeBackExactly) {
  // Puts many kinds of value side by side, including a number and a string that both read as 1, a
  // fractional date, an explicit null and bytes with 0 and 255. The title holds a quote and SQL
  // comment marks, which must come back as ordinary text.
  FHValue::Dictionary bucket{{"__marker__", FHValue("Task")},
                             {"title", FHValue("x' OR 1=1 --")},
                             {"starred", FHValue(true)},
                             {"count", FHValue(1)},
                             {"ratio", FHValue(0.1)},
                             {"dueDate", FHValue(FHDate::dateWithTimeIntervalSince1970(12.25))},
                             {"note", FHValue(FHNull{})},
                             {"taskList", FHValue(FHURI{"fhstore://X/Resource/p4"})},
                             {"blob", FHValue(FHBytes{0, 1, 255})},
                             {"text1", FHValue("1")}};
  // The cases cover an array and a dictionary at the top level, empty containers, and near-empty
  // values next to each other. The length 3 is needed for the last string: without it,
  // construction would stop at the zero byte and keep only "a".
  const FHValue cases[] = {
      FHValue(FHValue::Array{FHValue(bucket), FHValue(FHValue::Dictionary{})}),
      FHValue(FHValue::Dictionary{{"inbox_name", FHValue("Eingang")}}),
      FHValue(FHValue::Array{FHValue(FHNull{}), FHValue(false), FHValue(0), FHValue(0.0),
                             FHValue(""), FHValue(std::string("a\0b", 3))}),
  };
  auto store = openStore();
  auto writer = contextOn(store);
  std::vector<FHObjectID> ids;
  for (auto& value : cases) {
    auto event = FHEvent::insertInManagedObjectContext(writer.get());
    event->setChangesData(value);
    event->setLinks(value);
    ids.push_back(event->objectID());
  }
  ASSERT_FALSE(writer->save());
  auto reader = contextOn(store);
  auto events = fetch(*reader, "Event", nullptr, {{"Z_PK", true}});
  auto all = fetch(*reader, "Event");
  ASSERT_EQ(all.size(), std::size(cases));
  for (auto& value : cases) {
    // This fetch asked for no order, so each value is searched for among the events instead of
    // being compared by position. Both attributes must match on the same event.
    bool found = std::any_of(all.begin(), all.end(), [&](auto& e) {
      return e->valueForKey("changesData") == value && e->valueForKey("links") == value;
    });
    EXPECT_TRUE(found) << value.description();
  }
  // The encoding refuses what it did not write.
  auto bytes = FHEncodeValue(cases[0]);
  EXPECT_TRUE(FHDecodeValue(bytes.data(), bytes.size()));
  // Tries each proper prefix, from no bytes at all to one byte short of the whole. None may
  // decode, so a cut-off value is refused instead of being read as a shorter one.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(FHDecodeValue(bytes.data(), cut)) << cut;
}

// A fetch has to combine the stored rows with the context's pending changes: unsaved deletes
// disappear, edits count with their new values, and inserts are included.
TEST_F(FHContextTest, FetchSeesUnsavedInsertsEditsAndNotDeletes) {
  auto store = openStore();
  auto context = contextOn(store);
  for (const char* title : {"a", "b", "c"}) {
    auto t = FHTask::insertInManagedObjectContext(context.get());
    t->setTitle(title);
    t->setStarredValue(false);
  }
  // Saving first gives a, b and c stored rows, so the edits below make the context and the store
  // disagree.
  ASSERT_FALSE(context->save());
  auto stored = fetch(*context, "Task", nullptr, {{"title", true}});
  ASSERT_EQ(titles(stored), (std::vector<std::string>{"a", "b", "c"}));
  context->deleteObject(stored[0]);                     // a: deleted, unsaved
  stored[1]->setValueForKey(FHValue(true), "starred");  // b: now starred, unsaved
  stored[2]->setValueForKey(FHValue("c2"), "title");    // c: renamed, unsaved
  auto fresh = FHTask::insertInManagedObjectContext(context.get());
  fresh->setTitle("d");
  fresh->setStarredValue(true);

  EXPECT_EQ(titles(fetch(*context, "Task", nullptr, {{"title", true}})),
            (std::vector<std::string>{"b", "c2", "d"}));
  // Stored data alone would match nothing here, since a, b and c were all saved unstarred. Both
  // matches, b and d, exist only as unsaved changes, and they must still be sorted together in
  // descending order.
  EXPECT_EQ(titles(fetch(*context, "Task", pred("starred == YES"), {{"title", false}})),
            (std::vector<std::string>{"d", "b"}));
  EXPECT_EQ(titles(fetch(*context, "Task", pred("title BEGINSWITH 'c'"))),
            (std::vector<std::string>{"c2"}));
  // The limit bounds the stored records as they are now; matching inserts come on top.
  EXPECT_EQ(titles(fetch(*context, "Task", nullptr, {{"title", true}}, 1)),
            (std::vector<std::string>{"b", "d"}));
  // The filter drops the insert d, so nothing is added on top of the limit. Of the stored records
  // b and c2, descending order puts c2 first, and the limit of 1 keeps just that one.
  EXPECT_EQ(titles(fetch(*context, "Task", pred("title != 'd'"), {{"title", false}}, 1)),
            (std::vector<std::string>{"c2"}));
  // Another context sees only what was saved.
  auto other = contextOn(store);
  EXPECT_EQ(titles(fetch(*other, "Task", nullptr, {{"title", true}})),
            (std::vector<std::string>{"a", "b", "c"}));
  // Once saved, the same changes appear in a new context: a is gone, c has become c2 and d is a
  // row.
  ASSERT_FALSE(context->save());
  auto third = contextOn(store);
  EXPECT_EQ(titles(fetch(*third, "Task", nullptr, {{"title", true}})),
            (std::vector<std::string>{"b", "c2", "d"}));
}

// Sorts tasks by a value on their list and then by their own. List B has order 1 and list A has
// order 2, so b1 and b2 come before a1 and a2. The task without a list comes first, although its
// own order of 5 is the highest.
TEST_F(FHContextTest, SortsByKeyPathsThroughToOneWithMissingValuesFirst) {
  auto store = openStore();
  auto context = contextOn(store);
  auto listA = FHTaskList::insertInManagedObjectContext(context.get());
  listA->setOrderIndexDoubleValue(2);
  auto listB = FHTaskList::insertInManagedObjectContext(context.get());
  listB->setOrderIndexDoubleValue(1);
  struct Row {
    const char* title;
    std::shared_ptr<FHTaskList> list;
    double order;
  };
  // The rows are inserted out of the expected order, so insertion order cannot pass for a correct
  // sort.
  const Row rows[] = {{"a2", listA, 2},
                      {"inbox", nullptr, 5},
                      {"b1", listB, 1},
                      {"a1", listA, 1},
                      {"b2", listB, 2}};
  for (auto& row : rows) {
    auto t = FHTask::insertInManagedObjectContext(context.get());
    t->setTitle(row.title);
    t->setTaskList(row.list);
    t->setOrderIndexDoubleValue(row.order);
  }
  std::vector<FHSortDescriptor> sort{{"taskList.orderIndexDouble", true},
                                     {"orderIndexDouble", true}};
  const std::vector<std::string> expected{"inbox", "b1", "b2", "a1", "a2"};
  // In memory (all unsaved) and in SQL (all saved) the order is the same.
  EXPECT_EQ(titles(fetch(*context, "Task", nullptr, sort)), expected);
  ASSERT_FALSE(context->save());
  auto reader = contextOn(store);
  EXPECT_EQ(titles(fetch(*reader, "Task", nullptr, sort)), expected);
  // The comparison is strict and a missing list does not match: list B with 1 and the task without
  // a list both drop out, leaving the tasks of list A.
  EXPECT_EQ(titles(fetch(*reader, "Task", pred("taskList.orderIndexDouble > 1"), sort)),
            (std::vector<std::string>{"a1", "a2"}));
}

// Task and TaskList are both child entities of Resource, so a fetch for Resource finds them only
// while subentities are included.
TEST_F(FHContextTest, SubentityFlagDecidesWhetherChildEntitiesCount) {
  auto store = openStore();
  auto context = contextOn(store);
  // The returned pointers are dropped at once. The count of three after the save shows that the
  // context itself keeps unsaved inserts alive.
  FHTask::insertInManagedObjectContext(context.get())->setTitle("task");
  FHTaskList::insertInManagedObjectContext(context.get())->setTitle("list");
  EXPECT_EQ(FHTask::insertInManagedObjectContext(context.get())->entity()->name(), "Task");
  EXPECT_EQ(context->insertNewObjectForEntityForName("Resource"), nullptr);  // abstract
  ASSERT_FALSE(context->save());
  FHFetchRequest request;
  request.entityName = "Resource";
  EXPECT_EQ(context->executeFetchRequest(request).objects.size(), 3u);
  // Without subentities only rows that are exactly of the named entity count. Resource is abstract
  // and can have none, so three becomes zero.
  request.includesSubentities = false;
  EXPECT_EQ(context->executeFetchRequest(request).objects.size(), 0u);
  EXPECT_EQ(fetch(*context, "TaskList").size(), 1u);
}

// Deleting a record must clear the references to it in three places: in loaded records at once, in
// the store after saving, and in rows the deleting context has never loaded.
TEST_F(FHContextTest, HardDeleteLeavesNoRelationshipPointingAtTheRecord) {
  auto store = openStore();
  auto context = contextOn(store);
  auto user = FHUser::insertInManagedObjectContext(context.get());
  auto list = FHTaskList::insertInManagedObjectContext(context.get());
  auto parent = FHTask::insertInManagedObjectContext(context.get());
  parent->setTaskList(list);
  parent->setAssignee(user);
  auto child = FHTask::insertInManagedObjectContext(context.get());
  child->setParentTask(parent);
  auto reminder = FHReminder::insertInManagedObjectContext(context.get());
  reminder->setTask(parent);
  auto share = FHShare::insertInManagedObjectContext(context.get());
  share->setResource(list);
  ASSERT_FALSE(context->save());

  // A row that this context never loaded names the list too.
  auto other = contextOn(store);
  // The list is looked up by ID in the other context, so that the new task is linked to that
  // context's own record of it. This is saved before the delete, which makes it a stored reference
  // the first context knows nothing about.
  auto stranger = FHTask::insertInManagedObjectContext(other.get());
  stranger->setTaskList(
      std::dynamic_pointer_cast<FHTaskList>(other->existingObjectWithID(list->objectID())));
  ASSERT_FALSE(other->save());

  context->deleteObject(parent);
  // From here to the save, the checks concern memory only: the delete clears both to-one
  // references and to-many collections before anything is written.
  EXPECT_TRUE(parent->isDeleted());
  EXPECT_EQ(child->parentTask(), nullptr);
  EXPECT_EQ(reminder->task(), nullptr);
  auto listTasks = list->tasks();
  EXPECT_EQ(std::count(listTasks.begin(), listTasks.end(), parent), 0);
  EXPECT_TRUE(user->assignedTasks().empty());
  context->deleteObject(list);
  EXPECT_EQ(share->resource(), nullptr);
  ASSERT_FALSE(context->save());
  // Saving the delete detaches the record. The pointer stays usable, but it has no context and
  // reads as an empty value.
  EXPECT_EQ(parent->managedObjectContext(), nullptr);
  EXPECT_EQ(parent->valueForKey("title"), FHValue());

  // The tasks left are the child and the stranger. The stranger's reference can only have been
  // cleared in the store, since the deleting context never loaded that task.
  auto reader = contextOn(store);
  for (auto& t : fetch(*reader, "Task")) {
    EXPECT_EQ(t->valueForKey("parentTask"), FHValue());
    EXPECT_EQ(t->valueForKey("taskList"), FHValue());
  }
  EXPECT_EQ(fetch(*reader, "Reminder")[0]->valueForKey("task"), FHValue());
  EXPECT_EQ(fetch(*reader, "Share")[0]->valueForKey("resource"), FHValue());
  EXPECT_EQ(fetch(*reader, "TaskList").size(), 0u);
}

// Setting either side of a relationship must update the other, and a one-to-one link must release
// its former partner.
TEST_F(FHContextTest, ToManyAndOneToOneSidesStayInverse) {
  auto store = openStore();
  auto context = contextOn(store);
  auto list = FHTaskList::insertInManagedObjectContext(context.get());
  auto task = FHTask::insertInManagedObjectContext(context.get());
  list->tasksSet().add(task);
  EXPECT_EQ(task->taskList(), list);
  EXPECT_TRUE(list->tasksSet().contains(task));
  list->tasksSet().remove(task);
  EXPECT_EQ(task->taskList(), nullptr);

  auto alice = FHUser::insertInManagedObjectContext(context.get());
  auto bob = FHUser::insertInManagedObjectContext(context.get());
  auto settings = FHSettings::insertInManagedObjectContext(context.get());
  alice->setSettings(settings);
  EXPECT_EQ(settings->owner(), alice);
  // Assigning the settings to bob takes them from alice, so her side has to become null without
  // being touched directly.
  bob->setSettings(settings);  // one settings record has one owner
  EXPECT_EQ(settings->owner(), bob);
  EXPECT_EQ(alice->settings(), nullptr);
  auto picture = FHImage::insertInManagedObjectContext(context.get());
  picture->setPictureOf(alice);
  auto second = FHImage::insertInManagedObjectContext(context.get());
  // The same rule from the opposite end: a second image claiming alice pushes out the first, whose
  // own reference is cleared.
  second->setPictureOf(alice);
  EXPECT_EQ(alice->picture(), second);
  EXPECT_EQ(picture->pictureOf(), nullptr);
  ASSERT_FALSE(context->save());
  EXPECT_EQ(alice->picture(), second);
  EXPECT_EQ(bob->settings(), settings);
}

// A caller may keep a record longer than its context. Reads then give empty results and writes do
// nothing, so the late use is harmless.
TEST_F(FHContextTest, RecordsOfAGoneContextReadAsEmpty) {
  auto store = openStore();
  std::shared_ptr<FHTask> kept;
  {
    auto context = contextOn(store);
    kept = FHTask::insertInManagedObjectContext(context.get());
    kept->setTitle("kept");
    ASSERT_FALSE(context->save());
  }
  EXPECT_EQ(kept->managedObjectContext(), nullptr);
  EXPECT_EQ(kept->title(), std::nullopt);
  EXPECT_EQ(kept->taskList(), nullptr);
  EXPECT_TRUE(kept->subTasks().empty());
  // Reported as deleted although its row was saved and never removed: what is gone is the context,
  // not the stored task.
  EXPECT_TRUE(kept->wasDeletedFromContext());
  kept->setTitle("ignored");
  EXPECT_EQ(kept->title(), std::nullopt);
}

// Discarding must undo an edit, a delete and an insert together, one of each being pending here.
TEST_F(FHContextTest, RollbackRestoresEverything) {
  auto store = openStore();
  auto context = contextOn(store);
  auto task = FHTask::insertInManagedObjectContext(context.get());
  task->setTitle("saved");
  auto other = FHTask::insertInManagedObjectContext(context.get());
  other->setTitle("other");
  ASSERT_FALSE(context->save());
  task->setTitle("edited");
  context->deleteObject(other);
  auto fresh = FHTask::insertInManagedObjectContext(context.get());
  EXPECT_TRUE(context->hasChanges());
  context->discardChanges();
  EXPECT_FALSE(context->hasChanges());
  EXPECT_EQ(task->title(), "saved");
  EXPECT_FALSE(other->isDeleted());
  // The insert was never saved, so there is nothing to restore it to and it is detached from the
  // context.
  EXPECT_EQ(fresh->managedObjectContext(), nullptr);
  EXPECT_EQ(titles(fetch(*context, "Task", nullptr, {{"title", true}})),
            (std::vector<std::string>{"other", "saved"}));
  // Setting a value back to what is stored is no edit.
  task->setTitle("x");
  task->setTitle("saved");
  EXPECT_FALSE(context->hasChanges());
}

TEST_F(FHContextTest, IdentifiersAndTheirURIs) {
  auto store = openStore();
  auto context = contextOn(store);
  auto task = FHTask::insertInManagedObjectContext(context.get());
  // Keeps a copy of the ID from before the save. The record moves on to a permanent ID, so code
  // that holds an early copy does not follow it.
  auto temporary = task->objectID();
  EXPECT_TRUE(temporary.isTemporaryID());
  // A temporary ID names no row, so its URI must not resolve.
  EXPECT_FALSE(store->managedObjectIDForURIRepresentation(temporary.URIRepresentation()));
  ASSERT_FALSE(context->save());
  auto id = task->objectID();
  EXPECT_FALSE(id.isTemporaryID());
  EXPECT_NE(id, temporary);
  auto back = store->managedObjectIDForURIRepresentation(id.URIRepresentation());
  EXPECT_EQ(back, id);
  auto reader = contextOn(store);
  EXPECT_EQ(reader->existingObjectWithID(back)->objectID(), id);
  EXPECT_EQ(reader->existingDatabaseObjectWithValidID(FHObjectID(), nullptr), nullptr);
  // Covers an empty string, a bare scheme, another store's identifier, an unknown entity, key 0,
  // trailing characters after the key and a foreign scheme. Each must give no ID.
  const std::string bad[] = {"",
                             "fhstore://",
                             "fhstore://other-store/Resource/p1",
                             "fhstore://" + *store->storeIdentifier() + "/Nope/p1",
                             "fhstore://" + *store->storeIdentifier() + "/Resource/p0",
                             "fhstore://" + *store->storeIdentifier() + "/Resource/p1x",
                             "http://example.com/Resource/p1"};
  for (auto& text : bad)
    EXPECT_FALSE(store->managedObjectIDForURIRepresentation(FHURI{text})) << text;
  // A deleted row is no existing object; its key is never handed out again.
  context->deleteObject(task);
  ASSERT_FALSE(context->save());
  std::optional<FHStoreError> error;
  // A new context has no record of the deleted task to fall back on, so the lookup has to find the
  // row missing and say so through the error argument.
  auto third = contextOn(store);
  EXPECT_EQ(third->existingObjectWithID(id, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kFHStoreObjectNotFoundError);
  auto next = FHTask::insertInManagedObjectContext(context.get());
  ASSERT_FALSE(context->save());
  // The deleted task held the highest key so far. If it were reused, a URI kept from the old task
  // would quietly lead to a different one.
  EXPECT_GT(next->objectID().referenceKey(), id.referenceKey());
}

TEST_F(FHContextTest, ValidationFailuresKeepTheChangesAndListEveryError) {
  auto store = openStore();
  auto context = contextOn(store);
  auto task = FHTask::insertInManagedObjectContext(context.get());
  // Three different failures: a number where text belongs, text where a date belongs, and a number
  // that is too large, as 3 is accepted for the same attribute below.
  task->setValueForKey(FHValue(12), "title");
  task->setValueForKey(FHValue("soon"), "dueDate");
  task->setValueForKey(FHValue(70000), "recurrenceTypeInt");
  auto error = context->save();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kFHValidationMultipleErrorsError);
  ASSERT_EQ(error->detailedErrors.size(), 3u);
  // A failed save discards nothing, so the caller can correct the values and save again, as the
  // end of this test does.
  EXPECT_TRUE(context->hasChanges());
  auto [reason, info] = FHManagedObjectContext::saveDiagnostics(*error);
  // The three errors are spread over twelve entries, and the keys number the errors from 1000
  // upwards.
  EXPECT_EQ(info.size(), 12u);
  for (const char* key :
       {"Error #1000 validation", "Error #1001 object", "Error #1002 description"})
    EXPECT_TRUE(info.count(key)) << key;
  // rfind with position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(reason.rfind("invalid ", 0), 0u);
  // Unlike save(), this call hands no error to the test; the failure shows up as one report
  // instead.
  context->saveChanges();
  EXPECT_EQ(reportsContaining("CoreData save operation failed"), 1u);
  // Numbers are taken in their attribute's kind.
  task->setValueForKey(FHValue("ok"), "title");
  // An empty value clears the date. All three bad values have to be replaced, as one left over
  // would fail the next save too.
  task->setValueForKey(FHValue(), "dueDate");
  task->setValueForKey(FHValue(3), "recurrenceTypeInt");
  // A whole number given to a floating-point attribute reads back as 2.0, and 1 given to a boolean
  // attribute reads back as true.
  task->setValueForKey(FHValue(2), "orderIndexDouble");
  task->setValueForKey(FHValue(1), "starred");
  EXPECT_FALSE(context->save());
  EXPECT_EQ(task->valueForKey("orderIndexDouble"), FHValue(2.0));
  EXPECT_EQ(task->valueForKey("starred"), FHValue(true));
}

// Compares a whole dictionary stored in one attribute. Of the four records, holding n from 0 to 3,
// exactly one equals the wanted value.
TEST_F(FHContextTest, FiltersThatSQLCannotRunAreAppliedInMemory) {
  auto store = openStore();
  auto context = contextOn(store);
  for (int i = 0; i < 4; ++i) {
    auto settings = FHSettings::insertInManagedObjectContext(context.get());
    settings->setSettingsData(FHValue(FHValue::Dictionary{{"n", FHValue(i)}}));
  }
  ASSERT_FALSE(context->save());
  auto reader = contextOn(store);
  FHValue wanted(FHValue::Dictionary{{"n", FHValue(2)}});
  auto found = fetch(*reader, "Settings", pred("settingsData == %@", {wanted}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->valueForKey("settingsData"), wanted);
}

// A record that logs the calls its context makes, so that a test can tell which operations run
// which hooks.
class HookedNote : public FHManagedObject {
 public:
  std::vector<std::string> changes;
  int willSaves = 0, didSaves = 0;
  void didChangeValueForKey(const std::string& key) override { changes.push_back(key); }
  // Runs before the row is written, so a value set here goes out with the same save. The test
  // expects one call per save, so this edit must not start another round.
  void willSave() override {
    ++willSaves;
    setValueForKey(FHValue("stamped"), "stamp");  // an edit made while saving is saved too
  }
  void didSave() override { ++didSaves; }
};

std::shared_ptr<const FHManagedObjectModel> noteModel() {
  FHEntitySpec note;
  note.name = "Note";
  note.number = 1;
  // The factory decides the class of the records the context creates, which is why the test can
  // cast them to HookedNote.
  note.factory = [] { return std::make_shared<HookedNote>(); };
  note.properties = {FHEntitySpec::Property::attribute("title", FHAttributeType::String),
                     FHEntitySpec::Property::attribute("stamp", FHAttributeType::String)};
  return FHManagedObjectModel::modelWithEntities({note}, 1);
}

TEST_F(FHContextTest, HooksSeeEditsAndSavesButNotLoadsOrMerges) {
  auto store = openStore("notes.sqlite", noteModel());
  auto context = contextOn(store);
  auto note =
      std::dynamic_pointer_cast<HookedNote>(context->insertNewObjectForEntityForName("Note"));
  ASSERT_TRUE(note);
  note->setValueForKey(FHValue("a"), "title");
  // The primitive setter stores the value without calling didChangeValueForKey, so the title
  // becomes "b" while the log keeps its single entry.
  note->setPrimitiveValueForKey(FHValue("b"), "title");
  EXPECT_EQ(note->changes, (std::vector<std::string>{"title"}));
  ASSERT_FALSE(context->save());
  EXPECT_EQ(note->willSaves, 1);
  EXPECT_EQ(note->didSaves, 1);
  EXPECT_EQ(note->valueForKey("stamp"), FHValue("stamped"));
  // The stamp was set during the save, yet it must not leave the context looking edited.
  EXPECT_FALSE(context->hasChanges());

  auto other = contextOn(store);
  // Loads the note while its title is still "b". Filling in a loaded record is not an edit, so its
  // change log stays empty.
  auto copy = std::dynamic_pointer_cast<HookedNote>(fetch(*other, "Note").at(0));
  EXPECT_EQ(copy->valueForKey("title"), FHValue("b"));
  EXPECT_EQ(copy->valueForKey("stamp"), FHValue("stamped"));
  EXPECT_TRUE(copy->changes.empty());
  std::shared_ptr<const FHContextDidSaveNotice> notice;
  // Listens only to saves of this one context. The callback copies the shared pointer, which keeps
  // the notice available after the posting has ended.
  auto token = FHNotificationCenter::defaultCenter().addObserver(
      kFHContextDidSaveNotification, context.get(), [&](const FHNotification& n) {
        notice = *std::any_cast<std::shared_ptr<const FHContextDidSaveNotice>>(&n.payload);
      });
  note->setValueForKey(FHValue("c"), "title");
  ASSERT_FALSE(context->save());
  // The callback refers to a local variable, so it must be removed before this test returns.
  FHNotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->updated.size(), 1u);
  EXPECT_EQ(notice->updated[0].changedValues.at("title"), FHValue("c"));
  // Saving in one context does not alter records already loaded in another; merging the notice
  // does. The copy takes on "c", and as with loading, no change hook runs.
  other->mergeChangesFromContextDidSaveNotice(*notice);
  EXPECT_EQ(copy->valueForKey("title"), FHValue("c"));
  EXPECT_TRUE(copy->changes.empty());
}

}  // namespace
