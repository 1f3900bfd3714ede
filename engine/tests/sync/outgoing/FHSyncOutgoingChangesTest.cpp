// The operations a sync sends for local edits: creations with client identifiers and the
// identifiers of related records, updates of only the changed keys, deletions last, records the
// service never saw, settings, the sending order, and the collection reads with their markers.
#include <boost/json/parse.hpp>

#include "FHSyncOutgoingTestSupport.h"

namespace {

FHChange::Ptr changeWithClientID(const FHSyncManager::Changes& changes,
                                 const std::optional<std::string>& clientID) {
  // The test for a value comes first because two empty optionals compare equal: without it, an
  // absent identifier would match the first change that has none, such as a collection read.
  for (auto& change : changes)
    if (clientID && change->clientID() == clientID) return change;
  return nullptr;
}

// A change without an entity yields "-", so positions in the result still match positions in the
// changes.
std::vector<std::string> entityNames(const FHSyncManager::Changes& changes) {
  std::vector<std::string> out;
  for (auto& change : changes) out.push_back(change->entity() ? change->entity()->name() : "-");
  return out;
}

// The order is part of the expectation, since the tests compare whole sequences. The number of
// entries also serves to compute how many changes a pull should have.
const std::vector<std::string> kCollectionReads = {
    "GET me",           "GET me/friends", "GET me/settings", "GET me/lists", "GET me/tasks",
    "GET me/reminders", "GET me/shares",  "GET me/services", "GET me/events"};

using FHSyncOutgoingChangesTest = FHSyncOutgoingTest;

TEST_F(FHSyncOutgoingChangesTest, ANewTaskInANewListIsPostedWithTheListsClientIdentifier) {
  auto newList = FHTaskList::insertInManagedObjectContext(main_);
  newList->setTitle("Errands");
  saveMain();  // a list must be saved before a task can record it
  auto task = FHTask::insertInManagedObjectContext(main_);
  task->setTitle("Milk");
  task->setTaskList(newList);
  auto syncedList = synced<FHTaskList>("L-9");
  auto other = FHTask::insertInManagedObjectContext(main_);
  other->setTitle("Bread");
  other->setTaskList(syncedList);
  saveMain();
  // All three identifiers are dereferenced below, so the test has to end here if one is missing.
  ASSERT_TRUE(newList->clientID() && task->clientID() && other->clientID());

  auto changes = build(true);

  // A pull sends the local creations first, the list ahead of the tasks, and the nine collection
  // reads after them.
  std::vector<std::string> expected = {"POST me/lists", "POST me/tasks", "POST me/tasks"};
  expected.insert(expected.end(), kCollectionReads.begin(), kCollectionReads.end());
  EXPECT_EQ(summary(changes), expected);
  // The two tasks have the same summary line, so only the client identifier can tell their changes
  // apart.
  auto listChange = changeWithClientID(changes, newList->clientID());
  auto taskChange = changeWithClientID(changes, task->clientID());
  auto otherChange = changeWithClientID(changes, other->clientID());
  ASSERT_TRUE(listChange && taskChange && otherChange);
  // The whole object is compared, which also shows that nothing but the identifier and the edited
  // title is sent.
  EXPECT_EQ(json(listChange->changes()),
            json(boost::json::parse(R"({"local_identifier":")" + *newList->clientID() +
                                    R"(","title":"Errands"})")
                     .as_object()));
  EXPECT_EQ(stringAt(taskChange->changes(), "local_identifier"), *task->clientID());
  EXPECT_EQ(stringAt(taskChange->changes(), "title"), "Milk");
  // A list that the service has not confirmed is named by its client identifier, a known one by
  // its remote identifier: the same key "list_id" holds the new list's local value for Milk and
  // "L-9" for Bread.
  EXPECT_EQ(stringAt(taskChange->changes(), "list_id"), *newList->clientID());
  EXPECT_EQ(stringAt(otherChange->changes(), "list_id"), "L-9");
  EXPECT_FALSE(taskChange->remoteID());
  EXPECT_EQ(taskChange->entity()->name(), "Task");
  EXPECT_EQ(listChange->entity()->name(), "TaskList");

  // The task is in flight: its sent edits frozen under the change's marker, a new open bucket.
  onQueue([&] {
    auto sent = inManager<FHTask>(task);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->syncState(), FHSyncStateSyncing);
    // The first bucket carries the change's own marker, by which the sent edits can be found again
    // when the answer comes. The second holds nothing but its marker, the entity name, and is
    // ready for edits made in the meantime.
    auto buckets = *sent->changeSet();
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_EQ(buckets[0].at(kFHChangeBucketMarkerKey),
              FHValue(*taskChange->changeSetReferenceMarker()));
    EXPECT_EQ(buckets[1], (FHChangeBucket{{kFHChangeBucketMarkerKey, "Task"}}));
  });
  // What was frozen is stored, so a crash before the answer is repaired at the next start.
  inStore<FHTask>(task, [](std::shared_ptr<FHTask> stored) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->syncState(), FHSyncStateSyncing);
    EXPECT_EQ(stored->changeSet()->size(), 2u);
  });
}

