/*
 * Checks how service answers and the engine's own failures become errors with a domain, a code and
 * a text. A service type is looked up in a table that gives a code and a string key, and the
 * host's string lookup turns the key into the description. That lookup is shared by the whole
 * process, so the fixture installs one before each test and removes it afterwards. The last test
 * runs without a lookup, where the key itself is the description.
 */
#include "fhapi/FHError.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "fhapi/FHStringTable.h"

namespace {

// A string table that knows every "api_error_" key, so a test can tell a looked-up text from
// a key used as it is.
class ErrorTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHSetStringLookup([](const std::string& key) -> std::optional<std::string> {
      if (key.rfind("api_error_", 0) == 0) return "text of " + key;
      return std::nullopt;
    });
  }
  // The lookup would otherwise stay in place for the tests that run next.
  void TearDown() override { FHSetStringLookup(nullptr); }

  static FHError fromJSON(const char* text) {
    // The value only has to live for this call: the error is returned by value. A null pointer
    // stands for no answer at all, as tested further down.
    boost::json::value v = boost::json::parse(text);
    return FHError::localizedErrorForResponseDictionary(&v);
  }
};

}  // namespace

TEST_F(ErrorTextsTest, TheTableMapsEveryServiceTypeToItsCodeAndKey) {
  // The index is the expected code: "bad_request" is 0 and "client_status_deprecated" is 29. An
  // entry put in the middle shifts the codes of all that follow, and the loop bound of 30 has to
  // grow with the array.
  const char* types[] = {"bad_request",
                         "bad_request.bad_reset_link",
                         "bad_request.unable_to_confirm_account",
                         "bad_request.old_user_signup_failed",
                         "unauthorized",
                         "unauthorized.action_requires_reauthentication",
                         "access_denied",
                         "access_denied.not_the_owner",
                         "access_denied.incorrect_credentials",
                         "access_denied.only_recipient_can_accept_share",
                         "access_denied.cannot_share_with_test_users",
                         "access_denied.cannot_share_with_real_users",
                         "access_denied.cannot_share_outside_beta",
                         "access_denied.uninvited_from_share",
                         "not_found",
                         "not_found.no_such_user",
                         "validation_error",
                         "validation_error.unable_to_move_task",
                         "validation_error.unable_to_reset_password",
                         "validation_error.unable_to_signup",
                         "validation_error.unable_to_share",
                         "validation_error.test_users_require_fake_email",
                         "validation_error.email_taken",
                         "unknown_error",
                         "service_down",
                         "chaos_monkey",
                         "data_processing_did_fail",
                         "login_data_processing_did_fail",
                         "user_logout_aborted",
                         "client_status_deprecated"};
  for (int code = 0; code < 30; ++code) {
    auto row = FHError::errorTypeForRemoteErrorType(std::string_view(types[code]));
    // ASSERT, since the lines below read through the optional.
    ASSERT_TRUE(row) << types[code];
    EXPECT_EQ(row->first, code) << types[code];
    // "email_taken" does not follow the naming rule: its key speaks of an existing account.
    if (code == 22) {
      EXPECT_EQ(row->second, "api_error_account_already_exists");
    } else if (code >= 26 && code <= 28) {
      // These three types have keys of their own, so only the prefix is checked here. The exact
      // key of 26 is checked after the loop.
      EXPECT_EQ(row->second.rfind("api_error_", 0), 0u);
    } else {
      // All other keys are the type with dots as underscores, except the few renamed ones.
      std::string key = std::string("api_error_") + types[code];
      for (auto& ch : key) {
        if (ch == '.') ch = '_';
      }
      // By the rule "unknown_error" would give "api_error_unknown_error", but its key is
      // "api_error_unknown", which is checked after the loop.
      if (code != 23) {
        EXPECT_EQ(row->second, key) << types[code];
      }
    }
  }
  EXPECT_EQ(FHError::errorTypeForRemoteErrorType(std::string_view("unknown_error"))->second,
            "api_error_unknown");
  EXPECT_EQ(
      FHError::errorTypeForRemoteErrorType(std::string_view("data_processing_did_fail"))->second,
      "api_error_response_parsing_failed");
  EXPECT_FALSE(FHError::errorTypeForRemoteErrorType(std::string_view("no_such_type")));
  EXPECT_FALSE(FHError::errorTypeForRemoteErrorType(std::nullopt));
}

