// Accounts through real HTTP: sign-up, login, the profile, avatars and account deletion.
#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

using AccountsTest = DevServerTest;

// The explicit length takes exactly the eight signature bytes. The tail is plain text, so the
// upload test relies on the service accepting a body that starts like a PNG without decoding it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "not really pixels";

TEST_F(AccountsTest, SignupAnswersTheUserWithATokenThatAuthorisesLaterCalls) {
  Account ann = signup("ann");
  Answer me = call("GET", "/me", {}, ann.token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(str(me.object().at("id")), ann.id);
  EXPECT_EQ(str(me.object().at("email")), "ann@example.com");
  // Signup hands the token out in its own answer; reading the profile must not repeat it.
  EXPECT_FALSE(me.object().contains("token"));
  EXPECT_FALSE(me.header("X-FH-Timestamp").empty());
}

// Each of the first four rows breaks one rule and keeps the other fields valid, so the named field
// can only come from that rule. The last row is well formed but marks a real address as a test
// account, which has an error type of its own.
TEST_F(AccountsTest, SignupRejectsBadInputWithTheFieldsAtFault) {
  struct Case {
    const char* what;
    json::object body;
    const char* type;
    // Null when the row expects only a type; the lookup in "errors" is then skipped.
    const char* field;
  };
  const Case cases[] = {
      {"bad address",
       {{"name", "x"},
        {"email", "nope"},
        {"password", "secret1"},
        {"password_confirmation", "secret1"}},
       "validation_error",
       "email"},
      {"short password",
       {{"name", "x"},
        {"email", "x@example.com"},
        {"password", "abc"},
        {"password_confirmation", "abc"}},
       "validation_error",
       "password"},
      {"confirmation differs",
       {{"name", "x"},
        {"email", "x@example.com"},
        {"password", "secret1"},
        {"password_confirmation", "secret2"}},
       "validation_error",
       "password_confirmation"},
      {"no name",
       {{"email", "x@example.com"}, {"password", "secret1"}, {"password_confirmation", "secret1"}},
       "validation_error",
       "name"},
      {"test account with a real address",
       {{"name", "x"},
        {"email", "x@quillo.dev"},
        {"password", "secret1"},
        {"password_confirmation", "secret1"},
        {"test", true}},
       "validation_error.test_users_require_fake_email",
       nullptr},
  };
  for (const auto& c : cases) {
    Answer a = call("POST", "/signup", c.body);
    EXPECT_EQ(a.status, 422) << c.what;
    EXPECT_EQ(a.errorType(), c.type) << c.what;
    if (c.field) {
      EXPECT_TRUE(a.object().at("errors").as_object().contains(c.field)) << c.what;
    }
  }
}

TEST_F(AccountsTest, ATakenAddressAnswersTheOneMessageTheEngineRecognises) {
  signup("ann");
  Answer a = call("POST", "/signup",
                  {{"name", "Other"},
                   {"email", "ANN@example.com"},
                   {"password", "secret1"},
                   {"password_confirmation", "secret1"},
                   {"test", true}});
  ASSERT_EQ(a.status, 422);
  EXPECT_EQ(a.errorType(), "validation_error");
  // Comparing the serialized value pins the whole array: a second message, other wording or a bare
  // string in place of the array would fail.
  EXPECT_EQ(json::serialize(a.object().at("errors").as_object().at("email")),
            R"(["has already been taken"])");
}

// An unknown address and a wrong or empty password must give the same status and error type, so
// that a caller can't find out which addresses have accounts. The second row shows that the
// address may be typed in another letter case.
TEST_F(AccountsTest, LoginChecksThePassword) {
  Account ann = signup("ann");
  struct Case {
    const char* email;
    const char* password;
    int status;
  };
  const Case cases[] = {{"ann@example.com", "secret-ann", 200},
                        {"Ann@Example.com", "secret-ann", 200},
                        {"ann@example.com", "wrong", 403},
                        {"nobody@example.com", "secret-ann", 403},
                        {"ann@example.com", "", 403}};
  for (const auto& c : cases) {
    Answer a = call("POST", "/login", {{"email", c.email}, {"password", c.password}});
    EXPECT_EQ(a.status, c.status) << c.email << " " << c.password;
    if (c.status == 200) {
      EXPECT_EQ(str(a.object().at("id")), ann.id);
      // The token of each successful login is used at once, which shows that it opens a session
      // and is not merely present in the answer.
      EXPECT_EQ(call("GET", "/me", {}, str(a.object().at("token"))).status, 200);
    } else {
      EXPECT_EQ(a.errorType(), "access_denied.incorrect_credentials");
    }
  }
}

// Fifteen calls with two tokens each make 30 requests. The list includes a path with a doubled
// slash, a bare numeric id and a call with a query, so that no spelling of a path slips past the
// token check.
TEST_F(AccountsTest, EveryCallButThePublicOnesNeedsAValidToken) {
  const std::pair<const char*, const char*> calls[] = {
      {"GET", "/me"},          {"PUT", "/me"},
      {"DELETE", "/me"},       {"GET", "/me/tasks"},
      {"GET", "/me/lists"},    {"GET", "/me/settings"},
      {"GET", "/me/friends"},  {"POST", "/me/tasks"},
      {"POST", "/batch"},      {"GET", "/inbox/tasks"},
      {"GET", "/12"},          {"DELETE", "/me/devices?udid=1"},
      {"GET", "/me/avatar"},   {"POST", "/me/newsletter"},
      {"GET", "//me/services"}};
  for (const auto& [method, path] : calls) {
    // With an empty token Client::send adds no Authorization header at all; the other value sends
    // a header with a token that was never issued. Both must look the same to the caller.
    for (const char* token : {"", "not-a-token"}) {
      // The body is a well-formed empty batch, so a refusal of "/batch" is about the token and not
      // about the body. GET requests drop it.
      Answer a = call(method, path, json::object{{"ops", json::array{}}}, token);
      EXPECT_EQ(a.status, 401) << method << " " << path << " token '" << token << "'";
      EXPECT_EQ(a.errorType(), "unauthorized") << method << " " << path;
    }
  }
  // No account has this address in this test, yet the answer is 200: these calls don't tell
  // whether an address is known.
  EXPECT_EQ(call("POST", "/forgotpassword", {{"email", "someone@example.com"}}).status, 200);
  EXPECT_EQ(call("POST", "/resendconfirmation", {{"email", "someone@example.com"}}).status, 200);
}

// The rows run in order against one account and build on each other. The password change has to
// stay last, because the rows before it authenticate with "secret-ann", and bob exists only so
// that his address is taken.
TEST_F(AccountsTest, ProfileChangesNeedTheCurrentPasswordForAddressAndPassword) {
  Account ann = signup("ann");
  signup("bob");
  struct Case {
    const char* what;
    json::object body;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"name", {{"name", "Annie"}}, 200, ""},
      {"blank name", {{"name", "  "}}, 422, "validation_error"},
      {"address without auth",
       {{"email", "new@example.com"}},
       403,
       "unauthorized.action_requires_reauthentication"},
      {"address with a wrong password",
       {{"email", "new@example.com"}, {"auth", "nope"}},
       403,
       "access_denied.incorrect_credentials"},
      {"address taken",
       {{"email", "bob@example.com"}, {"auth", "secret-ann"}},
       422,
       "validation_error"},
      {"address", {{"email", "new@example.com"}, {"auth", "secret-ann"}}, 200, ""},
      {"password not confirmed",
       {{"password", "brand-new"}, {"password_confirmation", "other"}, {"auth", "secret-ann"}},
       422,
       "validation_error"},
      {"password",
       {{"password", "brand-new"}, {"password_confirmation", "brand-new"}, {"auth", "secret-ann"}},
       200,
       ""},
  };
  for (const auto& c : cases) {
    Answer a = call("PUT", "/me", c.body, ann.token);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.raw;
    // errorType() gives an empty string when the answer holds no "errors", so the rows that
    // succeed expect "".
    EXPECT_EQ(a.errorType(), c.type) << c.what;
  }
  // Reading the profile back proves that refused rows left nothing behind: the name is still
  // "Annie" after the blank one, and the address is the one from the row that gave the right
  // password.
  Answer me = call("GET", "/me", {}, ann.token);
  EXPECT_EQ(str(me.object().at("name")), "Annie");
  EXPECT_EQ(str(me.object().at("email")), "new@example.com");
  EXPECT_EQ(
      call("POST", "/login", {{"email", "new@example.com"}, {"password", "brand-new"}}).status,
      200);
  // The old password must stop working, not just the new one start.
  EXPECT_EQ(
      call("POST", "/login", {{"email", "new@example.com"}, {"password", "secret-ann"}}).status,
      403);
}