TEST_F(FHSyncOutgoingChangesTest, AConfirmedTaskEditedAgainIsPutWithOnlyItsChangedKeys) {
  auto task = synced<FHTask>("t-1");
  task->setTitle("Call the plumber");
  task->setStarredValue(true);
  saveMain();

  auto changes = build(false);

  ASSERT_EQ(summary(changes), std::vector<std::string>{"PUT t-1"});
  // Only the two edited keys appear, without "local_identifier", since the service already knows
  // the record. The keys are in alphabetical order, not in the order of the setters.
  EXPECT_EQ(json(changes[0]->changes()), R"({"starred":true,"title":"Call the plumber"})");
  EXPECT_EQ(changes[0]->remoteID(), std::optional<std::string>("t-1"));
}

TEST_F(FHSyncOutgoingChangesTest, DeletionsGoLastAndARecordTheServiceNeverSawIsOnlyRemoved) {
  auto known = synced<FHTask>("t-2");
  known->softDelete();
  // A creation in flight when the user deleted the task: the service never confirmed it.
  auto inFlight = FHTask::insertInManagedObjectContext(main_);
  inFlight->setTitle("never confirmed");
  saveMain();
  // Setting the state by hand imitates a creation that has been sent and not yet answered; no
  // request is made here.
  inFlight->setSyncState(FHSyncStateSyncing);
  saveMain();
  inFlight->softDelete();
  saveMain();
  // Soft deletion has to leave the object in its context at this point, otherwise the scan would
  // have nothing to deal with and the test would prove nothing.
  ASSERT_TRUE(inFlight->managedObjectContext() && inFlight->clientID() && !inFlight->remoteID());
  auto edited = synced<FHTask>("t-3");
  edited->setNote("kept");
  saveMain();

  auto changes = build(true);

  // One update, nine collection reads and one deletion make eleven. The unconfirmed creation adds
  // neither a POST nor a DELETE.
  ASSERT_EQ(changes.size(), 1 + kCollectionReads.size() + 1);
  EXPECT_EQ(summary(changes).front(), "PUT t-3");
  EXPECT_EQ(summary(changes).back(), "DELETE t-2");
  // A deletion also carries the "deleted_at" key among its changes, besides using the DELETE
  // method.
  EXPECT_NE(changes.back()->changes().find("deleted_at"), changes.back()->changes().end());
  EXPECT_FALSE(changeWithClientID(changes, inFlight->clientID()));
  // Building the changes is enough to remove the record from the store, since no answer will ever
  // come for it.
  inStore<FHTask>(inFlight, [](std::shared_ptr<FHTask> stored) { EXPECT_FALSE(stored); });
}

TEST_F(FHSyncOutgoingChangesTest, ATaskMovedToTheInboxAndAClearedDueDateSendTheirMarkers) {
  auto list = synced<FHTaskList>("L-1");
  auto task = FHTask::insertInManagedObjectContext(main_);
  task->setRemoteID(std::string("t-4"));
  task->setTaskList(list);
  task->setDueDate(FHDate::dateWithTimeIntervalSince1970(1367920830));
  // List and due date are meant to be values the service already has. Discarding the recorded
  // edits makes them so, and only the two removals below are left to send.
  task->discardChangeSet();
  task->setSyncState(FHSyncStateSynced);
  saveMain();
  task->setTaskList(nullptr);
  task->setDueDate(std::nullopt);
  saveMain();

  auto changes = build(false);

  ASSERT_EQ(summary(changes), std::vector<std::string>{"PUT t-4"});
  // The two removals look different on the wire: a cleared date is null, while a task without a
  // list names the list "inbox".
  EXPECT_EQ(json(changes[0]->changes()), R"({"due_date":null,"list_id":"inbox"})");
}

