// The profile calls against a loopback service: what is sent, what the user record takes
// from the answer, and what is never sent.
#include <regex>

#include "facade/account/FHAccountTestSupport.h"
#include "fhapi/FHImage.h"

namespace {

// Drives the facade's profile calls as a user whom makeMe puts in place and compares three views
// of the result: the exchanges the loopback service recorded, the calls counted in the caller's
// log, and the user record. A test scripts its route with answerRoute before the call and runs
// settle() before it reads anything. Later steps build on the exchanges and scripted answers of
// earlier ones, so the order of the steps within a test matters.
class FHProfileTest : public FHAccountTest {};

// An operation whose precondition does not hold sends nothing and calls no block.
TEST_F(FHProfileTest, PreconditionsThatDoNotHoldSendNothingAndCallNoBlock) {
  // `act` gets a fresh log per round and hands its blocks to the call under test; `me` is the user
  // state the call must refuse.
  struct Case {
    const char* name;
    Me me;
    std::function<void(FHAccountCallerLog&)> act;
  };
  const Case cases[] = {
      {"name change of an unregistered user", Me::Unregistered,
       [](FHAccountCallerLog& log) {
         api().changeUsernameTo("New", log.success(), log.failure());
       }},
      {"avatar upload of an unregistered user", Me::Unregistered,
       [](FHAccountCallerLog& log) {
         api().uploadAvatarWithData(FHTinyPNG(), log.success(), log.failure());
       }},
      {"avatar removal of an unregistered user", Me::Unregistered,
       [](FHAccountCallerLog& log) {
         api().removeAvatarWithSuccessBlock(log.success(), log.failure());
       }},
      {"name change without any user", Me::None,
       [](FHAccountCallerLog& log) {
         api().changeUsernameTo("New", log.success(), log.failure());
       }},
      {"newsletter without any user", Me::None,
       [](FHAccountCallerLog&) { api().subscribeToNewsletter(); }},
      {"newsletter of a logged-out user", Me::LoggedOut,
       [](FHAccountCallerLog&) { api().subscribeToNewsletter(); }},
      {"newsletter of an unregistered user", Me::Unregistered,
       [](FHAccountCallerLog&) { api().subscribeToNewsletter(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeMe(c.me);
    FHAccountCallerLog log;
    c.act(log);
    // A request still on its way would not be in routes() yet, so the empty list means something
    // only after settling.
    settle();
    EXPECT_TRUE(routes().empty());
    // The newsletter call takes no blocks, so for its rows this holds by itself and the empty
    // routes carry the proof.
    EXPECT_EQ(log.calls(), 0);
  }
}

TEST_F(FHProfileTest, NewsletterOfALoggedInUserIsSentWithTheTokenAndTellsNobody) {
  makeMe(Me::LoggedIn);
  // A 403 with a user present and no failure block normally raises the access-denied sheet. A
  // harmless answer would give zero sheets too and prove nothing about the silence of this call.
  answerRoute("POST /me/newsletter", {403, R"({"errors": {"type": "access_denied"}})"});
  api().subscribeToNewsletter();
  settle();
  ASSERT_EQ(routes(), std::vector<std::string>{"POST /me/newsletter"});
  EXPECT_EQ(exchanges()[0].authorization, std::string("Bearer ") + kSessionToken);
  // No block at all: not even the access-denied sheet of the default handling.
  EXPECT_EQ(sheetsShown(), 0);
}

// The answer is loaded into the record only when somebody waits for it.
TEST_F(FHProfileTest, MailChangeLoadsTheAnswerOnlyWithASuccessBlock) {
  auto me = makeMe(Me::LoggedIn);
  answerRoute("PUT /me", {200, R"({"id": "U1", "email": "new@example.com"})"});

  FHAccountCallerLog silent;
  // Only the success block is missing here. The answer is a 200, so the failure block must stay
  // quiet as well.
  api().changeMailTo("new@example.com", "pw", nullptr, silent.failure());
  settle();
  ASSERT_EQ(routes().size(), 1u);
  EXPECT_EQ(silent.calls(), 0);
  // The service has answered with the new address, yet the record still holds the one makeMe gave
  // it.
  EXPECT_EQ(me->email(), std::optional<std::string>("old@example.com"));

  FHAccountCallerLog waiting;
  // The answer scripted for PUT /me still stands, so the success block is the only difference from
  // the first call.
  api().changeMailTo("new@example.com", "pw", waiting.success(), waiting.failure());
  settle();
  EXPECT_EQ(waiting.successes, 1);
  EXPECT_EQ(me->email(), std::optional<std::string>("new@example.com"));
}

TEST_F(FHProfileTest, ProfileAnswersGoIntoTheUserBeforeTheCallerHears) {
  struct Case {
    const char* name;
    std::function<void(FHAccountCallerLog&)> act;
    // Used twice: as the route to script and as the route the call is expected to take.
    const char* route;
  };
  const Case cases[] = {
      {"name",
       [](FHAccountCallerLog& log) { api().changeUsernameTo("New", log.success(), log.failure()); },
       "PUT /me"},
      {"password",
       [](FHAccountCallerLog& log) {
         api().changeOldPassword("old-pw", "new-pw", log.success(), log.failure());
       },
       "PUT /me"},
      {"avatar removal",
       [](FHAccountCallerLog& log) {
         api().removeAvatarWithSuccessBlock(log.success(), log.failure());
       },
       "DELETE /me/avatar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto me = makeMe(Me::LoggedIn);
    answerRoute(c.route, {200, R"({"id": "U1", "name": "New Name"})"});
    // Counting from here keeps the check independent of what earlier rounds sent: one more
    // exchange, whatever the total.
    const size_t before = exchanges().size();
    FHAccountCallerLog log;
    c.act(log);
    settle();
    ASSERT_EQ(exchanges().size(), before + 1);
    EXPECT_EQ(exchanges().back().route, c.route);
    EXPECT_EQ(exchanges().back().authorization, std::string("Bearer ") + kSessionToken);
    EXPECT_EQ(log.successes, 1);
    // The first row sends "New" while the answer says "New Name", so this value can only have come
    // from the answer. The other two rows send no name at all.
    EXPECT_EQ(me->name(), std::optional<std::string>("New Name"));
  }
}

// An answer that names no user loads into nobody: no user record without identifier is made.
TEST_F(FHProfileTest, AProfileAnswerThatNamesNoUserFailsWithCode26) {
  auto me = makeMe(Me::LoggedIn);
  // The identifier is missing, null and empty in turn. Each body is valid JSON under a 200, so the
  // failure arises from loading the answer and not from the exchange.
  for (const char* body :
       {"{}", R"({"id": null, "name": "Nobody"})", R"({"id": "", "name": "Nobody"})"}) {
    SCOPED_TRACE(body);
    answerRoute("PUT /me", {200, body});
    FHAccountCallerLog log;
    api().changeUsernameTo("Nobody", log.success(), log.failure());
    settle();
    EXPECT_EQ(log.successes, 0);
    // Fatal on purpose, because the lines below index errors[0].
    ASSERT_EQ(log.failures, 1);
    ASSERT_TRUE(log.errors[0].has_value());
    EXPECT_EQ(log.errors[0]->code(), FHErrorCodeDataProcessingDidFail);
    EXPECT_EQ(me->name(), std::optional<std::string>("Old Name"));
    // The null predicate sets no condition, so a nameless extra record would raise the count to 2.
    EXPECT_EQ(FHUser::fetchEntitiesWithPredicate(nullptr, moc()).size(), 1u);
  }
}

TEST_F(FHProfileTest, AnAvatarGoesUpAsPNGNamedByANewClientIdentifier) {
  makeMe(Me::LoggedIn);
  answerRoute("PUT /me", {200, R"({"id": "U1"})"});
  FHAccountCallerLog log;
  api().uploadAvatarWithData(FHTinyPNG(), log.success(), log.failure());
  settle();
  ASSERT_EQ(routes(), std::vector<std::string>{"PUT /me"});
  EXPECT_EQ(log.successes, 1);
  // Kept in a local because the names bound below refer into it; it has to outlive the checks on
  // them.
  const auto sent = exchanges();
  ASSERT_EQ(sent[0].files.count("avatar"), 1u);
  const auto& [fileName, contentType, size] = sent[0].files.at("avatar");
  // rfind with start position 0 can match only at the very front, so this is a test for the
  // prefix.
  EXPECT_EQ(fileName.rfind("localId:", 0), 0u) << fileName;
  // The `.+` demands at least one character of identifier, and regex_match covers the whole name,
  // so ".png" must end it.
  EXPECT_TRUE(std::regex_match(fileName, std::regex("localId:.+\\.png"))) << fileName;
  EXPECT_EQ(contentType, "image/png");
  EXPECT_EQ(size, FHTinyPNG().size());
}

// Setting the picture on the record goes to the service through the facade, and a failed
// upload puts the old state back.
TEST_F(FHProfileTest, TheUserRecordsPictureChangesTravelThroughTheProfileCalls) {
  auto me = makeMe(Me::LoggedIn);
  answerRoute("PUT /me", {500, R"({"errors": {"type": "server_error"}})"});
  FHAccountCallerLog log;
  // The call starts at the user record and not at the facade; the route and the caller's failure
  // below show that it passes through both.
  me->updateAvatar(FHTinyPNG(), log.success(), log.failure());
  settle();
  EXPECT_EQ(routes(), std::vector<std::string>{"PUT /me"});
  EXPECT_EQ(log.failures, 1);
  ASSERT_NE(me->picture(), nullptr);
  // The picture object is still there, but the data set a moment ago is gone again after the 500.
  EXPECT_FALSE(me->picture()->imageData().has_value());

  answerRoute("DELETE /me/avatar", {200, R"({"id": "U1"})"});
  // An empty optional means removal, and the record then takes the DELETE route instead of PUT. No
  // blocks are passed, so only the route can be checked.
  me->updateAvatar(std::nullopt);
  settle();
  EXPECT_EQ(routes().back(), "DELETE /me/avatar");
}

TEST_F(FHProfileTest, DataThatIsNoPictureIsRefusedBeforeAnythingIsSent) {
  makeMe(Me::LoggedIn);
  const std::string page = "<html>502 Bad Gateway</html>";
  FHBytes cutOff = FHTinyPNG();
  // Half a PNG still begins with a valid signature, so looking at the first bytes alone would let
  // it pass.
  cutOff.resize(cutOff.size() / 2);
  // An error page, a truncated picture and no data at all; each must fail with the validation
  // error and leave routes() empty.
  for (const FHBytes& data : {FHBytes(page.begin(), page.end()), cutOff, FHBytes()}) {
    FHAccountCallerLog log;
    api().uploadAvatarWithData(data, log.success(), log.failure());
    settle();
    EXPECT_TRUE(routes().empty());
    ASSERT_EQ(log.failures, 1);
    ASSERT_TRUE(log.errors[0].has_value());
    EXPECT_EQ(log.errors[0]->code(), FHErrorCodeValidationError);
  }
}

// The reset mail goes without the token; a 401 to it cannot end a session it never named.
TEST_F(FHProfileTest, PasswordResetCarriesNoTokenAndItsRefusalKeepsTheSession) {
  auto me = makeMe(Me::LoggedIn);
  answerRoute("POST /forgotpassword", {401, R"({"errors": {"type": "unauthorized"}})"});
  FHAccountCallerLog log;
  api().forgotPasswordWithEmail("old@example.com", log.success(), log.failure());
  settle();
  ASSERT_EQ(routes(), std::vector<std::string>{"POST /forgotpassword"});
  // An empty string stands for a request without an authorization header value, although a user
  // with a token is logged in.
  EXPECT_EQ(exchanges()[0].authorization, "");
  EXPECT_EQ(log.failures, 1);
  EXPECT_TRUE(me->isLoggedIn());
  EXPECT_EQ(sheetsShown(), 0);

  answerRoute("POST /resendconfirmation", {200, "{}"});
  FHAccountCallerLog resend;
  api().requestResendingOfConfirmationEmailWithSuccessBlock(resend.success(), resend.failure());
  settle();
  EXPECT_EQ(resend.successes, 1);
  // The contrast to the reset mail: this call does carry the token, which also shows that the
  // token outlived the 401 above.
  EXPECT_EQ(exchanges().back().authorization, std::string("Bearer ") + kSessionToken);
}

TEST_F(FHProfileTest, TheInboxTitleIsTheApplicationsText) {
  // Compared through the text key, so the check does not depend on the wording of the text.
  EXPECT_EQ(api().inboxTitle(), FHText("smart_list_inbox"));
}

}  // namespace
