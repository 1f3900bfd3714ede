// The base step every loader ends with: identifiers, time stamps, and the removal of records
// the service reports deleted.
#include <boost/json/parse.hpp>

#include "../store/FHStoreTestSupport.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHReminder.h"

namespace {

// Loads JSON straight through the base class onto reminders whose values are known, then compares
// identifiers, stamps and deletion state. SetUp opens the store and a context on it, and
// savedReminder puts a saved record into that context for a test to load over. The starting values
// differ from those in the JSON, so a kept field can be told from an overwritten one.
class FHBaseLoadingTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    store_ = openStore();
    context_ = contextOn(store_);
  }
  // A saved reminder (the base step is the whole of what these tests read) in a known state.
  std::shared_ptr<FHReminder> savedReminder(std::optional<std::string> remoteID) {
    auto r = FHReminder::insertInManagedObjectContext(context_.get());
    r->setRemoteID(remoteID);
    r->setClientID(std::string("localId:Mac:1:Reminder:OLD"));
    r->setCreatedAt(FHDate::dateWithTimeIntervalSince1970(1000));
    r->setUpdatedAt(FHDate::dateWithTimeIntervalSince1970(2000));
    // A false result from save() means success. The record is then a stored one, not a pending
    // insert, when the load under test reaches it.
    EXPECT_FALSE(context_->save());
    return r;
  }
  std::shared_ptr<FHPersistentStoreCoordinator> store_;
  FHManagedObjectContext::Ptr context_;
};

// Gives the expected instant for a stamp in the JSON, so offsets are compared by time and not by
// text: "2013-05-08T00:00:00+02:00" equals 22:00 UTC on the day before. The text must not be null,
// as string_view measures it.
std::optional<FHDate> stamp(const char* text) {
  return FHDateFormatter::dateFromRFC3339String(std::string_view(text));
}

// One JSON text and the four values the record must hold afterwards. An absent optional means the
// field must be empty, not that it goes unchecked.
struct BaseCase {
  const char* name;
  const char* json;
  std::optional<std::string> remoteID;
  std::optional<std::string> clientID;
  std::optional<FHDate> createdAt;
  std::optional<FHDate> updatedAt;
};

TEST_F(FHBaseLoadingTest, IdentifiersAndStampsFollowTheJSONRules) {
  const auto kept = FHDate::dateWithTimeIntervalSince1970(1000);
  const auto keptUpdate = FHDate::dateWithTimeIntervalSince1970(2000);
  const BaseCase cases[] = {
      {"both identifiers", R"({"id":"123","local_identifier":"localId:Mac:1:Reminder:NEW"})", "123",
       "localId:Mac:1:Reminder:NEW", kept, keptUpdate},
      {"an empty id keeps the old one", R"({"id":"","local_identifier":""})", "R1",
       "localId:Mac:1:Reminder:OLD", kept, keptUpdate},
      {"a number is not an identifier", R"({"id":123})", "R1", "localId:Mac:1:Reminder:OLD", kept,
       keptUpdate},
      {"null and missing keep everything", R"({"id":null,"created_at":null})", "R1",
       "localId:Mac:1:Reminder:OLD", kept, keptUpdate},
      {"readable stamps are taken",
       R"({"created_at":"2013-05-07T10:20:30Z","updated_at":"2013-05-08T00:00:00+02:00"})", "R1",
       "localId:Mac:1:Reminder:OLD", stamp("2013-05-07T10:20:30Z"),
       stamp("2013-05-08T00:00:00+02:00")},
      {"an unreadable stamp clears, an empty one keeps",
       R"({"created_at":"yesterday","updated_at":""})", "R1", "localId:Mac:1:Reminder:OLD",
       std::nullopt, keptUpdate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = savedReminder("R1");
    // The qualified call bypasses virtual dispatch, so only the base step runs, even if the
    // reminder class overrides the method.
    EXPECT_TRUE(
        r->FHManagedObject::loadFromDictionary(boost::json::parse(c.json).as_object(), nullptr));
    EXPECT_EQ(r->remoteID(), c.remoteID);
    EXPECT_EQ(r->clientID(), c.clientID);
    EXPECT_EQ(r->createdAt(), c.createdAt);
    EXPECT_EQ(r->updatedAt(), c.updatedAt);
    // None of these texts carries "deleted_at", so the record must still be attached to its
    // context.
    EXPECT_TRUE(r->managedObjectContext());
    // Each case uses "R1" again, so the record is removed and the removal saved before the next
    // one is made.
    context_->deleteObject(r);
    ASSERT_FALSE(context_->save());
  }
}

TEST_F(FHBaseLoadingTest, ADeletionFromTheServiceRemovesOnlyRecordsItKnows) {
  auto json = boost::json::parse(R"({"deleted_at":"2013-05-07T10:20:30Z"})").as_object();
  auto known = savedReminder("R1");
  known->FHManagedObject::loadFromDictionary(json, nullptr);
  EXPECT_TRUE(known->isDeleted()) << "the service deleted it: it goes at once";
  ASSERT_FALSE(context_->save());
  EXPECT_TRUE(fetch(*context_, "Reminder").empty());

  // No remote identifier this time: the same JSON must set deletedAt but leave the record in
  // place.
  auto local = savedReminder(std::nullopt);
  local->FHManagedObject::loadFromDictionary(json, nullptr);
  EXPECT_FALSE(local->isDeleted()) << "never synced: the mark is only noted";
  EXPECT_EQ(local->deletedAt(), stamp("2013-05-07T10:20:30Z"));

  // With the identifier in the same answer the record is known to the service.
  auto withID =
      boost::json::parse(R"({"id":"R9","deleted_at":"2013-05-07T10:20:30Z"})").as_object();
  // The identifier has to be taken over before the deletion is judged. In the other order this
  // record would still count as never synced and would stay.
  local->FHManagedObject::loadFromDictionary(withID, nullptr);
  EXPECT_TRUE(local->isDeleted());
}

}  // namespace
