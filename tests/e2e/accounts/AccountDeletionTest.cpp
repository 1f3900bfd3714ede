// Deleting the account: a wrong password keeps everything; the right one removes the account
// with its lists and tasks, logs this computer out, ends the sessions of the others, and frees
// the address for a new account that starts empty.
#include "AccountE2ESupport.h"

namespace e2e {
namespace {

constexpr const char* kEmail = "deleted@example.com";
constexpr const char* kAccountPassword = "deleted-password";

class AccountDeletionTest : public AccountE2ETest {};

TEST_F(AccountDeletionTest, DeletingTheAccountNeedsItsPasswordAndEndsItEverywhere) {
  AccountDevice d = device("main");
  d.signUp(kEmail, "Dee", kAccountPassword);
  const std::string doomed = d.listWithTask("Doomed", "Doomed task");
  d.sync();
  AccountDevice other = device("other");
  other.logIn(kEmail, kAccountPassword);

  auto wrong = d.quillo({"delete-account", "--password-stdin"}, std::string("not-it\n"));
  EXPECT_EQ(wrong.exitCode, 1) << wrong.out << wrong.err;
  EXPECT_NE(wrong.err, "");
  EXPECT_EQ(member(d.status().at("user"), "logged_in"), "true");
  EXPECT_EQ(d.listID("Doomed"), doomed);
  const std::string token = serviceToken(kEmail, kAccountPassword);
  EXPECT_EQ(serviceTitles(token, "me/tasks"), (std::multiset<std::string>{"Doomed task"}));

  d.ok({"delete-account", "--password-stdin"}, std::string(kAccountPassword) + "\n");
  auto user = d.status().at("user");
  EXPECT_EQ(member(user, "registered"), "false") << json::serialize(user);
  EXPECT_EQ(d.listID("Doomed"), "") << d.picture();
  auto gone = client_->call("POST", "login", "",
                            json::object{{"email", kEmail}, {"password", kAccountPassword}});
  EXPECT_NE(gone.status, 200);

  // The other computer hears of it with its next sync and keeps what it shows.
  auto ended = other.quillo({"--no", "sync"});
  EXPECT_EQ(ended.exitCode, 1) << ended.out << ended.err;
  EXPECT_EQ(member(other.status().at("user"), "logged_in"), "false");

  // The address is free again, for an account that holds nothing of the deleted one.
  d.signUp(kEmail, "Dee again", "another-password");
  const std::string fresh = serviceToken(kEmail, "another-password");
  EXPECT_EQ(serviceTitles(fresh, "me/lists").count("Doomed"), 0u);
  EXPECT_TRUE(serviceTitles(fresh, "me/tasks").empty());
}

}  // namespace
}  // namespace e2e
