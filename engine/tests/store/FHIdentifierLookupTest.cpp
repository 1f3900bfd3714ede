// Fetches by identifier take the context's index of unsaved records instead of a scan: after
// any mix of inserts, identifier edits, reverts, deletes, saves, rollbacks and merges they must
// give exactly what the filter gives when evaluated over every record as it is now.
#include <random>

#include "FHStoreTestSupport.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHUser.h"

namespace {

class Subject : public FHPredicateSubject {
 public:
  explicit Subject(const FHStoredObject& r) : r_(r) {}
  FHValue valueForKeyPath(const std::string& k) const override { return r_.valueForKeyPath(k); }

 private:
  const FHStoredObject& r_;
};

class FHIdentifierLookupTest : public FHStoreTest {
 protected:
  // Random inserts, identifier edits, reverts, deletes, saves, rollbacks and merges, with a
  // lookup of tasks checked after runs of 1 to `longestRun` steps. New records join the index
  // only when a lookup of their entity tree needs it, so longer runs leave more of them to a
  // late catch-up; with `lookUpUsers`, lookups of another tree (users) come in between and must
  // neither bring the tasks in nor miss the users.
  void checkLookupsAgainstTheFilter(int longestRun, bool lookUpUsers) {
    auto store = openStore();
    auto context = contextOn(store);
    auto other = contextOn(store);
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto id = [&] { return "r" + std::to_string(pick(40)); };
    std::vector<FHStoredObject::Ptr> known;

    for (int step = 0; step < 1500; ++step) {
      switch (pick(10)) {
        case 0:
        case 1: {
          auto task = FHTask::insertInManagedObjectContext(context.get());
          task->setValueForKey(FHValue(id()), "remoteID");
          if (pick(2)) task->setValueForKey(FHValue(id()), "clientID");
          known.push_back(task);
          break;
        }
        case 2:
        case 3:
        case 4:
          if (!known.empty()) {
            auto& r = known[static_cast<size_t>(pick(static_cast<int>(known.size())))];
            r->setValueForKey(pick(5) ? FHValue(id()) : FHValue(),
                              pick(2) ? "remoteID" : "clientID");
          }
          break;
        case 5:
          if (!known.empty()) {
            auto& r = known[static_cast<size_t>(pick(static_cast<int>(known.size())))];
            r->setValueForKey(r->committedValueForKey("remoteID"), "remoteID");  // a revert
          }
          break;
        case 6:
          if (!known.empty() && pick(3) == 0)
            context->deleteObject(known[static_cast<size_t>(pick(static_cast<int>(known.size())))]);
          break;
        case 7:
          ASSERT_FALSE(context->save());
          break;
        case 8:
          if (pick(4) == 0) context->rollback();
          break;
        case 9: {
          // Another context renames a stored record; the merge brings it in.
          auto rows = fetch(*other, "Task");
          if (rows.empty()) break;
          auto& r = rows[static_cast<size_t>(pick(static_cast<int>(rows.size())))];
          r->setValueForKey(FHValue(id()), "remoteID");
          if (!other->hasChanges()) break;
          std::shared_ptr<const FHContextDidSaveNotice> notice;
          auto token = FHNotificationCenter::defaultCenter().addObserver(
              kFHContextDidSaveNotification, other.get(), [&](const FHNotification& n) {
                notice = *std::any_cast<std::shared_ptr<const FHContextDidSaveNotice>>(&n.payload);
              });
          ASSERT_FALSE(other->save());
          FHNotificationCenter::defaultCenter().removeObserver(token);
          ASSERT_TRUE(notice);
          context->mergeChangesFromContextDidSaveNotice(*notice);
          break;
        }
      }
      if (lookUpUsers && pick(3) == 0) {
        auto user = FHUser::insertInManagedObjectContext(context.get());
        std::string name = id();
        user->setValueForKey(FHValue(name), "remoteID");
        auto users = fetch(*context, "User", pred("remoteID == %@", {FHValue(name)}));
        ASSERT_EQ(users.size(), 1u) << "step " << step;
        EXPECT_EQ(users.front(), user);
        context->deleteObject(user);
      }
      if (pick(longestRun) != 0) continue;
      std::string remote = id(), client = id();
      auto filter =
          step % 2
              ? pred("(remoteID == %@) OR (clientID == %@)", {FHValue(remote), FHValue(client)})
              : pred("remoteID IN %@", {FHValue(FHValue::Array{FHValue(remote), FHValue(client)})});
      auto found = fetch(*context, "Task", filter);
      // Everything the context can see, evaluated in memory.
      auto everything = fetch(*context, "Task");
      std::vector<FHStoredObject::Ptr> expected;
      for (auto& r : everything)
        if (filter->evaluateWithObject(Subject(*r))) expected.push_back(r);
      auto byID = [](const FHStoredObject::Ptr& a, const FHStoredObject::Ptr& b) {
        return a.get() < b.get();
      };
      std::sort(found.begin(), found.end(), byID);
      std::sort(expected.begin(), expected.end(), byID);
      ASSERT_EQ(found, expected) << "step " << step << " looking for " << remote << "/" << client;
    }
  }
};

TEST_F(FHIdentifierLookupTest, LookupsAgreeWithTheFilterOverEveryRecordAsItIsNow) {
  checkLookupsAgainstTheFilter(1, false);
}

TEST_F(FHIdentifierLookupTest, LateLookupsFindEveryRecordThatWasInsertedOrEditedMeanwhile) {
  checkLookupsAgainstTheFilter(25, false);
}

TEST_F(FHIdentifierLookupTest, LookupsOfAnotherEntityTreeLeaveTheTaskLookupsRight) {
  checkLookupsAgainstTheFilter(8, true);
}

}  // namespace