// Ann holds three sessions here: one from signup and two from logins. The change is made with the
// signup token, so exactly the two login tokens must die.
TEST_F(AccountsTest, ANewPasswordEndsEveryOtherSessionOfTheAccount) {
  Account ann = signup("ann");
  Account bob = signup("bob");
  std::vector<std::string> others;
  for (int i = 0; i < 2; ++i) {
    Answer login = call("POST", "/login", {{"email", ann.email}, {"password", "secret-ann"}});
    ASSERT_EQ(login.status, 200);
    others.push_back(str(login.object().at("token")));
  }
  Answer changed = call(
      "PUT", "/me",
      {{"password", "brand-new"}, {"password_confirmation", "brand-new"}, {"auth", "secret-ann"}},
      ann.token);
  ASSERT_EQ(changed.status, 200) << changed.raw;
  for (const auto& token : others) {
    Answer a = call("GET", "/me", {}, token);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.errorType(), "unauthorized");
    // The batch endpoint is tried as well, since an ended session must be refused there before any
    // operation is looked at.
    EXPECT_EQ(call("POST", "/batch", json::object{{"ops", json::array{}}}, token).status, 401);
  }
  // The session that made the change goes on; a login with the new password works; other
  // accounts keep their sessions.
  EXPECT_EQ(call("GET", "/me", {}, ann.token).status, 200);
  Answer again = call("POST", "/login", {{"email", ann.email}, {"password", "brand-new"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(call("GET", "/me", {}, str(again.object().at("token"))).status, 200);
  EXPECT_EQ(call("GET", "/me", {}, bob.token).status, 200);
  // A change of name alone ends nothing.
  ASSERT_EQ(call("PUT", "/me", {{"name", "Annie"}}, str(again.object().at("token"))).status, 200);
  EXPECT_EQ(call("GET", "/me", {}, ann.token).status, 200);
}

TEST_F(AccountsTest, AvatarUploadDownloadAndRemoval) {
  Account ann = signup("ann");
  Account bob = signup("bob");
  // uploadAvatar labels whatever it sends as "image/png", so this refusal has to come from the
  // bytes themselves.
  Answer notPng = client_->uploadAvatar(ann.token, "GIF89a...");
  EXPECT_EQ(notPng.status, 422);

  Answer up = client_->uploadAvatar(ann.token, kPng);
  ASSERT_EQ(up.status, 200) << up.raw;
  std::string avatarURL = str(up.object().at("avatar"));
  // rfind with position 0 matches only at the start, so this is a prefix test. The substr calls
  // below depend on it to cut off the base URL and leave path and query.
  ASSERT_EQ(avatarURL.rfind(server_->baseURL(), 0), 0u) << avatarURL;

  Answer mine = call("GET", "/me/avatar?size=512", {}, ann.token);
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine.raw, kPng);
  EXPECT_EQ(mine.header("Content-Type"), "image/png");
  // A size that is not a number is a bad request, even though the avatar exists.
  EXPECT_EQ(call("GET", "/me/avatar?size=huge", {}, ann.token).status, 400);

  // The published address works without a token (share partners download it directly);
  // without its key a stranger learns nothing.
  Answer direct = call("GET", avatarURL.substr(server_->baseURL().size()));
  EXPECT_EQ(direct.status, 200);
  EXPECT_EQ(direct.raw, kPng);
  // Bob is logged in, but a missing key and a wrong key both give 404, the same as for an avatar
  // that doesn't exist.
  EXPECT_EQ(call("GET", "/" + ann.id + "/avatar?size=128", {}, bob.token).status, 404);
  EXPECT_EQ(call("GET", "/" + ann.id + "/avatar?key=0123", {}, bob.token).status, 404);

  Answer removed = call("DELETE", "/me/avatar", {}, ann.token);
  EXPECT_EQ(removed.status, 200);
  EXPECT_FALSE(removed.object().contains("avatar"));
  EXPECT_EQ(call("GET", "/me/avatar", {}, ann.token).status, 404);
  // The published address carries its key but must die together with the picture.
  EXPECT_EQ(call("GET", avatarURL.substr(server_->baseURL().size())).status, 404);
}

// The wrong attempt uses the password that was valid until the change above, and it must leave the
// account alone, since the next call deletes with the same token.
TEST_F(AccountsTest, DeletingTheAccountNeedsThePasswordAndEndsEverything) {
  Account ann = signup("ann");
  // A password with URL delimiters arrives as one query value when escaped.
  ASSERT_EQ(
      call("PUT", "/me",
           {{"password", "a&b#c d"}, {"password_confirmation", "a&b#c d"}, {"auth", "secret-ann"}},
           ann.token)
          .status,
      200);
  Answer wrong = call("DELETE", "/me?password=secret-ann", json::object{}, ann.token);
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.errorType(), "access_denied.incorrect_credentials");
  // The escapes decode to "a&b#c d". Left bare, "&" would start another parameter and "#" would
  // cut the query off.
  Answer gone = call("DELETE", "/me?password=a%26b%23c%20d", json::object{}, ann.token);
  EXPECT_EQ(gone.status, 200) << gone.raw;
  // The session is gone, hence 401 for the token, while the login below gets the 403 that an
  // unknown address gets.
  EXPECT_EQ(call("GET", "/me", {}, ann.token).status, 401);
  EXPECT_EQ(call("POST", "/login", {{"email", ann.email}, {"password", "a&b#c d"}}).status, 403);
  // The address is free again.
  EXPECT_EQ(signup("ann").email, ann.email);
}