TEST_F(FHSyncOutgoingChangesTest, SettingsArePutWithoutClientIdentifierAndOnlyWhenAKeyChanged) {
  auto settings = FHSettings::userSettingsForManagedObjectContext(main_);
  settings->setObject(FHValue("true"), "use_badge_icon");
  // Of the two keys only "use_badge_icon" is sent. The unknown one is left out silently, as the
  // check for a mapping report below confirms.
  settings->setObject(FHValue("x"), "a_setting_this_engine_does_not_know");
  saveMain();

  auto changes = build(false);

  ASSERT_EQ(summary(changes), std::vector<std::string>{"PUT me/settings"});
  EXPECT_EQ(json(changes[0]->changes()), R"({"use_badge_icon":"true"})");
  EXPECT_EQ(reportsContaining("Could not map from local key"), 0u);

  // Confirmed: nothing is left to send, though the record still has no remote identifier (so
  // the scan finds it again and must pass it over).
  onQueue([&] {
    auto sent = inManager<FHSettings>(settings);
    ASSERT_TRUE(sent);
    // Plays the part of a confirmed answer: the bucket frozen under the change's marker is
    // dropped. The result is asserted because a marker that matched nothing would leave the edits
    // in place and spoil the last check.
    ASSERT_TRUE(sent->deleteChangeBucketForMarker(*changes[0]->changeSetReferenceMarker()));
    sent->setSyncState(FHSyncStateSynced);
    manager().managedObjectContext()->saveChanges();
  });
  EXPECT_TRUE(build(false).empty());
}

TEST_F(FHSyncOutgoingChangesTest, ParentsAreSentBeforeWhatPointsToThem) {
  auto list = FHTaskList::insertInManagedObjectContext(main_);
  list->setTitle("Home");
  saveMain();
  auto parent = FHTask::insertInManagedObjectContext(main_);
  parent->setTitle("parent");
  parent->setTaskList(list);
  saveMain();
  auto subtask = FHTask::insertInManagedObjectContext(main_);
  subtask->setTitle("subtask");
  subtask->setParentTask(parent);
  saveMain();
  // Made after the subtask, so the scan meets it later.
  auto later = FHTask::insertInManagedObjectContext(main_);
  later->setTitle("later");
  saveMain();
  auto reminder = FHReminder::insertInManagedObjectContext(main_);
  reminder->setDate(FHDate::dateWithTimeIntervalSince1970(1400000000));
  reminder->setTask(later);
  FHSettings::userSettingsForManagedObjectContext(main_)->setObject(FHValue("1"), "background");
  saveMain();

  auto changes = build(false);

  // The entity order does not follow the order of creation: the settings were touched last but go
  // out second, ahead of the tasks.
  EXPECT_EQ(entityNames(changes),
            (std::vector<std::string>{"TaskList", "Settings", "Task", "Task", "Task", "Reminder"}));
  ASSERT_EQ(changes.size(), 6u);
  // Among the tasks, those without a parent go first. `later` was created after `subtask` and
  // still precedes it, so the sequence is parent, later, subtask.
  EXPECT_EQ(changes[2]->clientID(), parent->clientID());
  EXPECT_EQ(changes[3]->clientID(), later->clientID());
  EXPECT_EQ(changes[4]->clientID(), subtask->clientID());
  // Every reference here is a client identifier, because none of the records has been confirmed;
  // the order ensures that the service has met each one before it is mentioned.
  EXPECT_EQ(stringAt(changes[4]->changes(), "parent_id"), *parent->clientID());
  EXPECT_EQ(stringAt(changes[5]->changes(), "task_id"), *later->clientID());
  // 1400000000 seconds since 1970, written in UTC with a trailing Z.
  EXPECT_EQ(stringAt(changes[5]->changes(), "date"), "2014-05-13T16:53:20Z");
}

