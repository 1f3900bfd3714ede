// Loading tasks, reminders and lists from the service's JSON: what each member does to the
// record, how related records are found (loader cache first, users made on demand, lists and
// parents never), and that loading the same answer twice changes nothing.
#include <functional>
#include <map>

#include "model/tasks/FHTasksTestSupport.h"

namespace {

// Each test hands JSON to loadFromDictionary and reads the record back. SetUp stores one list, one
// user and one parent task, so a record that was found can be told from one that was made by
// comparing pointers or counting an entity. The cache is a member of the fixture: records looked
// up in one load are there for the next load of the same test, and a new test starts with an empty
// cache.
class FHTaskLoadingTest : public FHTasksTest {
 protected:
  void SetUp() override {
    FHTasksTest::SetUp();
    knownList_ = list("L1", "Errands");
    knownUser_ = user("u1", "Ann");
    knownParent_ = task("P1", "Parent");
    // Saved so that a second context on the same store can find these records too, which the
    // caching test relies on.
    ASSERT_FALSE(context_->save());
  }

  // Every property of a record as it reads now (relationships as record URIs).
  static std::map<std::string, FHValue> snapshot(const FHStoredObject& record) {
    std::map<std::string, FHValue> values;
    // Keyed by property name, so comparing two maps covers each property of the entity, including
    // those no test names.
    for (auto p : record.entity()->properties()) values[p->name] = record.valueForKey(p->name);
    return values;
  }
  // Counts what the context sees, so records inserted but not yet saved are included.
  size_t count(const char* entity) { return fetch(*context_, entity).size(); }

