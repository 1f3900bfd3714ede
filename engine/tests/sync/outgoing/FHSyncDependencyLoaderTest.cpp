// A list shared with the user by someone else: which reads its accepted share needs, that a
// run asks for them once, that a push never does, how answers mark them loaded, and when the
// list goes with its share.
#include <boost/json/parse.hpp>

#include "FHSyncOutgoingTestSupport.h"

namespace {

// In these tests the me-user is the recipient and a second user owns the list, which is the
// direction in which a share brings in foreign data.
class FHSyncDependencyLoaderTest : public FHSyncOutgoingTest {
 protected:
  void SetUp() override {
    FHSyncOutgoingTest::SetUp();
    owner_ = synced<FHUser>("u-2");
  }

  // A share of the list "L-1" addressed to the me-user, as the service sent it and the apply
  // side left it for the next scan (Unsynced).
  std::shared_ptr<FHShare> listShare(const std::string& remoteID, bool accepted,
                                     const std::shared_ptr<FHTaskList>& list = nullptr,
                                     const std::string& listID = "L-1") {
    auto share = FHShare::insertInManagedObjectContext(main_);
    share->setRemoteID(remoteID);
    share->setResourceType(std::string("List"));
    share->setResourceID(listID);
    share->setOwner(owner_);
    share->setRecipient(me_);
    // A share counts as accepted once it has an acceptance date. Without one it asks for no reads,
    // as the first row of the case table further down shows.
    if (accepted) share->setAcceptedAt(FHDate::dateWithTimeIntervalSince1970(1400000000));
    // The list's identifier is set in any case, the link only when the list exists locally. The
    // identifier alone is enough to form the urls, such as "/L-1/tasks".
    if (list) share->setResource(list);
    share->setSyncState(FHSyncStateUnsynced);
    saveMain();
    return share;
  }
  // The two flags record which collections of the list have been loaded; each one that is false
  // leads to a read of that collection.
  std::shared_ptr<FHTaskList> sharedList(bool tasksLoaded, bool sharesLoaded) {
    auto list = synced<FHTaskList>("L-1");
    list->setOwner(owner_);
    list->setHasSyncedTasksValue(tasksLoaded);
    list->setHasSyncedSharesValue(sharesLoaded);
    saveMain();
    return list;
  }

  // Made anew before each test; owns the shared list and the shares addressed to the me-user.
  std::shared_ptr<FHUser> owner_;
};

TEST_F(FHSyncDependencyLoaderTest, AnAcceptedShareWithoutItsListReadsListTasksAndShares) {
  auto share = listShare("s-1", true);
  auto changes = build(true);

  // Has to stop the test when there are fewer changes, because the next statement forms an
  // iterator three places past the beginning.
  ASSERT_GE(changes.size(), 3u);
  EXPECT_EQ(summary({changes.begin(), changes.begin() + 3}),
            (std::vector<std::string>{"GET /L-1", "GET /L-1/tasks", "GET /L-1/shares"}));
  // Same order as the urls above: the entity tells what kind of record each read brings back, so
  // "/L-1/shares" is read as Share although the url belongs to a list.
  const std::vector<std::string> entities = {"TaskList", "Task", "Share"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(changes[i]->entity());
    EXPECT_EQ(changes[i]->entity()->name(), entities[i]);
    EXPECT_TRUE(changes[i]->isDependencyRequest());
    // Each read remembers the share that caused it, which is how its answer later finds the way
    // back to that share and its list.
    EXPECT_EQ(changes[i]->triggerObjectID(), share->objectID());
    EXPECT_TRUE(changes[i]->changes().empty());
  }
  // Building the reads also moves the share from Unsynced to Syncing, and that state has reached
  // the store.
  inStore<FHShare>(share, [](std::shared_ptr<FHShare> stored) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->syncState(), FHSyncStateSyncing);
  });
}

