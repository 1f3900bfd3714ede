// Users: what a user JSON sets (provider forms, confirmation, name, token, settings), the
// derived sharing values and the user's lists in display order. None of these users has an
// avatar, so loading never reaches the network.
#include <algorithm>

#include "fhapi/FHService.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "model/people/FHPeopleTestSupport.h"

namespace {

using FHUserTest = FHPeopleTest;
using Text = std::optional<std::string>;

// One JSON and the state expected after loading it. An empty optional means that the value must be
// unset, not that it goes unchecked.
struct LoadCase {
  const char* name;
  const char* json;
  // The flag set before the load. Rows whose JSON has no usable confirmation expect this value to
  // survive, so yes and no both have to be tried.
  bool confirmedBefore;
  Text providerID, providerType, email, facebookID, userName;
  bool confirmed, registered;
  // Derived values: shareName stays unset when a provider is given, although the user has a name.
  // shareEmail is the email, or the provider ID for a Facebook user, as with fb1.
  Text shareName, shareEmail;
};

const LoadCase kLoadCases[] = {
    {"email provider", R"({"provider_type":"email","provider_id":"ann@x.org","username":"Ann",
       "name":"not this","email":"other@x.org","facebook":"fb0"})",
     false, "ann@x.org", "email", "ann@x.org", std::nullopt, "Ann", false, false, std::nullopt,
     "ann@x.org"},
    {"facebook provider", R"({"provider_type":"facebook","provider_id":"fb1","username":"Bob"})",
     false, "fb1", "facebook", std::nullopt, "fb1", "Bob", false, false, std::nullopt, "fb1"},
    {"no provider", R"({"name":"Cy","username":"not this","email":"cy@x.org","facebook":"fb9"})",
     false, std::nullopt, std::nullopt, "cy@x.org", "fb9", "Cy", false, false, "Cy", "cy@x.org"},
    {"null provider type is no provider", R"({"provider_type":null,"provider_id":"p",
       "name":"Di","username":"not this"})",
     false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Di", false, false, "Di",
     std::nullopt},
    {"empty name keeps none", R"({"name":""})", false, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt},
    {"confirmed as the text true", R"({"email_confirmed":"true"})", false, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt,
     std::nullopt},
    {"confirmed as the text false", R"({"email_confirmed":"false"})", true, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt,
     std::nullopt},
    {"confirmed as JSON true", R"({"email_confirmed":true})", false, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt},
    {"confirmed as JSON false", R"({"email_confirmed":false})", true, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt},
    {"confirmation missing keeps yes", R"({})", true, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt},
    {"confirmation missing keeps no", R"({})", false, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt},
    {"confirmation of another kind keeps yes", R"({"email_confirmed":[1]})", true, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt,
     std::nullopt},
    {"a token registers", R"({"token":"t-1"})", false, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, false, true, std::nullopt, std::nullopt},
    {"an empty token does not", R"({"token":""})", false, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt},
};