  std::shared_ptr<FHTaskList> knownList_;
  std::shared_ptr<FHUser> knownUser_;
  std::shared_ptr<FHTask> knownParent_;
  // Keys are bare identifiers without an entity name, so users, lists and tasks share one key
  // space.
  FHLoaderCache cache_;
};

TEST_F(FHTaskLoadingTest, EachMemberSetsOrKeepsItsValue) {
  // For each row, prepare gives the task its earlier state, the JSON is loaded, and check reads
  // the outcome. Setting a value first is what separates "keeps" from "was never set".
  struct Case {
    const char* name;
    const char* json;
    std::function<void(FHTask&)> prepare;
    std::function<void(const FHTask&)> check;
  };
  auto none = [](FHTask&) {};
  // The rows show that members differ when absent. A missing assignee_id, created_by_id or plain
  // value clears what was there, while a missing parent_id keeps it, and so does an empty id or a
  // user_id that is no text. An unknown list clears the list, but an unknown parent leaves the
  // parent alone.
  const Case cases[] = {
      {"identifiers", R"({"id":"123","local_identifier":"localId:Mac:7:Task:ABC"})", none,
       [](const FHTask& t) {
         EXPECT_EQ(t.remoteID(), "123");
         EXPECT_EQ(t.clientID(), "localId:Mac:7:Task:ABC");
       }},
      {"an empty id keeps the remote id", R"({"id":""})",
       [](FHTask& t) { t.setRemoteID(std::string("9")); },
       [](const FHTask& t) { EXPECT_EQ(t.remoteID(), "9"); }},
      {"list_id inbox leaves the list", R"({"list_id":"inbox"})",
       [&](FHTask& t) { t.setTaskList(knownList_); },
       [](const FHTask& t) { EXPECT_EQ(t.taskList(), nullptr); }},
      {"a stored list is found", R"({"list_id":"L1"})", none,
       [&](const FHTask& t) { EXPECT_EQ(t.taskList(), knownList_); }},
      {"an unknown list leaves the task in the inbox", R"({"list_id":"L404"})",
       [&](FHTask& t) { t.setTaskList(knownList_); },
       [](const FHTask& t) { EXPECT_EQ(t.taskList(), nullptr); }},
      {"a missing assignee_id clears the assignee", R"({})",
       [&](FHTask& t) { t.setAssignee(knownUser_); },
       [](const FHTask& t) { EXPECT_EQ(t.assignee(), nullptr); }},
      {"assignee_id names a stored user", R"({"assignee_id":"u1"})", none,
       [&](const FHTask& t) { EXPECT_EQ(t.assignee(), knownUser_); }},
      {"a missing parent_id keeps the parent", R"({})",
       [&](FHTask& t) { t.setParentTask(knownParent_); },
       [&](const FHTask& t) { EXPECT_EQ(t.parentTask(), knownParent_); }},
      {"an unknown parent keeps the parent", R"({"parent_id":"P404"})",
       [&](FHTask& t) { t.setParentTask(knownParent_); },
       [&](const FHTask& t) { EXPECT_EQ(t.parentTask(), knownParent_); }},
      {"a stored parent is found", R"({"parent_id":"P1"})", none,
       [&](const FHTask& t) { EXPECT_EQ(t.parentTask(), knownParent_); }},
      {"a user_id that is no text keeps the owner", R"({"user_id":42})",
       [&](FHTask& t) { t.setOwner(knownUser_); },
       [&](const FHTask& t) { EXPECT_EQ(t.owner(), knownUser_); }},
      {"user_id and created_by_id name users", R"({"user_id":"u1","created_by_id":"u1"})", none,
       [&](const FHTask& t) {
         // Both members name the same user, so one stored record has to serve two relationships.
         EXPECT_EQ(t.owner(), knownUser_);
         EXPECT_EQ(t.creator(), knownUser_);
       }},
      {"a missing created_by_id clears the creator", R"({})",
       [&](FHTask& t) { t.setCreator(knownUser_); },
       [](const FHTask& t) { EXPECT_EQ(t.creator(), nullptr); }},
      {"plain values", R"({"title":"Milk","note":"2 l","position":4.5,"starred":true,
          "completed_at":"2013-05-06T08:00:00Z","recurrence_count":3})",
       none,
       [](const FHTask& t) {
         EXPECT_EQ(t.title(), "Milk");
         EXPECT_EQ(t.note(), "2 l");
         EXPECT_EQ(t.orderIndexDouble(), 4.5);
         EXPECT_TRUE(t.isImportant());
         // The service sends an instant, and it is kept with its time of day, unlike a due date.
         EXPECT_EQ(t.completedAt(), utcDate(2013, 5, 6, 8));
         EXPECT_EQ(t.recurrenceCount(), 3u);
       }},
      {"missing plain values clear", R"({})",
       [](FHTask& t) {
         t.setTitle(std::string("x"));
         t.setNote(std::string("y"));
         t.setOrderIndex(2);
         t.setImportant(true);
         // There is no completed_at in the JSON, so loading has to reopen a completed task.
         t.setCompleted(true);
         t.setRecurrenceCount(4);
         // Due dates follow the same rule as the other plain values: absent means none.
         t.setDueDate(utcDate(2013, 5, 9));
       },
       [](const FHTask& t) {
         EXPECT_EQ(t.title(), std::nullopt);
         EXPECT_EQ(t.note(), std::nullopt);
         EXPECT_EQ(t.orderIndexDouble(), std::nullopt);
         EXPECT_FALSE(t.isImportant());
         EXPECT_FALSE(t.isCompleted());
         EXPECT_EQ(t.recurrenceCount(), 0u);
         EXPECT_EQ(t.dueDate(), std::nullopt);
       }},
      {"deleted_at without a remote id only marks", R"({"deleted_at":"2013-05-06T08:00:00Z"})",
       none,
       [&](const FHTask& t) {
         // Without a remote identifier the task gets the date and stays alive in its context.
         EXPECT_EQ(t.deletedAt(), utcDate(2013, 5, 6, 8));
         EXPECT_EQ(t.managedObjectContext(), moc());
         EXPECT_FALSE(t.isDeleted());
       }},
      {"deleted_at with a remote id removes the task",
       R"({"id":"T77","deleted_at":"2013-05-06T08:00:00Z"})", none,
       [&](const FHTask& t) {
         // The removal may still be pending or may already have detached the object, and either
         // state is accepted. The fetch that follows confirms that the identifier no longer finds
         // anything.
         EXPECT_TRUE(t.isDeleted() || !t.managedObjectContext());
         EXPECT_TRUE(fetch(*context_, "Task", pred("remoteID == 'T77'")).empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh task without a remote identifier for each row, so no value carries over. These tasks
    // pile up in the context, which is why the counts at the end leave tasks out.
    auto t = task(nullptr);
    c.prepare(*t);
    // Loading reports success in each row, even where the JSON is empty or removes the task.
    EXPECT_TRUE(t->loadFromDictionary(json(c.json), &cache_));
    c.check(*t);
  }
  EXPECT_EQ(count("User"), 1u) << "only named users are looked up, and u1 exists";
  // The row naming L404 must not have created a list.
  EXPECT_EQ(count("TaskList"), 1u);
}

TEST_F(FHTaskLoadingTest, RecurrenceTextsMapOntoTypes) {
  // The text has to match exactly. A capital letter, an unknown word, a number and null all read
  // as no recurrence, even 2, which is the stored number for a week.
  const std::pair<const char*, FHRecurrenceType> cases[] = {
      {R"({"recurrence_type":"day"})", FHRecurrenceTypeDay},
      {R"({"recurrence_type":"week"})", FHRecurrenceTypeWeek},
      {R"({"recurrence_type":"month"})", FHRecurrenceTypeMonth},
      {R"({"recurrence_type":"year"})", FHRecurrenceTypeYear},
      {R"({"recurrence_type":"none"})", FHRecurrenceTypeNone},
      {R"({"recurrence_type":"fortnight"})", FHRecurrenceTypeNone},
      {R"({"recurrence_type":"Week"})", FHRecurrenceTypeNone},
      {R"({"recurrence_type":2})", FHRecurrenceTypeNone},
      {R"({"recurrence_type":null})", FHRecurrenceTypeNone},
      {R"({})", FHRecurrenceTypeNone},
  };
  auto t = task("1");
  for (auto [text, type] : cases) {
    SCOPED_TRACE(text);
    // Set before each load, so a None result shows that loading wrote the value and did not just
    // leave it.
    t->setRecurrenceType(FHRecurrenceTypeMonth);
    t->loadFromDictionary(json(text), &cache_);
    EXPECT_EQ(t->recurrenceType(), type);
    EXPECT_EQ(t->recurrenceTypeIntValue(), type) << "stored as the type's number";
  }
}

TEST_F(FHTaskLoadingTest, TheServicesDueDayStaysThatDayInEveryZone) {
  // The same day as a bare date and as midnight UTC. Both have to give the same due date.
  const char* const texts[] = {R"({"due_date":"2013-05-07"})",
                               R"({"due_date":"2013-05-07T00:00:00Z"})"};
  // Kiritimati is 14 hours ahead of UTC and Pago Pago 11 hours behind. Midnight UTC on the 7th is
  // 13:00 on the 6th in Pago Pago, so passing that instant to setDueDate unchanged, which takes
  // the local day, would store the 6th.
  for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Kolkata", "UTC"}) {
    // At this moment it is already 02:00 on the 8th in Kiritimati, so the result cannot come from
    // the current local day either.
    placeIn(zone, utcDate(2013, 5, 7, 12));
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(zone) + " " + text);
      auto t = task("1");
      t->loadFromDictionary(json(text), &cache_);
      EXPECT_EQ(t->dueDate(), utcDate(2013, 5, 7));
    }
  }
  auto t = task("2");
  // A due date is set first, so that the clearing can be seen.
  t->setDueDate(utcDate(2013, 5, 1));
  t->loadFromDictionary(json(R"({"due_date":"the seventh"})"), &cache_);
  EXPECT_EQ(t->dueDate(), std::nullopt) << "an unreadable day clears the due date";
}

