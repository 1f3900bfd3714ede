// Settings: the one record, values stored and recorded for the sync, loading without losing
// the sync state, the notice after a save. Events: the share and the user they name, and
// the trigger flags.
#include "fhapi/FHEvent.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "model/people/FHPeopleTestSupport.h"

namespace {

using FHSettingsTest = FHPeopleTest;
using FHEventTest = FHPeopleTest;

// Drives settings and events through the fixture's context and reads back what storing, loading
// and saving leave. The settings tests get their record from settingsIn(), change it, and look at
// its values, its sync state and, through openBucket(), the changes recorded last; a second
// context on the same store shows what was saved. The event tests first store the shares or users
// that may be linked, then load JSON into a new event for each case and check its relations and
// flags. Counting the entities at the end shows whether loading created records it should not
// have.
std::shared_ptr<FHSettings> settingsIn(FHManagedObjectContext::Ptr& context) {
  return FHSettings::userSettingsForManagedObjectContext(context.get());
}

// The open (last) bucket of the record's change set.
FHChangeBucket openBucket(const FHManagedObject& record) {
  // A record with no change set, or an empty one, yields an empty bucket, so callers can look up
  // keys without checking first.
  auto buckets = record.changeSet();
  return buckets && !buckets->empty() ? buckets->back() : FHChangeBucket{};
}

TEST_F(FHSettingsTest, TheContextHasOneSettingsRecord) {
  EXPECT_EQ(count("Settings"), 0u);
  auto first = settingsIn(context_);
  ASSERT_TRUE(first);
  // The record is not saved yet, so the lookup must also find one that is merely inserted;
  // otherwise a second would be made here.
  EXPECT_EQ(settingsIn(context_), first);
  save();
  EXPECT_EQ(settingsIn(context_), first);
  auto other = contextOn(store_);
  // Each context has its own object for a stored record, so the identity to compare across
  // contexts is the objectID, not the pointer.
  EXPECT_EQ(settingsIn(other)->objectID(), first->objectID());
  EXPECT_EQ(count("Settings"), 1u);
}

TEST_F(FHSettingsTest, SetObjectStoresMarksUnsyncedAndRecordsTheKey) {
  auto settings = settingsIn(context_);
  // Starting from a saved, synced record means the unsynced state checked below can only come from
  // setObject().
  settings->setSyncState(FHSyncStateSynced);
  save();
  // Created after the save above, and its constructor runs what is still queued, so a notice from
  // that save is not counted.
  FHNotificationLog log(FHAPINotificationSettingsModified);

  settings->setObject(FHValue("Box"), "inbox_name");
  EXPECT_EQ(settings->objectForKey("inbox_name"), FHValue("Box"));
  EXPECT_EQ(settings->valueForKey("inbox_name"), FHValue("Box"));
  EXPECT_TRUE(settings->objectForKey("background").isNull());
  EXPECT_EQ(settings->syncState(), FHSyncStateUnsynced);
  auto bucket = openBucket(*settings);
  // Must stop the test when the key is missing, because at() would throw on the next line.
  ASSERT_TRUE(bucket.count("inbox_name"));
  EXPECT_EQ(bucket.at("inbox_name"), FHValue("Box"));
  EXPECT_TRUE(reports().empty());

  save();
  // Notifications arrive through the main queue, so the log has to run it; waitFor() returns early
  // once one is there and gives up after 10 seconds.
  ASSERT_EQ(log.waitFor(1).size(), 1u);
  // A later save that does not touch the settings says nothing.
  user("u9");
  save();
  // The log keeps what it has already seen, so a total of 1 means the second save added nothing.
  EXPECT_EQ(log.settled().size(), 1u);
  // The value is in the store for the next context.
  auto other = contextOn(store_);
  EXPECT_EQ(settingsIn(other)->objectForKey("inbox_name"), FHValue("Box"));
}

TEST_F(FHSettingsTest, OnlyTextsAreSettingValues) {
  auto settings = settingsIn(context_);
  // The number is dropped without a report and the key stays null, unlike setObject() further
  // down, which reports and stores it.
  settings->setValueForKey(FHValue(5), "use_badge_icon");
  EXPECT_TRUE(settings->objectForKey("use_badge_icon").isNull());
  EXPECT_TRUE(reports().empty());
  settings->setValueForKey(FHValue("true"), "use_badge_icon");
  EXPECT_EQ(settings->objectForKey("use_badge_icon"), FHValue("true"));

  // setObject reports a number and stores it all the same.
  settings->setObject(FHValue(5), "inbox_name");
  EXPECT_EQ(settings->objectForKey("inbox_name"), FHValue(5));
  EXPECT_EQ(reportsContaining("ALog: ([value isKindOfClass:[NSString class]]), Settings are "
                              "key/value pairs of format inbox_name/5 only!"),
            1u);
}

TEST_F(FHSettingsTest, LoadingKeepsTheSyncStateAndBelongsToTheMeUser) {
  auto me = user("u1", true);
  auto settings = settingsIn(context_);
  // Set before loading so that a load recorded like a user's edit would show up as unsynced.
  settings->setSyncState(FHSyncStateSynced);
  FHLoaderCache cache;
  EXPECT_TRUE(settings->loadFromDictionary(json(R"({"show_completed_items":"true"})"), &cache));
  EXPECT_EQ(settings->objectForKey("show_completed_items"), FHValue("true"));
  EXPECT_EQ(settings->syncState(), FHSyncStateSynced);
  EXPECT_EQ(me->settings(), settings);
  // Never the service's identifier or time stamps.
  settings->loadFromDictionary(json(R"({"id":"77","created_at":"2013-05-07T12:20:30Z"})"), &cache);
  EXPECT_EQ(settings->remoteID(), std::nullopt);
  EXPECT_EQ(settings->createdAt(), std::nullopt);
  // The "id" member is kept as an ordinary setting under its own key: "77" can be read back while
  // remoteID stays empty.
  EXPECT_EQ(settings->objectForKey("id"), FHValue("77"));
}

TEST_F(FHEventTest, AShareEventLinksOnlyAShareAlreadyStored) {
  // Stored before any event is loaded, as the link can only go to a share that exists by then.
  auto stored = FHShare::fetchOrCreateEntityWithRemoteID(std::string("s1"), context_.get());
  save();
  // Both members count: s9 has the right type but no stored share, and the Task event names the
  // stored identifier s1 under the wrong type.
  struct Case {
    const char* json;
    bool linked;
  } cases[] = {
      {R"({"id":"e1","resource_type":"Share","resource_id":"s1"})", true},
      {R"({"id":"e2","resource_type":"Share","resource_id":"s9"})", false},
      {R"({"id":"e3","resource_type":"Task","resource_id":"s1"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto event = FHEvent::insertInManagedObjectContext(context_.get());
    FHLoaderCache cache;
    event->loadFromDictionary(json(c.json), &cache);
    EXPECT_EQ(event->hasShare(), c.linked);
    if (c.linked) {
      EXPECT_EQ(event->share(), stored);
    }
  }
  // Still only s1: the event naming s9 did not create a share for it.
  EXPECT_EQ(count("Share"), 1u);
}

TEST_F(FHEventTest, TheTriggeringUserIsOneAlreadyKnown) {
  auto known = user("u1");
  known->setName(std::string("Old name"));
  known->setAvatar(std::string("http://127.0.0.1:9/a.png"));
  // Has neither name nor picture address, which makes it the one that may learn from the event.
  auto nameless = user("u2");
  save();
  // No user is linked for an identifier that is not stored (u404), for one that is a number
  // instead of text (5), or when the member is absent.
  struct Case {
    const char* json;
    std::shared_ptr<FHUser> expected;
  } cases[] = {
      {R"({"id":"e1","triggered_by":{"id":"u1","name":"New name"}})", known},
      {R"({"id":"e2","triggered_by":{"id":"u2","name":"Nia"}})", nameless},
      {R"({"id":"e3","triggered_by":{"id":"u404","name":"Nobody"}})", nullptr},
      {R"({"id":"e4","triggered_by":{"id":5}})", nullptr},
      {R"({"id":"e5"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto event = FHEvent::insertInManagedObjectContext(context_.get());
    FHLoaderCache cache;
    event->loadFromDictionary(json(c.json), &cache);
    EXPECT_EQ(event->triggeredBy(), c.expected);
  }
  // A user with name and picture address keeps them; one lacking either learns them.
  EXPECT_EQ(known->name(), "Old name");
  // "Nia" is taken over here, while u1 above ignored "New name" because it already had both
  // values.
  EXPECT_EQ(nameless->name(), "Nia");
  // u1 and u2 only, so the unknown u404 was not turned into a user.
  EXPECT_EQ(count("User"), 2u);
}

TEST_F(FHEventTest, LoadingReadsTheMessageLinksPositionAndFlags) {
  auto event = FHEvent::insertInManagedObjectContext(context_.get());
  FHLoaderCache cache;
  event->loadFromDictionary(json(R"({"id":"e1","message":"$1 shared $2","position":3.5,
      "links":[{"type":"user","id":"u1"}],"read":true,"system":false,"trigger":"share:created",
      "resource_type":"Share"})"),
                            &cache);
  // The placeholders $1 and $2 come back as they were loaded, not filled in from the links.
  EXPECT_EQ(event->localizedMessage(), "$1 shared $2");
  EXPECT_EQ(event->orderIndexDouble(), 3.5);
  EXPECT_EQ(event->links(), FHValue(FHValue::Array{FHValue(FHValue::Dictionary{
                                {"type", FHValue("user")}, {"id", FHValue("u1")}})}));
  EXPECT_TRUE(event->isRead());
  EXPECT_FALSE(event->isSystem());
  EXPECT_EQ(event->resourceType(), "Share");
  EXPECT_EQ(event->remoteID(), "e1");
  // Missing members clear, except links, which only an array replaces.
  event->loadFromDictionary(json(R"({"links":"none"})"), &cache);
  EXPECT_EQ(event->message(), std::nullopt);
  // Read as an optional, since a missing value and a stored false are different here; isRead()
  // returns a plain yes or no.
  EXPECT_EQ(event->readBool(), std::nullopt);
  EXPECT_EQ(event->trigger(), std::nullopt);
  // The text "none" did not replace the links, so the array from the first load is still there.
  EXPECT_TRUE(event->links().isArray());
}

TEST_F(FHEventTest, TriggerFlagsAnswerOnlyTheExactTexts) {
  // The near misses differ by a trailing space, a capital letter or an added suffix, and none may
  // match. Null, a number and an absent member must answer false to all three questions as well.
  struct Case {
    const char* trigger;  // JSON text of the member, or nullptr for none
    bool registered, unconfirmed, shareDeleted;
  } cases[] = {
      {R"("system:registered")", true, false, false},
      {R"("system:unconfirmed")", false, true, false},
      {R"("share:deleted")", false, false, true},
      {R"("share:deleted ")", false, false, false},
      {R"("Share:deleted")", false, false, false},
      {R"("system:registered:again")", false, false, false},
      {"null", false, false, false},
      {"7", false, false, false},
      {nullptr, false, false, false},
  };
  for (const auto& c : cases) {
    // The trigger text is pasted in as raw JSON, quotes included, so the row "7" gives
    // {"trigger":7}, a number, and the nullptr row gives {}.
    std::string text = c.trigger ? std::string(R"({"trigger":)") + c.trigger + "}" : "{}";
    SCOPED_TRACE(text);
    auto event = FHEvent::insertInManagedObjectContext(context_.get());
    FHLoaderCache cache;
    event->loadFromDictionary(json(text.c_str()), &cache);
    // All three flags are checked for each row, so a trigger that sets its own flag and another
    // one by mistake is caught.
    EXPECT_EQ(event->isTriggerSystemRegistered(), c.registered);
    EXPECT_EQ(event->isTriggerSystemEmailUnconfirmed(), c.unconfirmed);
    EXPECT_EQ(event->isTriggerShareDeleted(), c.shareDeleted);
  }
}

}  // namespace
