// The order answers are applied in, and the reads that a confirmed answer of the same batch
// makes redundant.
#include "FHSyncApplyTestSupport.h"

namespace {

class FHSyncApplyOrderTest : public FHSyncApplyTest {
 protected:
  // An answer labelled by its url, so the order reads plainly.
  static FHChange::Ptr answer(const char* entityName, const std::string& label,
                              json::object changes = {}, const char* method = "GET",
                              std::optional<std::string> remoteID = std::nullopt,
                              bool confirmed = true) {
    return FHChange::changeWithRemoteID(std::move(remoteID), std::nullopt, method, label, confirmed,
                                        std::move(changes), entity(entityName), std::nullopt);
  }
  static std::vector<std::string> labels(const FHSyncManager::Changes& changes) {
    std::vector<std::string> out;
    for (auto& change : changes) out.push_back(change->url());
    return out;
  }
};

TEST_F(FHSyncApplyOrderTest, UsersFirstThenListsTasksWithParentsFirstAndTheRest) {
  FHSyncManager::Changes input = {
      answer("Settings", "settings"),
      answer("Task", "subtask", {{"parent_id", "T1"}}),
      answer("Event", "event"),
      answer("Task", "top-level", {{"parent_id", nullptr}}),
      answer("Reminder", "reminder"),
      answer("Share", "share"),
      answer("TaskList", "list"),
      answer("User", "user"),
      answer("Service", "service"),
      // Without "parent_id" a task counts as a subtask.
      answer("Task", "no parent key"),
      answer("Task", "second top-level", {{"parent_id", nullptr}}),
  };
  EXPECT_EQ(labels(FHSyncManager::sortRemoteChangeForSubtaskParsing(input)),
            (std::vector<std::string>{"user", "service", "list", "top-level", "second top-level",
                                      "subtask", "no parent key", "reminder", "share", "event",
                                      "settings"}));
  // The input list is left as it was.
  EXPECT_EQ(input.front()->url(), "settings");
}

// Subtasks of subtasks may come before their parents in an answer; each follows its parent
// (numbers and texts name the same identifier), whatever the depth, and a cycle still ends.
TEST_F(FHSyncApplyOrderTest, ASubtaskComesAfterItsParentAtEveryDepth) {
  FHSyncManager::Changes input = {
      answer("Task", "bottom", {{"id", "B"}, {"parent_id", "M"}}),
      answer("Task", "other", {{"id", "O"}, {"parent_id", "T"}}),
      answer("Task", "top", {{"id", "T"}, {"parent_id", nullptr}}),
      answer("Task", "middle", {{"id", "M"}, {"parent_id", 7}}),
      answer("Task", "seven", {{"id", 7}, {"parent_id", "T"}}),
      answer("Task", "cycle a", {{"id", "CA"}, {"parent_id", "CB"}}),
      answer("Task", "cycle b", {{"id", "CB"}, {"parent_id", "CA"}}),
  };
  EXPECT_EQ(labels(FHSyncManager::sortRemoteChangeForSubtaskParsing(input)),
            (std::vector<std::string>{"top", "seven", "middle", "bottom", "other", "cycle b",
                                      "cycle a"}));
}

// An error object has no "parent_id": the refused write still comes before the read of the same
// batch, so its edits are merged back before the read's copy is loaded under them.
TEST_F(FHSyncApplyOrderTest, AnAnswerThatConfirmsNothingKeepsItsPlaceBeforeTheReads) {
  FHSyncManager::Changes input = {
      answer("Task", "refused write", {{"errors", json::object{}}}, "PUT", "T1", false),
      answer("Task", "read copy", {{"parent_id", nullptr}}, "GET", "T1"),
  };
  EXPECT_EQ(labels(FHSyncManager::sortRemoteChangeForSubtaskParsing(input)),
            (std::vector<std::string>{"refused write", "read copy"}));
}

TEST_F(FHSyncApplyOrderTest, AReadOfARecordThatAnEarlierAnswerConfirmedIsDropped) {
  struct Case {
    const char* name;
    FHSyncManager::Changes answers;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"a confirmed creation wins over the read's copy",
       {answer("Task", "post", {}, "POST", "T1"), answer("Task", "read", {}, "GET", "T1")},
       {"post"}},
      {"a failed write confirms nothing",
       {answer("Task", "put", {}, "PUT", "T1", false), answer("Task", "read", {}, "GET", "T1")},
       {"put", "read"}},
      {"the same record in two reads",
       {answer("Task", "me/tasks", {}, "GET", "T1"), answer("Task", "/L1/tasks", {}, "GET", "T1")},
       {"me/tasks"}},
      {"reads without remote identifier stay",
       {answer("Settings", "settings 1"), answer("Settings", "settings 2")},
       {"settings 1", "settings 2"}},
      {"a read before the write stays",
       {answer("Task", "read", {}, "GET", "T2"), answer("Task", "put", {}, "PUT", "T2")},
       {"read", "put"}},
      {"only reads are dropped",
       {answer("Task", "post", {}, "POST", "T3"), answer("Task", "put", {}, "PUT", "T3")},
       {"post", "put"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(labels(FHSyncManager::removeDuplicateChanges(c.answers)), c.kept) << c.name;
}

}  // namespace
