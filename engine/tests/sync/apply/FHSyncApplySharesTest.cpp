// Lists shared with the user: an accepted share asks for another run, the dependency reads
// load the list and mark it loaded, a failed batch of those reads asks for them again, and a
// share that went away takes the shared list along (but not the user's own list).
#include "FHSyncApplyTestSupport.h"

namespace {

class FHSyncApplySharesTest : public FHSyncApplyTest {
 protected:
  static json::object shareJSON(const std::string& id, const std::string& listID, bool accepted,
                                const std::string& sender = "u-2",
                                const std::string& recipient = "u-1") {
    json::object share{{"id", id},
                       {"resource_id", listID},
                       {"resource_type", "List"},
                       {"sender", {{"id", sender}}},
                       {"recipient", {{"id", recipient}}},
                       {"deleted_at", nullptr}};
    share["accepted_at"] = accepted ? json::value("2024-03-01T10:00:00Z") : json::value(nullptr);
    return share;
  }
  static std::vector<std::string> dependencyReads(const FHSyncManager::Changes& changes) {
    std::vector<std::string> urls;
    for (auto& change : changes)
      if (change->isDependencyRequest()) urls.push_back(change->url());
    return urls;
  }
  // Answers every read of `sent` with the records given for its url, or with none.
  static FHSyncManager::Changes answerReads(const FHSyncManager::Changes& sent,
                                            const std::map<std::string, json::value>& bodies) {
    json::array results;
    for (auto& change : sent) {
      auto found = bodies.find(change->url());
      results.push_back(result(200, found != bodies.end() ? found->second : json::array{}));
    }
    return answered(sent, results);
  }
};

TEST_F(FHSyncApplySharesTest, AnAcceptedShareOfAListNotLoadedYetAsksForAnotherRun) {
  EXPECT_FALSE(apply(readAnswered<FHShare>("me/shares", {shareJSON("S0", "L4", false)})))
      << "a share not accepted yet needs nothing";
  EXPECT_TRUE(apply(readAnswered<FHShare>("me/shares", {shareJSON("S1", "L5", true)})));
  EXPECT_EQ(storedByRemoteID("Share", "S1").syncState, FHSyncStateUnsynced);
  EXPECT_EQ(storedByRemoteID("Share", "S0").syncState, FHSyncStateSynced);
}

TEST_F(FHSyncApplySharesTest, TheDependencyReadsLoadTheSharedListAndMarkItLoaded) {
  ASSERT_TRUE(apply(readAnswered<FHShare>("me/shares", {shareJSON("S1", "L5", true)})));
  auto sent = outgoing(true);
  ASSERT_EQ(dependencyReads(sent), (std::vector<std::string>{"/L5", "/L5/tasks", "/L5/shares"}));

  bool more = apply(answerReads(
      sent, {{"/L5", json::object{{"id", "L5"}, {"title", "Shared"}, {"owner_id", "u-2"}}},
             {"/L5/tasks", json::array{taskJSON("T50", "shared task", {{"list_id", "L5"}})}},
             {"/L5/shares", json::array{shareJSON("S1", "L5", true)}}}));

  EXPECT_FALSE(more);
  auto list = storedByRemoteID("TaskList", "L5", {"hasSyncedTasks", "hasSyncedShares"});
  ASSERT_TRUE(list.exists);
  EXPECT_EQ(list.value("hasSyncedTasks"), FHValue(true));
  EXPECT_EQ(list.value("hasSyncedShares"), FHValue(true));
  EXPECT_EQ(storedByRemoteID("Task", "T50", {"taskList"}).value("taskList"), FHValue("L5"));
  EXPECT_EQ(storedByRemoteID("Share", "S1").syncState, FHSyncStateUnsynced);
  EXPECT_TRUE(dependencyReads(outgoing(true)).empty()) << "nothing is missing any more";
}

// The batch that carried the reads failed: the share must be asked for again by the next full
// sync, not wait in the syncing state until the service happens to send it anew.
TEST_F(FHSyncApplySharesTest, AFailedBatchOfDependencyReadsAsksForThemAgainNextFullSync) {
  ASSERT_TRUE(apply(readAnswered<FHShare>("me/shares", {shareJSON("S1", "L5", true)})));
  auto sent = outgoing(true);
  ASSERT_EQ(dependencyReads(sent).size(), 3u);
  ASSERT_EQ(storedByRemoteID("Share", "S1").syncState, FHSyncStateSyncing);

  EXPECT_FALSE(apply(failedBatch(sent)));

  EXPECT_EQ(storedByRemoteID("Share", "S1").syncState, FHSyncStateUnsynced);
  EXPECT_EQ(dependencyReads(outgoing(true)),
            (std::vector<std::string>{"/L5", "/L5/tasks", "/L5/shares"}));
}

TEST_F(FHSyncApplySharesTest, AShareThatWentAwayTakesTheSharedListAlongButNotTheUsersOwn) {
  ASSERT_TRUE(apply(readAnswered<FHShare>(
      "me/shares", {shareJSON("S1", "L5", true), shareJSON("S2", "L6", true, "u-1", "u-2")})));
  apply(readAnswered<FHTaskList>(
      "me/lists", {{{"id", "L5"}, {"title", "theirs"}}, {{"id", "L6"}, {"title", "mine"}}}));
  ASSERT_TRUE(storedByRemoteID("TaskList", "L5").exists);

  auto gone = [](json::object share) {
    share["deleted_at"] = "2024-03-05T10:00:00Z";
    return share;
  };
  apply(readAnswered<FHShare>("me/shares", {gone(shareJSON("S1", "L5", true)),
                                            gone(shareJSON("S2", "L6", true, "u-1", "u-2"))}));

  EXPECT_FALSE(storedByRemoteID("Share", "S1").exists);
  EXPECT_FALSE(storedByRemoteID("TaskList", "L5").exists);
  EXPECT_FALSE(storedByRemoteID("Share", "S2").exists);
  EXPECT_TRUE(storedByRemoteID("TaskList", "L6").exists);
}

}  // namespace
