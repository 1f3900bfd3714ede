// The account and collaboration calls: what each one puts on the wire (method, target, body
// bytes), the members that depend on the arguments, and the password of the account deletion,
// which must reach the service as one query value and must never be written in the clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "fhapi/FHClock.h"
#include "fhapi/FHFacebookCredentials.h"
#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHPaddedLog.h"
#include "fhapi/FHRequest.h"
#include "fhapi/FHRequestOperationLogger.h"
#include "fhapi/FHService.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHStoreTypes.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"
#include "model/FHEngineModel.h"
#include "rest/FHRequestTestSupport.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace {

// 2013-05-07T10:20:30Z.
constexpr double kAcceptanceTime = 1367922030.0;

// Passwords that would change the URL's structure if they were put in as they are.
const std::vector<std::string> kHostilePasswords = {
    "a&b#c",
    "x&password=other",
    "p=q;r?s/t",
    "100% +plus ~tilde",
    "gr\xC3\xBC\xC3\x9F"
    "e \xE2\x82\xAC \xF0\x9D\x84\x9E",  // grüße € 𝄞
};

// Registers one canned answer for the four verbs the calls use, on whatever path they go to. A
// test picks the outcome through `status`: 200 lets requests succeed, 401 drives them into their
// failure blocks.
void answerEveryCall(httplib::Server& server, int status, const std::string& body) {
  // Status and body are captured by value because the server keeps the handler long after this
  // function has returned.
  auto handler = [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/octet-stream");
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
}

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error, so the caller has to check for text it expects.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the tests a stopped clock and unsaved records in an in-memory store, on top of the base's
// server and queue. Tests either inspect a built request directly or pass it through `sent` to
// compare what arrived.
class FHRequestCatalogueTest : public FHRequestTest {
 protected:
  // The base goes first: it points the Local environment at the test server, and the requests
  // built later take their base URL from there.
  void SetUp() override {
    FHRequestTest::SetUp();
    clock_ =
        std::make_shared<FHManualClock>(FHDate::dateWithTimeIntervalSince1970(kAcceptanceTime));
    FHClock::setCurrent(clock_);
    coordinator_ = std::make_shared<FHPersistentStoreCoordinator>(FHEngineModel());
    // The call returns an error on failure and something false on success, hence ASSERT_FALSE.
    auto error = coordinator_->addPersistentStore(kFHInMemoryStoreType, home.root() / "store");
    ASSERT_FALSE(error) << error->description();
    context_ = FHManagedObjectContext::fh_contextWithConcurrencyType(FHConfinementConcurrencyType);
    context_->setPersistentStoreCoordinator(coordinator_);

    list_ = FHTaskList::insertInManagedObjectContext(context_.get());
    // Remote IDs have no leading slash, and the targets expected below are built on them:
    // "me/shares/s1" is requested as "/me/shares/s1".
    list_->setRemoteID(std::string("lists/L1"));
    share_ = FHShare::insertInManagedObjectContext(context_.get());
    share_->setRemoteID(std::string("me/shares/s1"));
    service_ = FHService::insertInManagedObjectContext(context_.get());
    service_->setRemoteID(std::string("me/services/v1"));
    // These four values equal the arguments of the "create service" case, so creating and updating
    // must give the same JSON body.
    service_->setProviderID(std::string("4711"));
    service_->setProviderType(std::string("facebook"));
    service_->setUserName(std::string("rae"));
    service_->setAccessToken(std::string("fb-token"));
    user_ = FHUser::insertInManagedObjectContext(context_.get());
    user_->setEmail(std::string("rae@example.org"));
  }
  // The clock is set through a static call and would outlast this test, so it is taken out before
  // the base cleans up.
  void TearDown() override {
    FHClock::setCurrent(nullptr);
    FHRequestTest::TearDown();
  }

  // Sends `request` to the test server and gives back what the server received.
  FHRecordedRequest sent(const FHRequestPtr& request) {
    // `run` returns once the request has finished, so a count one higher means one exchange: no
    // repeat and no extra call. EXPECT is used because ASSERT cannot return from a function that
    // gives back a value.
    size_t before = server.receivedCount();
    run(request);
    EXPECT_EQ(server.receivedCount(), before + 1);
    return server.received().back();
  }

  // Kept so that a test can move the time on after SetUp.
  std::shared_ptr<FHManualClock> clock_;
  std::shared_ptr<FHPersistentStoreCoordinator> coordinator_;
  // Members are destroyed in reverse order, so the fixture lets go of the records first, then the
  // context, then the coordinator.
  FHManagedObjectContext::Ptr context_;
  std::shared_ptr<FHTaskList> list_;
  std::shared_ptr<FHShare> share_;
  std::shared_ptr<FHService> service_;
  std::shared_ptr<FHUser> user_;
};

}  // namespace

