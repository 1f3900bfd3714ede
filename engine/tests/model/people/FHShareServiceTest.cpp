// Shares: the partners loaded through the user loader, the link to a list already stored;
// services: what a JSON sets, and the notifications of insertion and deletion.
#include "fhapi/FHService.h"
#include "fhapi/FHShare.h"
#include "model/people/FHPeopleTestSupport.h"

namespace {

using FHShareTest = FHPeopleTest;
using FHServiceTest = FHPeopleTest;

// The partners take two different forms. The sender has a plain name, while the recipient has an
// email provider, so its provider_id is expected back as the email and its username as the name.
constexpr const char* kShareOfL1 = R"({"id":"s1","resource_id":"L1","resource_type":"List",
    "accepted_at":"2013-05-07T12:20:30Z","minisite_url":"https://m.example/L1",
    "sender":{"id":"u1","name":"Sam"},
    "recipient":{"id":"u2","provider_type":"email","provider_id":"rae@x.org","username":"Rae"}})";

TEST_F(FHShareTest, AShareOfAStoredListLinksItAndMakesTheSenderItsOwner) {
  // No owner is set on this list, so the check that its owner equals the sender shows that loading
  // the share filled it in. The list must exist before the load, because the link is found through
  // its remote ID L1.
  auto list = FHTaskList::insertInManagedObjectContext(context_.get());
  list->setRemoteID(std::string("L1"));
  save();
  FHLoaderCache cache;
  auto share = FHShare::fetchOrCreateEntityWithRemoteID(std::string("s1"), context_.get());
  share->loadFromDictionary(json(kShareOfL1), &cache);

  EXPECT_EQ(share->resource(), list);
  EXPECT_EQ(list->shares(), (std::vector<std::shared_ptr<FHShare>>{share}));
  auto sender = share->owner();
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->remoteID(), "u1");
  EXPECT_EQ(sender->name(), "Sam");
  EXPECT_EQ(list->owner(), sender);
  auto recipient = share->recipient();
  ASSERT_TRUE(recipient);
  EXPECT_EQ(recipient->email(), "rae@x.org");
  EXPECT_EQ(recipient->name(), "Rae");
  EXPECT_EQ(recipient->receivedShares(), (std::vector<std::shared_ptr<FHShare>>{share}));
  EXPECT_EQ(share->resourceID(), "L1");
  EXPECT_EQ(share->resourceType(), "List");
  EXPECT_EQ(share->minisiteURL(), "https://m.example/L1");
  // The expected number is 2013-05-07T12:20:30Z in seconds: 15832 days of 86400 give 1367884800,
  // and 12:20:30 adds 44430.
  EXPECT_EQ(share->acceptedAt(), FHDate::dateWithTimeIntervalSince1970(1367929230));
  // The partners went through the same cache as the rest of the answer.
  EXPECT_EQ(cache.objectForKey("u1"), sender);
  EXPECT_EQ(cache.objectForKey("u2"), recipient);
  save();
  // One sender and one recipient. A third user would mean that a partner was created twice during
  // the load.
  EXPECT_EQ(count("User"), 2u);
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHShareTest, AShareOfAnUnknownListOrOfATaskLinksNothing) {
  auto task = FHTask::insertInManagedObjectContext(context_.get());
  task->setRemoteID(std::string("T1"));
  // The rows fail to link for different reasons: L9 matches no stored list, T1 is the remote ID of
  // a stored task but tasks are not linked, and the last row has no type at all. The sender is
  // loaded in each row regardless.
  struct Case {
    const char* json;
  } cases[] = {
      {R"({"id":"s2","resource_id":"L9","resource_type":"List","sender":{"id":"u1"}})"},
      {R"({"id":"s3","resource_id":"T1","resource_type":"Task","sender":{"id":"u1"}})"},
      {R"({"id":"s4","resource_id":"L9","resource_type":null,"sender":{"id":"u1"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A new cache for each row, so a row cannot pick up u1 from the cache of the one before.
    FHLoaderCache cache;
    auto share = FHShare::insertInManagedObjectContext(context_.get());
    share->loadFromDictionary(json(c.json), &cache);
    EXPECT_EQ(share->resource(), nullptr);
    EXPECT_EQ(share->owner()->remoteID(), "u1");
  }
  // An unknown list ID must not leave a placeholder list behind.
  EXPECT_EQ(count("TaskList"), 0u);
  EXPECT_TRUE(task->shares().empty());
}

TEST_F(FHShareTest, TwoSharesOfOneSenderShareOneUser) {
  // The cache lives outside the loop, so the second load meets the partners of the first. Four
  // mentions of partners, two in each share, must end as two user records.
  FHLoaderCache cache;
  for (const char* id : {"s1", "s2"}) {
    auto share = FHShare::fetchOrCreateEntityWithRemoteID(std::string(id), context_.get());
    share->loadFromDictionary(json(R"({"sender":{"id":"u1","name":"Sam"},
                                       "recipient":{"id":"u2"}})"),
                              &cache);
  }
  EXPECT_EQ(count("User"), 2u);
  auto sender = std::dynamic_pointer_cast<FHUser>(cache.objectForKey("u1"));
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->ownedShares().size(), 2u);
}

