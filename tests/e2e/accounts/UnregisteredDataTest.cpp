// What a computer held before its user had an account: carried into a new account at sign-up
// (the starter lists with it), into an existing one at login (starter lists nobody used
// dropped), and never into another account than the one whose data it is.
#include "AccountE2ESupport.h"

namespace e2e {
namespace {

const std::set<std::string> kStarterLists{"Private", "Work", "Shopping", "Movies to watch",
                                          "Wishlist"};

std::set<std::string> keysOf(const std::map<std::string, json::object>& byTitle) {
  std::set<std::string> keys;
  for (const auto& [key, value] : byTitle) keys.insert(key);
  return keys;
}
std::set<std::string> withStarters(std::set<std::string> titles) {
  titles.insert(kStarterLists.begin(), kStarterLists.end());
  return titles;
}
std::multiset<std::string> asMultiset(const std::set<std::string>& titles) {
  return {titles.begin(), titles.end()};
}

class UnregisteredDataTest : public AccountE2ETest {
 protected:
  // A folder used without an account: a list of its own with a task, a task in the inbox and
  // one in a starter list.
  AccountDevice usedWithoutAccount(const std::string& name) {
    AccountDevice d = device(name);
    EXPECT_EQ(keysOf(d.listsByTitle()), kStarterLists) << "a fresh folder has the starter lists";
    d.listWithTask("Garden", "Plant tulips");
    d.made({"add", "Call the vet"});
    d.made({"add", "Book the flights", "--list", d.listID("Work")});
    EXPECT_EQ(member(d.status().at("user"), "registered"), "false");
    return d;
  }
  // An account the test made at the service, holding one list with one task.
  std::string existingAccount(const std::string& email) {
    auto [token, id] = client_->signUp(email);
    const std::string list = client_->make(token, "me/lists", {{"title", "From the account"}});
    client_->make(token, "me/tasks", {{"title", "Older task"}, {"list_id", list}});
    return token;
  }
};

TEST_F(UnregisteredDataTest, SignUpCarriesTheListsAndTasksAndKeepsTheStarterLists) {
  AccountDevice solo = usedWithoutAccount("solo");
  solo.signUp("carried@example.com", "Carla", "carried-password");

  // The sign-up synced once: everything is at the service, nothing waits to be sent.
  auto status = solo.status();
  EXPECT_EQ(member(status.at("user"), "registered"), "true");
  EXPECT_EQ(member(status.at("user"), "email"), "carried@example.com");
  EXPECT_EQ(solo.unsynced(), 0);
  const std::string token = serviceToken("carried@example.com", "carried-password");
  EXPECT_EQ(serviceTitles(token, "me/lists"), asMultiset(withStarters({"Garden"})));
  EXPECT_EQ(serviceTitles(token, "me/tasks"),
            (std::multiset<std::string>{"Plant tulips", "Call the vet", "Book the flights"}));
  EXPECT_EQ(keysOf(solo.listsByTitle()), withStarters({"Garden"}));

  // A second computer logging in sees the same, once each (its own unused starter lists
  // make way for the account's).
  AccountDevice second = device("second");
  second.logIn("carried@example.com", "carried-password");
  EXPECT_EQ(keysOf(second.listsByTitle()), withStarters({"Garden"}));
  EXPECT_EQ(second.taskTitlesOfList(second.listID("Garden")),
            (std::set<std::string>{"Plant tulips"}));
  EXPECT_EQ(second.taskTitlesOfList(second.listID("Work")),
            (std::set<std::string>{"Book the flights"}));
  EXPECT_EQ(second.taskTitlesOfList("inbox"), (std::set<std::string>{"Call the vet"}));
  EXPECT_EQ(second.picture(), solo.picture());
}

TEST_F(UnregisteredDataTest, LoginKeepsTheUsedListsAndDropsTheUnusedStarterLists) {
  const std::string token = existingAccount("existing@example.com");
  AccountDevice d = usedWithoutAccount("used");
  d.logIn("existing@example.com", kPassword);

  // "Work" holds a task and stays; the other starter lists held nothing and are gone.
  EXPECT_EQ(keysOf(d.listsByTitle()),
            (std::set<std::string>{"Garden", "Work", "From the account"}));
  EXPECT_EQ(d.taskTitlesOfList(d.listID("Work")), (std::set<std::string>{"Book the flights"}));
  EXPECT_EQ(d.taskTitlesOfList(d.listID("From the account")),
            (std::set<std::string>{"Older task"}));
  EXPECT_EQ(d.unsynced(), 0);
  EXPECT_EQ(serviceTitles(token, "me/lists"),
            (std::multiset<std::string>{"Garden", "Work", "From the account"}));
  EXPECT_EQ(serviceTitles(token, "me/tasks"),
            (std::multiset<std::string>{"Plant tulips", "Call the vet", "Book the flights",
                                        "Older task"}));
}

TEST_F(UnregisteredDataTest, LoginWithAnotherAddressLeavesNothingOfTheFirstAccount) {
  existingAccount("second-account@example.com");
  AccountDevice d = usedWithoutAccount("shared-computer");
  d.signUp("first-account@example.com", "First", "first-password");
  // An edit of the first account not sent yet: another account's login would drop it with
  // the store, so it is refused until the edit is sent.
  d.made({"add", "Sent late", "--list", d.listID("Garden")});
  auto refused = d.quillo({"login", "second-account@example.com", "--password-stdin"},
                          std::string(kPassword) + "\n");
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err, "");
  EXPECT_EQ(member(d.status().at("user"), "email"), "first-account@example.com");
  EXPECT_EQ(d.tasksByTitle().count("Sent late"), 1u);
  d.sync();
  d.logIn("second-account@example.com", kPassword);

  auto status = d.status();
  EXPECT_EQ(member(status.at("user"), "email"), "second-account@example.com");
  EXPECT_EQ(keysOf(d.listsByTitle()), (std::set<std::string>{"From the account"}));
  EXPECT_EQ(keysOf(d.tasksByTitle()), (std::set<std::string>{"Older task"}));
  EXPECT_EQ(d.unsynced(), 0);
  // Neither account got the other's records.
  const std::string second = serviceToken("second-account@example.com", kPassword);
  EXPECT_EQ(serviceTitles(second, "me/lists"), (std::multiset<std::string>{"From the account"}));
  EXPECT_EQ(serviceTitles(second, "me/tasks"), (std::multiset<std::string>{"Older task"}));
  const std::string first = serviceToken("first-account@example.com", "first-password");
  EXPECT_EQ(serviceTitles(first, "me/lists"), asMultiset(withStarters({"Garden"})));
  EXPECT_EQ(serviceTitles(first, "me/tasks").count("Sent late"), 1u);
}

TEST_F(UnregisteredDataTest, LoginAgainWithTheSameAddressKeepsTheStore) {
  AccountDevice d = device("again");
  d.signUp("again@example.com", "Agnes", "again-password");
  const std::string list = d.listWithTask("Kept", "Not yet sent");
  d.logIn("again@example.com", "again-password");
  EXPECT_EQ(d.listID("Kept"), list);
  EXPECT_EQ(d.taskTitlesOfList(list), (std::set<std::string>{"Not yet sent"}));
  // The login's sync sent the edit.
  EXPECT_EQ(d.unsynced(), 0);
  const std::string token = serviceToken("again@example.com", "again-password");
  EXPECT_EQ(serviceTitles(token, "me/tasks"), (std::multiset<std::string>{"Not yet sent"}));
}

}  // namespace
}  // namespace e2e