// Checks each call twice: as built, through `urlRequest()`, and as received by the server. Bodies
// are compared as text, so the order of the JSON members counts, and so does a double slash in a
// target.
TEST_F(FHRequestCatalogueTest, EveryCallSendsItsMethodTargetAndBody) {
  answerEveryCall(server.server(), 200, "{}");
  struct Case {
    const char* name;
    // A factory rather than a finished request, so that a request is built inside the loop, under
    // the trace that names its case.
    std::function<FHRequestPtr()> make;
    const char* method;
    const char* target;               // after the base URL
    std::optional<std::string> body;  // nullopt: the call sends none
  };
  const Case cases[] = {
      {"sign-up",
       [] { return FHRequest::requestSignUpWithEmail("ann@example.org", "Ann", "pw1", "pw2"); },
       "POST", "/signup",
       R"({"name":"Ann","email":"ann@example.org","password":"pw1","password_confirmation":"pw2"})"},
      {"login", [] { return FHRequest::requestLogin(); }, "POST", "/login", std::nullopt},
      {"login with e-mail",
       [] { return FHRequest::requestLoginWithEmail("ann@example.org", "pw"); }, "POST", "/login",
       R"({"email":"ann@example.org","password":"pw"})"},
      {"login with Facebook",
       [] {
         // The e-mail and user ID are filled in to show that they stay out of the body, which
         // carries the access token alone.
         FHFacebookCredentials credentials;
         credentials.accessToken = "fb-access";
         credentials.email = "ann@example.org";
         credentials.userID = "4711";
         return FHRequest::requestLoginWithFacebookCredentials(credentials);
       },
       "POST", "/login", R"({"oauth_access_token":"fb-access"})"},
      {"newsletter", [] { return FHRequest::requestSubscribeToNewsletter(); }, "POST",
       "/me/newsletter", std::nullopt},
      {"remove avatar", [] { return FHRequest::requestRemoveAvatar(); }, "DELETE", "/me/avatar",
       std::nullopt},
      {"change name", [] { return FHRequest::requestChangeUsername("Ann B."); }, "PUT", "/me",
       R"({"name":"Ann B."})"},
      {"password reset", [] { return FHRequest::requestPasswordResetWithEmail("ann@example.org"); },
       "POST", "/forgotpassword", R"({"email":"ann@example.org"})"},
      {"update e-mail",
       [] { return FHRequest::requestUpdateEmailAddress("new@example.org", "current"); }, "PUT",
       "/me", R"({"email":"new@example.org","auth":"current"})"},
      {"update password",
       [] { return FHRequest::requestUpdatePassword("current", "next", "next2"); }, "PUT", "/me",
       R"({"auth":"current","password":"next","password_confirmation":"next2"})"},
      {"delete account", [] { return FHRequest::requestDeleteAccountWithPassword("pw"); }, "DELETE",
       "/me?password=pw", "{}"},
      {"resend confirmation", [] { return FHRequest::requestResendingOfConfirmationEmail(); },
       "POST", "/resendconfirmation", std::nullopt},
      {"share by e-mail",
       [this] { return FHRequest::requestCreateShareWithEmail("rae@example.org", *list_); }, "POST",
       "//lists/L1/shares", R"({"recipient":{"email":"rae@example.org"}})"},
      {"share by Facebook id",
       [this] { return FHRequest::requestCreateShareWithFacebookID("4711", *list_); }, "POST",
       "//lists/L1/shares", R"({"recipient":{"facebook":"4711"}})"},
      {"share with a user",
       [this] { return FHRequest::requestCreateShareWithUser(*user_, *list_); }, "POST",
       "//lists/L1/shares", R"({"recipient":{"email":"rae@example.org"}})"},
      {"accept share", [this] { return FHRequest::requestAcceptShare(*share_); }, "PUT",
       "/me/shares/s1", R"({"accepted_at":"2013-05-07T10:20:30+0000"})"},
      {"delete share", [this] { return FHRequest::requestDeleteShare(*share_); }, "DELETE",
       "/me/shares/s1", "{}"},
      {"create service",
       [] {
         return FHRequest::requestCreateServiceWithProviderID("4711", "facebook",
                                                              std::string("rae"), "fb-token");
       },
       "POST", "//me/services",
       R"({"provider_id":"4711","provider_type":"facebook","username":"rae","oauth_access_token":"fb-token"})"},
      {"update service", [this] { return FHRequest::requestUpdateService(*service_); }, "PUT",
       "/me/services/v1",
       R"({"provider_id":"4711","provider_type":"facebook","username":"rae","oauth_access_token":"fb-token"})"},
      {"delete service", [this] { return FHRequest::requestDeleteService(*service_); }, "DELETE",
       "/me/services/v1", std::nullopt},
      {"register device",
       [] { return FHRequest::requestRegisterDeviceWithName("Mac", "osx", "ab12", "U-1", "key9"); },
       "POST", "//me/devices",
       R"({"name":"Mac","udid":"U-1","push_token":"ab12","application_key":"key9","platform":"osx"})"},
      {"unregister device",
       [] {
         return FHRequest::requestUnregisterDeviceWithUrbanAirshipAppKey("key9", std::string("U-1"),
                                                                         std::string("ab12"));
       },
       "DELETE", "//me/devices?udid=U-1&push_token=ab12&application_key=key9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = c.make();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isJSONResponse());
    EXPECT_FALSE(request->allowsSilentFailure());
    // Compares optionals, so a call without a body differs from one with an empty body. On the
    // wire both arrive as "", and the check after sending could not tell them apart.
    EXPECT_EQ(request->urlRequest().body, c.body);
    FHRecordedRequest received = sent(request);
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.target, c.target);
    EXPECT_EQ(received.body, c.body.value_or(""));
    // With a body or without one, the call says it speaks JSON.
    EXPECT_EQ(received.header("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(FHRequestCatalogueTest, OnlyATestAccountAddressSendsTheTestMember) {
  struct Case {
    const char* email;
    bool isTestAccount;
  };
  const Case cases[] = {
      {"ann@example.com", true},      {"ann@example.org", false},     {"ann@example.com.au", false},
      {"example.com@ann.org", false}, {"ann@sub.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    auto request = FHRequest::requestSignUpWithEmail(c.email, "Ann", "pw", "pw");
    // Checks the request and its body together, since the next line dereferences both.
    ASSERT_TRUE(request && request->urlRequest().body);
    auto body = boost::json::parse(*request->urlRequest().body).as_object();
    if (c.isTestAccount) {
      ASSERT_TRUE(body.contains("test"));
      // The member has to be the JSON boolean true; the string "true" would not compare equal.
      EXPECT_EQ(body.at("test"), boost::json::value(true));
    } else {
      // Absent, not false: the service treats any "test" member as a test account.
      EXPECT_FALSE(body.contains("test"));
    }
  }
  // The table spells its addresses out, so this ties them to the constant: whoever changes the
  // suffix has to revisit the cases.
  EXPECT_STREQ(kFHTestAccountEmailSuffix, "@example.com");
}

// A missing user name drops the member altogether instead of sending null or "", and the other
// members keep their order.
TEST_F(FHRequestCatalogueTest, AServiceWithoutAUserNameSendsNoUserNameMember) {
  auto request =
      FHRequest::requestCreateServiceWithProviderID("4711", "facebook", std::nullopt, "fb-token");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->urlRequest().body,
            R"({"provider_id":"4711","provider_type":"facebook","oauth_access_token":"fb-token"})");
}

// The application key is passed in each case but goes into the query only next to a push token. An
// empty udid counts as absent, and with neither part given there is no question mark either.
TEST_F(FHRequestCatalogueTest, TheUnregisterQueryNamesThePartsGiven) {
  struct Case {
    std::optional<std::string> udid, pushToken;
    const char* url;  // after the base URL
  };
  const Case cases[] = {
      {std::string("U-1"), std::nullopt, "//me/devices?udid=U-1"},
      {std::nullopt, std::string("ab12"), "//me/devices?push_token=ab12&application_key=key9"},
      {std::string("U-1"), std::string("ab12"),
       "//me/devices?udid=U-1&push_token=ab12&application_key=key9"},
      {std::string(""), std::string("ab12"), "//me/devices?push_token=ab12&application_key=key9"},
      {std::nullopt, std::nullopt, "//me/devices"},
      {std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"), std::nullopt,
       "//me/devices?udid=6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      // A stray value cannot add parameters of its own.
      {std::string("U-1&push_token=x"), std::string("ab#c"),
       "//me/devices?udid=U-1%26push_token%3Dx&push_token=ab%23c&application_key=key9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto request =
        FHRequest::requestUnregisterDeviceWithUrbanAirshipAppKey("key9", c.udid, c.pushToken);
    ASSERT_TRUE(request);
    // Compared before any sending, so the escaping shown is that of the built URL:
    // "U-1&push_token=x" becomes "U-1%26push_token%3Dx".
    EXPECT_EQ(request->urlRequest().url, server.url() + c.url);
    EXPECT_EQ(request->requestMethod(), "DELETE");
    EXPECT_FALSE(request->urlRequest().body);
  }
}

TEST_F(FHRequestCatalogueTest, TheDeletionPasswordArrivesAsOneQueryValue) {
  answerEveryCall(server.server(), 200, "{}");
  for (const auto& password : kHostilePasswords) {
    SCOPED_TRACE(password);
    auto request = FHRequest::requestDeleteAccountWithPassword(password);
    ASSERT_TRUE(request);
    FHRecordedRequest received = sent(request);
    // Left unescaped, a "?" or "#" in a password would end a part of the URL early. The path must
    // still be "/me" and the query must hold the whole password.
    EXPECT_EQ(received.path, "/me");
    // Without a "?" `find` gives npos, and npos + 1 wraps to 0. The whole target is then taken as
    // the query and fails the "password=" check below.
    auto query = received.target.substr(received.target.find('?') + 1);
    // One pair, and the value decodes to the password byte for byte.
    EXPECT_EQ(query.find('&'), std::string::npos) << query;
    // An ASSERT, because `substr(9)` below skips the nine characters of "password=" and would
    // throw on a shorter query.
    ASSERT_EQ(query.rfind("password=", 0), 0u) << query;
    // The `true` makes the decoder read "+" as a space, so the plus in "100% +plus ~tilde"
    // survives only if it was sent as %2B.
    EXPECT_EQ(httplib::detail::decode_url(query.substr(9), true), password);
    EXPECT_EQ(received.body, "{}");
  }
}

TEST_F(FHRequestCatalogueTest, TheAvatarGoesAsOneMultipartFile) {
  answerEveryCall(server.server(), 200, "{}");
  // The length is given because the data contains NUL bytes: 8 signature bytes, 4 length bytes and
  // "IHDR" make 16. Without it the string would end after the first 8.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto request = FHRequest::requestUploadAvatarWithFilename("face.png", png);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->isJSONResponse());
  FHRecordedRequest received = sent(request);
  EXPECT_EQ(received.method, "PUT");
  EXPECT_EQ(received.target, "/me");
  // The boundary is left open, so only the start of the header is compared.
  EXPECT_EQ(received.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_EQ(received.files.size(), 1u);
  // The recorder joins field name, file name, type and content with "|". The content is compared
  // in full, NUL bytes included.
  EXPECT_EQ(received.files[0], "avatar|face.png|image/png|" + png);
}

TEST_F(FHRequestCatalogueTest, TheAcceptanceTimeIsTheClocksNowInUTC) {
  // 400 days after 2013-05-07 is 2014-06-11 (365 days to 2014-05-07, then 35 more), and the 5
  // seconds turn :30 into :35. The clock moves before the request is built, as the body already
  // holds the time.
  clock_->advance(3600 * 24 * 400 + 5);
  auto request = FHRequest::requestAcceptShare(*share_);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->urlRequest().body, R"({"accepted_at":"2014-06-11T10:20:35+0000"})");
}

// Gathers the text that could carry the password (descriptions, error URLs, the log file, reports)
// from three kinds of failure: a refusal, a broken connection and an overlong URL. The search
// comes at the end, over all of it at once.
TEST_F(FHRequestCatalogueTest, TheDeletionPasswordIsWrittenNowhere) {
  // A refusal, so the failure paths (error, reports) are taken as well.
  answerEveryCall(server.server(), 401, R"({"errors":{"type":"unauthorized"}})");
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  // Set up before the first request so that reports from all the failures below are collected.
  FHReportCollector reports;
  std::vector<std::string> written;
  for (const auto& password : kHostilePasswords) {
    auto request = FHRequest::requestDeleteAccountWithPassword(password);
    ASSERT_TRUE(request);
    // Taken before and after the run, since the description may change once the request has an
    // error.
    written.push_back(request->description());
    auto outcome = run(request);
    EXPECT_TRUE(outcome->failed);
    written.push_back(request->description());
    ASSERT_TRUE(request->error());
    written.push_back(request->error()->failingURL().value_or(""));
    ASSERT_TRUE(request->httpError());
    written.push_back(request->httpError()->failingURL().value_or(""));
    // Shows that a URL was really recorded, with the mask in it. An empty string would pass the
    // search at the end without proving anything.
    EXPECT_NE(written.back().find("password=<masked>"), std::string::npos) << written.back();
  }
  {
    // A transport failure: the HTTP client's error names the URL too.
    FHHostileServer hostile(FHHostileServer::Mode::ResetsAtOnce);
    // Comes before the request is built so that its URL has the hostile server's base. The Local
    // environment is pointed back at the normal server at the end of this block.
    pointAt(hostile.url());
    auto request = FHRequest::requestDeleteAccountWithPassword(kHostilePasswords[0]);
    ASSERT_TRUE(request);
    EXPECT_TRUE(run(request)->failed);
    ASSERT_TRUE(request->httpError());
    // Sets this failure apart from the 401s above: the error must come from the connection, not
    // from an HTTP status.
    EXPECT_NE(request->httpError()->code(), FHHTTPClientErrorBadServerResponse);
    written.push_back(request->httpError()->failingURL().value_or(""));
    EXPECT_EQ(written.back(), hostile.url() + "/me?password=<masked>");
    written.push_back(request->description());
    pointAt(server.url());
  }
  // A password too long for a URL is refused with a report; the report names the URL.
  EXPECT_FALSE(FHRequest::requestDeleteAccountWithPassword("long&" + std::string(2100, 'x')));
  // Logging is stopped and the log queue synced before the file is read, so that lines still on
  // their way are not missed.
  logger.stopLogging();
  FHLogQueueSync();
  written.push_back(readFile(*FHAppConfig::appSupportDir() / kFHApplicationLogFileName));
  // Guards against an empty or missing log, in which the search below would find nothing and pass.
  EXPECT_NE(written.back().find("/me?password=<masked>"), std::string::npos) << written.back();
  for (const auto& report : reports.reports()) {
    written.push_back(report.name);
    written.push_back(report.reason);
    if (report.userInfo) written.push_back(report.userInfo->description());
  }
  // Same guard for the reports: the refusal of the overlong password alone must have left one.
  EXPECT_FALSE(reports.reports().empty());

  // The escaped form is recognised by "password=" and the password's first character. That works
  // because a, x, p, 1 and g are not changed by escaping, while the mask starts with "<". A
  // password added to the list must also begin with such a character.
  for (const auto& password : kHostilePasswords) {
    for (const auto& text : written) {
      EXPECT_EQ(text.find(password), std::string::npos) << password << " is written in:\n" << text;
      // Nor in its escaped form.
      EXPECT_EQ(text.find("password=" + password.substr(0, 1)), std::string::npos) << text;
    }
  }
  // The overlong password is not in the list, so its run of x's is looked for instead. Eight are
  // enough to catch a shortened copy as well.
  for (const auto& text : written) EXPECT_EQ(text.find("xxxxxxxx"), std::string::npos) << text;
}
