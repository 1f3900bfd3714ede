// Task lists: the inbox, the open tasks of a list in their manual order, deleting an own list
// versus leaving a shared one, and the starter lists with their client identifiers.
#include <map>

#include "fhapi/FHStringTable.h"
#include "model/tasks/FHTasksTestSupport.h"

namespace {

// Two contexts are in play. Records from the base fixture's helpers live in context_, while the
// inbox and the starter lists work on the main context of FHCoreDataContext::shared(), which those
// tests fetch and fill directly. The deletion tests tell apart a record that is gone from the
// store and one that is kept with deletedAt set, and where it matters they check that a kept
// record is unsynced, so that its deletion can still be sent.
class FHTaskListTest : public FHTasksTest {
 protected:
  void TearDown() override {
    // The lookup is shared by the whole process, so the one a test installs has to be removed
    // before the next test runs.
    FHSetStringLookup(nullptr);
    FHTasksTest::TearDown();
  }
  static std::vector<std::string> titlesOf(const std::vector<std::shared_ptr<FHTask>>& tasks) {
    std::vector<std::string> out;
    // A missing title appears as "-", which keeps it distinct from an empty one.
    for (auto& t : tasks) out.push_back(t->title().value_or("-"));
    return out;
  }
  using Titles = std::vector<std::string>;
};

TEST_F(FHTaskListTest, TheInboxIsOneListInNoContext) {
  auto inbox = FHTaskList::sharedInbox();
  ASSERT_TRUE(inbox);
  // The same object comes back on each call, which lets other tests compare a task's list with the
  // inbox by pointer.
  EXPECT_EQ(FHTaskList::sharedInbox(), inbox);
  EXPECT_EQ(inbox->managedObjectContext(), nullptr);
  // Without a context there is nothing to query, and these calls have to answer with empty
  // results.
  EXPECT_TRUE(inbox->undeletedShares().empty());
  EXPECT_FALSE(inbox->isShared());
  EXPECT_TRUE(inbox->recentRecipients().empty());
  // Not in any store: the main context does not know it.
  auto main = FHCoreDataContext::shared().managedObjectContext();
  ASSERT_TRUE(main);
  EXPECT_TRUE(fetch(*main, "TaskList").empty());
}

TEST_F(FHTaskListTest, TheInboxAnswersItsRemoteIdentifier) {
  auto inbox = FHTaskList::sharedInbox();
  ASSERT_TRUE(inbox);
  // The same word the service uses in list_id for a task that is in no list.
  EXPECT_EQ(inbox->remoteID(), "inbox");
  // The entity description is available although the inbox belongs to no context.
  EXPECT_EQ(inbox->entity()->name(), "TaskList");
}

TEST_F(FHTaskListTest, InboxTasksAreTheLiveTopLevelTasksWithoutAList) {
  auto main = FHCoreDataContext::shared().managedObjectContext();
  ASSERT_TRUE(main);
  // Inserts straight into the main context, because inboxTasks takes no context and reads from
  // that one.
  auto make = [&](const char* title, double position) {
    auto t = FHTask::insertInManagedObjectContext(main);
    t->setTitle(std::string(title));
    t->setOrderIndex(position);
    return t;
  };
  make("open b", 2);
  make("open a", 1);
  // Position 0 would put this task first, so its absence from the sorted children below is due to
  // its completion.
  make("done", 0)->setCompleted(true);
  make("starred", 3)->setImportant(true);
  make("deleted", 4)->setDeletedAt(utcDate(2013, 5, 1));
  auto l = FHTaskList::insertInManagedObjectContext(main);
  make("in a list", 5)->setTaskList(l);
  // Makes two tasks in one statement: the parent is top-level and has no list, so it belongs to
  // the inbox, while the subtask is left out because it has a parent.
  make("subtask", 6)->setParentTask(make("parent", 7));
  main->saveChanges();
  // Inserted after the save, so finding it shows that pending inserts are included.
  make("unsaved", 8);

  auto inbox = FHTaskList::inboxTasks();
  std::set<std::string> titles;
  for (auto& t : inbox) titles.insert(t->title().value_or("-"));
  // Compared as a set, since this call is not checked for any order. Completed tasks are included
  // here.
  EXPECT_EQ(titles,
            (std::set<std::string>{"open a", "open b", "done", "starred", "parent", "unsaved"}));
  // The given predicate narrows the inbox conditions. The key it uses is "starred", the name under
  // which the important flag is stored.
  EXPECT_EQ(titlesOf(FHTaskList::inboxTasksWithPredicate(pred("starred == TRUE"))),
            (Titles{"starred"}));
  // The sorted children leave out the completed task, and the rest follow their positions 1, 2, 3,
  // 7 and 8.
  EXPECT_EQ(titlesOf(FHTaskList::sharedInbox()->orderableChildrenInSortedOrder()),
            (Titles{"open a", "open b", "starred", "parent", "unsaved"}));
}

TEST_F(FHTaskListTest, AListOrdersItsOpenTopLevelTasks) {
  auto l = list("L1");
  auto add = [&](const char* title, std::optional<double> position) {
    auto t = task(nullptr, title);
    t->setOrderIndexDouble(position);
    t->setTaskList(l);
    return t;
  };
  add("third", 3);
  // A task without a position comes before those that have one, here ahead of 1, 3 and 4.
  add("first", std::nullopt);
  add("second", 1);
  // This task, the deleted one and the subtask share position 0.5. Were any of them counted, it
  // would show up between "first" and "second".
  add("done", 0.5)->setCompleted(true);
  add("deleted", 0.5)->setDeletedAt(utcDate(2013, 5, 1));
  add("sub", 0.5)->setParentTask(add("parent", 4));
  EXPECT_EQ(titlesOf(l->orderableChildrenInSortedOrder()),
            (Titles{"first", "second", "third", "parent"}));
}

TEST_F(FHTaskListTest, DeletingAnOwnListDeletesItsTasksAndSharesThroughTheService) {
  auto me = meUser("me");
  auto friendUser = user("u2");
  auto l = list("L1");
  l->setOwner(me);
  // With a remote identifier and a synced state the service knows the list, so its deletion has to
  // be sent and the records must outlive softDelete.
  l->setSyncState(FHSyncStateSynced);
  std::vector<std::shared_ptr<FHManagedObject>> dependants;
  for (const char* id : {"T1", "T2", "T3"}) {
    auto t = task(id);
    t->setTaskList(l);
    dependants.push_back(t);
  }
  auto sub = task("S1");
  // The cast is valid because the loop above put tasks into the first three slots. The subtask has
  // no list of its own, so the deletion can reach it only through its parent, and the reminder
  // only through the subtask.
  sub->setParentTask(std::static_pointer_cast<FHTask>(dependants[0]));
  dependants.push_back(sub);
  dependants.push_back(reminderOf(sub, "R1"));
  // Two shares for one person, one accepted and one pending, and both must be marked.
  dependants.push_back(share(l, friendUser, true, me));
  dependants.push_back(share(l, friendUser, false, me));
  ASSERT_FALSE(context_->save());

  // Eight records are checked after this call: three tasks, the subtask, its reminder, two shares
  // and the list itself.
  l->softDelete();
  dependants.push_back(l);
  for (auto& record : dependants) {
    SCOPED_TRACE(record->description());
    EXPECT_TRUE(isInStore(record));
    EXPECT_TRUE(record->deletedAt());
    EXPECT_EQ(record->syncState(), FHSyncStateUnsynced);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHTaskListTest, DeletingANeverSyncedOwnListRemovesItAtOnce) {
  auto me = meUser("me");
  // Without a remote identifier there is nothing to tell the service, so the list and its task
  // leave the store at once instead of being marked.
  auto l = list(nullptr);
  l->setOwner(me);
  auto t = task(nullptr, "local");
  t->setTaskList(l);
  l->softDelete();
  EXPECT_FALSE(isInStore(l));
  EXPECT_FALSE(isInStore(t));
}

TEST_F(FHTaskListTest, AListWithoutAKnownOwnerIsDeletedAsTheUsersOwn) {
  meUser("me");
  auto l = list("L1");
  l->setSyncState(FHSyncStateSynced);
  auto t = task("T1");
  t->setTaskList(l);
  // With no owner set the list takes the path of an own list. Its task is marked and kept, where
  // leaving a shared list would remove the task.
  l->softDelete();
  EXPECT_TRUE(isInStore(t));
  EXPECT_TRUE(t->deletedAt());
  EXPECT_TRUE(isInStore(l));
  EXPECT_TRUE(l->deletedAt());
}

TEST_F(FHTaskListTest, LeavingASharedListDropsTheLocalCopiesAndDeletesOnlyTheUsersShare) {
  auto me = meUser("me");
  auto owner = user("u2");
  auto third = user("u3");
  auto l = list("L1");
  l->setOwner(owner);
  l->setSyncState(FHSyncStateSynced);
  auto first = task("T1");
  auto second = task("T2");
  first->setTaskList(l);
  second->setTaskList(l);
  auto sub = task("S1");
  sub->setParentTask(first);
  sub->setTaskList(l);  // the service names the list on subtasks too
  // The reminder hangs on a task that is about to be removed, yet it has to survive that removal
  // as a record of its own.
  auto alarm = reminderOf(first, "R1");
  auto mine = share(l, me, true, owner);
  auto theirs = share(l, third, true, owner);
  ASSERT_FALSE(context_->save());

  // The owner is someone else, so this means leaving. Tasks and the other member's share are
  // dropped locally without being marked, since they go on existing for the others.
  l->softDelete();
  for (auto& gone : {first, second, sub}) EXPECT_FALSE(isInStore(gone)) << gone->description();
  EXPECT_FALSE(isInStore(theirs));
  EXPECT_TRUE(isInStore(alarm));
  // Unlike its task, the reminder is kept, marked and unsynced, so its deletion can still be sent.
  EXPECT_TRUE(alarm->deletedAt());
  EXPECT_EQ(alarm->syncState(), FHSyncStateUnsynced);
  // This share carries the news that the user has left. If it were removed with the other one,
  // there would be nothing left to send.
  EXPECT_TRUE(isInStore(mine));
  EXPECT_TRUE(mine->deletedAt());
  EXPECT_EQ(mine->syncState(), FHSyncStateUnsynced);
  EXPECT_TRUE(isInStore(l));
  EXPECT_TRUE(l->deletedAt());

  // A second delete leaves the user's share to be sent.
  l->softDelete();
  EXPECT_TRUE(isInStore(mine));
  EXPECT_TRUE(reports().empty());
  // After the save the tasks are gone for good, and the one remaining share is the user's own.
  ASSERT_FALSE(context_->save());
  EXPECT_TRUE(fetch(*context_, "Task").empty());
  EXPECT_EQ(fetch(*context_, "Share").size(), 1u);
}

TEST_F(FHTaskListTest, ANewAccountStartsWithFiveListsInOrder) {
  // Answers four of the five titles. The wishlist key finds nothing and yields nullopt, which is
  // why that list is expected with an empty title.
  FHSetStringLookup([](const std::string& key) -> std::optional<std::string> {
    static const std::map<std::string, std::string> texts = {
        {"prenamed_list_private", "Private"},
        {"prenamed_list_work", "Work"},
        {"prenamed_list_shopping", "Shopping"},
        {"prenamed_list_movies", "Movies to watch"}};
    auto it = texts.find(key);
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  auto main = FHCoreDataContext::shared().managedObjectContext();
  ASSERT_TRUE(main);
  // The current user has to exist before the lists are made, because each of them takes this user
  // as its owner.
  auto me = FHUser::insertInManagedObjectContext(main);
  me->setIsMe(true);
  main->saveChanges();

  FHTaskList::createPrePopulatedLists();
  EXPECT_FALSE(main->hasChanges()) << "the lists are saved";
  // Sorted by ascending position, so the index in the result can be matched with the index in the
  // table below.
  auto lists = FHTaskList::fetchEntitiesWithPredicate(nullptr, {{"orderIndexDouble", true}}, main);
  struct Expected {
    const char* clientID;
    const char* title;
    double position;
  };
  const Expected expected[] = {{"prepopulated:private", "Private", 1.0},
                               {"prepopulated:work", "Work", 2.0},
                               {"prepopulated:shopping", "Shopping", 3.0},
                               {"prepopulated:movies", "Movies to watch", 4.0},
                               {"prepopulated:wishlist", "", 5.0}};
  // Stops the test on a mismatch, so the loop below cannot index past the end of the table.
  ASSERT_EQ(lists.size(), std::size(expected));
  for (size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(expected[i].clientID);
    EXPECT_EQ(lists[i]->clientID(), expected[i].clientID);
    EXPECT_EQ(lists[i]->title(), expected[i].title);
    EXPECT_EQ(lists[i]->orderIndex(), expected[i].position);
    EXPECT_TRUE(lists[i]->isPrePopulated());
    EXPECT_EQ(lists[i]->owner(), me);
    // The service has not seen the lists yet, so the client identifier is all that identifies
    // them.
    EXPECT_EQ(lists[i]->remoteID(), std::nullopt);
  }

  // Signed in: the starter lists take the account-wide form, other lists the usual one.
  me->setRemoteID(std::string("u42"));
  auto work = lists[1];
  // The short form "prepopulated:work" is taken apart and the user's identifier goes in the
  // middle, giving "localId:prepopulated:u42:List:work". The result is the same wherever it is
  // made for this user.
  EXPECT_EQ(work->generateClientIDForObject(), "localId:prepopulated:u42:List:work");
  auto plain = FHTaskList::insertInManagedObjectContext(main);
  auto made = plain->generateClientIDForObject();
  EXPECT_TRUE(made.starts_with("localId:Mac:u42:List:")) << made;
  // The prefix is followed by 36 characters, the length of a UUID written as text. Its value
  // differs per call, so just the length is checked.
  EXPECT_EQ(made.size(), std::string("localId:Mac:u42:List:").size() + 36);
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHTaskListTest, TheFirstSaveAfterSignInGivesAStarterListItsAccountWideIdentifier) {
  auto main = FHCoreDataContext::shared().managedObjectContext();
  ASSERT_TRUE(main);
  auto me = FHUser::insertInManagedObjectContext(main);
  me->setIsMe(true);
  FHTaskList::createPrePopulatedLists();
  // Before sign-in the list is still stored under its short identifier.
  auto work = FHTaskList::fetchEntityWithPredicate(pred("clientID == 'prepopulated:work'"), main);
  ASSERT_TRUE(work);

  // A remote identifier and a token together stand for being signed in here. They are set after
  // the lists were made, so the lists start with the short form.
  me->setRemoteID(std::string("u42"));
  me->setAuthToken(std::string("token"));
  // Editing the list makes it part of the next save, and that save is where the identifier is
  // replaced.
  work->setTitle(std::string("Work"));
  main->saveChanges();
  EXPECT_EQ(work->clientID(), "localId:prepopulated:u42:List:work");
}

TEST_F(FHTaskListTest, AStarterListWithoutASignedInUserIsReported) {
  auto l = list(nullptr);
  l->setClientID(std::string("prepopulated:work"));
  // With no current user the user part is empty, which leaves two colons in a row. An identifier
  // is still returned, and the problem is reported once.
  EXPECT_EQ(l->generateClientIDForObject(), "localId:prepopulated::List:work");
  EXPECT_EQ(reportsContaining("ALog: ([currentUser.remoteID length] > 0), Need a user with a "
                              "remoteID for valid client IDs"),
            1u);
}

}  // namespace