TEST_F(FHTaskLoadingTest, UsersAreMadeOnDemandAndEverythingLookedUpIsCached) {
  auto t = task("T1");
  // One load with five references: u1, L1 and P1 are stored, u2 and u3 are not. The user count
  // therefore goes from one to three.
  t->loadFromDictionary(
      json(R"({"user_id":"u1","assignee_id":"u2","created_by_id":"u3","list_id":"L1",
               "parent_id":"P1"})"),
      &cache_);
  ASSERT_TRUE(t->assignee());
  EXPECT_EQ(t->assignee()->remoteID(), "u2");
  // The new user is a pending insert in the context and is saved along with the task.
  EXPECT_TRUE(t->assignee()->isInserted());
  EXPECT_EQ(t->creator()->remoteID(), "u3");
  EXPECT_EQ(count("User"), 3u);
  EXPECT_EQ(cache_.objectForKey("u1"), knownUser_);
  EXPECT_EQ(cache_.objectForKey("u2"), t->assignee());
  EXPECT_EQ(cache_.objectForKey("u3"), t->creator());
  // Lists and parents are cached like users once they have been found.
  EXPECT_EQ(cache_.objectForKey("L1"), knownList_);
  EXPECT_EQ(cache_.objectForKey("P1"), knownParent_);
  EXPECT_EQ(cache_.objectForKey("L404"), nullptr);

  // Once cached, the cache answers: a record kept under an identifier stands for it.
  auto standIn = user("someone-else");
  // The record's own identifier is "someone-else". The loader trusts the key it was stored under
  // and does not compare the two.
  cache_.setObject(standIn, "u9");
  t->loadFromDictionary(json(R"({"assignee_id":"u9"})"), &cache_);
  EXPECT_EQ(t->assignee(), standIn);
  // A cached record of another context is no answer for this one.
  auto other = contextOn(store_);
  // Replaces the entry for u1 with the copy that belongs to the other context. The loader has to
  // pass over it and fetch, so the assignee is this context's own record.
  cache_.setObject(FHUser::fetchEntityWithRemoteID(std::string("u1"), other.get()), "u1");
  t->loadFromDictionary(json(R"({"assignee_id":"u1"})"), &cache_);
  EXPECT_EQ(t->assignee(), knownUser_);
  // Without a cache the loader fetches.
  t->loadFromDictionary(json(R"({"assignee_id":"u2","list_id":"L1"})"), nullptr);
  // The user u2 has not been saved, yet the fetch finds it and no second u2 is made.
  EXPECT_EQ(t->assignee()->remoteID(), "u2");
  EXPECT_EQ(t->taskList(), knownList_);
  EXPECT_EQ(count("User"), 4u);
}

