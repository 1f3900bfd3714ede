// Client identifiers given at save time: only while the me-user is signed in, never replacing
// one the engine made, named after the record's entity.
#include "FHChangeTestSupport.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHImage.h"
#include "platform/FHUUID.h"

namespace {

// Saves records under different sign-in states and checks which client identifier each save leaves
// behind. A test puts a me-user into the shared context with me(), inserts or edits records, and
// calls save(); identifiers are read only after that, because setting values alone is not what is
// tested. expectClientID() then checks the form of the identifier, and a second context on the
// same store shows what was really written.
class FHClientIdentifierTest : public FHChangeTest {
 protected:
  // The user is only inserted, so it reaches the store with the caller's next save. An absent or
  // empty token stands for a me-user who is not signed in.
  std::shared_ptr<FHUser> me(std::optional<std::string> remoteID,
                             std::optional<std::string> token) {
    auto user = FHUser::insertInManagedObjectContext(context_.get());
    user->setIsMe(true);
    user->setRemoteID(remoteID);
    user->setAuthToken(token);
    return user;
  }
  // "localId:Mac:<me>:<entity slot>:<UUID>".
  static void expectClientID(const FHManagedObject& record, const std::string& meID,
                             const std::string& slot) {
    auto id = record.clientID();
    // The assertion guards the dereferences below, but it leaves only this helper: the calling
    // test goes on to its next check.
    ASSERT_TRUE(id) << record.description();
    std::string prefix = "localId:Mac:" + meID + ":" + slot + ":";
    // With a start position of 0, rfind can match only at the very beginning, so 0 means "starts
    // with the prefix" and substr() below yields exactly the rest.
    ASSERT_EQ(id->rfind(prefix, 0), 0u) << *id;
    EXPECT_TRUE(FHIsCanonicalUUIDString(id->substr(prefix.size()))) << *id;
  }
};

TEST_F(FHClientIdentifierTest, NobodySignedInMeansNoClientIdentifier) {
  struct Case {
    const char* name;
    bool withMe;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"no me-user", false, std::nullopt},
      {"me-user without token", true, std::nullopt},
      {"me-user with an empty token", true, std::string()},
  };
  int serial = 0;
  for (auto& c : cases) {
    // A separate file for each case, case1.sqlite to case3.sqlite, keeps the me-user of one case
    // out of the next.
    store_ = openStore("case" + std::to_string(++serial) + ".sqlite");
    context_ = contextOn(store_);
    if (c.withMe) me(std::string("u-1"), c.token);
    auto task = FHTask::insertInManagedObjectContext(context_.get());
    task->setTitle(c.name);
    save();
    EXPECT_EQ(task->clientID(), std::nullopt) << c.name;
    // The me-user itself gets no identifier either; in the first case there is no user and the
    // loop does not run.
    for (auto& u : fetch(*context_, "User"))
      EXPECT_EQ(u->valueForKey("clientID"), FHValue()) << c.name;
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHClientIdentifierTest, TheFirstSaveAfterSignInGivesEveryWrittenRecordOne) {
  auto task = FHTask::insertInManagedObjectContext(context_.get());
  task->setTitle("made offline");
  save();
  ASSERT_EQ(task->clientID(), std::nullopt);

  auto user = me(std::string("u-1"), std::string("token"));
  auto list = FHTaskList::insertInManagedObjectContext(context_.get());
  auto reminder = FHReminder::insertInManagedObjectContext(context_.get());
  auto event = FHEvent::insertInManagedObjectContext(context_.get());
  // The task is already stored, so it needs an edit to be written again by the second save.
  task->setNote("edited after sign-in");
  save();
  expectClientID(*task, "u-1", "Task");
  expectClientID(*list, "u-1", "List");
  expectClientID(*reminder, "u-1", "Reminder");
  expectClientID(*event, "u-1", "Event");
  expectClientID(*user, "u-1", "User");

  // The identifiers were written by that save.
  auto id = task->objectID();
  auto listID = list->objectID();
  auto taskClientID = task->clientID();
  auto listClientID = list->clientID();
  // A fresh context has its own objects and so reads the store, not the values held in context_.
  auto other = contextOn(store_);
  EXPECT_EQ(std::dynamic_pointer_cast<FHTask>(other->existingObjectWithID(id))->clientID(),
            taskClientID);
  EXPECT_EQ(std::dynamic_pointer_cast<FHTaskList>(other->existingObjectWithID(listID))->clientID(),
            listClientID);
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHClientIdentifierTest, AnIdentifierTheEngineMadeIsNeverReplaced) {
  me(std::string("u-1"), std::string("token"));
  struct Case {
    std::optional<std::string> before;
    bool kept;
  };
  // The user part need not match: u-0 is kept although u-1 is signed in, and the bare "localId" is
  // kept too. Other text, empty text and no value give way to a new identifier.
  const Case cases[] = {
      {std::string("localId:Mac:u-0:Task:0E3A1B7C-0000-4000-8000-000000000000"), true},
      {std::string("localId"), true},
      {std::string("prepopulated-inbox"), false},
      {std::string(""), false},
      {std::nullopt, false},
  };
  for (auto& c : cases) {
    auto task = FHTask::insertInManagedObjectContext(context_.get());
    task->setClientID(c.before);
    save();
    if (c.kept) {
      EXPECT_EQ(task->clientID(), c.before);
    } else {
      expectClientID(*task, "u-1", "Task");
    }
    // Later saves keep whatever the first one left.
    auto first = task->clientID();
    // The edit makes the second save write the task again, which would expose a newly drawn UUID.
    task->setTitle("again");
    save();
    EXPECT_EQ(task->clientID(), first);
  }
}

TEST_F(FHClientIdentifierTest, ARecordWithoutAClientIdentifierAttributeIsLeftAlone) {
  me(std::string("u-1"), std::string("token"));
  auto image = FHImage::insertInManagedObjectContext(context_.get());
  image->setImageURL("https://example.invalid/a.png");
  save();
  // Confirms the premise of the test: images have no such attribute, so the save must pass over
  // them without a report.
  EXPECT_FALSE(image->entity()->propertyNamed("clientID"));
  EXPECT_TRUE(reports().empty()) << reports().front();
}

}  // namespace