TEST_F(FHUserTest, LoadingSetsWhatTheJSONSays) {
  for (const auto& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    // The user starts without a remote ID, and most rows give none, so whatever is found
    // afterwards comes from the row's JSON or from the flag set here.
    auto u = user(nullptr);
    u->setEmailConfirmedValue(c.confirmedBefore);
    FHLoaderCache cache;
    EXPECT_TRUE(u->loadFromDictionary(json(c.json), &cache));
    EXPECT_EQ(u->providerID(), c.providerID);
    EXPECT_EQ(u->providerType(), c.providerType);
    EXPECT_EQ(u->email(), c.email);
    EXPECT_EQ(u->facebookID(), c.facebookID);
    EXPECT_EQ(u->name(), c.userName);
    EXPECT_EQ(u->isEmailConfirmed(), c.confirmed);
    EXPECT_EQ(u->isRegistered(), c.registered);
    // Both answers follow the token: t-1 makes the user registered and logged in, while an empty
    // token does neither.
    EXPECT_EQ(u->isLoggedIn(), c.registered);
    EXPECT_EQ(u->shareName(), c.shareName);
    EXPECT_EQ(u->shareEmail(), c.shareEmail);
    EXPECT_EQ(u->picture(), nullptr);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(FHUserTest, LoadingEndsWithTheBaseStepAndFillsTheSettingsRecord) {
  auto me = user(nullptr, true);
  FHLoaderCache cache;
  me->loadFromDictionary(json(R"({"id":"42","token":"t","settings":{"inbox_name":"Box"},
                                 "created_at":"2013-05-07T12:20:30Z"})"),
                         &cache);
  EXPECT_EQ(me->remoteID(), "42");
  ASSERT_TRUE(me->createdAt());
  auto settings = me->settings();
  ASSERT_TRUE(settings);
  // The settings of the JSON go into the one record that the context lookup also returns. A second
  // record would make the two disagree, hence the count of 1.
  EXPECT_EQ(settings, FHSettings::userSettingsForManagedObjectContext(context_.get()));
  EXPECT_EQ(settings->objectForKey("inbox_name"), FHValue("Box"));
  EXPECT_EQ(count("Settings"), 1u);
}

TEST_F(FHUserTest, FacebookServiceAndSharesComeFromTheRelationships) {
  auto u = user("u1");
  auto mail = FHService::insertInManagedObjectContext(context_.get());
  mail->setProviderType("email");
  mail->setOwner(u);
  // The mail service is already linked to the user, so null here shows that the lookup goes by
  // provider type and not by the first service it finds.
  EXPECT_EQ(u->facebookService(), nullptr);
  auto facebook = FHService::insertInManagedObjectContext(context_.get());
  facebook->setProviderType("facebook");
  facebook->setOwner(u);
  EXPECT_EQ(u->facebookService(), facebook);

  auto other = user("u2");
  auto sent = FHShare::insertInManagedObjectContext(context_.get());
  sent->setOwner(u);
  sent->setRecipient(other);
  auto received = FHShare::insertInManagedObjectContext(context_.get());
  received->setOwner(other);
  received->setRecipient(u);
  // This share is both owned and received by the same user, so joining the two relationships would
  // list it twice. The user must see 3 shares, not 4, each exactly once.
  auto withMyself = FHShare::insertInManagedObjectContext(context_.get());
  withMyself->setOwner(u);
  withMyself->setRecipient(u);
  auto shares = u->shares();
  EXPECT_EQ(shares.size(), 3u);
  for (auto& s : {sent, received, withMyself})
    EXPECT_EQ(std::count(shares.begin(), shares.end(), s), 1) << s->description();
  EXPECT_EQ(other->shares().size(), 2u);
}

TEST_F(FHUserTest, OrderableChildrenAreTheUndeletedListsByPositionThenTitle) {
  auto me = user("u1", true);
  struct Row {
    const char* title;
    double position;
    bool deleted;
  };
  // The deleted list has position 0 and would come first if it were not left out. Positions 1, 1
  // and 2 put "a" last in spite of its title, and the tie between "c" and "b" is settled by title,
  // which gives b, c, a.
  for (Row row :
       {Row{"c", 1, false}, Row{"a", 2, false}, Row{"b", 1, false}, Row{"gone", 0, true}}) {
    // No owner is set here, yet the lists are expected among the children of the me user.
    auto list = FHTaskList::insertInManagedObjectContext(context_.get());
    list->setTitle(std::string(row.title));
    list->setOrderIndexDouble(row.position);
    if (row.deleted) list->setDeletedAt(FHDate::date());
  }
  save();
  std::vector<std::string> order;
  for (auto& list : me->orderableChildrenInSortedOrder()) order.push_back(*list->title());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(FHUserTest, EachContextFindsItsOwnMeUser) {
  auto mine = user("u1", true);
  // The second context reads from the shared store, so the user has to be saved before it can be
  // found there.
  save();
  auto other = contextOn(store_);
  auto theirs = FHUser::meUserInManagedObjectContext(other.get());
  ASSERT_TRUE(theirs);
  // Each context has its own object for the same stored user: the remote IDs agree, but the
  // pointers must differ. A cache shared between contexts would hand out the wrong object.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs->remoteID(), "u1");
  EXPECT_EQ(FHUser::meUserInManagedObjectContext(context_.get()), mine);
  // The flag moves: the cached answer is not kept past it.
  mine->setIsMe(false);
  // The change has not been saved, so the lookup has to notice the flag on the live object and not
  // just in the store.
  EXPECT_EQ(FHUser::meUserInManagedObjectContext(context_.get()), nullptr);
}

}  // namespace