TEST_F(FHShareTest, MyShareIsOneTheMeUserSent) {
  auto me = user("u1", true);
  auto other = user("u2");
  // The row without a sender matters as much as the others: isMyShare has to answer false for a
  // share that has no owner yet.
  struct Case {
    std::shared_ptr<FHUser> sender;
    bool mine;
  } cases[] = {{me, true}, {other, false}, {nullptr, false}};
  for (const auto& c : cases) {
    auto share = FHShare::insertInManagedObjectContext(context_.get());
    share->setOwner(c.sender);
    EXPECT_EQ(share->isMyShare(), c.mine);
  }
}

TEST_F(FHShareTest, TheResourceTypeNamesTheEntityOfTheSharedRecord) {
  // The match is exact: "List" gives the entity TaskList, but "list" gives null just like a
  // missing type, so callers have to expect a null name.
  struct Case {
    std::optional<std::string> type;
    const char* entity;
  } cases[] = {{"List", "TaskList"}, {"Task", "Task"}, {"list", nullptr}, {std::nullopt, nullptr}};
  for (const auto& c : cases) {
    auto share = FHShare::insertInManagedObjectContext(context_.get());
    share->setResourceType(c.type);
    const char* entity = share->sharedResourceTypeClass();
    // A std::string must not be built from a null pointer, so both sides turn null into the same
    // text before they are compared.
    EXPECT_EQ(entity ? std::string(entity) : "(none)", c.entity ? c.entity : "(none)");
  }
}

TEST_F(FHServiceTest, InsertingAndDeletingAreAnnouncedAndTheDeletionIsAtOnce) {
  // The log has to exist before the insertion, or the first of the two notifications could be
  // missed.
  FHNotificationLog log(FHAPINotificationServiceCreated);
  auto service = FHService::insertInManagedObjectContext(context_.get());
  ASSERT_TRUE(service);
  save();
  // Posted on the main queue, never inside the call.
  EXPECT_EQ(log.count(), 0u);
  service->softDelete();
  EXPECT_TRUE(service->isDeleted());
  save();
  EXPECT_EQ(count("Service"), 0u);
  // Both notifications are still queued here, so the test has to wait for them. They are told
  // apart by their payload: the insertion carries a name and comes first, the deletion carries
  // nothing.
  auto seen = log.waitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].hasPayload);
  EXPECT_EQ(seen[0].payload, FHValue("kFHAPIServiceInsertedIntoMOC"));
  EXPECT_FALSE(seen[1].hasPayload);
}

TEST_F(FHServiceTest, LoadingSetsTheProviderValuesAndTheOwner) {
  auto service = FHService::insertInManagedObjectContext(context_.get());
  FHLoaderCache cache;
  service->loadFromDictionary(json(R"({"id":"sv1","provider_id":"p-9","provider_type":"facebook",
      "username":"sam.f","user_id":"u1","oauth_access_token":"secret-9"})"),
                              &cache);
  EXPECT_EQ(service->remoteID(), "sv1");
  EXPECT_EQ(service->providerID(), "p-9");
  EXPECT_EQ(service->providerType(), "facebook");
  EXPECT_EQ(service->userName(), "sam.f");
  EXPECT_EQ(service->userID(), "u1");
  EXPECT_EQ(service->accessToken(), "secret-9");
  // No user was created beforehand. The user_id is kept as text on the service and also turned
  // into the owner record, whose facebookService finds its way back through the provider type.
  auto owner = service->owner();
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->remoteID(), "u1");
  EXPECT_EQ(owner->facebookService(), service);
  // Empty values leave what was there.
  service->loadFromDictionary(json(R"({"username":"","user_id":""})"), &cache);
  EXPECT_EQ(service->userName(), "sam.f");
  EXPECT_EQ(service->owner(), owner);
}

}  // namespace