TEST_F(FHTaskLoadingTest, LoadingTheSameAnswerTwiceChangesNothing) {
  const char* answer = R"({"id":"T5","local_identifier":"localId:Mac:u1:Task:AAA",
      "title":"Call","note":"n","position":7,"starred":true,"due_date":"2013-05-09",
      "completed_at":null,"recurrence_type":"week","recurrence_count":2,"list_id":"L1",
      "parent_id":"P1","assignee_id":"u2","created_by_id":"u1","user_id":"u1",
      "created_at":"2013-05-01T10:00:00Z","updated_at":"2013-05-02T10:00:00Z"})";
  // Starts without a remote identifier and receives T5 from the answer, so the first load turns a
  // local task into a known one.
  auto t = task(nullptr);
  t->loadFromDictionary(json(answer), &cache_);
  auto once = snapshot(*t);
  // Counted after the first load, because that load creates u2. From here on no count may move.
  auto counts = std::make_tuple(count("User"), count("Task"), count("TaskList"));
  // The second round has no cache, so the records must be found by fetching. The cast is needed
  // because both elements of the list must have the same pointer type.
  for (FHLoaderCache* cache : {&cache_, static_cast<FHLoaderCache*>(nullptr)}) {
    t->loadFromDictionary(json(answer), cache);
    EXPECT_EQ(snapshot(*t), once);
    EXPECT_EQ(std::make_tuple(count("User"), count("Task"), count("TaskList")), counts);
  }
  // Saving empties the set of changed values, so whatever appears in it afterwards comes from the
  // load below.
  ASSERT_FALSE(context_->save());
  t->loadFromDictionary(json(answer), &cache_);
  // Only the change-tracking bookkeeping may move (the sync decides what loaded edits mean).
  for (auto& [key, value] : t->changedValues())
    if (key != "changesData" && key != "syncStateInt")
      ADD_FAILURE() << "a saved task took the same answer as an edit of " << key;
}