TEST_F(ErrorTextsTest, TurnsServiceAnswersIntoErrors) {
  struct Case {
    const char* answer;
    long code;
    std::string description;
  };
  // A validation error becomes 22 only if "email" is an array with the taken message as its one
  // element; a second element or a plain string leaves it at 16. An unknown type gives 23 with the
  // message as its text, and a message that is itself a known key is looked up. Without an
  // "errors" member the answer counts as a connection error, code 0.
  const Case cases[] = {
      {R"({"errors":{"type":"validation_error","email":["has already been taken"]}})", 22,
       "text of api_error_account_already_exists"},
      {R"({"errors":{"type":"validation_error","email":["has already been taken","x"]}})", 16,
       "text of api_error_validation_error"},
      {R"({"errors":{"type":"validation_error","email":"has already been taken"}})", 16,
       "text of api_error_validation_error"},
      {R"({"errors":{"type":"access_denied.not_the_owner"}})", 7,
       "text of api_error_access_denied_not_the_owner"},
      {R"({"errors":{"type":"brand_new","message":"Something broke"}})", 23, "Something broke"},
      {R"({"errors":{"message":"api_error_service_down"}})", 23, "text of api_error_service_down"},
      {R"({"errors":{}})", 23, ""},
      {R"({"errors":"flat text"})", 23, ""},
      {R"({"errors":{"type":12,"message":5}})", 23, ""},
      // A member that is there counts, even null: an "errors" without type or message.
      {R"({"errors":null})", 23, ""},
      {R"({"other":1})", 0, "text of api_error_connection_error"},
      {R"([1,2])", 0, "text of api_error_connection_error"},
  };
  for (const auto& c : cases) {
    FHError e = fromJSON(c.answer);
    EXPECT_EQ(e.domain(), kFHAPIErrorDomain) << c.answer;
    EXPECT_EQ(e.code(), c.code) << c.answer;
    EXPECT_EQ(e.localizedDescription(), c.description) << c.answer;
  }
  // No answer gives the same error as an answer without "errors".
  FHError none = FHError::localizedErrorForResponseDictionary(nullptr);
  EXPECT_EQ(none.code(), 0);
  EXPECT_EQ(none.localizedDescription(), "text of api_error_connection_error");
}

TEST_F(ErrorTextsTest, TheEngineMadeErrorsHaveTheirCodesAndTexts) {
  struct Case {
    FHError error;
    long code;
    const char* key;
  };
  const Case cases[] = {
      {FHError::localizedErrorForChaosMonkey(), 25, "api_error_chaos_monkey"},
      {FHError::localizedErrorForResponseDataParsingFailed(), 26,
       "api_error_response_parsing_failed"},
      {FHError::localizedErrorForLoginResponseDataParsingFailed(), 27,
       "api_error_login_response_parsing_failed"},
      {FHError::localizedErrorForUserAbortedLogoutSync(), 28, "api_error_user_aborted_logout_sync"},
      {FHError::localizedErrorForClientStatusDeprecated(), 29,
       "api_error_client_status_deprecated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.domain(), "com.fernhollow.fhapiegine.fhapi.errors");
    EXPECT_EQ(c.error.code(), c.code);
    // The fixture's lookup puts "text of " before the key, so this also shows that the key went
    // through the lookup.
    EXPECT_EQ(c.error.localizedDescription(), std::string("text of ") + c.key);
    EXPECT_EQ(c.error.userInfo().size(), 1u);
  }
}

TEST(FHErrorTest, WithoutAHostTextTheKeyIsTheDescription) {
  // This test does not use the fixture, so it clears the lookup itself.
  FHSetStringLookup(nullptr);
  EXPECT_EQ(FHError::localizedErrorForChaosMonkey().localizedDescription(),
            "api_error_chaos_monkey");
  EXPECT_EQ(FHError::localizedErrorForChaosMonkey().description(),
            "Error Domain=com.fernhollow.fhapiegine.fhapi.errors Code=25 "
            "\"api_error_chaos_monkey\"");
}