TEST_F(FHSyncDependencyLoaderTest, OnlyTheMissingCollectionsOfAShareAreRead) {
  // When `withList` is false no list is created, so the two flags after it have no effect in that
  // row.
  struct Case {
    bool accepted;
    bool withList, tasksLoaded, sharesLoaded;
    std::vector<std::string> reads;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, {}},
      {true, true, true, false, {"GET /L-1/shares"}},
      {true, true, false, true, {"GET /L-1/tasks"}},
      {true, true, true, true, {}},
  };
  for (const auto& c : cases) {
    auto list = c.withList ? sharedList(c.tasksLoaded, c.sharesLoaded) : nullptr;
    auto share = listShare("s-1", c.accepted, list);
    auto reads = withMethod(build(true), "GET");
    // The dependency reads stand before the nine collection reads, so cutting nine from the end
    // leaves just them. In the second row ten GETs become one, "GET /L-1/shares".
    reads.resize(reads.size() - 9);  // the collection reads
    EXPECT_EQ(summary(reads), c.reads) << c.accepted << c.tasksLoaded << c.sharesLoaded;
    // The next row uses the identifiers "s-1" and "L-1" again, so both records have to be gone
    // before it starts.
    main_->deleteObject(share);
    if (list) main_->deleteObject(list);
    saveMain();
  }
}

TEST_F(FHSyncDependencyLoaderTest, TwoSharesOfOneListAskForItOnceAndAPushNever) {
  auto first = listShare("s-1", true);
  auto second = listShare("s-2", true);
  auto otherList = listShare("s-3", true, nullptr, "L-2");

  // A push sends nothing for the shares and must also leave them Unsynced; otherwise the pull
  // below would no longer find them in its scan.
  EXPECT_TRUE(build(false).empty());
  for (auto& share : {first, second, otherList})
    inStore<FHShare>(share, [](std::shared_ptr<FHShare> stored) {
      EXPECT_EQ(stored->syncState(), FHSyncStateUnsynced);
    });

  auto reads = withMethod(build(true), "GET");
  reads.resize(reads.size() - 9);
  // Three shares give six reads, not nine: "s-2" points at "L-1", which "s-1" has already asked
  // for, and so adds none.
  EXPECT_EQ(summary(reads),
            (std::vector<std::string>{"GET /L-1", "GET /L-1/tasks", "GET /L-1/shares", "GET /L-2",
                                      "GET /L-2/tasks", "GET /L-2/shares"}));
  EXPECT_EQ(reads[0]->triggerObjectID(), first->objectID());
  onQueue([&] {
    // The loader remembers the identifiers of the lists, not of the shares, which is what makes
    // the second share of a list drop out.
    EXPECT_EQ(manager().dependencyLoader().requestedDependenciesIDs(),
              (std::set<std::string>{"L-1", "L-2"}));
  });
}