TEST_F(FHTaskLoadingTest, AReminderJoinsItsTaskAndItsOwner) {
  auto r = FHReminder::insertInManagedObjectContext(moc());
  const char* answer = R"({"id":"R1","date":"2013-05-08T09:30:00Z","user_id":"u1","task_id":"P1"})";
  // The second pass must find the link already made: the task still has one reminder, not two.
  for (int pass = 0; pass < 2; ++pass) {
    r->loadFromDictionary(json(answer), &cache_);
    EXPECT_EQ(r->remoteID(), "R1");
    EXPECT_EQ(r->date(), utcDate(2013, 5, 8, 9, 30));
    EXPECT_EQ(r->owner(), knownUser_);
    EXPECT_EQ(r->task(), knownParent_);
    EXPECT_EQ(knownParent_->reminders().size(), 1u);
    EXPECT_EQ(knownParent_->reminder(), r);
  }
  EXPECT_FALSE(r->isReminderDateInPast());
  // Exactly the reminder's own time, to pin the boundary: a reminder counts as past from that
  // instant on and not a moment later.
  clock_->setNow(utcDate(2013, 5, 8, 9, 30));
  EXPECT_TRUE(r->isReminderDateInPast());

  // An unknown task is not made; a missing user keeps the owner and makes no one.
  auto loose = FHReminder::insertInManagedObjectContext(moc());
  loose->setOwner(knownUser_);
  // The JSON has no date and no user_id. The date ends up empty, while the owner set above is
  // kept.
  loose->loadFromDictionary(json(R"({"task_id":"T404"})"), &cache_);
  EXPECT_EQ(loose->task(), nullptr);
  EXPECT_EQ(loose->owner(), knownUser_);
  EXPECT_EQ(loose->date(), std::nullopt);
  // The one task is the parent stored by SetUp, so T404 was not created.
  EXPECT_EQ(count("Task"), 1u);
  EXPECT_EQ(count("User"), 1u);
}

TEST_F(FHTaskLoadingTest, AListTakesItsOwnerItsFlagAndTheSharesWaitingForIt) {
  // Shares of the list that arrived before it, one of them deleted, and one of another list.
  auto waiting = share(nullptr, knownUser_, true);
  waiting->setResourceID(std::string("L5"));
  auto gone = share(nullptr, knownUser_, false);
  gone->setResourceID(std::string("L5"));
  // Deleted shares are linked like live ones. Leaving them out is the work of the queries on the
  // list, such as undeletedShares.
  gone->setDeletedAt(utcDate(2013, 5, 1));
  auto elsewhere = share(nullptr, knownUser_, false);
  elsewhere->setResourceID(std::string("L6"));
  ASSERT_FALSE(context_->save());

  // No list L5 is stored, so this call creates it. The shares are joined when its JSON is loaded.
  auto l = FHTaskList::fetchOrCreateEntityWithRemoteID(std::string("L5"), moc());
  const char* answer = R"({"id":"L5","owner_id":"u1","prepopulated":true,"position":2.5,
                           "title":"Groceries"})";
  // The second pass checks that the links are neither doubled nor lost.
  for (int pass = 0; pass < 2; ++pass) {
    l->loadFromDictionary(json(answer), &cache_);
    EXPECT_EQ(l->owner(), knownUser_);
    EXPECT_TRUE(l->isPrePopulated());
    EXPECT_EQ(l->orderIndex(), 2.5);
    EXPECT_EQ(l->title(), "Groceries");
    auto linked = l->shares();
    // The live share and the deleted one. The share for L6 must stay unattached.
    EXPECT_EQ(linked.size(), 2u);
    EXPECT_EQ(waiting->resource(), l);
    EXPECT_EQ(gone->resource(), l);
    EXPECT_EQ(elsewhere->resource(), nullptr);
  }

  // The flag changes only for a JSON boolean or number.
  const std::pair<const char*, bool> flags[] = {{R"({"prepopulated":false})", false},
                                                {R"({"prepopulated":"yes"})", false},
                                                {R"({"prepopulated":1})", true},
                                                {R"({})", true},
                                                {R"({"prepopulated":null})", true}};
  // One list runs through the rows, so each row starts from the result of the one before. "yes"
  // leaves the false set by the first row, then 1 turns the flag on, and the missing and null rows
  // keep it on. Reordering the rows would change what is expected.
  for (auto [text, expected] : flags) {
    SCOPED_TRACE(text);
    l->loadFromDictionary(json(text), &cache_);
    EXPECT_EQ(l->isPrePopulated(), expected);
  }
  EXPECT_EQ(l->owner(), knownUser_) << "a missing owner_id keeps the owner";
  EXPECT_EQ(count("User"), 1u);

  // The JSON names no id, but the list still has L5 from the earlier loads, so deleted_at removes
  // it and does not just mark it.
  l->loadFromDictionary(json(R"({"deleted_at":"2013-05-06T08:00:00Z"})"), &cache_);
  EXPECT_TRUE(fetch(*context_, "TaskList", pred("remoteID == 'L5'")).empty());
}

}  // namespace