TEST_F(AccountsTest, NewsletterAndMailCallsAnswerJson) {
  Account ann = signup("ann");
  Answer n = call("POST", "/me/newsletter", {}, ann.token);
  EXPECT_EQ(n.status, 200);
  EXPECT_EQ(n.object().at("newsletter"), true);
  EXPECT_EQ(call("POST", "/resendconfirmation", {}, ann.token).status, 200);
  // Only a malformed address is refused; a well-formed one without an account gets 200, as the
  // test of the public calls shows.
  Answer bad = call("POST", "/forgotpassword", {{"email", "nope"}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.errorType(), "validation_error.unable_to_reset_password");
}

// The part after the prefix is an id with an optional name. "fake-oauth:1001:Fay" creates the
// account and "fake-oauth:1001" finds it again by id alone.
TEST_F(AccountsTest, FakeProviderTokensLogInTheSameAccountEachTime) {
  Answer first = call("POST", "/login", {{"oauth_access_token", "fake-oauth:1001:Fay"}});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(str(first.object().at("name")), "Fay");
  Answer again = call("POST", "/login", {{"oauth_access_token", "fake-oauth:1001"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.object().at("id"), first.object().at("id"));
  // Refused in turn: an empty id, an id with a character that isn't allowed, and a token without
  // the prefix.
  for (const char* token : {"fake-oauth:", "fake-oauth:12/34", "real-provider-token"}) {
    EXPECT_EQ(call("POST", "/login", {{"oauth_access_token", token}}).status, 403) << token;
  }
}

// SetUp calls options() virtually, so the override takes effect before the server is built. It
// starts from the base options to keep everything else equal to the other tests.
class AccountsWithoutTestIdentitiesTest : public DevServerTest {
 protected:
  Options options() override {
    Options o = DevServerTest::options();
    o.allowTestIdentities = false;
    return o;
  }
};

// The same token logs in under the default fixture, so only the option can cause the refusal.
TEST_F(AccountsWithoutTestIdentitiesTest, FakeProviderTokensAreRefused) {
  Answer a = call("POST", "/login", {{"oauth_access_token", "fake-oauth:1001:Fay"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.errorType(), "access_denied.incorrect_credentials");
}

}  // namespace
}  // namespace devserver::testing