TEST_F(FHSyncDependencyLoaderTest, ConfirmedAnswersMarkTheListsCollectionsLoaded) {
  // The list is there but nothing in it is loaded, so only its tasks and shares are read and "GET
  // /L-1" is absent.
  auto list = sharedList(false, false);
  auto share = listShare("s-1", true, list);
  auto reads = withMethod(build(true), "GET");
  ASSERT_EQ(summary({reads.begin(), reads.begin() + 2}),
            (std::vector<std::string>{"GET /L-1/tasks", "GET /L-1/shares"}));

  onQueue([&] {
    auto& sync = manager();
    auto* context = sync.managedObjectContext().get();
    // Cloning keeps the url, entity and trigger of the read, which leaves only the confirmation to
    // be set by hand.
    auto answer = [](const FHChange::Ptr& read, bool confirmed) {
      auto clone = read->cloneChangeForResponse();
      clone->setConfirmed(confirmed);
      return clone;
    };
    auto theirList = inManager<FHTaskList>(list);
    ASSERT_TRUE(theirList);

    // The answer to the tasks read sets the tasks flag alone and returns the share that triggered
    // it, as the manager's context knows it.
    auto trigger =
        sync.dependencyLoader().confirmFetchedDependencies(*answer(reads[0], true), context);
    EXPECT_EQ(trigger, inManager<FHShare>(share));
    EXPECT_TRUE(theirList->hasSyncedTasksValue());
    EXPECT_FALSE(theirList->hasSyncedSharesValue());

    EXPECT_EQ(reportsContaining("Only confirmed changes must be passed to this method."), 0u);
    // Passing an unconfirmed answer is reported once, yet the shares flag is set all the same; the
    // report does not stop the call.
    sync.dependencyLoader().confirmFetchedDependencies(*answer(reads[1], false), context);
    EXPECT_EQ(reportsContaining("Only confirmed changes must be passed to this method."), 1u);
    EXPECT_TRUE(theirList->hasSyncedSharesValue());

    // Loaded as a whole: a new run needs nothing for the share.
    sync.dependencyLoader().resetRequestedDependencies();
    // The reset above matters: with "L-1" still among the requested lists, a negative answer could
    // come from that memory and not from the two loaded flags.
    EXPECT_FALSE(sync.dependencyLoader().needsToLoadDependenciesForObject(trigger));

    // A read whose trigger is not a share gives nothing.
    auto stray = FHChange::dependencyRequestChangeWithURL("/L-1/tasks", reads[0]->entity(),
                                                          theirList->objectID());
    auto strayAnswer = answer(stray, true);
    EXPECT_FALSE(sync.dependencyLoader().confirmFetchedDependencies(*strayAnswer, context));
  });
}

TEST_F(FHSyncDependencyLoaderTest, AShareWithdrawnFromTheUserTakesItsListAlong) {
  auto list = sharedList(true, true);
  auto share = listShare("s-1", true, list);
  // The opposite direction: a share that the me-user gave to someone else, which has to survive.
  auto ownShare = synced<FHShare>("s-9");
  ownShare->setOwner(me_);
  ownShare->setRecipient(owner_);
  ownShare->setResourceType(std::string("List"));
  saveMain();
  auto& sync = manager();
  // The argument is raw JSON text, so the quotes belong to a date while null goes without them:
  // "null" yields {"id":"s-1","deleted_at":null}.
  auto deletedAnswer = [](const char* deletedAt) {
    auto change = FHChange::changeWithRemoteID(
        std::string("s-1"), std::nullopt, "GET", "me/shares", true,
        boost::json::parse(std::string(R"({"id":"s-1","deleted_at":)") + deletedAt + "}")
            .as_object(),
        nullptr, std::nullopt);
    return change;
  };
  onQueue([&] {
    auto theirs = inManager<FHShare>(share);
    auto theirOwn = inManager<FHShare>(ownShare);
    ASSERT_TRUE(theirs && theirOwn);
    auto& loader = sync.dependencyLoader();
    // Two conditions have to meet: the answer carries a deletion date that is not null, and the
    // share is addressed to the me-user. Each of the next two checks takes one of them away.
    EXPECT_TRUE(loader.needsToDeleteDependenciesForObject(
        theirs, *deletedAnswer(R"("2014-05-13T16:53:20Z")")));
    EXPECT_FALSE(loader.needsToDeleteDependenciesForObject(theirs, *deletedAnswer("null")));
    EXPECT_FALSE(loader.needsToDeleteDependenciesForObject(
        theirOwn, *deletedAnswer(R"("2014-05-13T16:53:20Z")")));

    // The deletion happens in the manager's context and reaches the store only through the save
    // that follows, which the checks below rely on.
    loader.deleteDependenciesOfObject(theirs);
    sync.managedObjectContext()->saveChanges();
  });
  // The share itself has gone too, although the call names only its dependencies.
  inStore<FHShare>(share, [](std::shared_ptr<FHShare> stored) { EXPECT_FALSE(stored); });
  inStore<FHTaskList>(list, [](std::shared_ptr<FHTaskList> stored) { EXPECT_FALSE(stored); });
  inStore<FHShare>(ownShare, [](std::shared_ptr<FHShare> stored) { EXPECT_TRUE(stored); });
}

}  // namespace