TEST_F(FHSyncOutgoingChangesTest, ReadsCarryTheirMarkersOnceASyncStoredThemExceptServices) {
  auto changes = build(true);
  ASSERT_EQ(summary(changes), kCollectionReads);
  EXPECT_EQ(entityNames(changes),
            (std::vector<std::string>{"User", "User", "Settings", "TaskList", "Task", "Reminder",
                                      "Share", "Service", "Event"}));
  for (auto& read : changes) {
    EXPECT_EQ(read->changes().count("since"), 0u) << read->url();
    // Before the first sync the reads have no parameters, except that the events read always has
    // its one "locale" entry.
    EXPECT_EQ(read->changes().size(), read->url() == "me/events" ? 1u : 0u) << read->url();
  }

  onQueue([&] {
    for (auto& read : changes) manager().writeLastSyncMarkerForURL(read->url(), "m:" + read->url());
    // A marker for the tasks of a single list is not retained, and reading it back gives an empty
    // string, not an error.
    manager().writeLastSyncMarkerForURL("/L-1/tasks", "not kept");
    EXPECT_EQ(manager().fetchLastSyncMarkerForURL("/L-1/tasks"), "");
  });
  changes = build(true);
  ASSERT_EQ(summary(changes), kCollectionReads);
  for (auto& read : changes) {
    // A marker was written for this url like for the others, and still the read goes out without
    // "since", so services are asked for in full.
    if (read->url() == "me/services")
      EXPECT_EQ(read->changes().count("since"), 0u);
    else
      EXPECT_EQ(stringAt(read->changes(), "since"), "m:" + read->url());
  }
}

TEST_F(FHSyncOutgoingChangesTest, EventsAreReadInTheUsersFirstPreferredLanguage) {
  struct Case {
    const char* language;  // LANGUAGE
    const char* all;       // LC_ALL
    const char* lang;      // LANG
    const char* expected;
  };
  // LANGUAGE goes before LC_ALL, and LC_ALL before LANG; unset, empty, "C" and "POSIX" values are
  // passed over, with "en" as the last resort. The first entry is then cut to its language:
  // "de_DE:fr" gives "de", "sr@latin" gives "sr".
  const Case cases[] = {
      {"de_DE:fr", "C", "en_US.UTF-8", "de"}, {nullptr, nullptr, "pt_BR.UTF-8", "pt"},
      {"", "fr_CA", "en_US.UTF-8", "fr"},     {nullptr, "C", "POSIX", "en"},
      {nullptr, nullptr, nullptr, "en"},      {"sr@latin", nullptr, nullptr, "sr"},
  };
  // POSIX ranks this variable between LC_ALL and LANG, so a value inherited from the environment
  // could decide the rows that leave LC_ALL unset.
  unsetenv("LC_MESSAGES");
  for (const auto& c : cases) {
    // A null pointer removes the variable while "" sets it to nothing. The table needs both, as an
    // empty LANGUAGE has to be skipped just like an absent one.
    auto set = [](const char* variable, const char* value) {
      value ? setenv(variable, value, 1) : unsetenv(variable);
    };
    set("LANGUAGE", c.language);
    set("LC_ALL", c.all);
    set("LANG", c.lang);
    auto events = changeTo(build(true), "me/events");
    ASSERT_TRUE(events);
    EXPECT_EQ(stringAt(events->changes(), "locale"), c.expected) << c.language << " " << c.lang;
  }
}

TEST_F(FHSyncOutgoingChangesTest, TheEssentialSyncReadsFourCollectionsOnly) {
  auto& sync = manager();
  FHSyncManager::Changes changes;
  onQueue([&] { changes = sync.createChangesForEssentialObjects(); });
  // Tasks are read from the inbox alone here, where the full sync reads "me/tasks".
  EXPECT_EQ(summary(changes), (std::vector<std::string>{"GET me", "GET me/settings", "GET me/lists",
                                                        "GET /inbox/tasks"}));
  EXPECT_EQ(entityNames(changes),
            (std::vector<std::string>{"User", "Settings", "TaskList", "Task"}));
  // These reads carry no parameters at all, and no marker of a change set, because no local edit
  // stands behind them.
  for (auto& read : changes) {
    EXPECT_TRUE(read->changes().empty());
    EXPECT_FALSE(read->changeSetReferenceMarker());
  }
}

TEST_F(FHSyncOutgoingChangesTest, AScanOffTheSyncQueueIsReported) {
  auto& sync = manager();
  EXPECT_EQ(reportsContaining("Method running inside a invalid queue!"), 0u);
  // Called straight from the test's thread, not through onQueue() as elsewhere. The count goes
  // from 0 to 1, so one call gives exactly one report.
  sync.hasUnsyncedObjects();
  EXPECT_EQ(reportsContaining("Method running inside a invalid queue!"), 1u);
}

}  // namespace
