#include "fhapi/FHPaddedLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/FHPaddedLog.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHRequestOperationLogger.h"
#include "rest/FHRequestTestSupport.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FHLogTest : public FHRequestTest {
 protected:
  std::filesystem::path logPath() const {
    return *FHAppConfig::appSupportDir() / kFHApplicationLogFileName;
  }
  std::string logText() {
    FHLogQueueSync();
    return readFile(logPath());
  }
};

}  // namespace

TEST(FHPaddedLogTextTest, IndentsEachLineAndCutsLongOnes) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  const std::string i8 = "        ";
  const Case cases[] = {
      {"one line", "hello", i8 + "hello\n"},
      {"two lines", "a\nb", i8 + "a\n" + i8 + "b\n"},
      {"two line feeds", "\n\n", i8 + "\n" + i8 + "\n" + i8 + "\n"},
      {"empty", "", i8 + "\n"},
      {"108 stays one line", std::string(108, 'x'), i8 + std::string(108, 'x') + "\n"},
      {"109 becomes 108 and 1", std::string(109, 'x'),
       i8 + std::string(108, 'x') + "\n" + i8 + "x\n"},
      {"217 becomes three", std::string(217, 'y'),
       i8 + std::string(108, 'y') + "\n" + i8 + std::string(108, 'y') + "\n" + i8 + "y\n"},
  };
  for (const auto& c : cases) {
    std::string previous = "f";
    EXPECT_EQ(FHPaddedLogText(previous, "f", c.message), c.expected) << c.name;
  }
  // Characters, not bytes: 109 two-byte characters are cut after the 108th character.
  std::string accented;
  for (int i = 0; i < 109; ++i) accented += "\xC3\xA9";
  std::string previous = "f";
  EXPECT_EQ(FHPaddedLogText(previous, "f", accented),
            i8 + accented.substr(0, 216) + "\n" + i8 + "\xC3\xA9\n");
}

TEST(FHPaddedLogTextTest, WritesTheFunctionNameOnlyWhenItChanges) {
  std::string previous;
  EXPECT_EQ(FHPaddedLogText(previous, "-[FHAPI sync]", "a"), "-[FHAPI sync]\n        a\n");
  EXPECT_EQ(FHPaddedLogText(previous, "-[FHAPI sync]", "b"), "        b\n");
  EXPECT_EQ(FHPaddedLogText(previous, "-[FHAPI login]", "c"), "-[FHAPI login]\n        c\n");
}

TEST_F(FHLogTest, AppendsPaddedEntriesToTheLogFile) {
  FHPaddedLog("first", "one");
  FHPaddedLog("first", "two");
  FHPaddedLog("second", "three");
  EXPECT_EQ(logText(), "first\n        one\n        two\nsecond\n        three\n");
}

TEST_F(FHLogTest, EmptiesTheFileOnlyWhenItHasGrownBeyondOneMebibyte) {
  struct Case {
    size_t size;
    bool emptied;
  };
  const Case cases[] = {{1048576, false}, {1048577, true}};
  for (const auto& c : cases) {
    FHLogQueueSync();  // the entry of the round before is written before the file is replaced
    {
      std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
      out << std::string(c.size, 'o');
    }
    FHPaddedLog("sized", "entry");
    std::string text = logText();
    EXPECT_EQ(text.size(), (c.emptied ? 0 : c.size) + std::string("sized\n        entry\n").size())
        << c.size;
    FHPaddedLog("other", "reset the name");
  }
}

TEST_F(FHLogTest, TheRequestLoggerWritesNothingBelowLevelTwo) {
  server.server().Get("/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/octet-stream");
  });
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(0);
  logger.startLogging();
  run(FHRequest::requestWithPath("me"));
  logger.stopLogging();
  EXPECT_EQ(logText(), "");
}

TEST_F(FHLogTest, TheRequestLoggerWritesBothEntriesWithSecretsMasked) {
  server.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Seen", "yes");
    res.set_content(R"({"id":7,"token":"server-secret"})", "application/octet-stream");
  });
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  auto request =
      FHRequest::requestWithPath("login", std::nullopt, std::string("password=hunter2&keep=1"));
  request->setRequestMethod("POST");
  request->setAuthToken("bearer-secret");
  request->setPostBody(boost::json::object{{"email", "a@example.com"},
                                           {"password", "hunter2"},
                                           {"password_confirmation", "hunter2"},
                                           {"nested", boost::json::object{{"auth", "s3"}}}},
                       FHJSONParameterEncoding);
  run(request);
  logger.stopLogging();
  std::string text = logText();
  for (const char* secret : {"hunter2", "bearer-secret", "server-secret", "s3\""})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " is in the log:\n" << text;
  std::string id = "#" + std::to_string(request->debugID());
  EXPECT_NE(text.find("======================== -- REQUEST (" + id +
                      ") -- ========================\n"
                      "TIME:\t\t\t\t"),
            std::string::npos);
  EXPECT_NE(text.find("URL:\t\t\t\t" + server.url() +
                      "/login?password=<masked>&keep=1\n"
                      "METHOD:\t\t\t\tPOST\nHEADERS:\n{"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Authorization = <masked>;"), std::string::npos);
  // The JSON body is written indented.
  EXPECT_NE(text.find("BODY:\n{\n  \"email\" : \"a@example.com\",\n  \"password\" : \"<masked>\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("-- RESPONSE (" + id + ") --"), std::string::npos);
  EXPECT_NE(text.find("RESPONSE CODE:\t\t200\nHEADERS:\n{"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Seen = yes;"), std::string::npos);
  EXPECT_NE(text.find("\"token\" : \"<masked>\""), std::string::npos);
  EXPECT_NE(text.find("\n===============================================================\n\n\n"),
            std::string::npos);
}

TEST_F(FHLogTest, AFailedRequestIsLoggedWithItsError) {
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"errors":{"type":"not_found"}})", "application/octet-stream");
  });
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  logger.startLogging();  // a second start must not log twice
  run(FHRequest::requestWithPath("gone"));
  logger.stopLogging();
  std::string text = logText();
  EXPECT_NE(text.find("RESPONSE CODE:\t\t404\nERROR:\t\t\t\tapi_error_not_found\nBODY:\n"),
            std::string::npos)
      << text;
  size_t first = text.find("-- RESPONSE");
  EXPECT_EQ(text.find("-- RESPONSE", first + 1), std::string::npos);
}

TEST(FHRequestLoggerTextTest, PrettifiesJSONAndLeavesOtherTextAlone) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"a":[1,{}],"b":"x"})", "{\n  \"a\" : [\n    1,\n    {}\n  ],\n  \"b\" : \"x\"\n}"},
      {"[]", "[]"},
      {"not json {", "not json {"},
      {"42", "42"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FHRequestOperationLogger::prettifiedJSONOrStringFromString(c.in), c.out) << c.in;
  EXPECT_EQ(FHRequestOperationLogger::maskedBodyText("user=a&password=b&auth=c"),
            "user=a&password=<masked>&auth=<masked>");
  EXPECT_EQ(FHRequestOperationLogger::maskedURL("http://h/me?password=a%26b#frag"),
            "http://h/me?password=<masked>#frag");
  EXPECT_EQ(FHRequestOperationLogger::maskedURL("http://h/me?mypassword=1"),
            "http://h/me?mypassword=1");
}
